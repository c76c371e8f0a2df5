// The chat's store: the tabs of each connection (the server's, the channel's and one per private
// conversation, keyed by the other client's unique id), each with the window of its lines, their
// ids in the history and its unread count. Filled from the chat's events and the history's
// answers, each change written by `reduce` (a function of the state and the change, which leaves
// the state it was given as it was); the chat view draws it and keeps the drawn nodes itself, by
// the `ref` of each tab and line, which stays theirs through every change.
//
// A server cannot open private tabs without bound: past MAX_PRIVATE the oldest that is not shown
// and has no unread lines goes (else the oldest not shown).
export const MAX_PRIVATE = 32;
// The lines a tab holds and draws; older (or, paged back, newer) ones stay in the history.
export const WINDOW = 300;

var chats = {};  // handler id -> the state of its chats

// A line to add: its fields with a ref of its own. `saving`: its tab keeps it in the history, and
// its id comes with the save's answer.
export function line(fields) { return Object.assign({ref: {}}, fields); }

// The chats of a connection before anything happened: its server and channel tabs.
export function initial() {
  var s = {tabs: {}, order: [], shown: 'channel', connectedOnce: false};
  s = reduce(s, {type: 'open', key: 'server', title: 'Server'});
  return reduce(s, {type: 'open', key: 'channel', title: 'Channel'});
}
// The chats of a connection, made on first use.
export function state(m) {
  var key = String(m.id);
  if (!chats[key]) chats[key] = initial();
  return chats[key];
}
// Whether the tab `ref` is still the connection's tab `key` (an answer for a tab closed, or closed
// and opened again, is dropped).
export function holds(m, key, ref) {
  var s = chats[String(m.id)];
  return !!s && !!s.tabs[key] && s.tabs[key].ref === ref;
}
// The connection is gone: its chats go too; returns them (null when there were none).
export function drop(id) {
  var s = chats[String(id)] || null;
  delete chats[String(id)];
  return s;
}

// Applies `action` to the chats of `m`. `closed` receives each tab the change closed. Returns what
// it did to the action's tab: {tab (as it is now, null when gone), added (lines that came into its
// window, in their order), removed (lines that left it)}.
// An answer (an action naming its tab's ref) for a connection that is gone does nothing.
export function dispatch(m, action, closed) {
  if (action.tab && !chats[String(m.id)]) return {tab: null, added: [], removed: []};
  var before = state(m);
  var after = reduce(before, action);
  chats[String(m.id)] = after;
  before.order.forEach(function (key) {
    if (closed && !holdsTab(after, before.tabs[key])) closed(before.tabs[key]);
  });
  var was = before.tabs[action.key], now = after.tabs[action.key] || null;
  if (!was || !now || was.ref !== now.ref) return {tab: now, added: now ? now.lines.slice() : [], removed: []};
  var old = new Set(was.lines.map(refOf)), kept = new Set(now.lines.map(refOf));
  return {tab: now, added: now.lines.filter(function (l) { return !old.has(l.ref); }),
          removed: was.lines.filter(function (l) { return !kept.has(l.ref); })};
}
function holdsTab(s, t) { return !!s.tabs[t.key] && s.tabs[t.key].ref === t.ref; }
function refOf(l) { return l.ref; }

// The line of `ref` in the tab's window, or null.
export function find(t, ref) {
  for (var k = 0; k < t.lines.length; ++k) if (t.lines[k].ref === ref) return t.lines[k];
  return null;
}

function isPrivate(key) { return key.indexOf('private:') === 0; }

