// The chat of the shown connection: a tab for the server, one for the current channel and one
// per private conversation (opened from the tree or by an incoming message), unread marks, lines
// with their time, sender and text through the chat markup, notices of pokes, joins, leaves,
// moves and kicks. Every line is kept in the chat history (channel and private chats), and a
// tab's history comes back when its server is joined again ("Earlier" loads more).
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVKeyed} from '../core/keyed.js';
import {CVRoving} from '../core/roving.js';
import {CVUI} from '../core/ui.js';
import {errorText} from '../errors/words.js';
import {CVServers} from '../servers/servers.js';
import {LINE_LIMIT} from './markup.js';
import * as Tabs from './tabs.js';
var el = CVUI.el, byId = CVUI.byId, S = CVServers, P = S.P, names = CVUI.names;
var HISTORY_IDENTITY = 'default';
var PAGE = 50;        // lines read from the history at once
var MOVE_TEXT = {3: 'timed out', 4: 'was kicked from the channel', 5: 'was kicked from the server', 6: 'was banned'};

// A page of the history is drawn only while the window's end it joins has not moved since it
// was asked for: key "chat:<handler id>:<tab key>".
var fresh = new CVFreshness();
function freshKey(m, key) { return 'chat:' + m.id + ':' + key; }
var drawnTab = null;  // the ref of the tab whose lines are in the log; every other tab keeps its own

// The tabs are read from their store and changed only through it.
var state = Tabs.state;
function dispatch(m, action) { return Tabs.dispatch(m, action, forgetTab(m)); }
// The drawn nodes, by the ref of their line or tab: each line's, and each tab's fragment while
// another tab is in the log.
var nodes = new WeakMap(), boxes = new WeakMap();
function forgetTab(m) {
  return function (t) {
    if (drawnTab === t.ref) swapIn(null);
    fresh.forget(freshKey(m, t.key));
  };
}
function unDraw(line) {
  var node = nodes.get(line.ref);
  if (node) node.remove();
  nodes.delete(line.ref);
}
function conversation(key) { return key === 'server' ? null : key; }
// A server's history is kept under the identity its handshake showed (see servers.js), so a
// server that names itself by another's unique id neither reads nor adds to that one's history.
function stored(m, key) { return !!(m.serverIdentity && conversation(key)); }

// The tab bar of the shown connection, its buttons kept by tab and changed in place: a flood's
// unread counts neither rebuild the bar nor take the focus off the tab that has it. A tab closed
// and opened again under its key is a tab of its own (its ref): a button of its own too. The focus
// on a tab that closes goes to the tab shown.
var tabSerials = new WeakMap(), tabSerial = 0;
function tabRowKey(t) {
  if (!tabSerials.has(t.ref)) tabSerials.set(t.ref, String(++tabSerial));
  return tabSerials.get(t.ref);
}
var tabBar = null;
function tabList() {
  if (tabBar) return tabBar;
  tabBar = CVKeyed.list(byId('chat-tabs'), {
    key: function (entry) { return tabRowKey(entry.t); },
    make: function (entry) {
      var m = entry.m, key = entry.key;
      var b = {title: el('bdi', {class: 'chat-tab__title'}), unread: el('span', {class: 'unread'})};
      var closes = key.indexOf('private:') === 0;
      // One stop of Tab for the strip (the tab shown); the arrows go along it and show the tab
      // they reach, Delete closes a private chat (its close mark is for the pointer).
      b.node = el('button', {type: 'button', role: 'tab', 'data-chat': key, id: 'chat-tab-' + key.replace(/[^a-z0-9_-]/gi, '_'),
        'aria-keyshortcuts': closes ? 'Delete' : null,
        onclick: function () { show(m, key); },
        onkeydown: function (press) {
          var order = state(m).order, at = order.indexOf(key);
          if (press.key === 'Delete' && closes) { press.preventDefault(); closeTab(m, key); return; }
          var to = CVRoving.moveTo(press, at, order.length, {axis: 'horizontal', ends: true});
          if (to === null) return;
          press.preventDefault();
          if (to === at || !order[to]) return;
          show(m, order[to]);
          var row = tabBar.row(tabRowKey(state(m).tabs[order[to]]));
          if (row) row.node.focus();
        }}, [
        b.title,
        closes ? el('span', {class: 'chat-tab__close', 'aria-hidden': 'true', title: 'Close chat (Delete)', text: '\u2715',
          onclick: function (click) { click.stopPropagation(); closeTab(m, key); }}) : null
      ]);
      return b;
    },
    update: function (b, entry) { drawTabButton(b, entry.m, entry.s, entry.key); },
    focusGone: function () {
      var m = S.current(), s = m ? state(m) : null, t = s && s.tabs[s.shown];
      var row = t ? tabBar.row(tabRowKey(t)) : null;
      return row ? row.node : null;
    }
  });
  return tabBar;
}
function renderTabs() {
  var m = S.current();
  if (!m) { tabList().draw([]); return; }
  var s = state(m);
  tabList().draw(s.order.map(function (key) { return {m: m, s: s, key: key, t: s.tabs[key]}; }));
}
function drawTabButton(b, m, s, key) {
  var t = s.tabs[key];
  var title = key === 'channel' && S.own(m) ? S.channelName(m, S.own(m).channel) : t.title;
  var current = s.shown === key;
  CVUI.set(b.node, 'className', 'chat-tab' + (current ? ' chat-tab--current' : ''));
  CVUI.setAttr(b.node, 'aria-selected', String(current));
  CVUI.set(b.node, 'tabIndex', current ? 0 : -1);
  CVUI.set(b.title, 'textContent', names.shownName(title));
  if (t.unread) {
    CVUI.set(b.unread, 'textContent', String(t.unread));
    CVUI.setAttr(b.unread, 'aria-label', t.unread + ' unread');
    if (b.unread.parentNode !== b.node) b.node.insertBefore(b.unread, b.title.nextSibling);
  } else if (b.unread.parentNode) b.unread.remove();
}

