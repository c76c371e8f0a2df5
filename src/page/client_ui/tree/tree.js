// The channel tree of the shown connection: the server at the root, channels nested and
// collapsible, clients under their channel with their marks, the own client highlighted. One
// item is selected (the info pane shows it); arrow keys move, Enter or a double-click on a
// channel joins it, the context menu key or a right click opens the item's menu.
//
// Rows are kept by key ("server", "channel:<id>", "client:<id>") and changed in place: a draw
// compares what each row shows with what it showed and touches only the rows that differ, so a
// click, the focus and the scroll stay on their nodes and a talk start changes one row. Draws are
// coalesced: a burst of events costs one draw, at most one per animation frame. A change of one
// client's values (talking, marks) or one channel's (its name, its marks) redraws that row alone,
// and a channel value the tree does not show (a topic) nothing; arrivals, leaves and moves redraw
// their channels; anything else that can move rows (names, the channels' list) redraws the whole
// tree, still changing only what differs, in slices between the page's other work (see
// drawSlice). The tree element holds tree items only, from its first moment: what it says when empty stands
// beside it.
import {CVRoving} from '../core/roving.js';
import {CVUI} from '../core/ui.js';
import {CVServers} from '../servers/servers.js';
var el = CVUI.el, byId = CVUI.byId, place = CVUI.place, S = CVServers;
var P = S.P, C = S.C;

var selected = {};   // handler id -> 'server' | 'channel:<id>' | 'client:<id>'
var collapsed = {};  // handler id + channel id -> true
var hooks = {menu: null, join: null, open: null};

var rows = new Map();    // key -> drawn row of the shown connection
var drawnFor = null;     // the model the rows show
var whole = true;        // the next draw redraws the whole tree
var dirty = new Set();   // client ids whose row alone is redrawn next
var serverDirty = false; // the server's row is redrawn next
var channelsDirty = new Set();  // channel ids whose row alone is redrawn next
var moved = new Set();   // client ids that came, went or changed channel: their channels are redrawn next
// The shown names of the drawn clients (for the unique-id marks), from the last whole draw on:
// shown name -> how many clients show it, and each counted client's name, so that a client that
// left takes its name along (one back under its name is no newcomer with a name shown already).
var drawnNames = new Map();
var nameOf = new Map();  // client id -> its name counted in drawnNames
var sameMarks = new Map();  // client id -> short unique id, for clients whose shown names are equal
var draws = 0;           // whole-tree draws, for tests

// Values that reorder or regroup clients when they change; anything else is one row's look.
var ORDERING = [P.NICKNAME, P.TALK_POWER];
// A channel's values its row shows (channelLook); an edit of any other draws nothing.
var CHANNEL_SHOWN = [C.NAME, C.DEFAULT, C.PASSWORD, C.MAXCLIENTS, C.UNLIMITED];

function selection(m) { return m ? selected[String(m.id)] || 'server' : null; }
function choose(m, key, focus) {
  selected[String(m.id)] = key;
  if (m === drawnFor) markSelection(m);
  if (focus) {
    var row = m === drawnFor ? rows.get(key) : null;
    if (row) focusRow(row);
  }
  if (hooks.open) hooks.open(m, key);
}

function clientMarks(m, c) {
  var p = c.props, marks = [];
  var away = S.truthy(p[P.AWAY]);
  var inputOff = S.truthy(p[P.INPUT_MUTED]) || (p[P.INPUT_HARDWARE] !== undefined && !S.truthy(p[P.INPUT_HARDWARE]));
  var outputOff = S.truthy(p[P.OUTPUT_MUTED]) || (p[P.OUTPUT_HARDWARE] !== undefined && !S.truthy(p[P.OUTPUT_HARDWARE]));
  if (S.truthy(p[P.COMMANDER])) marks.push(['commander', 'channel commander']);
  if (S.truthy(p[P.PRIORITY_SPEAKER])) marks.push(['priority', 'priority speaker']);
  if (S.truthy(p[P.INPUT_MUTED])) marks.push(['input_muted', 'microphone muted']);
  else if (inputOff) marks.push(['input_off', 'no microphone']);
  if (S.truthy(p[P.OUTPUT_MUTED])) marks.push(['output_muted', 'speakers muted']);
  else if (outputOff) marks.push(['output_off', 'no speakers']);
  if (S.truthy(p[P.IS_MUTED])) marks.push(['muted_for_me', 'muted for you']);
  if (away) marks.push(['client_away', 'away' + (p[P.AWAY_MESSAGE] ? ': ' + p[P.AWAY_MESSAGE] : '')]);
  return marks;
}

function clientState(c) {
  if (c.talking) return c.whisper ? 'whisper' : 'client_talking';
  if (S.truthy(c.props[P.AWAY])) return 'client_away';
  return 'client';
}

// Where the drawn clients are: client id -> channel id, and channel id -> the set of its client
// ids, as of the last drawing. A whole draw makes it from every client; a drawing of moves changes
// it for the clients that moved, so that it never walks every client of a big server.
var homes = new Map();
var inChannel = new Map();
function home(id, channel) {
  var before = homes.get(id);
  if (before === channel) return;
  if (before !== undefined) {
    var left = inChannel.get(before);
    left.delete(id);
    if (!left.size) inChannel.delete(before);
  }
  if (channel === undefined) { homes.delete(id); return; }
  homes.set(id, channel);
  if (!inChannel.has(channel)) inChannel.set(channel, new Set());
  inChannel.get(channel).add(id);
}

// Every channel's clients (or those of the channels `only` names) in the order servers list them
// (higher talk power first, then by name). Without `only`, in one pass over the clients, which
// also makes the index above anew.
function membersByChannel(m, only) {
  var by = {};
  function take(c) {
    (by[c.channel] = by[c.channel] || []).push({c: c, power: Number(c.props[P.TALK_POWER] || 0),
                                                name: S.clientName(m, c.id).toLowerCase()});
  }
  if (only) {
    only.forEach(function (channel) {
      (inChannel.get(channel) || new Set()).forEach(function (id) { if (m.clients[id]) take(m.clients[id]); });
    });
  } else {
    homes = new Map();
    inChannel = new Map();
    Object.keys(m.clients).forEach(function (id) {
      var c = m.clients[id];
      home(id, String(c.channel));
      take(c);
    });
  }
  Object.keys(by).forEach(function (channel) {
    by[channel] = by[channel].sort(function (a, b) {
      return b.power - a.power || (a.name < b.name ? -1 : a.name > b.name ? 1 : a.c.arrival - b.c.arrival);
    }).map(function (entry) { return entry.c; });
  });
  return by;
}

