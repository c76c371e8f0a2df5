// The info pane: the selected server, channel or client of the shown connection, in words. The
// server's welcome message and a channel's description are shown through the chat markup.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVUI} from '../core/ui.js';
import {CVGroups} from '../permissions/groups.js';
import {CVServers} from '../servers/servers.js';
import {CVTree} from '../tree/tree.js';
var el = CVUI.el, byId = CVUI.byId, S = CVServers;
var P = S.P, C = S.C, SV = S.S, N = S.N;
var CODECS = {0: 'Speex narrowband', 1: 'Speex wideband', 2: 'Speex ultra-wideband', 3: 'CELT mono', 4: 'Opus voice', 5: 'Opus music'};
var shown = null;     // {model, key}
var stats = {};       // handler id + ':' + client id -> connection statistics of the last answer
var fresh = new CVFreshness();  // stats:<handler id>:<client id>
var asking = {};      // handler id + ':' + client id -> when the ask on its way went out
var polled = null;    // {what, timer}: the shown client whose statistics are asked for
// The statistics are asked every periodMs; an ask unanswered for inFlightMs no longer holds
// the next one back (its late answer is stale by then). Tests shorten them.
var timing = {periodMs: 5000, inFlightMs: 15000};

function fact(term, value) {
  if (value === undefined || value === null || value === '') return null;
  // What a server or a client set is drawn as outside text (numbers and words of ours alike).
  return [el('dt', {text: term}), el('dd', {}, [typeof value === 'object' ? value : CVUI.outside(String(value))])];
}
function facts(list) {
  var dl = el('dl', {class: 'info__facts'});
  list.forEach(function (pair) { if (pair) { dl.appendChild(pair[0]); dl.appendChild(pair[1]); } });
  return dl;
}
function markup(text) {
  var box = el('div', {class: 'info__markup'});
  box.appendChild(CVUI.renderMarkup(String(text)));
  return box;
}

function serverView(m) {
  var s = m.server || {};
  var seen = m.clientCount;
  var count = Math.max(Number(s[SV.CLIENTSONLINE]) || 0, seen);
  var online = String(count) + (Number(s[SV.MAXCLIENTS]) > 0 ? ' of ' + s[SV.MAXCLIENTS] : '');
  var parts = [
    el('h2', {class: 'info__title', id: 'server-name'}, [CVUI.outside(m.serverName || S.label(m))]),
    facts([
      fact('Address', m.address ? m.address + (m.port ? ':' + m.port : '') : ''),
      fact('Status', el('span', {text: S.statusText(m)})),  // its name already shown as outside text
      fact('Version', s[SV.VERSION]), fact('Platform', s[SV.PLATFORM]),
      m.status === 4 ? fact('Clients online', online) : null,
      m.status === 4 ? fact('Channels', m.channelCount) : null,
      s[SV.UPTIME] !== undefined && Number(s[SV.UPTIME]) > 0 ? fact('Up for', CVUI.duration(s[SV.UPTIME])) : null
    ])
  ];
  if (s[SV.WELCOME]) {
    parts.push(el('h3', {text: 'Welcome message'}));
    var welcome = markup(s[SV.WELCOME]);
    welcome.id = 'server-welcome';
    parts.push(welcome);
  }
  return parts;
}

function channelView(m, id) {
  var c = m.channels[id];
  if (!c) return [el('p', {class: 'muted', text: 'This channel is gone.'})];
  var p = c.props;
  var members = Object.keys(m.clients).filter(function (k) { return m.clients[k].channel === id; }).length;
  var limit = S.truthy(p[C.UNLIMITED]) || !(Number(p[C.MAXCLIENTS]) > 0)
    ? 'unlimited' : String(p[C.MAXCLIENTS]);
  var kind = S.truthy(p[C.PERMANENT]) ? 'permanent' : S.truthy(p[C.SEMI]) ? 'semi-permanent' : 'temporary';
  var parts = [
    el('h2', {class: 'info__title'}, [CVUI.outside(S.channelName(m, id))]),
    facts([
      fact('Topic', p[C.TOPIC]),
      fact('Kind', kind + (S.truthy(p[C.DEFAULT]) ? ', the default channel' : '') + (S.truthy(p[C.PASSWORD]) ? ', password protected' : '')),
      fact('Codec', p[C.CODEC] !== undefined ? (CODECS[p[C.CODEC]] || 'codec ' + p[C.CODEC]) +
        (p[C.QUALITY] !== undefined ? ', quality ' + p[C.QUALITY] + ' of 10' : '') : ''),
      fact('Clients', members + ' (limit ' + limit + ')'),
      Number(p[C.NEEDED_TALK_POWER]) > 0 ? fact('Talk power needed', p[C.NEEDED_TALK_POWER]) : null
    ])
  ];
  if (p[C.DESCRIPTION]) {
    parts.push(el('h3', {text: 'Description'}));
    parts.push(markup(p[C.DESCRIPTION]));
  }
  return parts;
}