// The mark beside a sender's name when another client on the server shows the same name: the
// sender is the client it came from (by client id while on the server, else by unique id).
function senderMark(m, line) {
  if (!line.senderUid && line.senderId === undefined) return '';
  var list = [], mine = null;
  Object.keys(m.clients).forEach(function (id) {
    var entry = {id: id, name: S.clientName(m, id), uid: String(m.clients[id].props[P.UID] || '')};
    if (line.senderId !== undefined ? String(line.senderId) === id : entry.uid === line.senderUid) mine = entry;
    list.push(entry);
  });
  if (!mine || names.shownName(mine.name) !== names.shownName(line.sender)) {
    if (mine) list.splice(list.indexOf(mine), 1);
    mine = {id: 'sender', name: line.sender, uid: line.senderUid};
    list.push(mine);
  }
  return names.sameNames(list).get(String(mine.id)) || '';
}

// "Show all" draws so many characters more at a click: the rest of a line of megabytes at once
// would hold the window.
var SHOW_STEP = 50000;
function drawText(box, text, limit) {
  var drawn = CVUI.drawMarkup(text, limit);
  box.textContent = '';
  box.appendChild(drawn.node);
  if (!drawn.more) return;
  var next = limit + SHOW_STEP;
  box.appendChild(el('button', {type: 'button', class: 'link-button chat-line__more',
    text: String(text).length <= next ? 'Show all' : 'Show more',
    onclick: function () { drawText(box, text, next); }}));
}

function lineNode(m, line) {
  var node = el('li', {class: 'chat-line chat-line--' + line.kind + (line.own ? ' chat-line--own' : '') +
    (line.history ? ' chat-line--history' : '')}, [
    el('time', {class: 'chat-line__time', text: CVUI.clock(new Date(line.time)), datetime: new Date(line.time).toISOString()})
  ]);
  if (line.kind === 'notice') node.appendChild(el('span', {class: 'chat-line__text', text: names.shownText(line.text)}));
  else {
    var mark = senderMark(m, line);
    node.appendChild(el('span', {class: 'chat-line__sender'}, [
      el('bdi', {class: 'chat-line__name', text: names.shownName(line.sender)}),
      mark ? el('small', {class: 'name-mark', title: 'Unique id ' + line.senderUid, text: mark}) : null, ':']));
    var text = el('span', {class: 'chat-line__text'});
    drawText(text, line.text, LINE_LIMIT);
    node.appendChild(text);
  }
  if (line.unsaved) node.appendChild(unsavedMark());
  nodes.set(line.ref, node);
  return node;
}
function unsavedMark() {
  return el('small', {class: 'chat-line__unsaved', title: 'This line is not in the chat history', text: 'not saved'});
}