// --- Rows ------------------------------------------------------------------------------------
// A row's look is a plain description; comparing it with the last one tells whether the row must change.
// The own row's accessible name: its name, that it is the user's, and its marks (the name
// replaces what the row's marks would say).
function ownLabel(name, marks) {
  return [CVUI.names.shownName(name) + ' (you)'].concat(marks.map(function (mark) { return mark[1]; })).join(', ');
}
function clientLook(m, c, depth) {
  var p = c.props;
  var marks = clientMarks(m, c);
  var isOwn = String(c.id) === String(m.ownId);
  var name = S.clientName(m, c.id);
  return {depth: depth, icon: clientState(c), iconLabel: c.talking ? 'talking' : '', name: name,
    away: S.truthy(p[P.AWAY]) && p[P.AWAY_MESSAGE] ? '[' + CVUI.names.shownText(p[P.AWAY_MESSAGE]) + ']' : '',
    mark: sameMarks.get(String(c.id)) || '', uid: String(p[P.UID] || ''),
    marks: marks, tag: '', expanded: null, label: isOwn ? ownLabel(name, marks) : '',
    classes: 'tree__client' + (c.talking ? ' tree__client--talking' : '') + (isOwn ? ' tree__client--own' : ''),
    data: [['data-client', String(c.id)], ['data-talking', c.talking ? '1' : '0']]};
}
function channelLook(m, id, depth, members, open, hasChildren) {
  var p = m.channels[id].props;
  var marks = [];
  if (S.truthy(p[C.DEFAULT])) marks.push(['default', 'default channel']);
  if (S.truthy(p[C.PASSWORD])) marks.push(['channel_locked', 'password']);
  var max = Number(p[C.MAXCLIENTS]);
  // A limit of 0 is what a server that never sent one leaves: no limit.
  var full = !S.truthy(p[C.UNLIMITED]) && max > 0 && members >= max;
  var own = S.own(m);
  return {depth: depth, icon: full ? 'channel_full' : S.truthy(p[C.PASSWORD]) ? 'channel_locked' : 'channel',
    iconLabel: 'channel', name: S.channelName(m, id), away: '', marks: marks, tag: full ? 'full' : '',
    expanded: hasChildren ? open : null, label: '',
    classes: own && own.channel === id ? 'tree__item--own-channel' : '', data: [['data-channel', id]]};
}
function serverLook(m) {
  return {depth: 0, icon: 'server', iconLabel: 'server', name: S.label(m), away: '', marks: [], tag: '',
    expanded: true, label: '', classes: '', data: []};
}

// Every row is a copy of a template: the item, its line, the twisty of a channel or the server (its
// clicks are heard on the tree), the icon and the name; the marks are added when there are any.
// A client never opens, so its row has no twisty: its line starts further in instead. A client's
// icon is an element of its own even when it says nothing (not talking): drawn by its line's
// style instead, its first talk changed the row's make-up (an element put in, the line's style
// and the name's place changed), which with many talkers cost more than the element saves in
// the first drawing.
// There is a template of each kind for each depth, drawn with what most rows of it show (the
// indent and level, a client's or a channel's icon, a client's marks of not talking): a new row
// then only takes its name and what is its own, which in a big tree's first drawing is most of
// the page's work.
var templates = new Map();  // 'client' or 'other', with the depth -> {item, row}: the template and its row
var TWISTY = 17;  // the twisty's width and the gap after it (app.css)
function plainLook(client, depth) {
  return {depth: depth, icon: client ? 'client' : 'channel', iconLabel: client ? '' : 'channel', name: '',
    away: '', mark: '', uid: '', marks: [], tag: '', expanded: null, label: '', classes: client ? 'tree__client' : '',
    data: client ? [['data-talking', '0']] : []};
}
function rowOf(item, client) {
  var line = item.firstChild, twisty = client ? null : line.firstChild, icon = client ? line.firstChild : twisty.nextSibling;
  return {key: '', item: item, line: line, twisty: twisty, icon: icon, name: icon.nextSibling,
          extra: null, group: null, look: null, indent: '', ownIndent: false, size: ''};
}
function templateOf(client, depth) {
  var id = (client ? 'client' : 'other') + depth;
  var template = templates.get(id);
  if (!template) {
    var line = el('div', {class: 'tree__row'}, [CVUI.glyph('client', ''), el('bdi', {class: 'tree__name'})]);
    if (!client) line.insertBefore(el('span', {class: 'tree__twisty', 'aria-hidden': 'true'}), line.firstChild);
    var row = rowOf(el('li', {role: 'treeitem', class: 'tree__item', tabindex: '-1', 'aria-selected': 'false'}, [line]), client);
    apply(row, plainLook(client, depth));
    template = {item: row.item, row: row};
    templates.set(id, template);
  }
  return template;
}
function makeRow(m, key, depth) {
  var client = key.indexOf('client:') === 0;
  var template = templateOf(client, depth);
  var row = rowOf(template.item.cloneNode(true), client);
  row.key = key;
  row.look = template.row.look;
  row.indent = template.row.indent;
  row.ownIndent = template.row.ownIndent;
  row.item.setAttribute('data-key', key);
  return row;
}

function samePairs(a, b) {
  if (a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) if (a[i][0] !== b[i][0] || a[i][1] !== b[i][1]) return false;
  return true;
}
function sameExtras(a, b) {
  return a.mark === b.mark && a.uid === b.uid && a.away === b.away && a.tag === b.tag && samePairs(a.marks, b.marks);
}
function sameLook(a, b) {
  return a.depth === b.depth && a.icon === b.icon && a.iconLabel === b.iconLabel && a.name === b.name &&
    a.label === b.label && a.expanded === b.expanded && a.classes === b.classes && samePairs(a.data, b.data) &&
    sameExtras(a, b);
}

