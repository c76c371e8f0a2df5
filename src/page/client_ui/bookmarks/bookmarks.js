// The bookmarks manager: folders and bookmarks as a tree, each level in the order its items chain
// through "sort_order" (the uuid of the item before; the first has none), and an editor of the
// chosen item with every field a bookmark holds. Items are added (also from the current
// connection), saved, moved up and down, into a folder and by drag and drop, deleted after a
// question, and bookmarks connected; each change is one batch, a batch the client refuses shows
// why in words. The tree is drawn again from every "bookmarksChangedEvent", keeping the chosen
// item. Texts from storage are inserted as text, never as markup.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVIdentityList} from '../core/identities.js';
import {CVKeyed} from '../core/keyed.js';
import {CVRoving} from '../core/roving.js';
import {CVRows} from '../core/rows.js';
import {CVUI} from '../core/ui.js';
import {CVServers} from '../servers/servers.js';
var BOOKMARK = 0, FOLDER = 6;
var ADD = 1, UPDATE = 2, REMOVE = 0;

var items = {};     // uuid -> {type, data}: the last map the client sent
var children = {};  // parent uuid ('' the top) -> items in sibling order

function byId(id) { return document.getElementById(id); }
function say(text) { byId('bookmark-status').textContent = String(text); }

function copy(object) {
  var out = {};
  Object.keys(object || {}).forEach(function (key) { out[key] = object[key]; });
  return out;
}

// The items of one level in chain order. Items whose predecessor is not on the level start a
// chain of their own, in the order the client listed them; what a broken chain leaves over
// follows, so that nothing stored is hidden.
function chained(level) {
  var here = {}, followers = {}, seen = {}, out = [];
  level.forEach(function (item) { here[item.data.uuid] = true; });
  level.forEach(function (item) {
    var before = item.data.sort_order;
    if (before && here[before] && before !== item.data.uuid) (followers[before] = followers[before] || []).push(item);
  });
  function walk(item) {
    while (item && !seen[item.data.uuid]) {
      seen[item.data.uuid] = true;
      out.push(item);
      item = (followers[item.data.uuid] || []).filter(function (next) { return !seen[next.data.uuid]; })[0];
    }
  }
  level.forEach(function (item) {
    var before = item.data.sort_order;
    if (!before || !here[before] || before === item.data.uuid) walk(item);
  });
  level.forEach(walk);
  return out;
}

// Items under a parent that is no folder, and folders that no path from the top reaches, are
// shown at the top.
function build(map) {
  items = {};
  var all = [];
  ((map && map.folders) || []).forEach(function (f) { all.push({ type: FOLDER, data: f }); });
  ((map && map.bookmarks) || []).forEach(function (b) { all.push({ type: BOOKMARK, data: b }); });
  all = all.filter(function (item) { return item.data && typeof item.data.uuid === 'string' && item.data.uuid; });
  all.forEach(function (item) { if (!items[item.data.uuid]) items[item.data.uuid] = item; });
  var reached = {};
  function reachable(uuid, path) {
    if (uuid === '') return true;
    if (reached[uuid] !== undefined) return reached[uuid];
    var folder = items[uuid];
    if (!folder || folder.type !== FOLDER || path[uuid]) return false;
    path[uuid] = true;
    reached[uuid] = reachable(parentOf(folder), path);
    return reached[uuid];
  }
  function parentOf(item) {
    var parent = typeof item.data.parent_id === 'string' ? item.data.parent_id : '';
    var folder = items[parent];
    return parent && folder && folder.type === FOLDER && parent !== item.data.uuid ? parent : '';
  }
  var levels = {};
  all.forEach(function (item) {
    if (items[item.data.uuid] !== item) return;
    var parent = parentOf(item);
    if (parent && !reachable(parent, {})) parent = '';
    (levels[parent] = levels[parent] || []).push(item);
  });
  children = {};
  Object.keys(levels).forEach(function (parent) { children[parent] = chained(levels[parent]); });
}

