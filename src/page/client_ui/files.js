// The files panel: a channel folder's files with a download button and a progress bar each, a
// server image through "cv3image" and a client's avatar through "cvic". It follows the latest
// connection that reached status 4. Every server text is set as text, never as markup.
(function () {
  'use strict';
  var connection = null;

  function el(id) { return document.getElementById(id); }
  function say(text) { el('files-status').textContent = text; }

  function showList(channel, folder, entries) {
    var list = el('files-list');
    list.textContent = '';
    Object.keys(entries).sort().forEach(function (name) {
      var entry = entries[name] || {};
      var row = document.createElement('li');
      var label = document.createElement('span');
      label.textContent = name + ' (' + entry.size + ' bytes)';
      var bar = document.createElement('progress');
      bar.max = 1;
      bar.value = 0;
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Download';
      button.addEventListener('click', function () {
        button.disabled = true;
        var path = (folder.replace(/\/$/, '')) + '/' + name;
        CVClient.downloadFile(connection, channel, path, function (size, done) {
          bar.max = size || 1;
          bar.value = done;
        }).then(function (reply) {
          button.disabled = false;
          if (reply[0] === 0) bar.value = bar.max;
          say(reply[0] === 0 ? name + ' downloaded' : name + ': error ' + reply[0]);
        });
      });
      row.appendChild(label);
      row.appendChild(bar);
      row.appendChild(button);
      list.appendChild(row);
    });
    say(Object.keys(entries).length + ' files');
  }

  el('files-list-button').addEventListener('click', function () {
    if (connection === null) { say('not connected'); return; }
    var channel = el('files-channel').value || '0';
    var folder = el('files-path').value || '/';
    CVClient.requestFileList(connection, channel, '', folder).then(function (reply) {
      if (reply[0].error !== 0) { say('error ' + reply[0].error + ' ' + reply[0].message); return; }
      showList(channel, folder, reply[1]);
    });
  });

  el('files-image-button').addEventListener('click', function () {
    if (connection === null) { say('not connected'); return; }
    // The scheme takes its parts as they are (nothing is decoded), so they cannot hold the
    // URL's own separators.
    var parts = el('files-image').value.split('/');
    var name = parts.pop();
    var channel = el('files-channel').value || '0';
    var folder = parts.join('/') || '/';
    if (/[?&#%\s]/.test(name + channel + folder)) { say('image: unsupported name'); return; }
    el('files-image-view').src = 'cv3image://' + name + '?server=' + connection + '&channel=' + channel +
        '&path=' + folder;
  });

  el('files-avatar-button').addEventListener('click', function () {
    if (connection === null) { say('not connected'); return; }
    CVClient.requestAvatar(connection, Number(el('files-avatar-client').value)).then(function (reply) {
      if (reply[0] !== 0) { say('avatar: error ' + reply[0]); return; }
      el('files-avatar-view').src = 'cvic://' + reply[1];
    });
  });

  CVClient.on('connectStatusChangeEvent', function (event) {
    if (!event) return;
    if (event.new_status === 4) connection = event.sc_handler_id;
    else if (event.new_status === 0 && String(event.sc_handler_id) === String(connection)) connection = null;
  });
})();