// `reachable`: the item Tab reaches in the tree (the selected one, else the server's).
function markSelected(row, chosen, reachable) {
  var value = String(chosen), tab = chosen || reachable ? 0 : -1;
  if (row.item.getAttribute('aria-selected') !== value) {
    row.item.setAttribute('aria-selected', value);
    row.line.classList.toggle('tree__row--selected', chosen);
  }
  if (row.item.tabIndex !== tab) row.item.tabIndex = tab;
}
function markSelection(m) {
  var key = selection(m), shown = rows.has(key);
  rows.forEach(function (row, k) { markSelected(row, k === key, !shown && k === 'server'); });
}

// A row is indented by a class of its indent, whose rule the tree's own style sheet gets when that
// indent is first drawn: rows of one depth then share their style, which a style of each row's
// own prevents (a big tree's first drawing styled every row apart). Rows deeper than the classes
// go (or where the engine makes no style sheets) keep a style of their own.
var INDENT_CLASSES_UP_TO = 32 * 16 + 4 + TWISTY;
var indentSheet = null;
var indents = new Set();  // the indents (px) the sheet has a rule for
function indentClass(px) {
  if (px > INDENT_CLASSES_UP_TO) return '';
  if (!indentSheet) {
    try {
      indentSheet = new CSSStyleSheet();
      document.adoptedStyleSheets = document.adoptedStyleSheets.concat([indentSheet]);
    } catch (e) { INDENT_CLASSES_UP_TO = -1; indentSheet = null; return ''; }
  }
  var name = 'tree__indent-' + px;
  if (!indents.has(px)) {
    indentSheet.insertRule('.tree__row.' + name + ' { padding-left: ' + px + 'px; }', indentSheet.cssRules.length);
    indents.add(px);
  }
  return name;
}
function indent(row, px) {
  var name = indentClass(px);
  if (row.indent !== name) {
    if (row.indent) row.line.classList.remove(row.indent);
    if (name) row.line.classList.add(name);
    row.indent = name;
  }
  if (!name) row.line.style.paddingLeft = px + 'px';
  else if (row.ownIndent) row.line.style.paddingLeft = '';
  row.ownIndent = !name;
}

// Changes the row's nodes where its look differs from what they show.
function apply(row, look) {
  var before = row.look;
  if (before && sameLook(before, look)) return;
  before = before || {};
  var item = row.item;
  if (look.depth !== before.depth) {
    indent(row, look.depth * 16 + 4 + (row.twisty ? 0 : TWISTY));
    item.setAttribute('aria-level', String(look.depth + 1));
  }
  if (look.expanded !== before.expanded) {
    if (look.expanded === null) item.removeAttribute('aria-expanded');
    else item.setAttribute('aria-expanded', String(look.expanded));
    if (row.twisty) row.twisty.textContent = look.expanded === null ? '' : look.expanded ? '\u25BE' : '\u25B8';
  }
  if (look.icon !== before.icon || look.iconLabel !== before.iconLabel) {
    CVUI.setGlyph(row.icon, look.icon, look.iconLabel);
  }
  if (look.name !== before.name) row.name.textContent = CVUI.names.shownName(look.name);
  if (look.label !== before.label) {
    if (look.label) item.setAttribute('aria-label', look.label); else item.removeAttribute('aria-label');
  }
  if (look.classes !== before.classes) item.className = 'tree__item' + (look.classes ? ' ' + look.classes : '');
  if (!before.data || !samePairs(before.data, look.data)) {
    look.data.forEach(function (pair) { if (item.getAttribute(pair[0]) !== pair[1]) item.setAttribute(pair[0], pair[1]); });
  }
  if (!before.marks || !sameExtras(before, look)) {
    var any = look.mark || look.away || look.marks.length || look.tag;
    if (row.extra) row.extra.textContent = '';
    if (any && !row.extra) row.extra = row.line.appendChild(el('span', {class: 'tree__marks'}));
    if (look.mark) row.extra.appendChild(el('small', {class: 'name-mark', title: 'Unique id ' + look.uid, text: look.mark}));
    if (look.away) row.extra.appendChild(el('bdi', {class: 'tree__away', text: look.away}));
    // Drawn by their style, like the row's own icon: a big server shows thousands of marks, and
    // a picture element each cost several times a styled one to make and to style.
    look.marks.forEach(function (mark) { row.extra.appendChild(CVUI.glyph(mark[0], mark[1])); });
    if (look.tag) row.extra.appendChild(el('span', {class: 'tree__tag', text: look.tag}));
  }
  row.look = look;
}

// A channel's group of rows, made when it first has rows to show and kept while the channel is:
// a channel whose last client left has its group emptied and hidden (a flood made and dropped one
// with each channel's first and last client). A `closed` channel's group is taken out of the
// document with its rows, which are kept (see keptClosed): opening the channel again puts them
// back as they were, and a drawing changes only what changed meanwhile (a channel of thousands of
// sub-channels drew every row anew). Null while nothing is shown in it.
function groupOf(row, wanted, closed) {
  if (wanted && !row.group) { row.group = el('ul', {role: 'group'}); row.item.appendChild(row.group); }
  if (!row.group) return null;
  if (closed) { if (row.group.parentNode) row.item.removeChild(row.group); return null; }
  if (row.group.parentNode !== row.item) row.item.appendChild(row.group);
  if (row.group.hidden === wanted) row.group.hidden = !wanted;
  if (wanted) return row.group;
  if (row.group.firstChild) { dropChunks(row.group.chunks, 0); row.group.textContent = ''; row.group.chunks = null; }
  return null;
}
// Whether the row of `key`, which a whole drawing did not come to, is kept: a channel's or a
// client's that is still there, inside a closed channel.
function keptClosed(m, key) {
  var channel;
  if (key.indexOf('client:') === 0) {
    var c = m.clients[key.slice(7)];
    if (!c) return false;
    channel = String(c.channel);
  } else if (key.indexOf('channel:') === 0) {
    var own = m.channels[key.slice(8)];
    if (!own) return false;
    channel = String(own.parent);
  } else return false;
  for (var depth = 0; depth < 100 && m.channels[channel]; depth++) {
    if (collapsed[m.id + ':' + channel]) return true;
    channel = String(m.channels[channel].parent);
  }
  return false;
}