// --- The changes ---------------------------------------------------------------------------------
// Every action names its tab by `key`; one that names the tab's ref as `tab` too (an answer) does
// nothing once that tab is closed (or closed and opened again).
//   open {key, title, target, uid}    a tab, made on first use (past the bound an old private
//                                    tab goes); an open one takes the title, target and uid given
//   close {key}                       a private tab; the shown one gives way to its neighbour
//   show {key}                        the tab shown, its lines read
//   seen {}                           the shown tab's lines read (drawn while its connection shows)
//   add {key, line, visible}          a line as it comes; unread unless its tab is shown on the
//                                    connection that shows (`visible`); a tab paged back keeps it
//                                    waiting for its save
//   asking {key, on}                  a page of the history is asked for
//   loaded {key}                      the tab's history was asked for once
//   page {key, lines, earlier, total} a page of the history before the window's first stored line
//                                    (or, not `earlier`, the newest page at the tab's opening: held
//                                    while a line of the tab waits for its save, see `ready`)
//   release {key}                     the newest page held, put in once no line waits (`ready`)
//   later {key, lines, asked, total}  the page after the window's last stored line `asked` (none
//                                    once the window's end moved since)
//   saved {key, line, id}             the history took the line of the ref `line` under `id`
//   notSaved {key, line}              the history refused it
//   target {key, target}              the client a private tab writes to now
//   left {client}                     the client left: no private tab writes to its id any more
//   rename {client, title}            the client's name changed: so does its private tab's title
//   connected {on}                    the connection is up (or down again)
export function reduce(s, action) {
  var t = action.key !== undefined ? s.tabs[action.key] : null;
  if (action.tab && (!t || t.ref !== action.tab)) return s;
  switch (action.type) {
    case 'open': return open(s, action);
    case 'close':
      if (!t || !isPrivate(t.key)) return s;
      return remove(s, t.key);
    case 'show':
      if (!t) return s;
      s = with_(s, t.key, {unread: 0});
      return Object.assign({}, s, {shown: t.key});
    case 'seen': return s.tabs[s.shown] && s.tabs[s.shown].unread ? with_(s, s.shown, {unread: 0}) : s;
    case 'add': return t ? with_(s, t.key, add(t, action.line, !(action.visible && s.shown === t.key))) : s;
    case 'asking': return t && t.asking !== !!action.on ? with_(s, t.key, {asking: !!action.on}) : s;
    case 'loaded': return t && !t.loaded ? with_(s, t.key, {loaded: true}) : s;
    case 'page': return t ? with_(s, t.key, page(t, action)) : s;
    case 'release':
      return t && ready(t) ? with_(s, t.key, page(Object.assign({}, t, {held: null}),
                                                  {lines: t.held.lines, earlier: false, total: t.held.total})) : s;
    case 'later': return t ? with_(s, t.key, later(t, action)) : s;
    case 'saved': return t ? with_(s, t.key, saved(t, action.line, action.id)) : s;
    case 'notSaved': return t ? with_(s, t.key, notSaved(t, action.line)) : s;
    case 'target': return t ? with_(s, t.key, {target: action.target}) : s;
    case 'left': return eachPrivate(s, action.client, function () { return {target: null}; });
    case 'rename':
      return eachPrivate(s, action.client, function (p) { return p.title === action.title ? null : {title: action.title}; });
    case 'connected': return s.connectedOnce === !!action.on ? s : Object.assign({}, s, {connectedOnce: !!action.on});
    default: throw new Error('no such change of the chat: ' + action.type);
  }
}

// The state with the tab `key` changed by `changes` (nothing: the same state).
function with_(s, key, changes) {
  if (!changes) return s;
  var tabs = Object.assign({}, s.tabs);
  tabs[key] = Object.assign({}, s.tabs[key], changes);
  return Object.assign({}, s, {tabs: tabs});
}
function eachPrivate(s, client, change) {
  s.order.forEach(function (key) {
    var t = s.tabs[key];
    if (isPrivate(key) && t.target !== null && String(t.target) === String(client)) s = with_(s, key, change(t));
  });
  return s;
}

