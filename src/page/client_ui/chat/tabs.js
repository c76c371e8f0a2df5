// The chat's store: the tabs of each connection (the server's, the channel's and one per private
// conversation, keyed by the other client's unique id), each with the window of its lines, their
// ids in the history and its unread count. Filled from the chat's events and the history's
// answers; the chat view draws it and keeps the drawn nodes itself. A server cannot open private
// tabs without bound: past MAX_PRIVATE the oldest that is not shown and has no unread lines goes
// (else the oldest not shown).
export const MAX_PRIVATE = 32;

var chats = {};  // handler id -> {tabs: {key: tab}, order: [keys], shown: key, connectedOnce}

// The chats of a connection, made with its server and channel tabs on first use.
export function state(m) {
  var key = String(m.id);
  if (!chats[key]) {
    chats[key] = {tabs: {}, order: [], shown: 'channel', connectedOnce: false};
    tab(m, 'server', 'Server', null);
    tab(m, 'channel', 'Channel', null);
  }
  return chats[key];
}
// Whether the connection's chats are still there (an answer for a closed connection is dropped).
export function holds(m, key, t) {
  var s = chats[String(m.id)];
  return !!s && s.tabs[key] === t;
}
function isPrivate(key) { return key.indexOf('private:') === 0; }

// A tab holds a window of its lines: the stored lines with ids from `lo` to `hi` (none before its
// history was read: lo null) and the lines that are not stored (notices, the server's chat) among
// them. Paged back, the newest lines leave the window (`atNewest` false) and come back from the
// history. `closed` receives each tab the bound closes.
export function tab(m, key, title, target, closed) {
  var s = chats[String(m.id)] || state(m);
  if (!s.tabs[key]) {
    if (isPrivate(key)) bound(s, closed);
    s.tabs[key] = {key: key, title: title, target: target, uid: '', lines: [], unread: 0, lo: null, hi: 0,
      atNewest: true, loaded: false, asking: false};
    s.order.push(key);
  } else if (title) s.tabs[key].title = title;
  if (target) s.tabs[key].target = target;
  return s.tabs[key];
}
function bound(s, closed) {
  var open = s.order.filter(function (key) { return isPrivate(key) && key !== s.shown; });
  if (s.order.filter(isPrivate).length < MAX_PRIVATE || !open.length) return;
  var quiet = open.filter(function (key) { return !s.tabs[key].unread; });
  var key = (quiet.length ? quiet : open)[0];
  var gone = s.tabs[key];
  remove(s, key);
  if (closed) closed(gone);
}
function remove(s, key) {
  delete s.tabs[key];
  s.order.splice(s.order.indexOf(key), 1);
  if (s.shown === key) s.shown = 'channel';
}
// Closes a private tab; returns it (null when there was none).
export function close(m, key) {
  var s = chats[String(m.id)];
  var t = s && s.tabs[key];
  if (!t) return null;
  remove(s, key);
  return t;
}
// The connection is gone: its chats go too; returns them (null when there were none).
export function drop(id) {
  var s = chats[String(id)] || null;
  delete chats[String(id)];
  return s;
}