// A group of more than CHUNKED_FROM items is drawn in chunks of about CHUNK rows (an item and
// the rows under it; a channel holding more makes a chunk of its own), each laid out only while
// it is in sight (app.css): opening a channel of thousands of sub-channels lays out the rows in
// view, not all of them. A chunk out of sight counts as tall as its rows, as a top-level channel
// does. Chunks have no role: assistive technology sees their rows as the group's own, and the
// keys walk the rows.
var CHUNK = 100, CHUNKED_FROM = 2 * CHUNK;
// Whether a group of `count` items holding `rows` rows is drawn in chunks: one of many items, or
// one of more rows than are drawn far out of sight (see FAR_FROM).
function chunkedGroup(count, rows) { return count > CHUNKED_FROM || (count > 1 && rows > FAR_FROM); }
function rowsOf(m, item) {
  var key = item.getAttribute('data-key') || '';
  return key.indexOf('channel:') === 0 ? rowsUnder(m, key.slice(8), 0) : 1;
}
function chunkSize(m, chunk) {
  var n = 0;
  for (var item = chunk.firstElementChild; item; item = item.nextElementSibling) n += rowsOf(m, item);
  var size = n * rowHeight + 'px';
  chunk.rowsSize = size;
  if (chunk.style.containIntrinsicSize !== size) chunk.style.containIntrinsicSize = size;
  if (chunk.far && chunk.style.height !== size) chunk.style.height = size;
}
function placeGroup(m, group, items) {
  var rows = items.reduce(function (n, item) { return n + rowsOf(m, item); }, 0);
  farGroup(group, chunkedGroup(items.length, rows) && rows > FAR_FROM);
  if (!chunkedGroup(items.length, rows)) { dropChunks(group.chunks, 0); place(group, items); group.chunks = null; return; }
  var parts = [], inPart = CHUNK;
  items.forEach(function (item) {
    if (inPart >= CHUNK) { parts.push([]); inPart = 0; }
    parts[parts.length - 1].push(item);
    inPart += rowsOf(m, item);
  });
  var chunks = group.chunks || (group.chunks = []), count = parts.length;
  while (chunks.length < count) chunks.push(newChunk(group.far));
  dropChunks(chunks, count);
  chunks.length = count;
  place(group, chunks);
  chunks.forEach(function (chunk, i) {
    place(chunk, parts[i]);
    chunkSize(m, chunk);
  });
  if (group.far) items.forEach(function (item, i) { placeIn(item, i, items.length); });
}

// Rows far out of sight cost nothing: in a group of more than FAR_FROM rows (with those of its
// sub-channels), a chunk further than FAR_MARGIN from the tree's pane keeps its rows in the
// document but does not draw them, and stands as tall as they are; it draws them as it comes that
// near (an observer of the pane tells). Laid out only in sight, such a group's every row was still
// styled when it was first shown: opening a channel of 10,000 sub-channels took half a second, a
// big server's first drawing seconds. Assistive technology reads the rows drawn, each with its
// place in its group (aria-posinset of aria-setsize); the keys walk every row, and the one they
// reach is drawn (its chunk comes near) before it takes the focus.
var FAR_FROM = 1000, FAR_MARGIN = '1500px';
var nearness = null;  // the observer of the far-drawn chunks, with the pane as its root
function watch(chunk) {
  if (!nearness) {
    if (typeof IntersectionObserver === 'undefined') return;
    var pane = byId('channel-tree').closest('.pane');
    nearness = new IntersectionObserver(function (seen) {
      // A chunk holding the focus stays drawn (a row undrawn loses it), also when the observer
      // tells late of a moment it was out of sight (before a key brought it back).
      seen.forEach(function (entry) {
        var chunk = entry.target;
        if (chunk.watched && (entry.isIntersecting || !chunk.contains(document.activeElement))) setFar(chunk, !entry.isIntersecting);
      });
    }, {root: pane, rootMargin: FAR_MARGIN + ' 0px'});
  }
  chunk.watched = true;
  nearness.observe(chunk);
}
function unwatch(chunk) {
  if (!chunk.watched) return;
  chunk.watched = false;
  if (nearness) nearness.unobserve(chunk);
  setFar(chunk, false);
}
function setFar(chunk, far) {
  if (!!chunk.far === far) return;
  chunk.far = far;
  chunk.classList.toggle('tree__chunk--far', far);
  chunk.style.height = far ? chunk.rowsSize || '' : '';
}
// A new chunk of a group drawn far or not (`far`): one of a big group is far until the observer
// tells it is near.
function newChunk(far) {
  var chunk = el('div', {class: 'tree__chunk', role: 'none'});
  if (far && typeof IntersectionObserver !== 'undefined') { setFar(chunk, true); watch(chunk); }
  return chunk;
}
// Whether a group's chunks are drawn far while out of sight.
function farGroup(group, far) {
  if (!!group.far === far) return;
  group.far = far;
  (group.chunks || []).forEach(function (chunk) { if (far) { setFar(chunk, true); watch(chunk); } else unwatch(chunk); });
}
// The chunks of `chunks` from `from` on, leaving their group.
function dropChunks(chunks, from) {
  if (chunks) for (var i = from; i < chunks.length; i++) unwatch(chunks[i]);
}
function focusRow(row) {
  drawnAround(row.item);
  row.item.focus();
}
// The chunks around `node` drawn: the focused row's, after a drawing that may have put it in a
// chunk far out of sight.
function drawnAround(node) {
  for (var at = node && node.parentNode; at; at = at.parentNode) if (at.far) setFar(at, false);
}
// A row's place in a big group, for assistive technology (which reads only the rows drawn): `at`
// its index and `size` the group's rows, each null for none (a row of a small group) or undefined
// to leave it as it is.
function placeIn(item, at, size) {
  [['aria-posinset', at === undefined || at === null ? at : String(at + 1)],
   ['aria-setsize', size === undefined || size === null ? size : String(size)]].forEach(function (pair) {
    if (pair[1] === undefined || item.getAttribute(pair[0]) === pair[1]) return;
    if (pair[1] === null) item.removeAttribute(pair[0]); else item.setAttribute(pair[0], pair[1]);
  });
}