// Where the nodes of the tab `t` (its ref) are: the log while it is drawn, else its own fragment.
function holder(t) {
  if (drawnTab === t) return byId('chat-log');
  if (!boxes.has(t)) boxes.set(t, document.createDocumentFragment());
  return boxes.get(t);
}
// Puts the nodes of the tab shown (its ref) into the log, the former tab's back into its own fragment.
function swapIn(t) {
  if (drawnTab === t) return;
  var log = byId('chat-log');
  if (drawnTab) {
    var keep = document.createDocumentFragment();
    while (log.firstChild) keep.appendChild(log.firstChild);
    boxes.set(drawnTab, keep);
  } else log.textContent = '';
  drawnTab = t;
  if (t) {
    if (boxes.has(t)) log.appendChild(boxes.get(t));
    boxes.delete(t);
  }
}
function hasEarlier(m, t) { return stored(m, t.key) && t.lo !== null && t.lo > 1; }
function renderButtons(m, t) {
  byId('chat-earlier').hidden = !(m && t && hasEarlier(m, t));
  laterButton().hidden = !(m && t && !t.atNewest);
}
function laterButton() {
  var later = byId('chat-later');
  if (!later) {
    later = el('button', {type: 'button', id: 'chat-later', class: 'link-button', hidden: true, text: 'Later messages',
      onclick: function () { var m = S.current(); if (m) loadLater(m, state(m).shown); }});
    byId('chat-log').parentNode.appendChild(later);
  }
  return later;
}

function renderLog() {
  var m = S.current();
  var log = byId('chat-log');
  var atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 24;
  var input = byId('chat-input');
  if (!m) { swapIn(null); input.disabled = byId('chat-send').disabled = true; renderButtons(null, null); return; }
  dispatch(m, {type: 'seen'});
  var s = state(m);
  var t = s.tabs[s.shown];
  var swapped = drawnTab !== t.ref;
  swapIn(t.ref);
  renderButtons(m, t);
  // Send goes with the box it sends: neither is offered without a connection.
  input.disabled = byId('chat-send').disabled = m.status !== 4;
  var target = s.shown === 'server' ? 'the server' : s.shown === 'channel'
    ? (S.own(m) ? S.channelName(m, S.own(m).channel) : 'the channel') : t.title;
  input.placeholder = m.status === 4 ? 'Message to ' + names.shownName(target) : 'Not connected';
  if (atEnd || swapped) log.scrollTop = log.scrollHeight;
  following = atEnd || swapped;
}

function show(m, key) {
  if (!state(m).tabs[key]) return;
  dispatch(m, {type: 'show', key: key});
  renderTabs();
  renderLog();
  byId('chat-log').scrollTop = byId('chat-log').scrollHeight;
  following = true;
}

// The shown tab closed, its neighbour shows.
function closeTab(m, key) {
  dispatch(m, {type: 'close', key: key});
  renderTabs();
  renderLog();
}