// --- The tree ---------------------------------------------------------------------------------
var chosen = '';       // the uuid of the chosen item, '' for none
var adding = null;     // while the editor holds a new bookmark: {parent}
var collapsed = {};    // folder uuid -> true while folded
var dragged = '';      // the uuid being dragged
var selectNew = null;  // after an add: {type, known: {uuid: true}} until the new item is drawn

function label(item) {
  var d = item.data;
  if (item.type === FOLDER) return String(d.name || '');
  return String(d.name || '') + ' \u2013 ' + String(d.address || '') + (d.port ? ':' + String(d.port) : '');
}

// Each level of the tree is a keyed list of its items (by uuid), changed in place: a change made
// elsewhere leaves the items that stay as they are, the focus and the scroll on them. A folder's
// row holds the list of its level while it is open.
function levelList(holder, depth) {
  return CVKeyed.list(holder, {
    key: function (item) { return item.type + ':' + item.data.uuid; },
    make: makeItem,
    update: function (row, item) { drawItem(row, item, depth); },
    // The tree's drawing puts the focus on the chosen item (one moved goes to another level).
    focusGone: function () { return null; }
  });
}
function makeItem(item) {
  var folder = item.type === FOLDER;
  var uuid = item.data.uuid;
  var row = {label: CVUI.el('span', {class: 'bookmark-label'}),
             auto: CVUI.el('small', {class: 'muted', text: 'connects at start'}), group: null, list: null};
  row.line = CVUI.el('div', {class: 'bookmark-row'}, [CVUI.icon(folder ? 'folder' : 'bookmarks'), row.label]);
  var li = row.node = CVUI.el('li', {role: 'treeitem', 'data-uuid': uuid, draggable: 'true', class: folder ? 'bookmark-folder' : 'bookmark'},
                              [row.line]);
  row.line.addEventListener('click', function (click) { click.stopPropagation(); choose(uuid, true); });
  row.line.addEventListener('dblclick', function (click) {
    click.stopPropagation();
    if (folder) toggle(uuid); else connect(uuid, true);
  });
  li.addEventListener('dragstart', function (drag) {
    drag.stopPropagation();
    dragged = uuid;
    if (drag.dataTransfer && items[uuid]) { drag.dataTransfer.effectAllowed = 'move'; drag.dataTransfer.setData('text/plain', label(items[uuid])); }
  });
  li.addEventListener('dragend', function () { dragged = ''; dropMarks(); });
  li.addEventListener('dragover', function (over) {
    if (!dragged || !canDrop(dragged, uuid)) return;
    over.preventDefault();
    over.stopPropagation();
    dropMarks(li);
  });
  li.addEventListener('drop', function (drop) {
    drop.preventDefault();
    drop.stopPropagation();
    var what = dragged;
    dragged = '';
    dropMarks();
    if (what && canDrop(what, uuid)) dropOn(what, uuid);
  });
  return row;
}
function drawItem(row, item, depth) {
  var folder = item.type === FOLDER;
  var uuid = item.data.uuid, li = row.node;
  CVUI.setAttr(li, 'aria-level', String(depth + 1));
  CVUI.setAttr(li, 'aria-selected', String(uuid === chosen));
  if (folder) CVUI.setAttr(li, 'aria-expanded', String(!collapsed[uuid]));
  CVUI.set(li, 'tabIndex', uuid === chosen ? 0 : -1);
  CVUI.set(row.label, 'textContent', label(item));
  var auto = item.type === BOOKMARK && item.data.autoconnect === true;
  if (auto && !row.auto.parentNode) row.line.appendChild(row.auto);
  else if (!auto && row.auto.parentNode) row.auto.remove();
  var open = folder && !collapsed[uuid];
  if (open) {
    if (!row.group) { row.group = CVUI.el('ul', {role: 'group'}); row.list = levelList(row.group, depth + 1); }
    row.list.draw(children[uuid] || []);
    if (row.group.parentNode !== li) li.appendChild(row.group);
  } else if (row.group && row.group.parentNode) row.group.remove();
}

