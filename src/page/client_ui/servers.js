// The server connections: one model per connection handler (status, server, channels, clients),
// kept from the client's events; one tab each; the status bar in words; the connect dialog. Other
// views read the models and listen for their changes through CVServers.listen. A reloaded page
// takes over every connection that is still open from the statuses the client replays.
(function (global) {
  'use strict';

  var el = CVUI.el, byId = CVUI.byId;

  // Property ids by name (client, channel, server, connection measures): see properties.js.
  var P = CVProperties.P, C = CVProperties.C, S = CVProperties.S, N = CVProperties.N;

  var fresh = new CVFreshness();  // channels:<id>, status-line

  var connections = {};  // handler id -> model
  var order = [];        // handler ids in tab order
  var currentId = null;
  var listeners = [];
  var seq = 0;

  // Listeners hear (kind, model, detail); a detail names what changed where a view can draw just
  // that ({client: id, keys: [property ids]} for one client's values, {client: id, moved: true}).
  function listen(fn) { listeners.push(fn); }
  function changed(kind, model, detail) {
    listeners.forEach(function (fn) { try { fn(kind, model, detail); } catch (e) { console.error('cv-error ' + e.message); } });
  }

  function truthy(value) { return value === true || value === 1 || value === '1' || value === 'true'; }

  function model(id, fields) {
    var key = String(id);
    var m = connections[key];
    if (!m) {
      m = connections[key] = {
        id: id, status: 0, address: '', port: 0, nickname: '', options: null, error: 0, lost: false,
        ownId: null, serverUid: '', serverName: '', server: {}, channels: {}, children: {'0': []}, clients: {},
        arrival: 0, treeAsks: 0, treeAgain: false, stopping: false, ping: null, loss: null,
        clientAsks: 0, clientNews: {}, clientGone: {}, clientsReset: 0
      };
      order.push(key);
      if (currentId === null) currentId = key;
    }
    Object.keys(fields || {}).forEach(function (k) { m[k] = fields[k]; });
    return m;
  }
  function get(id) { return id === null || id === undefined ? null : connections[String(id)] || null; }
  function current() { return get(currentId); }
  function select(id) {
    if (!get(id)) return;
    currentId = String(id);
    renderTabs();
    renderStatus();
    changed('current', current());
  }

  function label(m) {
    if (m.serverName) return m.serverName;
    return m.address ? m.address + (m.port && m.port !== 9987 ? ':' + m.port : '') : 'Server ' + m.id;
  }
  function channelName(m, id) {
    var c = m.channels[String(id)];
    return c ? String(c.props[C.NAME] !== undefined ? c.props[C.NAME] : 'Channel ' + id) : 'Channel ' + id;
  }
  function clientName(m, id) {
    var c = m.clients[String(id)];
    return c ? String(c.props[P.NICKNAME] !== undefined ? c.props[P.NICKNAME] : 'Client ' + id) : 'Client ' + id;
  }
  function own(m) { return m && m.ownId !== null ? m.clients[String(m.ownId)] || null : null; }

  // --- The tree from the client's reports -------------------------------------------------------
  function takeTree(m, infos) {
    m.channels = {};
    m.children = {'0': []};
    var depthGuard = 0;
    function add(parent, entries) {
      if (++depthGuard > 100000) return;
      (entries || []).forEach(function (entry) {
        var id = String(entry.id);
        if (m.channels[id]) return;
        m.channels[id] = {id: id, parent: String(parent), props: entry.variables || {}};
        (m.children[String(parent)] = m.children[String(parent)] || []).push(id);
        var subs = infos.sub_channels || {};
        if (Object.prototype.hasOwnProperty.call(subs, id)) add(id, subs[id]);
      });
    }
    if (infos) add('0', infos.root_channels);
    changed('tree', m);
  }
  // A burst of channel reports is answered by one read of the tree: one read on its way at a
  // time, and one more after it when reports came meanwhile (each read costs the whole tree's
  // conversion). An answer is drawn only when no report came after it was asked: every channel
  // report in place touches the connection's channels; the read after a stale answer brings what
  // the report brought (a new channel), so nothing is lost.
  function refreshTree(m) {
    if (m.treeAsks > 0) { m.treeAgain = true; return; }
    var token = fresh.ask('channels:' + m.id);
    m.treeAsks++;
    m.treeAgain = false;
    function answered(reply) {
      m.treeAsks--;
      if (get(m.id) !== m) return;
      if (reply && fresh.current(token)) takeTree(m, reply[0]);
      if (m.treeAgain && m.status >= 3) { m.treeAgain = false; refreshTree(m); }
    }
    CVClient.getChannels(m.id).then(answered, function () { answered(null); });
  }
  function channelsTouched(m) {
    fresh.touch('channels:' + m.id);
    if (m.treeAsks > 0) m.treeAgain = true;
  }
  function refreshServer(m) {
    var asked = ++seq;
    CVClient.getServerProperties(m.id).then(function (reply) {
      if (reply[0] !== 0 || asked < (m.serverDrawn || 0)) return;
      m.serverDrawn = asked;
      m.server = reply[1] || {};
      if (m.server[S.NAME] !== undefined) m.serverName = String(m.server[S.NAME]);
      renderTabs();
      renderStatus();
      changed('server', m);
    });
  }
  // A client list is read before the reports that come while it is on its way: what they said
  // of a client (its values, its leaving) is newer than the list. They are noted only while a list
  // is asked for, and forgotten once none is.
  function noteClient(m, id, properties) {
    if (!m.clientAsks) return;
    var at = ++seq;
    if (properties === null) { m.clientGone[id] = at; return; }
    var news = m.clientNews[id] = m.clientNews[id] || {};
    Object.keys(properties || {}).forEach(function (k) { news[k] = {at: at, value: properties[k]}; });
  }
  function refreshClients(m) {
    var asked = ++seq;
    m.clientAsks++;
    function answered() {
      if (--m.clientAsks === 0) { m.clientNews = {}; m.clientGone = {}; }
    }
    CVClient.getClients(m.id).then(function (reply) {
      // The connection ended (or was taken over) after the list was asked for.
      if (asked < m.clientsReset || !get(m.id)) { answered(); return; }
      (reply[0] || []).forEach(function (entry) {
        var id = String(entry.id);
        var known = m.clients[id];
        if (!known && (entry.channel_id === undefined || (m.clientGone[id] || 0) > asked)) return;
        var c = known || (m.clients[id] = {id: id, channel: String(entry.channel_id), props: {}, talking: false,
          arrival: ++m.arrival});
        var news = m.clientNews[id] || {};
        Object.keys(entry.properties || {}).forEach(function (k) {
          c.props[k] = news[k] && news[k].at > asked ? news[k].value : entry.properties[k];
        });
      });
      answered();
      changed('clients', m);
    }, answered);
  }

  function onConnection(handler) {
    return function (event) {
      if (!event) return;
      var m = get(event.sc_handler_id);
      if (m) handler(m, event);
    };
  }

  var statusOrder = {};  // handler id -> the order of the last status applied
  CVClient.on('connectStatusChangeEvent', function (event) {
    if (!event) return;
    // A replayed status read before a live one that reached the page first is older: dropped.
    var key = String(event.sc_handler_id);
    if (event.order !== undefined) {
      if (event.order < (statusOrder[key] || 0)) return;
      statusOrder[key] = event.order;
    }
    var m = get(event.sc_handler_id);
    if (!m) {
      // A connection this page did not start: one from before a reload, or another page's.
      if (event.new_status === 0) return;
      m = model(event.sc_handler_id, kept(event.sc_handler_id));
    }
    var info = event.info || {};
    if (info.own_client_id !== undefined) m.ownId = String(info.own_client_id);
    if (info.server_uid !== undefined) m.serverUid = String(info.server_uid);
    if (info.server_name !== undefined && info.server_name !== '') m.serverName = String(info.server_name);
    var before = m.status;
    m.status = event.new_status;
    if (event.new_status === 0) {
      m.clientsReset = ++seq;
      fresh.touch('channels:' + m.id);
      m.statsAskedAt = 0;
      m.error = event.error || 0;
      m.lost = !m.stopping && before > 0;
      m.clients = {};
      m.channels = {};
      m.children = {'0': []};
      m.talking = false;
      changed('tree', m);
    } else {
      m.error = 0;
      m.lost = false;
    }
    if (event.new_status === 4) {
      refreshServer(m);
      refreshClients(m);
      if (m.connectPromise) { m.connectPromise.resolve(m.id); m.connectPromise = null; }
    }
    if (event.new_status === 0 && m.connectPromise) { m.connectPromise.reject(m.error); m.connectPromise = null; }
    renderTabs();
    renderStatus();
    changed('status', m);
  });

  CVClient.on('channelsEvent', onConnection(function (m, event) {
    fresh.touch('channels:' + m.id);
    takeTree(m, event.channel_infos || null);
  }));
  ['channelCreatedEvent', 'delChannelEvent', 'channelMoveEvent'].forEach(function (name) {
    CVClient.on(name, onConnection(refreshTree));
  });
  ['updateChannelEvent', 'channelEditedEvent'].forEach(function (name) {
    CVClient.on(name, onConnection(function (m, event) {
      var c = m.channels[String(event.channel_id)];
      if (!c) { refreshTree(m); return; }
      c.props = event.properties || c.props;
      channelsTouched(m);
      changed('tree', m);
    }));
  });
  CVClient.on('channelDescriptionUpdateEvent', onConnection(function (m, event) {
    var c = m.channels[String(event.channel_id)];
    if (c) { c.props[C.DESCRIPTION] = event.description; channelsTouched(m); changed('channel', m); }
  }));
  ['serverUpdatedEvent', 'serverEditedEvent'].forEach(function (name) {
    CVClient.on(name, onConnection(function (m, event) {
      m.serverDrawn = ++seq;
      m.server = event.properties || m.server;
      if (m.server[S.NAME] !== undefined && m.server[S.NAME] !== '') m.serverName = String(m.server[S.NAME]);
      renderTabs();
      renderStatus();
      changed('server', m);
    }));
  });

  CVClient.on('clientMoveEvent', onConnection(function (m, event) {
    var id = String(event.client_id);
    var known = m.clients[id];
    var to = String(event.new_channel_id);
    var name = known ? clientName(m, id) : null;
    noteClient(m, id, to === '0' ? null : event.properties || {});
    if (to === '0') {
      delete m.clients[id];
    } else {
      var c = known || (m.clients[id] = {id: id, channel: to, props: {}, talking: false, arrival: ++m.arrival});
      c.channel = to;
      Object.keys(event.properties || {}).forEach(function (k) { c.props[k] = event.properties[k]; });
      name = clientName(m, id);
    }
    changed('clients', m, {client: id, moved: true});
    changed('move', {model: m, event: event, name: name || clientName(m, id)});
  }));
  CVClient.on('updateClientEvent', onConnection(function (m, event) {
    noteClient(m, String(event.client_id), event.properties || {});
    var c = m.clients[String(event.client_id)];
    if (!c) return;
    Object.keys(event.properties || {}).forEach(function (k) { c.props[k] = event.properties[k]; });
    changed('clients', m, {client: c.id, keys: Object.keys(event.properties || {})});
  }));
  // A client's values changed by this page's own request (a mute for me), which the library
  // reports to no listener: stored as a report would be, so every view hears of it.
  function applyClient(m, id, properties) {
    id = String(id);
    noteClient(m, id, properties);
    var c = m.clients[id];
    if (!c) return;
    Object.keys(properties).forEach(function (k) { c.props[k] = properties[k]; });
    changed('clients', m, {client: id, keys: Object.keys(properties)});
  }
  CVClient.on('talkStatusChangeEvent', onConnection(function (m, event) {
    var c = m.clients[String(event.client_id)];
    if (!c) return;
    c.talking = event.status === 1;
    c.whisper = !!event.is_whisper;
    console.log('cv-talk ' + m.id + ' ' + c.id + ' ' + String(event.status));
    changed('talk', m, {client: c.id});
  }));
  // The own client's values as the library changes them (a hotkey, another page).
  CVClient.on('onClientSelfVariableUpdateEvent', function (handler, variable, before, now) {
    var m = get(handler);
    if (m && m.ownId !== null) {
      var values = {};
      values[String(variable)] = now;
      noteClient(m, m.ownId, values);
    }
    var c = own(m);
    if (!c) return;
    c.props[String(variable)] = now;
    changed('clients', m, {client: c.id, keys: [String(variable)]});
  });

  // Events were shed while the page fell behind: the lists of each connection are read again. The
  // clients are read into an empty list, so that one whose leave was shed goes too.
  CVClient.on('eventsShedEvent', function () {
    order.forEach(function (key) {
      var m = get(key);
      if (!m || m.status !== 4) return;
      refreshTree(m);
      m.clients = {};
      refreshClients(m);
    });
  });

  // --- Tabs and the status bar ------------------------------------------------------------------
  // Why this program ended a connection to protect itself, in words (the client texts name a
  // parameter size and a flooding client).
  var ENDED_WORDS = {
    1541: 'The server sent more channels, clients or text than this program keeps for one server, so the ' +
      'connection was ended. Connect again; if it keeps happening, tell the server\'s administrator.',
    516: 'The server did not take this program\'s requests as fast as they were sent, so the connection was ' +
      'ended before too many were waiting. Connect again; if it keeps happening, the server or the network is overloaded.'
  };
  function statusText(m) {
    if (!m) return 'Not connected';
    var name = label(m);
    switch (m.status) {
      case 1: return 'Connecting to ' + name + '\u2026';
      case 2: return 'Logging in to ' + name + '\u2026';
      case 3: return 'Loading the channels of ' + name + '\u2026';
      case 4: return silence(m) >= SILENCE_S
        ? 'No answer from the server for ' + Math.floor(silence(m) / SILENCE_S) * SILENCE_S + ' s' : 'Connected to ' + name;
      default: return m.error ? 'Disconnected: ' : m.lost ? 'Connection to ' + name + ' lost' : 'Disconnected from ' + name;
    }
  }
  function renderStatus() {
    var m = current();
    var line = byId('status-text');
    var text = statusText(m);
    // The error's sentence comes a round trip later: written only while nothing newer was shown.
    var token = fresh.ask('status-line');
    if (m && m.status === 0 && m.error) {
      var code = m.error, own = ENDED_WORDS[Number(code)];
      var shown = line.textContent;
      line.textContent = 'Disconnected: ';
      (own ? Promise.resolve(own) : CVUI.errorMessage(code)).then(function (message) {
        if (!fresh.current(token)) return;
        line.textContent = '';
        line.appendChild(document.createTextNode('Disconnected: ' + message.charAt(0).toLowerCase() + message.slice(1) + ' '));
        line.appendChild(el('small', {class: 'code', text: '(' + String(code) + ')'}));
        if (line.textContent !== shown) console.log('cv-connect-status ' + line.textContent);
      });
    } else if (line.textContent !== text) {
      line.textContent = text;
      console.log('cv-connect-status ' + text);
    }
    // Written only where they change: a poll that finds the same values draws nothing.
    var set = CVUI.set;
    set(byId('status-reconnect'), 'hidden', !(m && m.status === 0 && m.address));
    set(byId('status-cancel'), 'hidden', !(m && m.status > 0 && m.status < 4));
    set(byId('status-stats'), 'textContent', m && m.status === 4 && m.ping !== null && silence(m) < SILENCE_S
      ? 'Ping ' + Math.round(m.ping) + ' ms \u00b7 loss ' + (m.loss * 100).toFixed(1) + ' %' : '');
    set(byId('toolbar-disconnect'), 'disabled', !(m && m.status > 0));
    set(document, 'title', 'Corvelant ' + location.hash);
  }
  var tabsDrawn = '';
  function renderTabs() {
    // Drawn again only when a tab would show something else (a server's periodic report does not).
    var holder = global.CVTalk && global.CVTalk.capturing ? global.CVTalk.capturing() : '';
    var look = JSON.stringify([currentId, holder, order.map(function (key) {
      var m = connections[key];
      return [key, m.status, !!m.lost, !!m.error, label(m), statusText(m)];
    })]);
    if (look === tabsDrawn) return;
    tabsDrawn = look;
    var bar = byId('server-tabs');
    var focused = bar.contains(document.activeElement) ? document.activeElement.id : '';
    bar.textContent = '';
    order.forEach(function (key) {
      var m = connections[key];
      var mark = m.status > 0 && m.status < 4 ? 'tab__mark--busy' : m.status === 0 && (m.lost || m.error) ? 'tab__mark--lost' : m.status === 4 ? 'tab__mark--on' : 'tab__mark--off';
      var tab = el('div', {class: 'server-tab' + (key === currentId ? ' server-tab--current' : ''), role: 'tab',
        id: 'server-tab-' + key, 'aria-selected': String(key === currentId), tabindex: key === currentId ? '0' : '-1',
        title: statusText(m), 'data-handler': key,
        onclick: function () { select(key); },
        onkeydown: function (key_) {
          var at = order.indexOf(key);
          if (key_.key === 'ArrowRight' && order[at + 1]) { select(order[at + 1]); byId('server-tab-' + order[at + 1]).focus(); }
          if (key_.key === 'ArrowLeft' && at > 0) { select(order[at - 1]); byId('server-tab-' + order[at - 1]).focus(); }
        }}, [
        el('span', {class: 'tab__mark ' + mark, 'aria-hidden': 'true'}),
        el('span', {class: 'server-tab__name', text: label(m)}),
        key === holder && m.status === 4 ? el('img', {class: 'server-tab__mic', src: 'images/icons/mic.svg', alt: 'has the microphone',
          title: 'The microphone sends on this connection'}) : null,
        el('button', {type: 'button', class: 'server-tab__close', 'aria-label': 'Close ' + label(m), title: 'Close',
          text: '\u2715', onclick: function (click) { click.stopPropagation(); closeTab(key); }})
      ]);
      bar.appendChild(tab);
    });
    bar.appendChild(el('button', {type: 'button', class: 'server-tabs__add', title: 'New connection', 'aria-label': 'New connection',
      text: '+', onclick: function () { openConnect(); }}));
    CVUI.set(byId('window-empty'), 'hidden', order.length > 0);
    if (focused && byId(focused)) byId(focused).focus();
  }

  // --- Connecting -------------------------------------------------------------------------------
  // Host names, addresses and server nicknames: letters of any script, digits, dots, dashes,
  // underscores and an IPv6 address's brackets and colons. Returns {host, port} or an error text.
  function parseAddress(text, portText) {
    var address = String(text || '').trim();
    if (!address) return {error: 'Enter the address of a server.'};
    if (/\s/.test(address)) return {error: 'An address has no blanks.'};
    var port = null;
    var v6 = /^\[([0-9a-fA-F:.]+)\](?::(\d+))?$/.exec(address);
    if (v6) { address = v6[1]; if (v6[2]) port = Number(v6[2]); }
    else {
      var colon = address.split(':');
      if (colon.length === 2) { address = colon[0]; port = Number(colon[1]); if (!/^\d+$/.test(colon[1])) return {error: 'The port after the colon must be a number.'}; }
      else if (colon.length > 2 && !/^[0-9a-fA-F:.]+$/.test(address)) return {error: 'The address holds a character no server address can hold.'};
      if (!/^[\p{L}\p{N}._-]+$/u.test(address) && colon.length <= 2) return {error: 'The address holds a character no server address can hold.'};
    }
    if (portText !== undefined && String(portText).trim() !== '') {
      if (!/^\d+$/.test(String(portText).trim())) return {error: 'The port must be a number.'};
      port = Number(portText);
    }
    if (port !== null && (port < 1 || port > 65535)) return {error: 'The port must lie between 1 and 65535.'};
    return {host: address, port: port};
  }

  // Starts a connection in a new tab. options: {nickname, server_password, identity, default_channel,
  // default_channel_password}. Resolves with the handler id once connected, rejects with the code.
  var starting = 0;  // connections asked for whose handler is not made yet
  function connectTo(host, port, options) {
    starting++;
    return CVClient.spawnNewServerConnectionHandler().then(function (reply) {
      starting--;
      if (reply[0] !== 0) throw reply[0];
      var id = reply[1];
      var m = model(id, {address: host, port: port || 9987, nickname: options.nickname || '', options: options,
        status: 1, stopping: false, error: 0, lost: false, startedHere: true});
      keep(m);
      select(id);
      var parameters = {address: host};
      if (port) parameters.port = port;
      Object.keys(options || {}).forEach(function (k) { if (options[k] !== '' && options[k] !== undefined) parameters[k] = options[k]; });
      return new Promise(function (resolve, reject) {
        m.connectPromise = {resolve: resolve, reject: reject};
        renderTabs();
        renderStatus();
        try { CVClient.startConnection(id, parameters); } catch (e) { m.connectPromise = null; reject(1538); }
      });
    }, function (error) { starting--; throw error; });
  }
  function reconnect(m) {
    if (!m || !m.address) return;
    m.startedHere = true;
    m.stopping = false;
    m.status = 1;
    m.error = 0;
    m.lost = false;
    var parameters = {address: m.address, port: m.port};
    Object.keys(m.options || {}).forEach(function (k) { if (m.options[k] !== '' && m.options[k] !== undefined) parameters[k] = m.options[k]; });
    renderTabs();
    renderStatus();
    CVClient.startConnection(m.id, parameters);
  }
  function disconnect(m, message) {
    if (!m || m.status === 0) return Promise.resolve(0);
    m.stopping = true;
    return CVClient.stopConnection(m.id, message || '').then(function (reply) {
      console.log('cv-stop ' + String(reply[0]));
      return reply[0];
    });
  }
  function closeTab(key) {
    var m = connections[key];
    if (!m) return;
    var destroy = function () {
      CVClient.destroyServerConnectionHandler(m.id).then(function () {}, function () {});
      delete connections[key];
      sessionStorage.removeItem(KEPT_KEY + key);
      fresh.forget('channels:' + key);
      order.splice(order.indexOf(key), 1);
      if (currentId === key) currentId = order.length ? order[Math.max(0, order.indexOf(key) - 1)] || order[0] : null;
      renderTabs();
      renderStatus();
      changed('closed', m);
      changed('current', current());
    };
    if (m.status === 0) destroy();
    else disconnect(m).then(function () {
      var wait = 0;
      (function gone() { if (m.status === 0 || ++wait > 50) destroy(); else setTimeout(gone, 100); })();
    });
  }

  // The connect dialog; its last values (never the passwords) come back at the next start.
  var LAST_KEY = 'connect_dialog_last';
  function fillIdentities(chosen) {
    CVClient.getIdentities().then(function (reply) {
      var select = byId('connect-identity');
      // What is chosen when the list comes stays chosen.
      var keep = chosen !== undefined ? chosen : select.value;
      select.textContent = '';
      select.appendChild(el('option', {value: '', text: 'Default identity'}));
      (reply[1] || []).forEach(function (identity) {
        select.appendChild(el('option', {value: String(identity.uuid),
          text: String(identity.name || identity.nickname || identity.uuid) + (identity.is_default ? ' (default)' : '')}));
      });
      select.value = keep || '';
      if (select.value !== (keep || '')) select.value = '';
    });
  }
  function openConnect(values) {
    values = values || {};
    ['address', 'port', 'nickname', 'password', 'channel', 'channel-password'].forEach(function (f) {
      if (values[f] !== undefined) byId('connect-' + f).value = values[f];
    });
    byId('connect-error').textContent = '';
    fillIdentities(values.identity);
    CVUI.openDialog('connect-dialog');
  }
  function submitConnect(submit) {
    if (submit) submit.preventDefault();
    var parsed = parseAddress(byId('connect-address').value, byId('connect-port').value);
    var error = byId('connect-error');
    if (parsed.error) { error.textContent = parsed.error; byId('connect-address').focus(); return; }
    error.textContent = '';
    var options = {
      nickname: byId('connect-nickname').value.trim(),
      server_password: byId('connect-password').value,
      identity: byId('connect-identity').value,
      default_channel: byId('connect-channel').value.trim(),
      default_channel_password: byId('connect-channel-password').value
    };
    var last = {address: byId('connect-address').value.trim(), port: byId('connect-port').value.trim(),
      nickname: options.nickname, identity: options.identity, channel: options.default_channel};
    CVClient.saveJsonBlob(LAST_KEY, JSON.stringify(last));
    if (byId('connect-bookmark').checked && global.CVBookmarks) {
      global.CVBookmarks.add({name: last.address, address: parsed.host, port: parsed.port || 9987,
        nickname: options.nickname, identity: options.identity, default_channel: options.default_channel});
    }
    CVUI.closeDialog('connect-dialog');
    connectTo(parsed.host, parsed.port, options).then(function () {}, function (code) {
      console.log('cv-connect-failed ' + String(code));
    });
  }
  function lastValues() {
    CVClient.getJsonBlob(LAST_KEY).then(function (reply) {
      if (reply[0] !== 0 || !reply[1]) return;
      try {
        var last = JSON.parse(reply[1]);
        ['address', 'port', 'nickname', 'channel'].forEach(function (f) {
          if (typeof last[f] === 'string' && !byId('connect-' + f).value) byId('connect-' + f).value = last[f];
        });
        if (typeof last.identity === 'string') fillIdentities(last.identity);
      } catch (e) { /* a damaged entry is ignored */ }
    });
  }

  // Ping and loss of the shown connection, asked every few seconds while it is connected, one
  // ask at a time. An ask the server leaves unanswered is the first sign of a server that went
  // away (the library gives the connection up only much later): the status bar says so, counting
  // the seconds, from a few seconds on.
  var POLL_S = 5, SILENCE_S = 5;  // the silence is told in steps of SILENCE_S, not every second
  function silence(m) { return m && m.statsAskedAt ? (Date.now() - m.statsAskedAt) / 1000 : 0; }
  function pollStats() {
    var m = current();
    if (!(m && m.status === 4 && m.ownId !== null)) return;
    if (m.statsAskedAt) {
      if (silence(m) >= SILENCE_S && m === current()) renderStatus();
      return;
    }
    if (document.hidden || Date.now() - (m.statsAnsweredAt || 0) < POLL_S * 1000) return;
    var asked = m.statsAskedAt = Date.now();
    var answered = function () {
      if (m.statsAskedAt !== asked) return false;
      m.statsAskedAt = 0;
      m.statsAnsweredAt = Date.now();
      return true;
    };
    CVClient.requestConnectionInfo(m.id, 0).then(function (reply) {
      if (!answered() || reply[0] !== 0) { if (m === current()) renderStatus(); return; }
      var props = reply[1] || {};
      if (props[N.PING] !== undefined) m.ping = Number(props[N.PING]);
      if (props[N.PACKETLOSS_TOTAL] !== undefined) m.loss = Number(props[N.PACKETLOSS_TOTAL]);
      if (m === current()) renderStatus();
    }, function () { if (answered() && m === current()) renderStatus(); });
  }

  // What connects a connection again (never its passwords) is kept for the page's session, so
  // that a reloaded page offers Reconnect for the connections it takes over.
  var KEPT_KEY = 'cv-connection-';
  function keep(m) {
    var options = {};
    Object.keys(m.options || {}).forEach(function (k) { if (!/password/.test(k)) options[k] = m.options[k]; });
    try {
      sessionStorage.setItem(KEPT_KEY + m.id, JSON.stringify({address: m.address, port: m.port, nickname: m.nickname, options: options}));
    } catch (e) { /* storage full or off: a reloaded page offers no Reconnect */ }
  }
  function kept(id) {
    try {
      var k = JSON.parse(sessionStorage.getItem(KEPT_KEY + id) || 'null');
      if (!k || typeof k.address !== 'string' || !k.address) return {};
      var options = {};
      Object.keys(k.options || {}).forEach(function (f) { if (typeof k.options[f] === 'string') options[f] = k.options[f]; });
      return {address: k.address, port: Number(k.port) || 9987, nickname: String(k.nickname || ''), options: options};
    } catch (e) { return {}; }
  }

  // The forms never leave the page, also before the views start.
  byId('connect-form').addEventListener('submit', submitConnect);
  CVClient.on('identitiesChangedEvent', function () { fillIdentities(); });

  function start() {
    byId('status-reconnect').addEventListener('click', function () { reconnect(current()); });
    byId('status-cancel').addEventListener('click', function () { disconnect(current()); });
    lastValues();
    renderTabs();
    renderStatus();
    setInterval(pollStats, 1000);
    // Connections already open (the page was reloaded): their statuses come back through the
    // replay; the list fills the tabs at once.
    takenOver = CVClient.getServerConnectionHandlerList().then(function (reply) {
      return Promise.all((reply[1] || []).map(function (id) {
        if (get(id)) return null;
        return CVClient.getConnectionStatus(id).then(function (status) {
          if (get(id) || !(status[0] > 0 && status[0] < 5)) return;
          var fields = kept(id);
          fields.status = status[0];
          var m = model(id, fields);
          renderTabs();
          renderStatus();
          if (status[0] >= 3) refreshTree(m);
          if (status[0] === 4) {
            refreshServer(m);
            refreshClients(m);
            CVClient.getClientId(id).then(function (r) { if (r[0] === 0) { m.ownId = String(r[1]); changed('clients', m); } });
          }
          changed('status', m);
        }, function () {});
      }));
    }).then(function () {}, function (error) { console.error('cv-error the open connections were not read: ' + (error && error.message)); });
  }
  // Resolves once the connections open before this page loaded are known (at once before the
  // start).
  var takenOver = Promise.resolve();

  global.CVServers = {
    applyClient: applyClient,
    P: P, C: C, S: S, N: N, listen: listen, get: get, current: current, select: select, all: function () {
      return order.map(function (k) { return connections[k]; });
    },
    label: label, channelName: channelName, clientName: clientName, own: own, truthy: truthy,
    connectTo: connectTo, disconnect: disconnect, reconnect: reconnect, openConnect: openConnect, closeTab: closeTab,
    parseAddress: parseAddress, refreshTree: refreshTree, statusText: statusText, start: start, redrawTabs: renderTabs,
    takenOver: function () { return takenOver; },
    // Whether a connection is on its way or open: nothing need be offered to connect.
    connecting: function () { return starting > 0 || order.length > 0; }
  };
})(window);