function clientView(m, id) {
  var c = m.clients[id];
  if (!c) return [el('p', {class: 'muted', text: 'This client has left.'})];
  var p = c.props;
  var isOwn = String(id) === String(m.ownId);
  var s = stats[m.id + ':' + id];
  var states = [];
  if (c.talking) states.push('talking');
  if (S.truthy(p[P.INPUT_MUTED])) states.push('microphone muted');
  if (S.truthy(p[P.OUTPUT_MUTED])) states.push('speakers muted');
  if (S.truthy(p[P.AWAY])) states.push('away' + (p[P.AWAY_MESSAGE] ? ' (' + p[P.AWAY_MESSAGE] + ')' : ''));
  var groups = String(p[P.SERVER_GROUPS] || '').split(',').filter(Boolean).map(function (g) {
    return CVGroups.name(m.id, 0, g);
  }).filter(Boolean);
  var parts = [
    el('h2', {class: 'info__title'}, [CVUI.outside(S.clientName(m, id)), isOwn ? ' (you)' : null]),
    facts([
      fact('Channel', S.channelName(m, c.channel)),
      fact('State', states.join(', ') || 'present'),
      fact('Description', p[P.DESCRIPTION]),
      fact('Server groups', groups.join(', ')),
      fact('Channel group', p[P.CHANNEL_GROUP] !== undefined
        ? CVGroups.name(m.id, 1, p[P.CHANNEL_GROUP]) : null),
      fact('Country', p[P.COUNTRY]),
      fact('Version', p[P.VERSION] ? String(p[P.VERSION]).split(' [')[0] + (p[P.PLATFORM] ? ' on ' + p[P.PLATFORM] : '') : ''),
      s && s[N.CONNECTED_TIME] !== undefined ? fact('Connected for', CVUI.duration(Number(s[N.CONNECTED_TIME]) / 1000)) : null,
      s && s[N.IDLE_TIME] !== undefined ? fact('Idle for', CVUI.duration(Number(s[N.IDLE_TIME]) / 1000)) : null,
      s && s[N.PING] !== undefined && Number(s[N.PING]) > 0 ? fact('Ping', Math.round(Number(s[N.PING])) + ' ms') : null,
      s && s[N.PACKETLOSS_TOTAL] !== undefined ? fact('Packet loss', (Number(s[N.PACKETLOSS_TOTAL]) * 100).toFixed(1) + ' %') : null
    ])
  ];
  return parts;
}

// A client's statistics are asked for when it is chosen, then every few seconds while it stays
// shown (never from a drawing: an answer draws, it does not ask again).
function askStats(m, id) {
  var key = m.id + ':' + id;
  if ((asking[key] && Date.now() - asking[key] < timing.inFlightMs) || m.status !== 4 || !m.clients[id]) return;
  var asked = asking[key] = Date.now();
  var token = fresh.ask('stats:' + key);
  function done() { if (asking[key] === asked) delete asking[key]; }
  CVClient.requestConnectionInfo(m.id, Number(id)).then(function (reply) {
    done();
    if (reply[0] !== 0 || !fresh.current(token)) return;
    stats[key] = reply[1] || {};
    if (shown && shown.model === m && shown.key === 'client:' + id) render();
  }, done);
}
// A shown channel's description is asked for once (it comes with a report that redraws).
var describing = new Set();
function askDescription(m, id) {
  var c = m.channels[id];
  if (!c || c.props[C.DESCRIPTION] || m.status !== 4 || describing.has(m.id + ':' + id)) return;
  describing.add(m.id + ':' + id);
  CVClient.requestChannelDescription(m.id, id).then(function () {}, function () {});
}
function follow() {
  var m = shown && shown.model, key = shown && shown.key;
  if (m && key && key.indexOf('channel:') === 0) askDescription(m, key.slice(8));
  var id = m && m.status === 4 && key && key.indexOf('client:') === 0 ? key.slice(7) : null;
  var what = id !== null ? m.id + ':' + id : null;
  if ((polled ? polled.what : null) === what) return;
  if (polled) clearInterval(polled.timer);
  polled = null;
  if (what === null) return;
  polled = {what: what, timer: setInterval(function () { if (!document.hidden) askStats(m, id); }, timing.periodMs)};
  askStats(m, id);
}