var topLevel = null;
// Draws the tree as `children` and `collapsed` now say; the focus that was in it stays on its
// item, or goes to the chosen one.
function drawTree() {
  var tree = byId('bookmark-tree');
  var focused = tree.contains(document.activeElement);
  if (!topLevel) topLevel = levelList(tree, 0);
  topLevel.draw(children[''] || []);
  if (focused && !tree.contains(document.activeElement)) focusChosen();
}

function dropMarks(on) {
  document.querySelectorAll('#bookmark-tree .bookmark--drop').forEach(function (li) { li.classList.remove('bookmark--drop'); });
  if (on) on.classList.add('bookmark--drop');
}

// The items as the tree shows them, top to bottom (folded folders hide what they hold).
function shown() {
  var out = [];
  (function walk(parent) {
    (children[parent] || []).forEach(function (item) {
      out.push(item.data.uuid);
      if (item.type === FOLDER && !collapsed[item.data.uuid]) walk(item.data.uuid);
    });
  })('');
  return out;
}

function render(map) {
  build(map);
  // What the user typed and has not saved stays in the editor, and its bookmark stays chosen (a
  // bookmark added meanwhile, by the start script say, does not take its place); the tree is
  // drawn all the same.
  var typing = !adding && unsaved();
  if (selectNew) {
    var added = Object.keys(items).filter(function (uuid) {
      return !selectNew.known[uuid] && items[uuid].type === selectNew.type;
    })[0];
    if (added) {
      if (!typing) chosen = added;
      selectNew = null;
    }
  }
  if (chosen && !items[chosen]) {
    if (typing) elsewhere('This bookmark was deleted elsewhere; what you typed cannot be saved.');
    chosen = '';
  }
  var focused = byId('bookmark-tree').contains(document.activeElement);
  drawTree();
  byId('bookmark-empty').hidden = Object.keys(items).length > 0;
  fillFolders();
  if (typing) {
    if (items[chosen] && shownFields(items[chosen].data) !== editorShown)
      elsewhere('This bookmark was changed elsewhere. Save keeps what you typed here.');
    controls(items[chosen] || null);
  } else if (!adding) edit();
  if (focused) focusChosen();
  console.log('cv-bookmarks ' + Object.keys(items).length);
  CVBookmarks.startOnce();
}

function focusChosen() {
  var li = document.querySelector('#bookmark-tree li[aria-selected=true]');
  if (li) li.focus();
}

function choose(uuid, focus) {
  chosen = uuid;
  adding = null;
  var lis = document.querySelectorAll('#bookmark-tree li');
  CVRoving.mark(lis, Array.prototype.filter.call(lis, function (li) { return li.getAttribute('data-uuid') === uuid; })[0] || null);
  if (focus) focusChosen();
  say('');
  edit();
}

function toggle(uuid) {
  if (!items[uuid] || items[uuid].type !== FOLDER) return;
  collapsed[uuid] = !collapsed[uuid];
  drawTree();
  focusChosen();
}

// The folder choice: the top, then every folder under its parents, indented by depth. It shows
// where the chosen item is; choosing another folder moves the item there.
function fillFolders() {
  var choices = [['', 'Top level']];
  (function walk(parent, depth) {
    (children[parent] || []).forEach(function (item) {
      if (item.type !== FOLDER) return;
      choices.push([item.data.uuid, new Array(depth + 2).join('\u2003') + String(item.data.name || '')]);
      walk(item.data.uuid, depth + 1);
    });
  })('', 0);
  CVRows.fillChoice(byId('bookmark-parent'), choices);
  var item = items[chosen];
  byId('bookmark-parent').value = item ? parentOfItem(item) : '';
}

function parentOfItem(item) {
  var parent = item.data.parent_id || '';
  return items[parent] && items[parent].type === FOLDER ? parent : '';
}

// A reply asked for before a change was announced is older than that change: it is not drawn
// over the tree the change drew (the reply and the event reach the page by different ways).
var fresh = new CVFreshness();
function refresh() {
  var asked = fresh.ask('bookmarks');
  CVClient.getBookmarks().then(function (reply) {
    if (reply[0] === 0 && fresh.current(asked)) render(reply[1]);
  });
}