// A tab holds a window of its lines: the stored lines with ids from `lo` to `hi` (none before its
// history was read: lo null) and the lines that are not stored (notices, the server's chat) among
// them. Paged back, the newest lines leave the window (`atNewest` false) and come back from the
// history. `unsaved`: the lines the history refused that are not in the window, the newest at most
// a window of them. `out`: lines whose save has not answered and that are not in the window
// ({where: 'front', 'back' or 'waiting' (came while paged back), line}), at most a window of them.
function open(s, a) {
  var t = s.tabs[a.key];
  if (t) {
    var changes = {};
    if (a.title) changes.title = a.title;
    if (a.target) changes.target = a.target;
    if (a.uid !== undefined) changes.uid = a.uid;
    return with_(s, a.key, changes);
  }
  if (isPrivate(a.key)) s = bound(s);
  var tabs = Object.assign({}, s.tabs);
  tabs[a.key] = {key: a.key, ref: {}, title: a.title || '', target: a.target || null, uid: a.uid || '', lines: [],
    unread: 0, lo: null, hi: 0, atNewest: true, loaded: false, asking: false, unsaved: [], out: [], held: null};
  return Object.assign({}, s, {tabs: tabs, order: s.order.concat([a.key])});
}
function bound(s) {
  var open = s.order.filter(function (key) { return isPrivate(key) && key !== s.shown; });
  if (s.order.filter(isPrivate).length < MAX_PRIVATE || !open.length) return s;
  var quiet = open.filter(function (key) { return !s.tabs[key].unread; });
  return remove(s, (quiet.length ? quiet : open)[0]);
}
// Without the tab `key`; shown, its neighbour shows: the next tab, else the one before.
function remove(s, key) {
  var tabs = Object.assign({}, s.tabs);
  delete tabs[key];
  var at = s.order.indexOf(key);
  var order = s.order.filter(function (k) { return k !== key; });
  var shown = s.shown === key ? order[Math.min(at, order.length - 1)] : s.shown;
  return Object.assign({}, s, {tabs: tabs, order: order, shown: shown});
}

function waitsForSave(l) { return !!l.saving && !l.id && !l.unsaved; }
// Whether a line of the tab waits for its save's answer (in its window, or out of it).
function waiting(t) { return t.out.length > 0 || t.lines.some(waitsForSave); }
// The newest page is held while the tab's lines wait for their saves: it may hold those very lines,
// which have no ids to tell them by yet. It is ready to be put in once none waits.
export function ready(t) { return !!t && !!t.held && !waiting(t); }
function bounded(list) { return list.length > WINDOW ? list.slice(list.length - WINDOW) : list; }