// Runs `change` with `node` (a drawn line of the log, or null) kept where it is on the screen,
// whatever is added or dropped above or below it.
function keepInView(node, change) {
  var log = byId('chat-log');
  if (!node || node.parentNode !== log) { change(); return; }
  var top = node.getBoundingClientRect().top;
  change();
  if (node.parentNode === log) log.scrollTop += node.getBoundingClientRect().top - top;
}
// Lines come in bursts (a server full of joins and leaves): a line takes its place in its tab's
// window at once, and its node is drawn with the other lines of its frame, so that a burst costs
// the page one change of the log and one layout: the frame's nodes put in as one fragment per tab,
// the window's bound applied to the log once (a line it dropped before its frame is never drawn),
// the log scrolled once, the tabs drawn once. Where the log stands is followed from its scrolling
// (reading it per burst would lay the page out once more).
var pending = [];  // {m, key, tab, line (the refs), live} of lines in their window but not drawn yet, oldest first
var dropping = [];  // drawn lines the window's bound dropped from its front, oldest first
var burst = {own: false, tabs: false};
var following = true;  // the log is scrolled to its end: new lines keep it there
// The lines a change of the store brought into a tab's window are drawn with the frame's other
// lines; those the window's bound dropped from its front go with that drawing (the stored ones
// stay readable through "Earlier"). `live`: lines as they come (not a page of the history), which
// keep a log at its end there.
function drawAdded(m, report, live) {
  if (!report.tab) return;
  var key = report.tab.key, ref = report.tab.ref;
  report.removed.forEach(function (line) { if (nodes.has(line.ref)) dropping.push(line); });
  if (report.removed.length) fresh.touch(freshKey(m, key));
  report.added.forEach(function (line) { pending.push({m: m, key: key, tab: ref, line: line.ref, live: !!live}); });
  if (report.added.length || report.removed.length) drawSoon();
}
// Takes the nodes of lines dropped from the front of their windows out, with the frame's new lines.
function dropFront() {
  dropping.forEach(unDraw);
  dropping = [];
}
function drawPending() {
  var list = pending, own = burst.own, tabs = burst.tabs;
  pending = [];
  burst.own = burst.tabs = false;
  dropFront();
  var windows = new Map(), boxesOf = new Map(), follow = false;
  list.forEach(function (entry) {
    var t = entry.tab;
    if (!windows.has(t)) {
      var now = Tabs.holds(entry.m, entry.key, t) ? state(entry.m).tabs[entry.key].lines : [];
      windows.set(t, new Map(now.map(function (line) { return [line.ref, line]; })));
    }
    // Dropped from its window (its bound, a page of the history, a line read twice) meanwhile.
    var line = windows.get(t).get(entry.line);
    if (!line || nodes.has(line.ref)) return;
    var box = boxesOf.get(t);
    if (!box) boxesOf.set(t, box = document.createDocumentFragment());
    box.appendChild(lineNode(entry.m, line));
    if (entry.live && t === drawnTab) follow = true;
  });
  boxesOf.forEach(function (box, t) { holder(t).appendChild(box); });
  var m = S.current();
  if (follow && (following || own)) { following = true; toEnd(); }
  if (!m || !tabs) return;
  var s = state(m);
  renderTabs();
  renderButtons(m, s.tabs[s.shown]);
}
// At most ten drawings a second: in a flood each costs the page a layout of the window (see perFrame).
var drawSoon = CVUI.perFrame(drawPending, 100);
// The log is scrolled to its new end at the start of the next frame, ahead of that frame's
// drawings: the page is laid out by then, so the scroll costs no layout of its own.
var toEnd = CVUI.perFrame(function () {
  var log = byId('chat-log');
  if (following) log.scrollTop = log.scrollHeight;
});

// Adds a line; an unshown tab counts it as unread. A tab paged back keeps it in the history only.
function add(m, key, line) {
  // The channel's arrivals and leaves waiting to be told come before a line of the channel tab.
  if (key === 'channel' && told.has(m)) tellNow(m);
  var s = state(m);
  if (!s.tabs[key]) return;
  var shown = m === S.current() && s.shown === key;
  var report = dispatch(m, {type: 'add', key: key, line: line, visible: m === S.current()});
  drawAdded(m, report, true);
  if (shown && line.own && report.added.length) burst.own = true;
  if (m === S.current()) { burst.tabs = true; drawSoon(); }
  console.log('cv-chat ' + m.id + ' ' + key + ' ' + (line.sender ? line.sender + ': ' : '') + line.text);
}
function notice(m, key, text) { add(m, key, Tabs.line({kind: 'notice', time: Date.now(), text: text})); }

// Clients entering and leaving the own channel are told in the channel tab at most twice a second:
// one line as it came, or the count of those that came meanwhile ("12 clients joined, 3 left"),
// which a person reads where a line each would scroll by unread; a flood costs a line a drawing.
var told = new Map();  // model -> {joined, left, text: the one line while it is the only one}
function tell(m, kind, text) {
  var t = told.get(m);
  if (!t) told.set(m, t = {joined: 0, left: 0, text: text});
  t[kind]++;
  tellSoon();
}
function clients(n) { return n + (n === 1 ? ' client' : ' clients'); }
// Writes what is waiting to be told (of `only`, or of every connection).
function tellNow(only) {
  Array.from(told.keys()).forEach(function (m) {
    if (only && m !== only) return;
    var t = told.get(m);
    told.delete(m);
    if (S.get(m.id) !== m) return;
    if (t.joined + t.left === 1) { notice(m, 'channel', t.text); return; }
    var parts = [];
    if (t.joined) parts.push(clients(t.joined) + ' joined');
    if (t.left) parts.push((parts.length ? t.left : clients(t.left)) + ' left');
    notice(m, 'channel', parts.join(', '));
  });
}
var tellSoon = CVUI.perFrame(function () { tellNow(null); }, 500);

