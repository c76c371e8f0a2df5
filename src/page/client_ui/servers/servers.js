// The server connections: one model per connection handler (status, server, channels, clients),
// kept from the client's events; one tab each; the status bar in words. Other
// views read the models and listen for their changes through CVServers.listen. A reloaded page
// takes over every connection that is still open from the statuses the client replays.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVKeyed} from '../core/keyed.js';
import {CVListeners} from '../core/listeners.js';
import {CVProperties} from '../core/properties.js';
import {CVRoving} from '../core/roving.js';
import {CVUI} from '../core/ui.js';
import * as Model from './model.js';
import {ENDED_WORDS, connectWords, nothingAnswers, writeError} from '../errors/words.js';
var el = CVUI.el, byId = CVUI.byId;

// Property ids by name (client, channel, server, connection measures): see properties.js.
var P = CVProperties.P, C = CVProperties.C, S = CVProperties.S, N = CVProperties.N;

var fresh = new CVFreshness();  // channels:<id>, status-line

var connections = {};  // handler id -> model
var order = [];        // handler ids in tab order
var currentId = null;
var listeners = new CVListeners();
// What the store's own drawing needs of the views above it, handed in by the page's start: the
// connect dialog (the tab strip's "+") and which connection has the microphone (its tab says so).
var hooks = {openConnect: function () {}, capturing: function () { return ''; }};

// Listeners hear (kind, model, detail); a detail names what changed where a view can draw just
// that ({client: id, keys: [property ids]} for one client's values, {client: id, moved: true},
// {event, name} for a move: the client's report and its name before it left). listen returns the
// listener's end.
function listen(fn) { return listeners.add(fn); }
function changed(kind, model, detail) { listeners.tell(kind, model, detail); }

function truthy(value) { return value === true || value === 1 || value === '1' || value === 'true'; }

