// The page's routes and its first screen. "#/loading" shows until CVClient answers its first
// call; then "#/main" shows the connection list and the update phase. Routes change with
// history.replaceState, so the window's one history entry stays and window.close() is allowed.
// Texts that come from the client are inserted as text, never as markup.
(function () {
  'use strict';

  var routes = ['#/loading', '#/main'];

  function showRoute(route) {
    if (routes.indexOf(route) < 0) route = '#/loading';
    if (location.hash !== route) history.replaceState(null, '', route);
    document.querySelectorAll('.route').forEach(function (section) {
      section.hidden = section.getAttribute('data-route') !== route;
    });
    document.title = 'Corvelant ' + route;
    console.log('cv-route ' + route);
  }

  function setText(id, text) {
    document.getElementById(id).textContent = String(text);
  }

  function showConnections(ids) {
    var list = document.getElementById('connection-list');
    list.textContent = '';
    (ids || []).forEach(function (id) {
      var item = document.createElement('li');
      item.textContent = 'Connection ' + String(id);
      list.appendChild(item);
    });
    document.getElementById('connection-empty').hidden = list.children.length > 0;
  }

  var answered = false;
  function firstAnswer() {
    if (answered) return;
    answered = true;
    showRoute('#/main');
    console.log('cv-first-answer');
  }

  function refreshUpdateState() {
    CVClient.getUpdateState().then(function (reply) {
      var state = reply[0] || {};
      setText('update-phase', state.phase || 'unknown');
      firstAnswer();
    }, function (error) {
      console.log('cv-error getUpdateState ' + error.message);
    });
  }

  function refreshConnections() {
    CVClient.getServerConnectionHandlerList().then(function (reply) {
      if (reply[0] === 0) showConnections(reply[1]);
      firstAnswer();
    }, function (error) {
      console.log('cv-error getServerConnectionHandlerList ' + error.message);
    });
  }

  document.getElementById('window-minimize').addEventListener('click', function () {
    if (typeof window.minimize === 'function') window.minimize();
  });
  document.getElementById('window-maximize').addEventListener('click', function () {
    if (typeof window.maximize === 'function') window.maximize();
  });
  document.getElementById('window-close').addEventListener('click', function () {
    window.close();
  });
  window.addEventListener('hashchange', function () { showRoute(location.hash); });

  // The connect form: one connection at a time, its status, its channel tree with the clients of
  // the channels it has heard of.
  var STATUS_TEXT = ['disconnected', 'connecting', 'connected', 'establishing', 'established'];
  var current = null;  // handler id of the form's connection
  var connecting = false;
  var tree = null;     // the last "channelsEvent" of that connection
  var clients = {};    // client id -> {channel, name}

  function setStatus(text) {
    setText('connect-status', text);
    console.log('cv-connect-status ' + text);
  }

  function channelName(entry) {
    var variables = entry.variables || {};
    return variables['0'] !== undefined ? String(variables['0']) : 'Channel ' + String(entry.id);
  }

  function renderTree() {
    var root = document.getElementById('channel-tree');
    root.textContent = '';
    if (!tree) return;
    var subs = tree.sub_channels || {};
    function add(list, entries, depth) {
      if (depth > 64) return;
      (entries || []).forEach(function (entry) {
        var item = document.createElement('li');
        item.className = 'channel';
        item.setAttribute('data-channel', String(entry.id));
        var name = document.createElement('span');
        name.textContent = channelName(entry);
        item.appendChild(name);
        var inner = document.createElement('ul');
        Object.keys(clients).forEach(function (id) {
          if (clients[id].channel !== String(entry.id)) return;
          var client = document.createElement('li');
          client.className = 'client';
          client.textContent = clients[id].name;
          inner.appendChild(client);
        });
        if (Object.prototype.hasOwnProperty.call(subs, String(entry.id))) add(inner, subs[String(entry.id)], depth + 1);
        item.appendChild(inner);
        list.appendChild(item);
      });
    }
    add(root, tree.root_channels, 0);
    console.log('cv-tree ' + root.textContent);
  }

  function formValues() {
    var values = {};
    var port = document.getElementById('connect-port').value;
    if (port !== '') values.port = Number(port);
    [['connect-nickname', 'nickname'], ['connect-password', 'server_password'],
      ['connect-channel', 'default_channel']].forEach(function (field) {
      var value = document.getElementById(field[0]).value;
      if (value !== '') values[field[1]] = value;
    });
    return values;
  }

  function connectFormEvents() {
    CVClient.on('connectStatusChangeEvent', function (event) {
      if (!event) return;
      // The form's connection is the one whose first status arrives while it connects.
      if (current === null && connecting) current = event.sc_handler_id;
      if (String(event.sc_handler_id) !== String(current)) return;
      var text = STATUS_TEXT[event.new_status] || String(event.new_status);
      if (event.new_status === 0) {
        if (event.error) text += ' (error ' + String(event.error) + ')';
        current = null;
        connecting = false;
        tree = null;
        clients = {};
        renderTree();
        document.getElementById('disconnect-button').disabled = true;
        document.getElementById('connect-button').disabled = false;
      }
      setStatus(text);
    });
    CVClient.on('channelsEvent', function (event) {
      if (!event || String(event.sc_handler_id) !== String(current)) return;
      tree = event.channel_infos || null;
      renderTree();
    });
    CVClient.on('clientMoveEvent', function (event) {
      if (!event || String(event.sc_handler_id) !== String(current)) return;
      var id = String(event.client_id);
      if (event.new_channel_id === '0') {
        delete clients[id];
      } else {
        var properties = event.properties || {};
        var known = clients[id];
        clients[id] = {
          channel: String(event.new_channel_id),
          name: properties['1'] !== undefined ? String(properties['1']) : (known ? known.name : 'Client ' + id)
        };
      }
      renderTree();
    });
    document.getElementById('connect-form').addEventListener('submit', function (submit) {
      submit.preventDefault();
      var address = document.getElementById('connect-address').value;
      document.getElementById('connect-button').disabled = true;
      document.getElementById('disconnect-button').disabled = false;
      current = null;
      connecting = true;
      setStatus('connecting');
      CVClient.connect(address, formValues()).then(function (id) {
        current = id;
        connecting = false;
      }, function (error) {
        connecting = false;
        document.getElementById('connect-button').disabled = false;
        document.getElementById('disconnect-button').disabled = true;
        setStatus('disconnected (' + (error.code !== undefined ? 'error ' + String(error.code) : error.message) + ')');
      });
    });
    document.getElementById('disconnect-button').addEventListener('click', function () {
      if (current === null) return;
      CVClient.stopConnection(current, '').then(function (reply) {
        console.log('cv-stop ' + String(reply[0]));
      });
    });
  }

  showRoute(answered ? '#/main' : '#/loading');
  if (!window.CVClient) {
    console.log('cv-error the client interface is missing');
    return;
  }
  CVClient.on('updateStateChanged', refreshUpdateState);
  connectFormEvents();
  refreshUpdateState();
  refreshConnections();
})();
