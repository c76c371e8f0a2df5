// The info pane: the selected server, channel or client of the shown connection, in words. The
// server's welcome message and a channel's description are shown through the chat markup.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVKeyed} from '../core/keyed.js';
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

// What the pane shows is a list of blocks (a title, the facts, a heading, a text in the chat
// markup, a note), each a plain description drawn by the pane's keyed list (see blockList below).
function fact(term, value) {
  if (value === undefined || value === null || value === '') return null;
  return [term, value];
}
function facts(list) { return {kind: 'facts', key: 'facts', list: list.filter(Boolean)}; }
function title(name, extra, id) { return {kind: 'title', key: 'title', name: name, extra: extra || '', id: id || ''}; }
function words(kind, key, text) { return {kind: kind, key: key, text: text}; }
function markup(key, text, id) { return {kind: 'markup', key: key, text: String(text), id: id || ''}; }

function serverView(m) {
  var s = m.server || {};
  var seen = m.clientCount;
  var count = Math.max(Number(s[SV.CLIENTSONLINE]) || 0, seen);
  var online = String(count) + (Number(s[SV.MAXCLIENTS]) > 0 ? ' of ' + s[SV.MAXCLIENTS] : '');
  var parts = [
    title(m.serverName || S.label(m), '', 'server-name'),
    facts([
      fact('Address', m.address ? m.address + (m.port ? ':' + m.port : '') : ''),
      fact('Status', {text: S.statusText(m)}),  // its name already shown as outside text
      fact('Version', s[SV.VERSION]), fact('Platform', s[SV.PLATFORM]),
      m.status === 4 ? fact('Clients online', online) : null,
      m.status === 4 ? fact('Channels', m.channelCount) : null,
      s[SV.UPTIME] !== undefined && Number(s[SV.UPTIME]) > 0 ? fact('Up for', CVUI.duration(s[SV.UPTIME])) : null
    ])
  ];
  if (s[SV.WELCOME]) {
    parts.push(words('h3', 'welcome-heading', 'Welcome message'));
    parts.push(markup('welcome', s[SV.WELCOME], 'server-welcome'));
  }
  return parts;
}

function channelView(m, id) {
  var c = m.channels[id];
  if (!c) return [words('p', 'gone', 'This channel is gone.')];
  var p = c.props;
  var members = Object.keys(m.clients).filter(function (k) { return m.clients[k].channel === id; }).length;
  var limit = S.truthy(p[C.UNLIMITED]) || !(Number(p[C.MAXCLIENTS]) > 0)
    ? 'unlimited' : String(p[C.MAXCLIENTS]);
  var kind = S.truthy(p[C.PERMANENT]) ? 'permanent' : S.truthy(p[C.SEMI]) ? 'semi-permanent' : 'temporary';
  var parts = [
    title(S.channelName(m, id)),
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
    parts.push(words('h3', 'description-heading', 'Description'));
    parts.push(markup('description', p[C.DESCRIPTION]));
  }
  return parts;
}

function clientView(m, id) {
  var c = m.clients[id];
  if (!c) return [words('p', 'gone', 'This client has left.')];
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
    title(S.clientName(m, id), isOwn ? ' (you)' : ''),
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

// The pane's blocks, kept by what is shown and the block: a report that changes a figure
// changes that text alone, one that changes nothing shown changes nothing (the pane is a live
// region: nothing is read out again), and another item shown draws the pane anew.
var blocks = null;
function blockList() {
  if (blocks) return blocks;
  blocks = CVKeyed.list(byId('info-pane'), {
    key: function (block) { return block.shown + '|' + block.key; },
    make: makeBlock,
    update: drawBlock
  });
  return blocks;
}
function makeBlock(block) {
  if (block.kind === 'title') {
    var name = block.name !== undefined ? CVUI.outside(block.name) : null;
    var extra = document.createTextNode(block.extra || block.text || '');
    return {node: el('h2', {class: 'info__title', id: block.id || null}, [name, extra]), name: name, extra: extra};
  }
  if (block.kind === 'facts') {
    var dl = el('dl', {class: 'info__facts'});
    return {node: dl, list: CVKeyed.list(dl, {
      key: function (part) { return (part.term ? 't:' : 'd:') + part.fact[0]; },
      make: function (part) {
        if (part.term) return {node: el('dt', {text: part.fact[0]})};
        return {node: el('dd'), own: null, text: null};
      },
      update: function (row, part) { if (!part.term) drawValue(row, part.fact[1]); }
    })};
  }
  if (block.kind === 'markup') return {node: el('div', {class: 'info__markup', id: block.id || null})};
  return {node: el(block.kind, {class: block.kind === 'p' ? 'muted' : null}, [document.createTextNode(block.text)])};
}
// What a server or a client set is drawn as outside text (numbers and words of ours alike); a
// value of the page's own words ({text}) as they are. A figure that changes changes its text alone.
function drawValue(row, value) {
  var own = typeof value === 'object';
  var text = own ? String(value.text) : CVUI.names.shownName(String(value));
  if (row.own === own && row.text) { if (row.text.data !== text) row.text.data = text; return; }
  var node = own ? el('span', {text: value.text}) : CVUI.outside(String(value));
  if (!node.firstChild) node.appendChild(document.createTextNode(''));
  row.own = own;
  row.text = node.firstChild;
  row.node.textContent = '';
  row.node.appendChild(node);
}
function setData(node, text) { if (node.data !== text) node.data = text; }
function drawBlock(row, block) {
  if (block.kind === 'facts') {
    var parts = [];
    block.list.forEach(function (f) { parts.push({term: true, fact: f}, {term: false, fact: f}); });
    row.list.draw(parts);
  } else if (block.kind === 'title') {
    if (row.name) CVUI.set(row.name, 'textContent', CVUI.names.shownName(block.name));
    setData(row.extra, block.extra || block.text || '');
  } else if (block.kind === 'markup') {
    if (row.text === block.text) return;
    row.text = block.text;
    row.node.textContent = '';
    row.node.appendChild(CVUI.renderMarkup(block.text));
  } else setData(row.node.firstChild, block.text);
}

function render() {
  var pane = byId('info-pane');
  var m = S.current();
  var key = m ? CVTree.selection() : null;
  shown = {model: m, key: key};
  var parts;
  if (!m) parts = [{kind: 'title', key: 'title', text: 'Not connected'},
    words('p', 'hint', 'Connect to a server, or choose one of your bookmarks.')];
  else if (key && key.indexOf('channel:') === 0) parts = channelView(m, key.slice(8));
  else if (key && key.indexOf('client:') === 0) parts = clientView(m, key.slice(7));
  else parts = serverView(m);
  // A newly shown client's statistics are asked for after the drawing, outside it.
  setTimeout(follow, 0);
  var what = (m ? m.id : '') + '|' + (key || '');
  var scroll = pane.scrollTop;
  blockList().draw(parts.filter(Boolean).map(function (part) { part.shown = what; return part; }));
  if (pane.scrollTop !== scroll) pane.scrollTop = scroll;
}

// Reports redraw the pane at most once per frame: a flood of them costs one draw a frame.
var renderSoon = CVUI.perFrame(function () { render(); }, {soon: true});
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