// --- History ---------------------------------------------------------------------------------
function save(m, key, line) {
  if (!stored(m, key) || !state(m).tabs[key]) return;
  var tab = state(m).tabs[key].ref;
  var message = {content: line.text, sender_name: line.sender, sender_uuid: line.senderUid || '',
    timestamp: Math.floor(line.time / 1000), message_type: key === 'channel' ? 2 : 1};
  CVClient.saveChatMessage(HISTORY_IDENTITY, m.serverIdentity, key, message).then(function (reply) {
    var id = Number(reply[0]);
    // An id is a whole number from 1 that a number holds exactly; anything else is a refusal.
    var taken = id >= 1 && id < 9007199254740992 && Math.floor(id) === id;
    var report = dispatch(m, taken ? {type: 'saved', key: key, tab: tab, line: line.ref, id: id}
                                 : {type: 'notSaved', key: key, tab: tab, line: line.ref});
    if (!report.tab) return;
    // Taken: a line the history's read had drawn already goes; one that came while its tab was
    // paged back is drawn if the paging has since reached it (so is one refused then).
    if (report.added.length) drawAdded(m, report, false);
    else report.removed.forEach(unDraw);
    var node = nodes.get(line.ref), now = Tabs.find(report.tab, line.ref);
    if (node && now && now.unsaved && !node.querySelector('.chat-line__unsaved')) node.appendChild(unsavedMark());
    if (taken && shownTab(m, key)) renderButtons(m, report.tab);
    if (Tabs.ready(report.tab)) drawPage(m, key, tab, dispatch(m, {type: 'release', key: key, tab: tab}), false);
  });
}
function fromHistory(message, own) {
  return Tabs.line({kind: 'message', time: Number(message.timestamp) * 1000, sender: String(message.sender_name || ''),
    senderUid: String(message.sender_uuid || ''), text: String(message.content || ''),
    own: own !== '' && String(message.sender_uuid || '') === own, id: Number(message.id), history: true});
}
function ownUid(m) { return S.own(m) ? String(S.own(m).props[P.UID] || '') : ''; }
function shownTab(m, key) { return m === S.current() && state(m).shown === key; }
function pageOf(m, reply) {
  var messages = ((reply[0] || {}).messages) || [];
  return {lines: messages.map(function (message) { return fromHistory(message, ownUid(m)); }),
          total: Number((reply[0] || {}).total_messages) || 0};
}
// The newest page at the tab's opening, or the page before the window's first stored line.
function loadHistory(m, key, earlier) {
  var t = state(m).tabs[key];
  if (!t || !stored(m, key)) return;
  var start = -1, count = PAGE;
  if (earlier) {
    if (!hasEarlier(m, t)) return;
    count = Math.min(PAGE, t.lo - 1);
    start = t.lo - 1 - count;
  }
  var token = fresh.ask(freshKey(m, key)), tab = t.ref;
  dispatch(m, {type: 'asking', key: key, tab: tab, on: true});
  CVClient.getChatMessages(HISTORY_IDENTITY, m.serverIdentity, key, start, count).then(function (reply) {
    dispatch(m, {type: 'asking', key: key, tab: tab, on: false});
    if (!fresh.current(token) || !Tabs.holds(m, key, tab)) return;
    var got = pageOf(m, reply);
    drawPage(m, key, tab, dispatch(m, {type: 'page', key: key, tab: tab, lines: got.lines, earlier: earlier, total: got.total}),
             earlier);
  });
}
// Draws what a page of the history did to its tab's window (the newest page, not `earlier`, may
// have been held by its tab until its lines' saves answered).
function drawPage(m, key, tab, report, earlier) {
  if (!report.added.length) {
    if (shownTab(m, key)) renderButtons(m, report.tab);
    return;
  }
  var log = byId('chat-log');
  drawPending();  // the page goes before the lines the log holds, drawn or not yet
  var place = holder(tab);
  var before = place.firstChild;
  keepInView(earlier ? before : null, function () {
    // The window's bound takes lines from its end: they come back through "Later".
    report.removed.forEach(unDraw);
    report.added.forEach(function (line) { place.insertBefore(lineNode(m, line), before); });
  });
  if (report.removed.length) fresh.touch(freshKey(m, key));
  if (shownTab(m, key)) {
    renderButtons(m, report.tab);
    if (!earlier) { log.scrollTop = log.scrollHeight; following = true; }
  }
  console.log('cv-chat-history ' + key + ' ' + report.tab.lines.length);
}
// The page after the window's last stored line, when the tab was paged back.
function loadLater(m, key) {
  var t = state(m).tabs[key];
  if (!t || t.atNewest || !stored(m, key)) return;
  var asked = t.hi, tab = t.ref;
  var token = fresh.ask(freshKey(m, key));
  dispatch(m, {type: 'asking', key: key, tab: tab, on: true});
  CVClient.getChatMessages(HISTORY_IDENTITY, m.serverIdentity, key, asked, PAGE).then(function (reply) {
    dispatch(m, {type: 'asking', key: key, tab: tab, on: false});
    if (!fresh.current(token) || !Tabs.holds(m, key, tab) || state(m).tabs[key].atNewest) return;
    var got = pageOf(m, reply);
    drawPending();
    var lines = state(m).tabs[key].lines;
    var last = lines.length ? nodes.get(lines[lines.length - 1].ref) || null : null;
    var report;
    keepInView(last, function () {
      report = dispatch(m, {type: 'later', key: key, tab: tab, lines: got.lines, asked: asked, total: got.total});
      drawAdded(m, report, false);
      drawPending();
    });
    if (shownTab(m, key)) renderButtons(m, report.tab);
  });
}

