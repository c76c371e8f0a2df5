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

  // The open connections (handler id -> status), kept by their status events: a connection opened
  // from the form, or replayed after a reload, shows here while it lasts.
  var openConnections = {};

  function showConnections() {
    var list = document.getElementById('connection-list');
    list.textContent = '';
    Object.keys(openConnections).forEach(function (id) {
      var item = document.createElement('li');
      var status = openConnections[id];
      item.textContent = 'Connection ' + id + (status !== null ? ' (' + (STATUS_TEXT[status] || String(status)) + ')' : '');
      list.appendChild(item);
    });
    document.getElementById('connection-empty').hidden = list.children.length > 0;
  }

  // The main route shows, and the panels start, once the first answer has come and every script
  // of the document has run. An answer can arrive while the later scripts still load: the route
  // would then offer controls that nothing listens to yet, and views loaded after it would never
  // start.
  var answered = false;
  function firstAnswer() {
    if (answered) return;
    answered = true;
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', showMain);
    else showMain();
  }

  function showMain() {
    showRoute('#/main');
    if (window.CVGeneralPanel) window.CVGeneralPanel.start();
    if (window.CVMessengerView) window.CVMessengerView.start();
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
      if (reply[0] === 0) {
        (reply[1] || []).forEach(function (id) {
          if (!Object.prototype.hasOwnProperty.call(openConnections, String(id))) openConnections[String(id)] = null;
        });
        showConnections();
      }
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
  var clients = {};    // client id -> {channel, name, talking}
  var ownClientId = null;
  var MOVE_NOTICE = {3: 'timed out', 4: 'was kicked from the channel', 5: 'was kicked from the server', 6: 'was banned'};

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
          client.className = clients[id].talking ? 'client talking' : 'client';
          client.textContent = (clients[id].talking ? '\u25CF ' : '') + clients[id].name;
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

  // Server texts always go in as text.
  function notice(text) {
    setText('server-notice', text);
    console.log('cv-notice ' + text);
  }

  function chatLine(text) {
    var line = document.createElement('li');
    line.textContent = text;
    document.getElementById('chat-log').appendChild(line);
    console.log('cv-chat ' + text);
  }

  function invokerName(event) {
    var invoker = event.invoker;
    if (!invoker) return 'Server';
    return invoker.nickname !== undefined ? String(invoker.nickname) : 'Client ' + String(invoker.id);
  }

  function fillSelect(select, entries) {
    select.textContent = '';
    entries.forEach(function (entry) {
      var option = document.createElement('option');
      option.value = entry.value;
      option.textContent = entry.text;
      select.appendChild(option);
    });
  }

  function loadDevices(type) {
    var mode = document.getElementById('audio-mode-' + type).value;
    CVClient.getAudioDeviceList(type, mode).then(function (reply) {
      var devices = (reply && reply[1]) || [];
      fillSelect(document.getElementById('audio-device-' + type), devices.map(function (device) {
        return {value: String(device.id), text: String(device.name)};
      }));
    });
  }

  function loadModes(type) {
    CVClient.getAudioModeList(type).then(function (reply) {
      var modes = (reply && reply[1]) || [];
      fillSelect(document.getElementById('audio-mode-' + type), modes.map(function (mode) {
        return {value: String(mode), text: String(mode)};
      }));
      loadDevices(type);
    });
  }

  function audioEvents() {
    [0, 1].forEach(function (type) {
      document.getElementById('audio-mode-' + type).addEventListener('change', function () { loadDevices(type); });
      loadModes(type);
    });
    document.getElementById('audio-open').addEventListener('click', function () {
      if (current === null) return;
      [0, 1].forEach(function (type) {
        var mode = document.getElementById('audio-mode-' + type).value;
        var device = document.getElementById('audio-device-' + type).value;
        CVClient.openAudioDevice(current, type, mode, device).then(function (reply) {
          console.log('cv-audio-open ' + type + ' ' + String(reply[0]));
        });
      });
    });
    CVClient.on('soundDeviceListChangedEvent', function (mode, type) {
      if (document.getElementById('audio-mode-' + type) &&
          document.getElementById('audio-mode-' + type).value === mode) loadDevices(type);
    });
  }

  function chatEvents() {
    CVClient.on('textMessageEvent', function (event) {
      if (!event || String(event.sc_handler_id) !== String(current)) return;
      var poke = event.target_mode === 4;
      chatLine((poke ? 'Poke from ' : '') + invokerName(event) + ': ' + String(event.message));
    });
    CVClient.on('serverErrorEvent', function (event) {
      if (!event || String(event.sc_handler_id) !== String(current)) return;
      notice('error ' + String(event.error) + ': ' + String(event.error_message));
    });
    CVClient.on('talkStatusChangeEvent', function (event) {
      if (!event || String(event.sc_handler_id) !== String(current)) return;
      var id = String(event.client_id);
      if (!clients[id]) return;
      clients[id].talking = event.status === 1;
      console.log('cv-talk ' + id + ' ' + String(event.status));
      renderTree();
    });
    document.getElementById('chat-form').addEventListener('submit', function (submit) {
      submit.preventDefault();
      var input = document.getElementById('chat-input');
      var own = ownClientId !== null ? clients[String(ownClientId)] : null;
      if (current === null || !own || input.value === '') return;
      var message = input.value;
      CVClient.requestSendChannelTextMsg(current, message, own.channel).then(function (reply) {
        if (reply[0] !== 0) notice('the message was not sent (error ' + String(reply[0]) + ')');
      });
      input.value = '';
    });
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
    // No choice: the client takes the default identity.
    var identity = document.getElementById('connect-identity').value;
    if (identity !== '') values.identity = identity;
    return values;
  }

  function connectFormEvents() {
    CVClient.on('connectStatusChangeEvent', function (event) {
      if (!event) return;
      if (event.new_status === 0) delete openConnections[String(event.sc_handler_id)];
      else openConnections[String(event.sc_handler_id)] = event.new_status;
      showConnections();
      // The form's connection is the one whose first status arrives while it connects.
      if (current === null && connecting) current = event.sc_handler_id;
      if (String(event.sc_handler_id) !== String(current)) return;
      var text = STATUS_TEXT[event.new_status] || String(event.new_status);
      if (event.info && event.info.own_client_id !== undefined) ownClientId = event.info.own_client_id;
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
      var known = clients[id];
      if (MOVE_NOTICE[event.type]) {
        var who = known ? known.name : 'Client ' + id;
        var why = event.message ? ' (' + String(event.message) + ')' : '';
        notice(who + ' ' + MOVE_NOTICE[event.type] + (event.invoker ? ' by ' + invokerName(event) : '') + why);
      }
      if (event.new_channel_id === '0') {
        delete clients[id];
      } else {
        var properties = event.properties || {};
        clients[id] = {
          channel: String(event.new_channel_id),
          name: properties['1'] !== undefined ? String(properties['1']) : (known ? known.name : 'Client ' + id),
          talking: known ? known.talking : false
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
  // What the start found, told again after every reload (hotReload).
  function startNotice(text) {
    var element = document.getElementById('start-notice');
    if (element.textContent.indexOf(text) < 0) element.textContent += (element.textContent ? ' ' : '') + text;
    element.hidden = false;
    console.log('cv-start-notice ' + text);
  }
  CVClient.on('unexpected_shutdown', function () { startNotice('The last run ended unexpectedly.'); });
  CVClient.on('settings_database_replaced', function (kept) {
    startNotice('The settings file was damaged: it was kept as ' + String(kept) + ' and the settings start afresh.');
  });
  connectFormEvents();
  if (window.CVChannels) {
    CVChannels.init({current: function () { return current; },
                     showTree: function (channels) { tree = channels || null; renderTree(); }});
  }
  chatEvents();
  audioEvents();
  refreshUpdateState();
  refreshConnections();
})();
