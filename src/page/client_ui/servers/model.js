// The store's reducers: what one connection's model becomes from the client's reports and the
// answers to the page's reads. They change the model they are given and draw nothing, so their
// table tests need no page; the store (servers.js) calls them and tells the views.
import {CVProperties} from '../core/properties.js';
var P = CVProperties.P, C = CVProperties.C;

// Orders the client reports noted while a client list is on its way against that list's ask.
var clock = 0;

export function newModel(id) {
  return {
    id: id, status: 0, address: '', port: 0, nickname: '', options: null, error: 0, lost: false,
    ownId: null, serverUid: '', serverName: '', server: {}, channels: {}, children: {'0': []}, clients: {},
    // Whom the server proved to be in its handshake (its unique id may name another server).
    serverIdentity: '',
    // How many channels and clients the model holds (counting the keys of a big server's lists
    // costs more than a view's whole drawing of one change).
    channelCount: 0, clientCount: 0,
    arrival: 0, treeAsks: 0, treeAgain: false, stopping: false, ping: null, loss: null,
    clientAsks: 0, clientNews: {}, clientGone: {}
  };
}

export function channelName(m, id) {
  var c = m.channels[String(id)];
  return c ? String(c.props[C.NAME] !== undefined ? c.props[C.NAME] : 'Channel ' + id) : 'Channel ' + id;
}
export function clientName(m, id) {
  var c = m.clients[String(id)];
  return c ? String(c.props[P.NICKNAME] !== undefined ? c.props[P.NICKNAME] : 'Client ' + id) : 'Client ' + id;
}

// The tree from the client's channel infos ({root_channels, sub_channels}): a channel listed
// twice, or under itself, is taken once. The walk keeps a stack of its own: a chain of sub-channels
// of any depth is taken whole, in the listed order.
export function takeTree(m, infos) {
  m.channels = {};
  m.children = {'0': []};
  m.channelCount = 0;
  if (!infos) return;
  var subs = infos.sub_channels || {};
  var list = function (entries) { return Array.isArray(entries) ? entries : []; };
  var stack = [{parent: '0', entries: list(infos.root_channels), at: 0}];
  while (stack.length) {
    var top = stack[stack.length - 1];
    if (top.at >= top.entries.length) { stack.pop(); continue; }
    var entry = top.entries[top.at++] || {};
    var id = String(entry.id);
    if (m.channels[id]) continue;
    m.channels[id] = {id: id, parent: top.parent, props: entry.variables || {}};
    m.channelCount++;
    (m.children[top.parent] = m.children[top.parent] || []).push(id);
    if (Object.prototype.hasOwnProperty.call(subs, id)) stack.push({parent: id, entries: list(subs[id]), at: 0});
  }
}

// The channels in tree order, each with its depth (0 at the top level), at most `most` of them;
// the sub-channels of `except` are left out with it. A walk with a stack of its own.
export function channelsInOrder(m, most, except) {
  var out = [];
  var stack = [{ids: m.children['0'] || [], at: 0}];
  while (stack.length && out.length < most) {
    var top = stack[stack.length - 1];
    if (top.at >= top.ids.length) { stack.pop(); continue; }
    var id = top.ids[top.at++];
    if (id === except) continue;
    out.push({id: id, depth: stack.length - 1});
    if ((m.children[id] || []).length) stack.push({ids: m.children[id], at: 0});
  }
  return out;
}

// A client list is read before the reports that come while it is on its way: what they said of
// a client (its values, its leaving) is newer than the list. They are noted only while a list is
// asked for, and forgotten once none is. `properties` null: the client left.
export function noteClient(m, id, properties) {
  if (!m.clientAsks) return;
  var at = ++clock;
  if (properties === null) { m.clientGone[id] = at; return; }
  var news = m.clientNews[id] = m.clientNews[id] || {};
  Object.keys(properties || {}).forEach(function (k) { news[k] = {at: at, value: properties[k]}; });
}
// A client list asked for: the mark its answer is merged against.
export function listAsked(m) {
  m.clientAsks++;
  return ++clock;
}
// A list's answer (or its failure) came: once none is on its way, the notes go.
export function listDone(m) {
  if (--m.clientAsks <= 0) { m.clientAsks = 0; m.clientNews = {}; m.clientGone = {}; }
}
// The client list asked at `asked`, merged: a value reported after the ask wins over the
// list's, and a client that left after the ask is not brought back.
export function takeClients(m, entries, asked) {
  (entries || []).forEach(function (entry) {
    var id = String(entry.id);
    var known = m.clients[id];
    if (!known && (entry.channel_id === undefined || (m.clientGone[id] || 0) > asked)) return;
    if (!known) m.clientCount++;
    var c = known || (m.clients[id] = {id: id, channel: String(entry.channel_id), props: {}, talking: false,
      arrival: ++m.arrival});
    var news = m.clientNews[id] || {};
    Object.keys(entry.properties || {}).forEach(function (k) {
      c.props[k] = news[k] && news[k].at > asked ? news[k].value : entry.properties[k];
    });
  });
}

// A client moved, joined (from channel 0) or left (to channel 0). Returns the client's name as
// it was known (a leaving client's last name).
export function moveClient(m, event) {
  var id = String(event.client_id);
  var known = m.clients[id];
  var to = String(event.new_channel_id);
  var name = known ? clientName(m, id) : null;
  noteClient(m, id, to === '0' ? null : event.properties || {});
  if (to === '0') {
    if (known) m.clientCount--;
    delete m.clients[id];
  } else {
    if (!known) m.clientCount++;
    var c = known || (m.clients[id] = {id: id, channel: to, props: {}, talking: false, arrival: ++m.arrival});
    c.channel = to;
    Object.keys(event.properties || {}).forEach(function (k) { c.props[k] = event.properties[k]; });
    name = clientName(m, id);
  }
  return name || clientName(m, id);
}
// The keys whose values differ between a channel's values and the ones an edit reports (all of
// them, a whole set of values, replace the former).
export function changedKeys(before, after) {
  if (!after) return [];
  before = before || {};
  var keys = Object.keys(after).filter(function (k) { return String(before[k]) !== String(after[k]); });
  Object.keys(before).forEach(function (k) { if (!Object.prototype.hasOwnProperty.call(after, k)) keys.push(k); });
  return keys;
}
// A client's values changed. Returns the client, or null for one the model does not hold.
export function updateClient(m, id, properties) {
  id = String(id);
  noteClient(m, id, properties || {});
  var c = m.clients[id];
  if (!c) return null;
  Object.keys(properties || {}).forEach(function (k) { c.props[k] = properties[k]; });
  return c;
}

// The connection ended: nothing of the server is kept but what names the tab.
export function ended(m, error) {
  m.error = error || 0;
  m.statsAskedAt = 0;
  forgetClients(m);
  m.channels = {};
  m.children = {'0': []};
  m.channelCount = 0;
  m.talking = false;
}
// Every client forgotten (the connection ended, or its list is read anew).
export function forgetClients(m) {
  m.clients = {};
  m.clientCount = 0;
}