function apply(what, actions, refused) {
  CVClient.applySyncableItemActions(actions).then(function (reply) {
    var code = reply[0];
    if (code === 0) say(what);
    else {
      selectNew = null;
      if (refused) refused();
      CVUI.showError(byId('bookmark-status'), 'Not saved: ', code);
    }
    console.log('cv-bookmark-batch ' + code);
  }, function (error) {
    say('Not saved: ' + (error && error.message ? error.message : String(error)));
  });
}

// The last item on a level (leaving out `except`): what a new or moved item follows.
function lastOn(parent, except) {
  var here = (children[parent] || []).filter(function (item) { return item.data.uuid !== except; });
  return here.length ? here[here.length - 1].data.uuid : '';
}

// Whole objects: a field left out would be stored as its default.
function bookmarkObject(from) {
  var o = copy(from);
  delete o.is_remote;
  return o;
}
function objectOf(item) {
  return item.type === FOLDER
    ? {uuid: item.data.uuid, name: String(item.data.name || ''), parent_id: item.data.parent_id || '',
       sort_order: item.data.sort_order || ''}
    : bookmarkObject(item.data);
}

function newBookmark(fields, parent) {
  var object = {
    name: '', address: '', port: 9987, nickname: '', phonetic_nickname: '', identity: '',
    server_password: '', default_channel: '', default_channel_password: '', default_channel_id: 0,
    autoconnect: false, server_uid: '', sound_pack: '', show_serverquery_clients: false, send_mycvid: true,
    parent_id: parent, sort_order: lastOn(parent, '') };
  Object.keys(fields).forEach(function (key) { if (fields[key] !== undefined && fields[key] !== null) object[key] = fields[key]; });
  selectNew = {type: BOOKMARK, known: copy(items)};
  apply('Bookmark ' + quote(object.name) + ' added.', [{ action: ADD, object_type: BOOKMARK, object: object }]);
}

function quote(text) { return '\u201c' + String(text) + '\u201d'; }

// Connects with everything the bookmark holds.
function connect(uuid, close) {
  var item = items[uuid];
  if (!item || item.type !== BOOKMARK || !CVServers) return;
  var d = item.data;
  CVServers.connectTo(String(d.address || ''), Number(d.port) || 0, {
    nickname: String(d.nickname || ''), server_password: String(d.server_password || ''),
    identity: String(d.identity || ''), default_channel: String(d.default_channel || ''),
    default_channel_password: String(d.default_channel_password || '')
  }).then(function () {}, function (code) { console.log('cv-connect-failed ' + String(code)); });
  console.log('cv-bookmark-connect ' + String(d.name || ''));
  if (close) CVUI.closeDialog('bookmarks-dialog');
}

// --- The editor -------------------------------------------------------------------------------
var FIELDS = {name: 'bookmark-name', address: 'bookmark-address', nickname: 'bookmark-nickname',
  server_password: 'bookmark-password', default_channel: 'bookmark-channel',
  default_channel_password: 'bookmark-channel-password'};

// The editor's fields as `d` fills them, as one text: what tells typing from what is stored.
function shownFields(d) {
  return JSON.stringify([Object.keys(FIELDS).map(function (key) { return String(d[key] || ''); }),
                         d.port ? String(d.port) : '', d.autoconnect === true]);
}
function editorFields() {
  return JSON.stringify([Object.keys(FIELDS).map(function (key) { return byId(FIELDS[key]).value; }),
                         byId('bookmark-port').value, byId('bookmark-autoconnect').checked]);
}
var editorShown = '';        // shownFields of what edit() last put in the editor
var identityTouched = false; // the user chose another identity since
function unsaved() {
  return !byId('bookmark-form').hidden && (identityTouched || editorFields() !== editorShown);
}
// The editor's note that its bookmark changed since it was filled; edit() clears it.
function elsewhere(text) {
  var note = byId('bookmark-elsewhere');
  if (!note) {
    note = CVUI.el('p', {id: 'bookmark-elsewhere', class: 'muted form-grid__wide', role: 'status'});
    var title = byId('bookmark-form-title');
    title.parentNode.insertBefore(note, title.nextSibling);
  }
  note.textContent = text;
  note.hidden = !text;
}