function rowFor(m, key, seen, depth) {
  var row = rows.get(key);
  if (!row) { row = makeRow(m, key, depth); rows.set(key, row); }
  seen.add(key);
  return row;
}
// The rows of a channel's clients, each up to date, in the order given.
function clientItems(m, inside, depth, seen) {
  return inside.map(function (c) {
    var row = rowFor(m, 'client:' + c.id, seen, depth);
    apply(row, clientLook(m, c, depth));
    return row.item;
  });
}

// --- Drawing ---------------------------------------------------------------------------------
function placeholderText(m) {
  if (!m) return 'Not connected. Use Connect to join a server.';
  if (m.status === 0 && !Object.keys(m.channels).length) return 'Not connected.';
  return '';
}

// A top-level channel out of sight is not laid out (app.css): it counts as tall as the rows it
// holds would be, so that the tree's height, its scroll bar and what stays in view when such a
// channel comes into sight or goes out of it are as with every row drawn. Its height is given, not
// remembered by the engine: keeping each such channel's last height cost the engine a layout of
// its rows at every change of them (a flood's joins and leaves), in sight or not.
var rowHeight = 20;  // px, read from the server's row at each whole drawing
function rowsUnder(m, id, depth) {
  if (depth > 100 || !m.channels[id]) return 0;
  var n = 1;
  if (collapsed[m.id + ':' + id]) return n;
  n += (inChannel.get(id) || {size: 0}).size;
  (m.children[id] || []).forEach(function (child) { n += rowsUnder(m, child, depth + 1); });
  return n;
}
function sizeTopLevel(m, id) {
  var row = rows.get('channel:' + id);
  if (!row || !row.look || row.look.depth !== 1) return;
  var size = rowsUnder(m, id, 0) * rowHeight + 'px';
  if (row.size !== size) { row.item.style.containIntrinsicSize = size; row.size = size; }
}
function topLevelOf(m, id) {
  for (var depth = 0; depth < 100 && m.channels[id] && m.channels[id].parent !== '0'; depth++) id = m.channels[id].parent;
  return id;
}

// Levels of channels drawn nested; deeper ones are drawn at this level, marked with their own.
var MAX_DEPTH = 32;

// A whole drawing is made in slices, each a few milliseconds or SLICE_ROWS rows at most, between
// which the page does its other work (a call's answer, a frame): a big server's tree took seconds
// in one piece, and every answer and frame waited for all of it. The rows are drawn in the tree's
// order, each put in its place in the document as it is drawn, so that the top of the tree (what
// is in view when it is first drawn) shows after the first slice and the rest grows below it; the
// rows of the drawing before stay where they are until it comes to them. While a drawing is under
// way, a row's new values are drawn between its slices; moves and another whole drawing wait for
// its end (it draws every channel's clients as they were at its start).
var SLICE_MS = 12, SLICE_ROWS = 1000, SLICE_LEAST = 60;
// The whole drawing under way: its connection, the rows it drew, every channel's clients as of
// its start, the channels it came to, the stack of its walk, and the clients whose names it counts.
var walk = null;
var nextSlice = null;
function later(fn) {
  if (typeof MessageChannel === 'undefined') { setTimeout(fn, 0); return; }
  if (!nextSlice) {
    nextSlice = {port: new MessageChannel(), fn: null};
    nextSlice.port.port1.onmessage = function () { var f = nextSlice.fn; nextSlice.fn = null; if (f) f(); };
  }
  nextSlice.fn = fn;
  nextSlice.port.port2.postMessage(0);
}

// Puts the rows of one group in order as they are drawn: each after the one put before it, the
// rows that were there and were not put taken out at the end. A group drawn in chunks
// (chunkedGroup) is filled chunk by chunk (see placeGroup); one whose count turns out otherwise is
// placed whole at its end.
// `owner`: the channel whose group it is, null for the server's.
function filler(m, group, expected, owner) {
  return {m: m, group: group, expected: expected, chunked: false, rows: 0, count: 0, nodes: [], last: null,
          chunks: group.chunks || [], chunk: null, inChunk: null, started: 0, inRows: 0, owner: owner, far: null};
}
// The rows a filler's group holds, with those of its sub-channels.
function rowsIn(f) {
  if (f.owner !== null) return rowsUnder(f.m, f.owner, 0) - 1;
  return (f.m.children['0'] || []).reduce(function (n, id) { return n + rowsUnder(f.m, id, 0); }, 0);
}
function putAfter(parent, last, node) {
  var at = last ? last.nextElementSibling : parent.firstElementChild;
  if (at !== node) parent.insertBefore(node, at);
}
function dropAfter(parent, last) {
  var at = last ? last.nextElementSibling : parent.firstElementChild;
  while (at) { var next = at.nextElementSibling; parent.removeChild(at); at = next; }
}
function fill(f, node) {
  f.nodes.push(node);
  if (f.far === null) {
    f.rows = rowsIn(f);
    f.chunked = chunkedGroup(f.expected, f.rows);
    f.far = f.chunked && f.rows > FAR_FROM;
    farGroup(f.group, f.far);
  }
  if (f.far) placeIn(node, f.count, undefined);
  else if (node.hasAttribute('aria-posinset')) placeIn(node, null, null);
  if (!f.chunked) { putAfter(f.group, f.last, node); f.last = node; f.count++; return; }
  if (!f.chunk || f.inRows >= CHUNK) {
    if (f.chunk) { dropAfter(f.chunk, f.inChunk); chunkSize(f.m, f.chunk); }
    var k = f.started++, chunk = f.chunks[k] || (f.chunks[k] = newChunk(f.far));
    putAfter(f.group, f.chunk, chunk);
    f.chunk = chunk;
    f.inChunk = null;
    f.inRows = 0;
  }
  putAfter(f.chunk, f.inChunk, node);
  f.inChunk = node;
  f.inRows += rowsOf(f.m, node);
  f.count++;
}
function filled(m, f) {
  if (f.far) f.nodes.forEach(function (node) { placeIn(node, undefined, f.count); });
  if (f.chunked !== chunkedGroup(f.count, f.rows)) { placeGroup(m, f.group, f.nodes); return; }
  if (!f.chunked) { dropChunks(f.group.chunks, 0); dropAfter(f.group, f.last); f.group.chunks = null; return; }
  if (f.chunk) dropAfter(f.chunk, f.inChunk);
  dropAfter(f.group, f.chunk);
  dropChunks(f.chunks, f.started);
  f.chunks.length = f.started;
  f.group.chunks = f.chunks;
  f.chunks.forEach(function (chunk) { chunkSize(m, chunk); });
}