// --- Incoming --------------------------------------------------------------------------------
// A private tab belongs to a client's unique id: the client id it was last heard from may
// belong to someone else once that client has left.
function privateKey(m, id, uid) { return 'private:' + (uid ? uid : 'client ' + id); }
function uidOf(m, clientId) {
  var c = m.clients[String(clientId)];
  return c ? String(c.props[P.UID] || '') : '';
}
function clientByUid(m, uid) {
  var ids = Object.keys(m.clients);
  for (var k = 0; k < ids.length; ++k) if (String(m.clients[ids[k]].props[P.UID] || '') === uid) return Number(ids[k]);
  return null;
}
function openPrivate(m, clientId, focus, knownUid, knownName) {
  var uid = knownUid || uidOf(m, clientId);
  var key = privateKey(m, clientId, uid);
  var name = knownName || S.clientName(m, clientId);
  state(m);
  dispatch(m, {type: 'open', key: key, title: name, target: Number(clientId), uid: uid});
  if (!state(m).tabs[key].loaded) { dispatch(m, {type: 'loaded', key: key}); loadHistory(m, key, false); }
  // Opened for a line that came (not focused): its tab is drawn with that line's unread mark, at
  // the log's next drawing, never first without it.
  if (focus) { show(m, key); byId('chat-input').focus(); } else if (m === S.current()) { burst.tabs = true; drawSoon(); }
  return key;
}
// The client a private tab writes to now, or null when it is not on the server: the one with
// its unique id, else (a server that tells no unique ids) the client it last heard from while
// that one has not left and has the same name and no other unique id.
function privateTarget(m, t) {
  if (t.uid) {
    var found = clientByUid(m, t.uid);
    if (found !== null) return found;
  }
  if (t.target === null || !m.clients[String(t.target)]) return null;
  var uid = uidOf(m, t.target);
  if (uid && uid !== t.uid) return null;
  return S.clientName(m, t.target) === t.title ? t.target : null;
}

CVClient.on('textMessageEvent', function (event) {
  if (!event) return;
  var m = S.get(event.sc_handler_id);
  if (!m) return;
  state(m);
  var invoker = event.invoker || {};
  var sender = invoker.nickname !== undefined ? String(invoker.nickname) : 'Server';
  var fromSelf = invoker.id !== undefined && String(invoker.id) === String(m.ownId);
  if (event.target_mode === 4) {
    notice(m, 'channel', fromSelf ? 'You poked ' + names.shownName(S.clientName(m, event.to)) + (event.message ? ': ' + event.message : '')
      : names.shownName(sender) + ' poked you' + (event.message ? ': ' + event.message : ''));
    if (!fromSelf) showPoke(names.shownName(sender), names.shownText(event.message || ''));
    return;
  }
  // The own lines are drawn when they are sent.
  if (fromSelf) return;
  var key = event.target_mode === 1 ? openPrivate(m, invoker.id, false, String(invoker.uid || ''), sender)
    : event.target_mode === 3 ? 'server' : 'channel';
  var line = Tabs.line({kind: 'message', time: Date.now(), sender: sender, senderUid: String(invoker.uid || ''),
    senderId: invoker.id !== undefined ? String(invoker.id) : undefined, text: String(event.message),
    saving: key !== 'server' && stored(m, key)});
  add(m, key, line);
  if (key !== 'server') save(m, key, line);
});