// Shows the chosen item (or the new bookmark) in the editor; a folder has a name only.
function edit(values) {
  var item = adding ? null : items[chosen];
  var folder = !!item && item.type === FOLDER;
  var d = adding ? (values || {}) : item ? item.data : {};
  elsewhere('');
  var form = byId('bookmark-form');
  form.hidden = !adding && !item;
  form.classList.toggle('bookmark-form--folder', folder);
  byId('bookmark-form-title').textContent = adding ? 'New bookmark' : folder ? 'Folder' : 'Bookmark';
  Object.keys(FIELDS).forEach(function (key) { byId(FIELDS[key]).value = String(d[key] || ''); });
  byId('bookmark-port').value = d.port ? String(d.port) : '';
  byId('bookmark-autoconnect').checked = d.autoconnect === true;
  fillIdentities(String(d.identity || ''));
  editorShown = editorFields();
  identityTouched = false;
  byId('bookmark-connect').hidden = folder || !!adding;
  controls(item);
}

// The buttons that act on the chosen item at once (moving, deleting), as the tree now stands.
function controls(item) {
  ['bookmark-up', 'bookmark-down', 'bookmark-delete', 'bookmark-parent'].forEach(function (id) { byId(id).disabled = !item; });
  byId('bookmark-tree').tabIndex = chosen && items[chosen] ? -1 : 0;
  if (item) {
    byId('bookmark-parent').value = parentOfItem(item);
    var here = children[parentOfItem(item)] || [];
    var at = here.indexOf(item);
    byId('bookmark-up').disabled = at <= 0;
    byId('bookmark-down').disabled = at < 0 || at >= here.length - 1;
  }
}

// The identity choice: the default, then every identity by name; a bookmark whose identity is
// gone shows the default, as it connects.
var identityChoice = '';
function drawIdentities() {
  var choices = [['', 'Default identity']].concat(CVIdentityList.list().map(function (identity) {
    return [identity.uuid, CVIdentityList.label(identity)];
  }));
  var select = byId('bookmark-identity');
  CVRows.fillChoice(select, choices);
  select.value = choices.some(function (c) { return c[0] === identityChoice; }) ? identityChoice : '';
}
function fillIdentities(uuid) {
  identityChoice = uuid;
  drawIdentities();
  CVIdentityList.refresh();
}

function fieldValues() {
  var out = {};
  Object.keys(FIELDS).forEach(function (key) {
    var value = byId(FIELDS[key]).value;
    out[key] = key.indexOf('password') >= 0 ? value : value.trim();
  });
  out.identity = byId('bookmark-identity').value;
  out.autoconnect = byId('bookmark-autoconnect').checked;
  return out;
}

function save(submit) {
  if (submit) submit.preventDefault();
  var item = adding ? null : items[chosen];
  if (!adding && !item) return;
  elsewhere('');
  var values = fieldValues();
  // What goes out is no longer unsaved typing; it is again when the client refuses it.
  var before = [editorShown, identityTouched];
  var kept = function () { editorShown = before[0]; identityTouched = before[1]; };
  if (item && item.type === FOLDER) {
    if (!values.name) { say('A folder needs a name.'); return; }
    var folder = objectOf(item);
    folder.name = values.name;
    editorShown = editorFields();
    identityTouched = false;
    apply('Folder ' + quote(values.name) + ' saved.', [{action: UPDATE, object_type: FOLDER, object: folder}], kept);
    return;
  }
  if (!values.address) { say('Enter the address of the server.'); byId('bookmark-address').focus(); return; }
  var portText = byId('bookmark-port').value.trim();
  var port = portText === '' ? 9987 : Number(portText);
  if (!/^\d*$/.test(portText) || !(port >= 1 && port <= 65535)) {
    say('The port must lie between 1 and 65535.');
    byId('bookmark-port').focus();
    return;
  }
  values.port = port;
  if (!values.name) values.name = values.address;
  if (adding) {
    var parent = adding.parent;
    adding = null;
    editorShown = editorFields();
    identityTouched = false;
    newBookmark(values, parent);
    return;
  }
  var object = objectOf(item);
  Object.keys(values).forEach(function (key) { object[key] = values[key]; });
  editorShown = editorFields();
  identityTouched = false;
  apply('Bookmark ' + quote(values.name) + ' saved.', [{action: UPDATE, object_type: BOOKMARK, object: object}], kept);
}