function render() {
  var pane = byId('info-pane');
  var m = S.current();
  var key = m ? CVTree.selection() : null;
  shown = {model: m, key: key};
  var parts;
  if (!m) parts = [el('h2', {class: 'info__title', text: 'Not connected'}),
    el('p', {class: 'muted', text: 'Connect to a server, or choose one of your bookmarks.'})];
  else if (key && key.indexOf('channel:') === 0) parts = channelView(m, key.slice(8));
  else if (key && key.indexOf('client:') === 0) parts = clientView(m, key.slice(7));
  else parts = serverView(m);
  // A newly shown client's statistics are asked for after the drawing, outside it.
  setTimeout(follow, 0);
  // The pane is a live region: it is replaced only when what it says changed, so a report that
  // changes nothing shown (an idle time, another client's values) is not read out again.
  var drawn = document.createElement('div');
  parts.forEach(function (part) { if (part) drawn.appendChild(part); });
  if (drawn.innerHTML === pane.innerHTML) return;
  // Where only texts changed (a statistic's figure every few seconds) the pane keeps its nodes
  // and only those texts change: nothing is drawn anew, and only the new figure is told again.
  function sameShape(a, b) {
    if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName || a.childNodes.length !== b.childNodes.length) return false;
    if (a.nodeType === Node.TEXT_NODE) return true;
    if (a.nodeType !== Node.ELEMENT_NODE || a.attributes.length !== b.attributes.length) return false;
    for (var i = 0; i < a.attributes.length; i++) {
      if (b.getAttribute(a.attributes[i].name) !== a.attributes[i].value) return false;
    }
    for (var j = 0; j < a.childNodes.length; j++) if (!sameShape(a.childNodes[j], b.childNodes[j])) return false;
    return true;
  }
  function takeTexts(into, from) {
    if (into.nodeType === Node.TEXT_NODE) { if (into.data !== from.data) into.data = from.data; return; }
    for (var i = 0; i < into.childNodes.length; i++) takeTexts(into.childNodes[i], from.childNodes[i]);
  }
  var shaped = pane.childNodes.length === drawn.childNodes.length;
  for (var k = 0; shaped && k < pane.childNodes.length; k++) shaped = sameShape(pane.childNodes[k], drawn.childNodes[k]);
  if (shaped) { takeTexts(pane, drawn); return; }
  var scroll = pane.scrollTop;
  pane.textContent = '';
  while (drawn.firstChild) pane.appendChild(drawn.firstChild);
  pane.scrollTop = scroll;
}

// Reports redraw the pane at most once per frame: a flood of them costs one draw a frame.
var renderSoon = CVUI.coalesce(function () { render(); });
// A flood of arrivals and leaves (the server's count of clients) redraws it at most ten times a second.
var renderInFrame = CVUI.perFrame(function () { render(); }, 100);

export const CVInfo = {
  start: function () {
    // New group lists of the shown connection name the shown client's groups.
    CVGroups.listen(function (h) { var m = S.current(); if (m && String(m.id) === String(h)) render(); });
    S.listen(function (kind, m, detail) {
      // A connection that ended asks its channels' descriptions again when it is back.
      if ((kind === 'status' && m && m.status === 0) || kind === 'closed') {
        describing.forEach(function (key) { if (key.indexOf(m.id + ':') === 0) describing.delete(key); });
      }
      if (kind === 'closed') {
        fresh.forget('stats:' + m.id);
        Object.keys(stats).forEach(function (key) { if (key.indexOf(m.id + ':') === 0) delete stats[key]; });
      }
      if (kind === 'move' || kind === 'talk') {
        if (kind === 'talk' && shown && shown.key && shown.key.indexOf('client:') === 0 && m === shown.model &&
            (!detail || shown.key === 'client:' + detail.client)) renderSoon();
        return;
      }
      // Another client's values do not change what a client's pane shows.
      if (kind === 'clients' && detail && !detail.moved && shown && shown.key && shown.key.indexOf('client:') === 0 &&
          shown.key !== 'client:' + detail.client) return;
      if (kind === 'clients' && detail && detail.moved && m === S.current()) renderInFrame();
      else if (!m || m === S.current() || kind === 'current') renderSoon();
    });
    render();
  },
  render: render,
  timing: timing
};