// The changes of the tab `t` once `lines` are added at the window's end: past its size the
// window's first lines go (the stored ones stay readable through "Earlier").
function append(t, lines, changes) {
  var all = t.lines.concat(lines), lo = t.lo, out = t.out;
  var cut = Math.max(0, all.length - WINDOW);
  all.slice(0, cut).forEach(function (l) {
    if (l.id) lo = l.id + 1;
    else if (waitsForSave(l)) out = out.concat([{where: 'front', line: l}]);
  });
  return Object.assign(changes || {}, {lines: cut ? all.slice(cut) : all, lo: lo, out: bounded(out)});
}
function add(t, l, unread) {
  var changes = {unread: t.unread + (unread ? 1 : 0)};
  if (t.atNewest) return append(t, [l], changes);
  // Paged back: the line is in the history once its save answers, and comes with the paging.
  if (waitsForSave(l)) changes.out = bounded(t.out.concat([{where: 'waiting', line: l}]));
  return changes;
}
// Drops lines from the end of the window down to its size; they come back through "Later".
function trimBack(t, lines, lo) {
  var changes = {lines: lines, lo: lo};
  if (lines.length <= WINDOW) return changes;
  // The refused ones that leave come before those kept already: they are older.
  var unsaved = [], out = t.out;
  lines.slice(WINDOW).forEach(function (l) {
    if (l.unsaved) unsaved.push(l);
    else if (waitsForSave(l)) out = out.concat([{where: 'back', line: l}]);
  });
  unsaved = unsaved.concat(t.unsaved);
  lines = lines.slice(0, WINDOW);
  var hi = lo - 1;
  for (var k = lines.length - 1; k >= 0; --k) if (lines[k].id) { hi = lines[k].id; break; }
  return {lines: lines, lo: lo, unsaved: bounded(unsaved), out: bounded(out), atNewest: false, hi: hi};
}
// Only the lines just before the window: an answer to an older ask (the window has moved since)
// adds nothing twice and leaves no gap. The newest page only fills the window up to its size (the
// lines it holds are newer); a page "Earlier" stands for a newest page held.
function page(t, a) {
  if (!a.earlier && waiting(t)) return {held: {lines: a.lines, total: a.total}};
  var older = a.lines.filter(function (l) { return l.id > 0 && (t.lo === null || l.id < t.lo); });
  if (a.earlier && older.length && older[older.length - 1].id !== t.lo - 1) return null;
  var changes = {held: null};
  if (!a.earlier) {
    if (t.lo === null) changes.hi = Math.max(t.hi, older.length ? older[older.length - 1].id : a.total);
    older = older.slice(Math.max(0, older.length - Math.max(0, WINDOW - t.lines.length)));
  }
  if (!older.length) {
    if (t.lo === null) changes.lo = a.total + 1;
    return changes;
  }
  return Object.assign(changes, trimBack(Object.assign({}, t, changes), older.concat(t.lines), older[0].id));
}
// Once the paging reaches the newest end, the lines the history refused meanwhile come after it.
function later(t, a) {
  if (t.atNewest || t.hi !== a.asked) return null;
  var newer = a.lines.filter(function (l) { return l.id > a.asked; });
  if (newer.length && newer[0].id !== a.asked + 1) return null;
  var changes = append(t, newer);
  changes.hi = newer.length ? newer[newer.length - 1].id : t.hi;
  if (changes.hi < a.total) return changes;
  changes.atNewest = true;
  var unsaved = t.unsaved;
  changes.unsaved = [];
  return append(Object.assign({}, t, changes), unsaved, changes);
}
function outAt(t, ref) {
  for (var k = 0; k < t.out.length; ++k) if (t.out[k].line.ref === ref) return k;
  return -1;
}
function without(list, at) { return list.slice(0, at).concat(list.slice(at + 1)); }
function saved(t, ref, id) {
  var at = t.lines.findIndex(function (l) { return l.ref === ref; });
  if (at >= 0) {
    // A read of the history that answered before this save may hold the line already.
    var lines = t.lines.map(function (l, k) { return k === at ? Object.assign({}, l, {id: id}) : l; });
    var twice = lines.findIndex(function (l, k) { return k !== at && l.id === id; });
    if (twice >= 0) lines = without(lines, twice);
    return {lines: lines, lo: t.lo === null || id < t.lo ? id : t.lo, hi: Math.max(t.hi, id)};
  }
  var k = outAt(t, ref);
  if (k < 0) return null;
  var entry = t.out[k], changes = {out: without(t.out, k)};
  // Dropped from the window's front before its id came: the window begins after it.
  if (entry.where === 'front' && t.lo !== null && t.lo <= id) changes.lo = id + 1;
  // Came while the tab was paged back: drawn if the paging has since reached it.
  if (entry.where === 'waiting' && t.atNewest && id > t.hi) {
    append(Object.assign({}, t, changes), [Object.assign({}, entry.line, {id: id})], changes);
    changes.hi = id;
    if (changes.lo === null) changes.lo = id;
  }
  return changes;
}
// A line the history did not take is shown all the same, marked; one that came while its tab was
// paged back waits in memory until the paging reaches the newest end (the history cannot bring it).
function notSaved(t, ref) {
  var at = t.lines.findIndex(function (l) { return l.ref === ref; });
  if (at >= 0) return {lines: t.lines.map(function (l, k) { return k === at ? Object.assign({}, l, {unsaved: true}) : l; })};
  var k = outAt(t, ref);
  if (k < 0) return null;
  var entry = t.out[k], changes = {out: without(t.out, k)};
  var l = Object.assign({}, entry.line, {unsaved: true});
  if (entry.where === 'front') return changes;  // before the window: gone from view as stored lines are
  if (entry.where === 'waiting' && t.atNewest) return append(Object.assign({}, t, changes), [l], changes);
  changes.unsaved = bounded(t.unsaved.concat([l]));
  return changes;
}