// A new bookmark goes into the chosen folder, or beside the chosen bookmark.
function startAdding(values) {
  var item = items[chosen];
  adding = {parent: item ? (item.type === FOLDER ? item.data.uuid : parentOfItem(item)) : ''};
  say('');
  edit(values || {});
  byId(values && values.address ? 'bookmark-name' : 'bookmark-address').focus();
}

function fromCurrent() {
  var m = CVServers.current();
  if (!m || !m.address) { say('Connect to a server first.'); return; }
  var options = m.options || {};
  startAdding({name: CVServers.label(m), address: m.address, port: m.port, nickname: m.nickname || options.nickname,
    identity: options.identity, server_password: options.server_password, default_channel: options.default_channel,
    default_channel_password: options.default_channel_password});
}

function addFolder() {
  var item = items[chosen];
  var parent = item ? (item.type === FOLDER ? item.data.uuid : parentOfItem(item)) : '';
  CVUI.ask('New folder', 'The name of the new folder:', [{text: 'Add', value: 'add'}, {text: 'Cancel', value: null}],
           {label: 'Folder name'}).then(function (answer) {
    if (!answer || answer.value !== 'add') return;
    var name = answer.text.trim();
    if (!name) { say('A folder needs a name.'); return; }
    selectNew = {type: FOLDER, known: copy(items)};
    apply('Folder ' + quote(name) + ' added.', [{ action: ADD, object_type: FOLDER,
      object: { name: name, parent_id: parent, sort_order: lastOn(parent, '') } }]);
  });
}

// --- Moving -----------------------------------------------------------------------------------
// Whether `folder` is `uuid` or lies inside it.
function inside(folder, uuid) {
  for (var at = folder, steps = 0; at && steps < 1000; ++steps) {
    if (at === uuid) return true;
    at = items[at] ? items[at].data.parent_id : '';
  }
  return false;
}

// Puts `item` under `parent`, after `after` ('' first).
function place(item, parent, after, what) {
  if (item.type === FOLDER && inside(parent, item.data.uuid)) { say('A folder cannot go into itself.'); return; }
  if ((item.data.parent_id || '') === parent && (item.data.sort_order || '') === after) return;
  var object = objectOf(item);
  object.parent_id = parent;
  object.sort_order = after;
  apply(what, [{ action: UPDATE, object_type: item.type, object: object }]);
}

function step(by) {
  var item = items[chosen];
  if (!item) return;
  var parent = parentOfItem(item);
  var here = children[parent] || [];
  var at = here.indexOf(item);
  var to = at + by;
  if (at < 0 || to < 0 || to >= here.length) return;
  // Up: after the one before the previous; down: after the next.
  var after = by < 0 ? (to > 0 ? here[to - 1].data.uuid : '') : here[to].data.uuid;
  place(item, parent, after, by < 0 ? 'Moved up.' : 'Moved down.');
}

function intoFolder() {
  var item = items[chosen];
  if (!item) return;
  var target = byId('bookmark-parent').value;
  target = items[target] && items[target].type === FOLDER ? target : '';
  if (target === parentOfItem(item)) return;
  if (item.type === FOLDER && inside(target, item.data.uuid)) { say('A folder cannot go into itself.'); fillFolders(); return; }
  place(item, target, lastOn(target, item.data.uuid), target ? 'Moved into ' + quote(items[target].data.name) + '.' : 'Moved to the top level.');
}