function showPoke(sender, text) {
  var banner = byId('poke-banner');
  banner.textContent = '';
  // One line: the banner spaces its parts apart, the name and its message stay together.
  banner.appendChild(el('p', {}, [el('strong', {text: sender + ' pokes you'}), text ? ': ' + text : null]));
  banner.appendChild(el('button', {type: 'button', class: 'banner__close', 'aria-label': 'Dismiss', text: '\u2715',
    onclick: function () { banner.hidden = true; }}));
  banner.hidden = false;
}

S.listen(function (kind, m, detail) {
  if (kind === 'current') { renderTabs(); renderLog(); return; }
  if (kind === 'closed') {
    var gone = Tabs.drop(m.id);
    if (gone && gone.order.some(function (key) { return gone.tabs[key].ref === drawnTab; })) swapIn(null);
    fresh.forget('chat:' + m.id);
    return;
  }
  if (kind === 'move') {
    var mm = m, event = detail.event;
    var isOwn = String(event.client_id) === String(mm.ownId);
    if (mm.status !== 4 && !isOwn) return;
    var me = S.own(mm);
    var ownChannel = me ? me.channel : null;
    var name = names.shownName(detail.name);
    var from = String(event.old_channel_id), to = String(event.new_channel_id);
    var why = event.message ? ' (' + event.message + ')' : '';
    var by = event.invoker && event.invoker.nickname !== undefined ? ' by ' + names.shownName(event.invoker.nickname) : '';
    if (!isOwn && to === '0') {
      var before = state(mm);
      var left = before.order.filter(function (key) {
        return key.indexOf('private:') === 0 && String(before.tabs[key].target) === String(event.client_id);
      });
      // Its client id may be given to the next newcomer.
      dispatch(mm, {type: 'left', client: event.client_id});
      left.forEach(function (key) { notice(mm, key, name + ' has left'); });
    }
    // The channel tab tells of clients entering and leaving the own channel; others' moves
    // elsewhere on the server are no lines of it.
    if (isOwn && to !== '0' && from !== '0') notice(mm, 'channel', 'You moved to ' + S.channelName(mm, to) + (by ? by : ''));
    else if (isOwn) return;
    else if (to !== ownChannel && from !== ownChannel) return;
    else if (MOVE_TEXT[event.type]) tell(mm, 'left', name + ' ' + MOVE_TEXT[event.type] + by + why);
    else if (from === '0') tell(mm, 'joined', name + ' connected');
    else if (to === '0') tell(mm, 'left', name + ' disconnected' + why);
    else if (to === ownChannel) tell(mm, 'joined', name + ' joined your channel' + by);
    else tell(mm, 'left', name + ' left your channel for ' + S.channelName(mm, to) + by);
    if (isOwn && mm === S.current()) { renderTabs(); renderLog(); } else if (to === ownChannel || from === ownChannel) renderTabs();
    return;
  }
  // A client's new name is its private tab's title: the tab goes on writing to it (where the
  // server tells no unique ids, the client it last heard from is known by its name as well).
  if (kind === 'clients' && m && detail && detail.keys && detail.keys.indexOf(String(P.NICKNAME)) >= 0 &&
      m.clients[detail.client]) {
    var renamed = S.clientName(m, detail.client);
    dispatch(m, {type: 'rename', client: detail.client, title: renamed});
    if (m === S.current()) { renderTabs(); renderLog(); }
    return;
  }
  if (kind === 'status' && m) {
    if (m.status === 4 && !state(m).connectedOnce) {
      dispatch(m, {type: 'connected', on: true});
      notice(m, 'channel', 'Connected to ' + S.label(m));
      // The channel's history first, then each private tab's.
      state(m).order.filter(function (key) { return key === 'channel' || key.indexOf('private:') === 0; }).forEach(function (key) {
        if (state(m).tabs[key] && !state(m).tabs[key].loaded) { dispatch(m, {type: 'loaded', key: key}); loadHistory(m, key, false); }
      });
    }
    if (m.status === 0 && state(m).connectedOnce) {
      dispatch(m, {type: 'connected', on: false});
      notice(m, 'channel', m.lost || m.error ? 'Connection lost' : 'Disconnected');
    }
    if (m === S.current()) { renderTabs(); renderLog(); }
  }
  if (kind === 'server' && m === S.current()) renderTabs();
});

