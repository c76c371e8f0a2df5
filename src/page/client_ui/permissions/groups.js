// The server and channel groups of each connection, as its server listed them, in the server's
// order. Asked once a connection is open (a connection taken over after a reload too) and when a
// view asks anew; kept from the client's group lists, each list replacing the one before;
// forgotten when the connection ends. Reading never asks the server. Views listen for a
// connection's new lists.
import {CVClient} from '../core/client.js';
import {CVListeners} from '../core/listeners.js';
import {CVServers} from '../servers/servers.js';

var lists = {};  // handler id -> {0: server groups, 1: channel groups}
var asked = {};  // handler id -> true once asked since the connection opened
var listeners = new CVListeners();

// Asks the server for both lists of `m` again (nothing while it is not open).
function ask(m) {
  if (!m || m.status !== 4) return;
  asked[String(m.id)] = true;
  CVClient.requestServerGroupList(m.id);
  CVClient.requestChannelGroupList(m.id);
}
function forget(m) {
  delete asked[String(m.id)];
  if (!lists[String(m.id)]) return;
  delete lists[String(m.id)];
  listeners.tell(m.id);
}

// The groups of a kind (0 server, 1 channel) of connection `h`: empty while none are known.
function list(h, kind) {
  var s = lists[String(h)];
  return s && (kind === 0 || kind === 1) ? s[kind] : [];
}
// The name of group `id`, or null while the server has not listed it.
function name(h, kind, id) {
  var group = list(h, kind).filter(function (g) { return String(g.id) === String(id); })[0];
  return group ? String(group.name) : null;
}

CVServers.listen(function (kind, m) {
  if (!m || (kind !== 'status' && kind !== 'closed')) return;
  if (kind === 'closed' || m.status === 0) forget(m);
  else if (m.status === 4 && !asked[String(m.id)]) ask(m);
});
CVClient.on('groupInfoEvent', function (e) {
  if (!e || (e.group_type !== 0 && e.group_type !== 1)) return;
  // Only a connection that is open keeps lists; one that ended or was never known is not filled.
  var m = CVServers.get(e.sc_handler_id);
  if (!m || m.status === 0) return;
  var key = String(m.id);
  lists[key] = lists[key] || {0: [], 1: []};
  lists[key][e.group_type] = (Array.isArray(e.data) ? e.data : []).filter(function (g) {
    return g && typeof g === 'object';
  }).sort(function (a, b) {
    return Number(a.sort_id) - Number(b.sort_id) || Number(a.id) - Number(b.id);
  });
  listeners.tell(m.id);
});

export const CVGroups = {
  ask: ask, list: list, name: name,
  // fn(handler id) after a connection's lists changed; returns the listener's end.
  listen: function (fn) { return listeners.add(fn); }
};