// Dropped on a folder, an item goes in at its end; on a bookmark, right after it; on the empty
// part of the tree, to the end of the top level.
function canDrop(what, on) {
  var item = items[what];
  if (!item || what === on) return false;
  var target = on ? items[on] : null;
  if (on && !target) return false;
  var parent = !target ? '' : target.type === FOLDER ? on : parentOfItem(target);
  return !(item.type === FOLDER && inside(parent, what));
}
function dropOn(what, on) {
  var item = items[what];
  var target = on ? items[on] : null;
  chosen = what;
  if (!target) place(item, '', lastOn('', what), 'Moved to the top level.');
  else if (target.type === FOLDER) place(item, on, lastOn(on, what), 'Moved into ' + quote(target.data.name) + '.');
  else place(item, parentOfItem(target), on, 'Moved.');
}

// A folder goes only once it is empty, so that nothing inside is lost unseen; either only once
// the user said so.
function remove() {
  var item = items[chosen];
  if (!item) return;
  var folder = item.type === FOLDER;
  if (folder && (children[item.data.uuid] || []).length) {
    say('The folder is not empty: move or delete what it holds first.');
    return;
  }
  var name = String(item.data.name || '');
  CVUI.ask(folder ? 'Delete folder' : 'Delete bookmark', 'Delete the ' + (folder ? 'folder ' : 'bookmark ') + quote(name) + '?',
    [{text: 'Delete', value: 'delete'}, {text: 'Cancel', value: null}]).then(function (answer) {
      if (!answer || answer.value !== 'delete') return;
      apply((folder ? 'Folder ' : 'Bookmark ') + quote(name) + ' deleted.', [{ action: REMOVE, object_type: item.type,
        object: { uuid: item.data.uuid, sort_order: item.data.sort_order || '' } }]);
    });
}

// --- Wiring -----------------------------------------------------------------------------------
var tree = byId('bookmark-tree');
tree.addEventListener('keydown', function (key) {
  var list = shown();
  var at = list.indexOf(chosen);
  var item = items[chosen];
  var handled = true;
  var to = CVRoving.moveTo(key, at, list.length, {axis: 'vertical', ends: true});
  if (to !== null) { if (to !== at && to >= 0) choose(list[to], true); }
  else if (key.key === 'ArrowRight' && item && item.type === FOLDER && collapsed[chosen]) toggle(chosen);
  else if (key.key === 'ArrowLeft' && item && item.type === FOLDER && !collapsed[chosen]) toggle(chosen);
  else if (key.key === 'ArrowLeft' && item && parentOfItem(item)) choose(parentOfItem(item), true);
  else if (key.key === 'Enter' && item) { if (item.type === FOLDER) toggle(chosen); else connect(chosen, true); }
  else if (key.key === 'Delete') remove();
  else if (key.key === 'F2' && item) byId('bookmark-name').focus();
  else handled = false;
  if (handled) { key.preventDefault(); key.stopPropagation(); }
});
// Focus coming into the tree lands on the chosen item (the first when none is); while an item
// is chosen the tree itself is out of the Tab order, so Shift+Tab leaves it.
tree.addEventListener('focus', function () { if (!chosen && shown().length) choose(shown()[0]); focusChosen(); });
tree.addEventListener('dragover', function (over) { if (dragged && canDrop(dragged, '')) { over.preventDefault(); dropMarks(); } });
tree.addEventListener('drop', function (drop) {
  drop.preventDefault();
  var what = dragged;
  dragged = '';
  dropMarks();
  if (what && canDrop(what, '')) dropOn(what, '');
});
byId('bookmark-form').addEventListener('submit', save);
byId('bookmark-connect').addEventListener('click', function () { connect(chosen, true); });
byId('bookmark-add').addEventListener('click', function () { startAdding(); });
byId('bookmark-add-current').addEventListener('click', fromCurrent);
byId('bookmark-add-folder').addEventListener('click', addFolder);
byId('bookmark-up').addEventListener('click', function () { step(-1); });
byId('bookmark-down').addEventListener('click', function () { step(1); });
byId('bookmark-parent').addEventListener('change', intoFolder);
byId('bookmark-delete').addEventListener('click', remove);
byId('bookmarks-dialog').addEventListener('cv-open', function () {
  byId('bookmark-add-current').disabled = !(CVServers.current() && CVServers.current().address);
  say('');
  adding = null;
  edit();
});
byId('bookmark-identity').addEventListener('change', function () {
  identityTouched = true;
  identityChoice = byId('bookmark-identity').value;
});
CVClient.on('bookmarksChangedEvent', function (map) { fresh.touch('bookmarks'); render(map); });
// A new list keeps the choice: the bookmark's identity, or the one the person chose since.
CVIdentityList.on(function () { if (!byId('bookmarks-dialog').hidden) drawIdentities(); });
refresh();