function model(id, fields) {
  var key = String(id);
  var m = connections[key];
  if (!m) {
    m = connections[key] = Model.newModel(id);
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
var channelName = Model.channelName, clientName = Model.clientName;
function own(m) { return m && m.ownId !== null ? m.clients[String(m.ownId)] || null : null; }

// --- The tree from the client's reports -------------------------------------------------------
function takeTree(m, infos) {
  Model.takeTree(m, infos);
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
// The server's values: an answer is drawn only when no later read or report touched them.
function refreshServer(m) {
  var token = fresh.ask('server:' + m.id);
  CVClient.getServerProperties(m.id).then(function (reply) {
    if (reply[0] !== 0 || get(m.id) !== m || !fresh.current(token)) return;
    m.server = reply[1] || {};
    if (m.server[S.NAME] !== undefined) m.serverName = String(m.server[S.NAME]);
    renderTabs();
    renderStatus();
    changed('server', m);
  });
}
// The client list: reports that come while it is on its way are newer than it (the model's
// notes merge them); a list asked before its connection ended is not drawn.
function refreshClients(m) {
  var token = fresh.ask('clients:' + m.id);
  var asked = Model.listAsked(m);
  CVClient.getClients(m.id).then(function (reply) {
    var live = get(m.id) === m && fresh.current(token);
    if (live) Model.takeClients(m, reply[0], asked);
    Model.listDone(m);
    if (live) changed('clients', m);
  }, function () { Model.listDone(m); });
}

// Runs `fn` once after the next frame has been drawn (or within half a second in a window that
// draws no frames).
function afterDrawing(fn) {
  var done = false;
  function once() { if (!done) { done = true; fn(); } }
  requestAnimationFrame(function () { setTimeout(once, 0); });
  setTimeout(once, 500);
}

// `fn` once the tree of `m` is drawn whole (the tree tells it), then a frame later; a connection
// not shown has no tree drawn: a frame later. Bounded: a tree that never tells it (the person
// shows another tab meanwhile) waits no longer than TREE_DRAWN_BOUND_MS.
var TREE_DRAWN_BOUND_MS = 20000;
function afterTreeDrawn(m, fn) {
  if (current() !== m) { afterDrawing(fn); return; }
  var done = false;
  var bound = setTimeout(once, TREE_DRAWN_BOUND_MS);
  function once() {
    if (done) return;
    done = true;
    clearTimeout(bound);
    document.removeEventListener('cv-tree-drawn', drawn);
    fn();
  }
  function drawn(event) { if (event.detail === String(m.id)) afterDrawing(once); }
  document.addEventListener('cv-tree-drawn', drawn);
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
  // Whom the server proved to be in its handshake: what is kept of it (its chat history) is kept
  // under this, never under the unique id it names itself by, which it can choose. Each
  // connection's own, from its "connected" on.
  if (event.new_status === 2) m.serverIdentity = info.server_identity !== undefined ? String(info.server_identity) : '';
  if (info.server_name !== undefined && info.server_name !== '') m.serverName = String(info.server_name);
  var before = m.status;
  m.status = event.new_status;
  if (event.new_status >= 2) m.answered = true;
  if (event.new_status === 0) {
    fresh.forget('clients:' + m.id);
    fresh.forget('server:' + m.id);
    fresh.touch('channels:' + m.id);
    Model.ended(m, event.error);
    m.lost = !m.stopping && before > 0;
    if (m.error) endSentence(m);
    changed('tree', m);
  } else {
    m.error = 0;
    m.lost = false;
    m.endSentence = null;
  }
  if (event.new_status === 4) {
    refreshServer(m);
    // The clients in view have come one by one as they joined, and the tree of the status is
    // being drawn with them: the whole list, read again to be sure of it, is asked once that
    // drawing is on the screen (it is drawn in slices), so that its answer (every client with all
    // its values) holds the page neither before the tree shows nor in the middle of its drawing.
    afterTreeDrawn(m, function () { if (get(m.id) === m && m.status === 4) refreshClients(m); });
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
// A channel's values: the change names the channel and the values that differ, so that a view
// draws that channel alone (or nothing, for a value it does not show). A new order is a new place
// among its siblings, which a read of the tree brings.
['updateChannelEvent', 'channelEditedEvent'].forEach(function (name) {
  CVClient.on(name, onConnection(function (m, event) {
    var c = m.channels[String(event.channel_id)];
    if (!c) { refreshTree(m); return; }
    var keys = Model.changedKeys(c.props, event.properties);
    if (!keys.length) return;
    c.props = event.properties || c.props;
    channelsTouched(m);
    if (keys.indexOf(String(C.ORDER)) >= 0) refreshTree(m);
    changed('tree', m, {channel: c.id, keys: keys});
  }));
});
CVClient.on('channelDescriptionUpdateEvent', onConnection(function (m, event) {
  var c = m.channels[String(event.channel_id)];
  if (c) { c.props[C.DESCRIPTION] = event.description; channelsTouched(m); changed('channel', m); }
}));
['serverUpdatedEvent', 'serverEditedEvent'].forEach(function (name) {
  CVClient.on(name, onConnection(function (m, event) {
    fresh.touch('server:' + m.id);
    m.server = event.properties || m.server;
    if (m.server[S.NAME] !== undefined && m.server[S.NAME] !== '') m.serverName = String(m.server[S.NAME]);
    renderTabs();
    renderStatus();
    changed('server', m);
  }));
});

// While the connection comes up, the clients already in view come one by one (thousands on a big
// server): they are only noted in the model, and the views draw them all at once with the status
// that ends the start (4), which every view hears.
CVClient.on('clientMoveEvent', onConnection(function (m, event) {
  var name = Model.moveClient(m, event);
  if (m.status === 4) changed('clients', m, {client: String(event.client_id), moved: true});
  changed('move', m, {event: event, name: name});
}));
CVClient.on('updateClientEvent', onConnection(function (m, event) {
  var c = Model.updateClient(m, event.client_id, event.properties);
  if (c) changed('clients', m, {client: c.id, keys: Object.keys(event.properties || {})});
}));
// A client's values changed by this page's own request (a mute for me), which the library
// reports to no listener: stored as a report would be, so every view hears of it.
function applyClient(m, id, properties) {
  var c = Model.updateClient(m, id, properties);
  if (c) changed('clients', m, {client: c.id, keys: Object.keys(properties || {})});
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
  if (!m || m.ownId === null) return;
  var values = {};
  values[String(variable)] = now;
  var c = Model.updateClient(m, m.ownId, values);
  if (c) changed('clients', m, {client: c.id, keys: [String(variable)]});
});

// Events were shed while the page fell behind: the lists of each connection are read again. The
// clients are read into an empty list, so that one whose leave was shed goes too.
CVClient.on('eventsShedEvent', function () {
  order.forEach(function (key) {
    var m = get(key);
    if (!m || m.status !== 4) return;
    refreshTree(m);
    Model.forgetClients(m);
    refreshClients(m);
  });
});

// --- Tabs and the status bar ------------------------------------------------------------------
function statusText(m) {
  if (!m) return 'Not connected';
  var name = CVUI.outsideWords(label(m));
  switch (m.status) {
    case 1: return unanswered(m) ? nothingAnswers(m.address, m.port) : 'Connecting to ' + name + '\u2026';
    case 2: return 'Logging in to ' + name + '\u2026';
    case 3: return 'Loading the channels of ' + name + '\u2026';
    case 4: return silence(m) >= SILENCE_S
      ? 'No answer from the server for ' + Math.floor(silence(m) / SILENCE_S) * SILENCE_S + ' s' : 'Connected to ' + name;
    default: return m.error ? 'Disconnected: ' + (ended(m) ? lowerFirst(ended(m)) + ' (' + m.error + ')' : '')
      : m.lost ? 'Connection to ' + name + ' lost' : 'Disconnected from ' + name;
  }
}
// A connect started here that has heard nothing from the server for a while says so while it
// still tries (the client gives up much later).
var timing = {nothingAnswersMs: 10000};
function unanswered(m) {
  return m.status === 1 && !m.answered && m.connectingSince > 0 && Date.now() - m.connectingSince >= timing.nothingAnswersMs;
}
function lowerFirst(text) { return text.charAt(0).toLowerCase() + text.slice(1); }
// Why a connection ended, in words: the page's own sentence where the client's text says too
// little, else the client's; asked once per end, and every view hears when it is known.
function ended(m) { return m.endSentence && m.endSentence.code === m.error ? m.endSentence.text : ''; }
function endSentence(m) {
  var code = m.error;
  if (ended(m)) return Promise.resolve(ended(m));
  var own = ENDED_WORDS[Number(code)] || connectWords(code, {host: m.address, port: m.port, answered: !!m.answered});
  return (own ? Promise.resolve(own) : CVUI.errorMessage(code)).then(function (text) {
    if (m.error !== code || m.status !== 0) return text;
    var known = !!ended(m);
    m.endSentence = {code: code, text: String(text)};
    if (!known && get(m.id) === m) {
      renderTabs();
      if (m === current()) renderStatus();
      changed('status', m);
    }
    return text;
  });
}
function renderStatus() {
  var m = current();
  var line = byId('status-text');
  var text = statusText(m);
  // The error's sentence comes a round trip later: written only while nothing newer was shown.
  var token = fresh.ask('status-line');
  if (m && m.status === 0 && m.error) {
    var code = m.error;
    var shown = line.textContent;
    if (!ended(m)) line.textContent = 'Disconnected: ';
    endSentence(m).then(function (message) {
      if (!fresh.current(token) || m.error !== code) return;
      writeError(line, 'Disconnected: ', message, code);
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
// The tabs, kept by connection and changed in place where what a tab shows changed (a server's
// periodic report changes nothing): the focus stays on its tab. The focus on a tab that closes
// goes to the tab shown now (the add button when none is).
var tabList = null, addTab = null;
function tabs() {
  if (tabList) return tabList;
  var bar = byId('server-tabs');
  addTab = el('button', {type: 'button', class: 'server-tabs__add', title: 'New connection', 'aria-label': 'New connection',
    text: '+', onclick: function () { hooks.openConnect(); }});
  bar.appendChild(addTab);
  tabList = CVKeyed.list(bar, {
    key: function (key) { return key; },
    make: makeTab,
    update: drawTab,
    before: addTab,
    focusGone: function () { return byId('server-tab-' + currentId) || addTab; }
  });
  return tabList;
}
function makeTab(key) {
  var tab = {mark: el('span', {class: 'tab__mark', 'aria-hidden': 'true'}),
    name: el('bdi', {class: 'server-tab__name', id: 'server-tab-name-' + key}),
    mic: el('img', {class: 'server-tab__mic', id: 'server-tab-mic-' + key, src: 'images/icons/mic.svg', alt: 'has the microphone',
      title: 'The microphone sends on this connection'}),
    // Not a stop of Tab inside the tab (assistive technology reads nothing there): Delete on the
    // tab closes it from the keyboard.
    close: el('button', {type: 'button', class: 'server-tab__close', title: 'Close (Delete)', tabindex: '-1',
      text: '\u2715', onclick: function (click) { click.stopPropagation(); closeTab(key); }})};
  tab.node = el('div', {role: 'tab', id: 'server-tab-' + key, 'aria-keyshortcuts': 'Delete', 'data-handler': key,
    onclick: function () { select(key); },
    onkeydown: function (key_) {
      var at = order.indexOf(key);
      if (key_.key === 'Delete') { key_.preventDefault(); closeTab(key); return; }
      var to = CVRoving.moveTo(key_, at, order.length, {axis: 'horizontal'});
      if (to === null) return;
      key_.preventDefault();
      if (to !== at) { select(order[to]); byId('server-tab-' + order[to]).focus(); }
    }}, [tab.mark, tab.name, tab.close]);
  return tab;
}
function drawTab(tab, key) {
  var m = connections[key], holder = hooks.capturing(), set = CVUI.set, setAttr = CVUI.setAttr;
  var mark = m.status > 0 && m.status < 4 ? 'tab__mark--busy' : m.status === 0 && (m.lost || m.error) ? 'tab__mark--lost' : m.status === 4 ? 'tab__mark--on' : 'tab__mark--off';
  var mic = key === holder && m.status === 4;
  set(tab.node, 'className', 'server-tab' + (key === currentId ? ' server-tab--current' : ''));
  setAttr(tab.node, 'aria-selected', String(key === currentId));
  set(tab.node, 'tabIndex', key === currentId ? 0 : -1);
  // Named by its server (and the microphone's mark), not by the close button inside it.
  setAttr(tab.node, 'aria-labelledby', 'server-tab-name-' + key + (mic ? ' server-tab-mic-' + key : ''));
  set(tab.node, 'title', statusText(m));
  set(tab.mark, 'className', 'tab__mark ' + mark);
  set(tab.name, 'textContent', CVUI.names.shownName(label(m)));
  if (mic && tab.mic.parentNode !== tab.node) tab.node.insertBefore(tab.mic, tab.close);
  else if (!mic && tab.mic.parentNode) tab.mic.remove();
  setAttr(tab.close, 'aria-label', 'Close ' + CVUI.outsideWords(label(m)));
}
function renderTabs() {
  tabs().draw(order);
  CVUI.set(byId('window-empty'), 'hidden', order.length > 0);
}

// --- Connecting -------------------------------------------------------------------------------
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
      status: 1, stopping: false, error: 0, lost: false, startedHere: true, answered: false, connectingSince: Date.now()});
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
  m.answered = false;
  m.connectingSince = Date.now();
  m.endSentence = null;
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

// Ping and loss of the shown connection, asked every few seconds while it is connected, one
// ask at a time. An ask the server leaves unanswered is the first sign of a server that went
// away (the library gives the connection up only much later): the status bar says so, counting
// the seconds, from a few seconds on.
var POLL_S = 5, SILENCE_S = 5;  // the silence is told in steps of SILENCE_S, not every second
function silence(m) { return m && m.statsAskedAt ? (Date.now() - m.statsAskedAt) / 1000 : 0; }
function pollStats() {
  var m = current();
  if (m && unanswered(m)) { renderTabs(); renderStatus(); return; }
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
// A nickname the user keeps for the connection's next connects (a Reconnect, a reloaded page).
function keepNickname(m, nickname) {
  if (!m || get(m.id) !== m) return;
  m.options = Object.assign({}, m.options || {}, {nickname: String(nickname)});
  keep(m);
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

function start(views) {
  Object.keys(hooks).forEach(function (k) { if (views && typeof views[k] === 'function') hooks[k] = views[k]; });
  byId('status-reconnect').addEventListener('click', function () { reconnect(current()); });
  byId('status-cancel').addEventListener('click', function () { disconnect(current()); });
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

export const CVServers = {
  applyClient: applyClient,
  P: P, C: C, S: S, N: N, listen: listen, get: get, current: current, select: select, all: function () {
    return order.map(function (k) { return connections[k]; });
  },
  label: label, channelName: channelName, clientName: clientName, channelsInOrder: Model.channelsInOrder, own: own, truthy: truthy,
  connectTo: connectTo, disconnect: disconnect, reconnect: reconnect, closeTab: closeTab, keepNickname: keepNickname,
  refreshTree: refreshTree, statusText: statusText, start: start, redrawTabs: renderTabs,
  // How long a connect waits for a first answer before it says nothing answers (tests shorten it).
  timing: timing,
  takenOver: function () { return takenOver; },
  // Whether a connection is on its way or open: nothing need be offered to connect.
  connecting: function () { return starting > 0 || order.length > 0; }
};