function send(submit) {
  submit.preventDefault();
  var m = S.current();
  var input = byId('chat-input');
  var text = input.value;
  if (!m || m.status !== 4 || !text.trim()) return;
  var s = state(m);
  var key = s.shown;
  var me = S.own(m);
  var call;
  if (key === 'server') call = CVClient.requestSendServerTextMsg(m.id, text);
  else if (key === 'channel') {
    if (!me) return;
    call = CVClient.requestSendChannelTextMsg(m.id, text, me.channel);
  } else {
    var t = s.tabs[key];
    var target = privateTarget(m, t);
    if (target === null) {
      // The text stays in the field.
      notice(m, key, names.shownName(t.title) + ' has left; the message was not sent.');
      return;
    }
    dispatch(m, {type: 'target', key: key, target: target});
    call = CVClient.requestSendPrivateTextMsg(m.id, text, target, false);
  }
  var line = Tabs.line({kind: 'message', time: Date.now(), sender: me ? S.clientName(m, me.id) : m.nickname || 'You',
    senderUid: me ? String(me.props[P.UID] || '') : '', senderId: me ? String(me.id) : undefined, text: text, own: true,
    saving: key !== 'server' && stored(m, key)});
  add(m, key, line);
  input.value = '';
  call.then(function (reply) {
    if (reply[0] === 0) { if (key !== 'server') save(m, key, line); return; }
    errorText('The message was not sent: ', reply[0]).then(function (text) { notice(m, key, text); });
  });
}

function poke(m, clientId) {
  CVUI.ask('Poke ' + CVUI.outsideWords(S.clientName(m, clientId)), 'A message to go with the poke (may stay empty):',
           [{text: 'Poke', value: 'poke'}, {text: 'Cancel', value: null}], {label: 'Poke message'})
    .then(function (answer) {
      if (!answer || answer.value !== 'poke') return;
      CVClient.requestSendPrivateTextMsg(m.id, answer.text, Number(clientId), true).then(function (reply) {
        if (reply[0] !== 0) errorText('The poke was not sent: ', reply[0]).then(function (text) { notice(m, 'channel', text); });
      });
    });
}

byId('chat-form').addEventListener('submit', send);

export const CVChat = {
  start: function () {
    byId('chat-earlier').addEventListener('click', function () {
      var m = S.current();
      if (m) loadHistory(m, state(m).shown, true);
    });
    // Scrolled to an end of the window, the next page of that side comes (one ask at a time).
    var log = byId('chat-log');
    // A scroll is told after it is made: lines drawn meanwhile leave the log short of its end
    // without the reader moving it, so only a scroll upwards away from the end stops following.
    var lastTop = log.scrollTop;
    log.addEventListener('scroll', function () {
      if (log.scrollHeight - log.scrollTop - log.clientHeight < 24) following = true;
      else if (log.scrollTop < lastTop) following = false;
      lastTop = log.scrollTop;
      var m = S.current();
      if (!m) return;
      var t = state(m).tabs[state(m).shown];
      if (!t || t.asking) return;
      if (log.scrollTop < 8 && hasEarlier(m, t)) loadHistory(m, t.key, true);
      else if (!t.atNewest && log.scrollHeight - log.scrollTop - log.clientHeight < 8) loadLater(m, t.key);
    });
    // A log at its end stays at its end when the window, and with it the log, changes size.
    new ResizeObserver(function () { if (following) log.scrollTop = log.scrollHeight; }).observe(log);
    renderTabs();
    renderLog();
  },
  openPrivate: openPrivate, poke: poke, notice: function (text, m) { m = m || S.current(); if (m) notice(m, 'channel', text); }
};