// A server suggested by the program's start script (the local voice server) becomes a
// bookmark once, unless one with its address and port exists already.
function takeSuggestion() {
  CVClient.getJsonBlob('local_voice_server').then(function (reply) {
    if (reply[0] !== 0 || !reply[1]) return;
    var suggested = null;
    try { suggested = JSON.parse(reply[1]); } catch (e) { suggested = null; }
    CVClient.deleteJsonBlob('local_voice_server');
    if (!suggested || typeof suggested.address !== 'string' || !suggested.address) return;
    var port = Number(suggested.port) || 9987;
    var known = Object.keys(items).some(function (uuid) {
      var d = items[uuid].data;
      return items[uuid].type === BOOKMARK && d.address === suggested.address && (Number(d.port) || 9987) === port;
    });
    if (!known) newBookmark({name: String(suggested.name || suggested.address), address: suggested.address, port: port}, '');
  });
}

// Bookmarks marked "connect at start" connect once per program start (not at a page reload),
// once the window's start lets them (startAfter): a fresh profile's default identity is made
// first, and a connection started before it would lose its handler to it.
var started = false;
var due = false;        // the bookmarks read, and this start's connections not made yet
var allowed = null;     // what the connections wait for, from the window's start
function connectsAtStart() {
  return Object.keys(items).some(function (uuid) { return items[uuid].type === BOOKMARK && items[uuid].data.autoconnect === true; });
}
function atStart() {
  if (started || !CVServers) return;
  started = true;
  takeSuggestion();
  if (sessionStorage.getItem('cv-started') === '1') return;
  sessionStorage.setItem('cv-started', '1');
  due = true;
  connectWhenAllowed();
}
function connectWhenAllowed() {
  if (!due || !allowed) return;
  due = false;
  allowed.then(function () {
    Object.keys(items).forEach(function (uuid) {
      if (items[uuid].type === BOOKMARK && items[uuid].data.autoconnect === true) connect(uuid);
    });
  });
}
// The start's connections wait for `ready` (settled either way).
function startAfter(ready) {
  if (allowed) return;
  allowed = Promise.resolve(ready).then(function () {}, function () {});
  connectWhenAllowed();
}

export const CVBookmarks = {
  // Each level's items in order: parent uuid ('' the top) -> [{uuid, name, folder}].
  levels: function () {
    var out = {};
    Object.keys(children).forEach(function (parent) {
      out[parent] = children[parent].map(function (item) {
        return {uuid: item.data.uuid, name: String(item.data.name || ''), folder: item.type === FOLDER};
      });
    });
    return out;
  },
  connect: connect,
  add: function (fields) { newBookmark(fields, ''); },
  connectsAtStart: connectsAtStart,
  // Puts `nickname` into the bookmarks of `address` and `port` that name a nickname of their own
  // (which a connection from them uses over the identity's); whether there was one.
  keepNickname: function (address, port, nickname) {
    var actions = Object.keys(items).filter(function (uuid) {
      var d = items[uuid].data;
      return items[uuid].type === BOOKMARK && d.nickname && d.address === address && (Number(d.port) || 9987) === (Number(port) || 9987);
    }).map(function (uuid) {
      var object = objectOf(items[uuid]);
      object.nickname = nickname;
      return {action: UPDATE, object_type: BOOKMARK, object: object};
    });
    if (actions.length) apply('Bookmark nickname saved.', actions);
    return actions.length > 0;
  },
  startOnce: atStart,
  startAfter: startAfter
};