function drawWhole(root, m, started) {
  draws++;
  // Read before anything changes: the document is laid out then (the last frame drew it).
  var server0 = rows.get('server');
  if (server0 && server0.line.isConnected) rowHeight = server0.line.getBoundingClientRect().height || rowHeight;
  var seen = new Set();
  var server = rowFor(m, 'server', seen, 0);
  apply(server, serverLook(m));
  place(root, [server.item]);
  var top = m.children['0'] || [];
  // Depth first with a stack of its own: a channel's clients are put in its group when it is
  // drawn, its sub-channels after them. Past MAX_DEPTH the levels are drawn flattened at that
  // depth, each row marked with its real level, after the row above it.
  // The clients' shown names are counted once the rows are drawn (moves are drawn after that).
  // Every channel's clients are sorted first, in a slice of their own when the preparations
  // took long (a big server's clients).
  walk = {m: m, seen: seen, members: null, count: 0, names: Object.keys(m.clients), counted: 0,
          stack: [{ids: top, at: 0, depth: 1, level: 1, owner: null,
                   into: filler(m, groupOf(server, true), top.length, null)}]};
  drawSlice(walk, started);
}

// `from`: when the slice began (the first one with the drawing's preparations).
function drawSlice(w, from) {
  if (walk !== w) return;
  var m = w.m, seen = w.seen, made = 0;
  if (!w.members) {
    if (performance.now() - from >= SLICE_MS) { later(function () { drawSlice(w, performance.now()); }); return; }
    w.members = membersByChannel(m);
  }
  var root = byId('channel-tree');
  var focused = root.contains(document.activeElement) && document.activeElement.getAttribute('data-key');
  while (w.stack.length || w.counted < w.names.length) {
    if (made >= SLICE_LEAST && (made >= SLICE_ROWS || performance.now() - from >= SLICE_MS)) break;
    if (!w.stack.length) {
      for (var last = Math.min(w.names.length, w.counted + 500); w.counted < last; w.counted++) {
        var cid = w.names[w.counted];
        if (m.clients[cid] && !nameOf.has(cid)) countName(cid, CVUI.names.nameKey(S.clientName(m, cid)));
      }
      made += 50;
      continue;
    }
    var top = w.stack[w.stack.length - 1];
    if (top.at >= top.ids.length) {
      w.stack.pop();
      if (top.into && !top.shared) filled(m, top.into);
      if (top.owner !== null) sizeTopLevel(m, top.owner);
      continue;
    }
    var id = top.ids[top.at++];
    if (++w.count > 50000 || !m.channels[id]) continue;
    var inside = w.members[id] || [];
    var open = !collapsed[m.id + ':' + id];
    var children = m.children[id] || [];
    var hasChildren = inside.length > 0 || children.length > 0;
    var flat = top.depth >= MAX_DEPTH;
    var row = rowFor(m, 'channel:' + id, seen, top.depth);
    var look = channelLook(m, id, top.depth, inside.length, open, hasChildren);
    if (top.level > MAX_DEPTH) look.tag = (look.tag ? look.tag + ', ' : '') + 'level ' + top.level;
    apply(row, look);
    var owner = top.depth === 1 ? id : null;  // a top-level channel: sized once its rows are drawn
    fill(top.into, row.item);
    made += 1 + (open ? inside.length : 0);
    if (flat) {
      groupOf(row, false);
      if (!open) continue;
      // Its clients and sub-channels follow it in the same group.
      clientItems(m, inside, top.depth, seen).forEach(function (item) { fill(top.into, item); });
      w.stack.push({ids: children, at: 0, depth: top.depth, level: top.level + 1, into: top.into, shared: true, owner: null});
      continue;
    }
    var group = groupOf(row, open && hasChildren, !open);
    if (!group) { if (owner !== null) sizeTopLevel(m, owner); continue; }
    var into = filler(m, group, inside.length + children.length, id);
    clientItems(m, inside, top.depth + 1, seen).forEach(function (item) { fill(into, item); });
    w.stack.push({ids: children, at: 0, depth: top.depth + 1, level: top.level + 1, into: into, owner: owner});
  }
  if (walk === w && (w.stack.length || w.counted < w.names.length)) {
    later(function () { drawSlice(w, performance.now()); });
    // The selected row is marked as soon as it is drawn (Tab reaches it); the rest at the end.
    var chosen = rows.get(selection(m));
    if (chosen && seen.has(chosen.key)) markSelected(chosen, true, false);
    else markSelected(rows.get('server'), false, true);
  } else {
    walk = null;
    rows.forEach(function (row, key) { if (!seen.has(key) && !keptClosed(m, key)) rows.delete(key); });
    markSelection(m);
    // Told to the page: what waits for a connection's tree to be on the screen (servers.js).
    document.dispatchEvent(new CustomEvent('cv-tree-drawn', {detail: String(m.id)}));
  }
  // The focus stays on its item when it is still there (a row moved in the document loses it).
  if (focused && !root.contains(document.activeElement)) {
    var again = rows.get(focused) || rows.get(selection(m));
    if (again && again.item.isConnected) focusRow(again);
  } else if (focused) drawnAround(document.activeElement);
  if (!walk && (whole || moved.size)) schedule();
}

// Whether the clients that came, went or moved can be drawn by redrawing their channels alone:
// not when the own client moved (the own channel's mark), nor when a newcomer's name is shown
// already or a client that went carried a unique-id mark (the marks of others change).
function movesAlone(m) {
  var alone = true, newcomers = new Set();
  moved.forEach(function (id) {
    var c = m.clients[id];
    if (id === String(m.ownId) || flattened(homes.get(id)) || (c && flattened(c.channel))) alone = false;
    // A newcomer is a client whose name is not counted yet: one without a row may be in a closed
    // channel, its name counted all the same.
    else if (c && !nameOf.has(id)) {
      var name = CVUI.names.nameKey(S.clientName(m, id));
      if (drawnNames.has(name) || newcomers.has(name)) alone = false;
      newcomers.add(name);
    } else if (!c && sameMarks.has(id)) alone = false;
  });
  return alone;
}

// A channel drawn past the nesting depth: its clients are rows of its parent's group.
function flattened(channel) {
  var row = channel === undefined ? null : rows.get('channel:' + channel);
  return !!(row && row.look && row.look.depth >= MAX_DEPTH);
}

function countName(id, name) {
  nameOf.set(id, name);
  drawnNames.set(name, (drawnNames.get(name) || 0) + 1);
}

// Redraws the channels the moved clients left and entered, as a whole draw would draw them.
function drawMoves(m) {
  var channels = new Set();
  moved.forEach(function (id) {
    var row = rows.get('client:' + id), c = m.clients[id];
    if (homes.has(id)) channels.add(homes.get(id));
    home(id, c ? String(c.channel) : undefined);
    if (c) {
      channels.add(String(c.channel));
      if (!row && !nameOf.has(id)) countName(id, CVUI.names.nameKey(S.clientName(m, id)));
    } else if (nameOf.has(id)) {
      var name = nameOf.get(id), left = drawnNames.get(name) - 1;
      if (left > 0) drawnNames.set(name, left); else drawnNames.delete(name);
      nameOf.delete(id);
    }
  });
  var members = membersByChannel(m, channels);
  var seen = new Set();
  channels.forEach(function (id) {
    var row = rows.get('channel:' + id);
    if (!row || !row.look || !m.channels[id]) return;
    var depth = row.look.depth, inside = members[id] || [], open = !collapsed[m.id + ':' + id];
    var hasChildren = inside.length > 0 || (m.children[id] || []).length > 0;
    apply(row, channelLook(m, id, depth, inside.length, open, hasChildren));
    var group = groupOf(row, open && hasChildren, !open);
    if (!group) return;
    var inner = clientItems(m, inside, depth + 1, seen);
    (m.children[id] || []).forEach(function (child) { var r = rows.get('channel:' + child); if (r) inner.push(r.item); });
    placeGroup(m, group, inner);
  });
  // A chunk that holds a channel drawn here counts its rows anew.
  channels.forEach(function (id) {
    var row = rows.get('channel:' + id), holder = row && row.item.parentNode;
    if (holder && holder.classList.contains('tree__chunk')) chunkSize(m, holder);
  });
  var tops = new Set();
  channels.forEach(function (id) { tops.add(topLevelOf(m, id)); });
  tops.forEach(function (id) { sizeTopLevel(m, id); });
  var reselect = false;
  moved.forEach(function (id) {
    var row = rows.get('client:' + id);
    if (row && !row.item.isConnected) { row.item.remove(); rows.delete('client:' + id); }
    if (selection(m) === 'client:' + id) reselect = true;
  });
  if (reselect) markSelection(m);
}

function drawRows(m) {
  dirty.forEach(function (id) {
    var row = rows.get('client:' + id);
    var c = m.clients[id];
    if (row && c && row.look) apply(row, clientLook(m, c, row.look.depth));
  });
  // An edited channel's row: what it shows of its clients and sub-channels stays as drawn.
  channelsDirty.forEach(function (id) {
    var row = rows.get('channel:' + id);
    if (!row || !row.look || !m.channels[id]) return;
    var members = (inChannel.get(id) || {size: 0}).size;
    apply(row, channelLook(m, id, row.look.depth, members, row.look.expanded !== false, row.look.expanded !== null));
  });
}

function draw() {
  var started = performance.now();
  var root = byId('channel-tree');
  var m = S.current();
  var empty = placeholderText(m);
  var hint = byId('channel-tree-empty');
  if (hint.textContent !== empty) hint.textContent = empty;
  if (hint.hidden !== !empty) hint.hidden = !empty;
  if (m !== drawnFor || empty) {
    if (nearness) { nearness.disconnect(); nearness = null; }
    root.textContent = '';
    rows = new Map();
    drawnFor = empty ? null : m;
    whole = true;
    walk = null;
  }
  // While a whole drawing is under way, the rows' new values alone (see drawSlice).
  if (walk) {
    drawRows(m);
    var shownServer = serverDirty && rows.get('server');
    if (shownServer) apply(shownServer, serverLook(m));
    serverDirty = false;
    dirty.clear();
    channelsDirty.clear();
    return;
  }
  if (drawnFor) {
    // Clients whose shown names are equal carry the short form of their unique ids (names
    // change with a whole draw: they reorder their channel).
    if (!whole && moved.size && !movesAlone(m)) whole = true;
    if (whole) {
      sameMarks = CVUI.names.sameNames(Object.keys(m.clients).map(function (id) {
        return {id: id, name: S.clientName(m, id), uid: String(m.clients[id].props[P.UID] || '')};
      }));
      drawnNames = new Map();
      nameOf = new Map();
    }
    var focused = root.contains(document.activeElement) && document.activeElement.getAttribute('data-key');
    if (whole) {
      // It draws everything asked so far; what is asked while it is under way is drawn after it.
      whole = false;
      serverDirty = false;
      dirty.clear();
      channelsDirty.clear();
      moved.clear();
      drawWhole(root, m, started);
    } else {
      if (moved.size) drawMoves(m);
      drawRows(m);
      var server = serverDirty && rows.get('server');
      if (server) apply(server, serverLook(m));
    }
    // The focus stays on its item when it is still there; otherwise on the selected one.
    if (focused && !root.contains(document.activeElement)) {
      var again = rows.get(focused) || rows.get(selection(m));
      if (again) focusRow(again);
    } else if (focused) drawnAround(document.activeElement);
  }
  whole = false;
  serverDirty = false;
  dirty.clear();
  channelsDirty.clear();
  moved.clear();
}

var schedule = CVUI.coalesce(draw);
// Arrivals, leaves and moves come in floods: their channels are drawn at the next frame, and at
// most ten times a second.
var scheduleMoves = CVUI.perFrame(draw, 100);
// Redraws the whole tree soon (see CVUI.coalesce).
function render() { whole = true; schedule(); }
// Redraws one client's row soon (its values changed, not its place).
function renderClient(id) { dirty.add(String(id)); schedule(); }
// Redraws the server's row soon (its values changed).
function renderServer() { serverDirty = true; schedule(); }
// Redraws one channel's row soon (its values changed, not its place).
function renderChannel(id) { channelsDirty.add(String(id)); schedule(); }
// Redraws the channels a client left and entered soon (it came, went or moved).
function renderMoved(id) { moved.add(String(id)); scheduleMoves(); }

function toggle(m, key) {
  if (!m) return;
  var id = key.split(':')[1];
  var k = m.id + ':' + id;
  if (collapsed[k]) delete collapsed[k]; else collapsed[k] = true;
  render();
}

function keyOf(node) { var item = node && node.closest ? node.closest('.tree__item') : null; return item ? item.getAttribute('data-key') : null; }

function visibleItems() { return Array.prototype.slice.call(byId('channel-tree').querySelectorAll('.tree__item')); }

function start(options) {
  hooks = options;
  var root = byId('channel-tree');
  root.addEventListener('click', function (click) {
    // A twisty opens or closes its channel and selects nothing.
    var twisty = click.target.closest ? click.target.closest('.tree__twisty') : null;
    var owner = twisty && twisty.closest('.tree__item');
    if (owner && owner.hasAttribute('aria-expanded')) {
      click.stopPropagation();
      toggle(drawnFor, owner.getAttribute('data-key'));
      return;
    }
    var key = keyOf(click.target);
    var m = S.current();
    if (key && m) choose(m, key, true);
  });
  root.addEventListener('dblclick', function (click) {
    var key = keyOf(click.target);
    var m = S.current();
    if (!key || !m) return;
    if (key.indexOf('channel:') === 0 && hooks.join) hooks.join(m, key.slice(8));
    if (key.indexOf('client:') === 0 && hooks.chat) hooks.chat(m, key.slice(7));
  });
  root.addEventListener('contextmenu', function (click) {
    var key = keyOf(click.target);
    var m = S.current();
    if (!key || !m) return;
    click.preventDefault();
    choose(m, key, true);
    if (hooks.menu) hooks.menu(m, key, click.clientX, click.clientY);
  });
  root.addEventListener('keydown', function (key) {
    var m = S.current();
    if (!m) return;
    var items = visibleItems();
    var at = items.indexOf(document.activeElement && document.activeElement.closest('.tree__item'));
    var current = items[at];
    var k = current ? current.getAttribute('data-key') : null;
    // Up, Down, Home and End as in every list of the page; Left and Right open, close and go up.
    var to = CVRoving.moveTo(key, at, items.length, {axis: 'vertical', ends: true});
    if (to !== null) { if (items[to] && to !== at) choose(m, items[to].getAttribute('data-key'), true); }
    else if (key.key === 'ArrowLeft' && current) {
      if (current.getAttribute('aria-expanded') === 'true' && k !== 'server') toggle(m, k);
      else { var up = current.parentNode.closest('.tree__item'); if (up) choose(m, up.getAttribute('data-key'), true); }
    } else if (key.key === 'ArrowRight' && current && current.getAttribute('aria-expanded') === 'false') toggle(m, k);
    else if (key.key === 'Enter' && k) {
      if (k.indexOf('channel:') === 0 && hooks.join) hooks.join(m, k.slice(8));
      if (k.indexOf('client:') === 0 && hooks.chat) hooks.chat(m, k.slice(7));
    } else if ((key.key === 'ContextMenu' || (key.shiftKey && key.key === 'F10')) && current && hooks.menu) {
      var box = current.getBoundingClientRect();
      hooks.menu(m, k, box.left + 24, box.top + 18);
    } else return;
    key.preventDefault();
  });
  S.listen(function (kind, m, detail) {
    if (kind === 'move' || kind === 'channel') return;
    if (kind !== 'current' && m && m !== S.current()) return;
    // While the connection comes up (status 3) its channels and the clients already in view come
    // in thousands of reports on a big server, the clients only noted (see servers.js): the tree
    // is drawn whole once, with the status that ends the start, not also halfway through them.
    if (kind === 'tree' && m && m.status === 3) return;
    // A channel's edit: its row alone, or nothing for a value the tree does not show (a new order
    // brings the tree's read, which redraws it whole).
    if (kind === 'tree' && detail && detail.channel !== undefined && m === drawnFor) {
      var keys = detail.keys || [];
      if (keys.some(function (k) { return CHANNEL_SHOWN.indexOf(String(k)) >= 0; })) renderChannel(detail.channel);
      return;
    }
    // One client's look changed and nothing that orders the rows: that row alone.
    if ((kind === 'talk' || kind === 'clients') && detail && detail.client !== undefined && !detail.moved &&
        !(detail.keys || []).some(function (k) { return ORDERING.indexOf(String(k)) >= 0; })) {
      renderClient(detail.client);
      return;
    }
    // The server's values: its own row alone (its name), once the tree shows this connection.
    if (kind === 'server' && m === drawnFor) { renderServer(); return; }
    // A client came, went or moved: its channels alone (see movesAlone).
    if (kind === 'clients' && detail && detail.client !== undefined && detail.moved && m === drawnFor) {
      renderMoved(detail.client);
      return;
    }
    render();
  });
  render();
}

export const CVTree = {start: start, render: render, selection: function () { return selection(S.current()); },
  choose: function (key) { var m = S.current(); if (m) choose(m, key, false); },
  draws: function () { return draws; }};
