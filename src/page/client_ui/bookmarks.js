// The bookmarks view: folders and bookmarks as a tree, each level in the order its items chain
// through "sort_order" (the uuid of the item before; the first has none). Folders and bookmarks
// are added, renamed, moved into a folder and deleted through one batch each; a batch the client
// refuses shows its code. The tree is drawn again from every "bookmarksChangedEvent". Texts from
// storage are inserted as text, never as markup.
(function () {
  'use strict';

  var BOOKMARK = 0, FOLDER = 6;
  var ADD = 1, UPDATE = 2, REMOVE = 0;
  var CODE_TEXTS = { 1: 'undefined error', 2: 'not implemented', 1538: 'invalid parameter', 1796: 'currently not possible' };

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

  function label(item) {
    var d = item.data;
    if (item.type === FOLDER) return String(d.name || '') + '/';
    return String(d.name || '') + ' \u2013 ' + String(d.address || '') + (d.port ? ':' + String(d.port) : '');
  }

  function row(item) {
    var parts = [
      item.type === FOLDER ? null : CVRows.button('Connect', function () { connect(item.data.uuid); }),
      CVRows.button('Rename', function () { rename(item); }),
      CVRows.button('Move', function () { move(item); }),
      CVRows.button('Delete', function () { remove(item); })
    ];
    if (item.type === FOLDER) {
      var nested = document.createElement('ul');
      level(item.data.uuid, nested);
      parts.push(nested);
    }
    var li = CVRows.row(label(item), 'bookmark-label', parts.filter(Boolean));
    if (item.type !== FOLDER) li.addEventListener('dblclick', function () { connect(item.data.uuid); });
    li.setAttribute('data-uuid', item.data.uuid);
    li.className = item.type === FOLDER ? 'bookmark-folder' : 'bookmark';
    return li;
  }

  function level(parent, list) {
    (children[parent] || []).forEach(function (item) { list.appendChild(row(item)); });
  }

  // The folder choice: the top, then every folder under its parents, indented by depth.
  function fillFolders() {
    var choices = [['', '(top)']];
    (function walk(parent, depth) {
      (children[parent] || []).forEach(function (item) {
        if (item.type !== FOLDER) return;
        choices.push([item.data.uuid, new Array(depth + 2).join('\u2003') + String(item.data.name || '')]);
        walk(item.data.uuid, depth + 1);
      });
    })('', 0);
    CVRows.fillChoice(byId('bookmark-parent'), choices);
  }

  function render(map) {
    build(map);
    var tree = byId('bookmark-tree');
    tree.textContent = '';
    level('', tree);
    byId('bookmark-empty').hidden = Object.keys(items).length > 0;
    fillFolders();
    console.log('cv-bookmarks ' + Object.keys(items).length);
    if (window.CVBookmarks) window.CVBookmarks.startOnce();
  }

  // A reply asked for before a change was announced is older than that change: it is not drawn
  // over the tree the change drew (the reply and the event reach the page by different ways).
  var changes = 0;
  function refresh() {
    var seen = changes;
    CVClient.getBookmarks().then(function (reply) {
      if (reply[0] === 0 && seen === changes) render(reply[1]);
    });
  }

  function apply(what, actions) {
    CVClient.applySyncableItemActions(actions).then(function (reply) {
      var code = reply[0];
      say(code === 0 ? what : 'Error ' + code + (CODE_TEXTS[code] ? ': ' + CODE_TEXTS[code] : ''));
      console.log('cv-bookmark-batch ' + code);
    }, function (error) {
      say('Error: ' + (error && error.message ? error.message : String(error)));
    });
  }

  // The last item on a level (leaving out `except`): what a new or moved item follows.
  function lastOn(parent, except) {
    var level = (children[parent] || []).filter(function (item) { return item.data.uuid !== except; });
    return level.length ? level[level.length - 1].data.uuid : '';
  }

  function chosenFolder() {
    var value = byId('bookmark-parent').value;
    return items[value] && items[value].type === FOLDER ? value : '';
  }

  function nameField() { return byId('bookmark-name').value.trim(); }

  // Whole objects: a field left out would be stored as its default.
  function bookmarkObject(from) {
    var o = copy(from);
    delete o.is_remote;
    return o;
  }

  function newBookmark(fields, parent) {
    var object = {
      name: '', address: '', port: 9987, nickname: '', phonetic_nickname: '', identity: '',
      server_password: '', default_channel: '', default_channel_password: '', default_channel_id: 0,
      autoconnect: false, server_uid: '', sound_pack: '', show_serverquery_clients: false, send_mycvid: true,
      parent_id: parent, sort_order: lastOn(parent, '') };
    Object.keys(fields).forEach(function (key) { if (fields[key] !== undefined && fields[key] !== null) object[key] = fields[key]; });
    apply('Bookmark added', [{ action: ADD, object_type: BOOKMARK, object: object }]);
  }

  function addBookmark() {
    var name = nameField();
    var address = byId('bookmark-address').value.trim();
    if (!name || !address) { say('Name and address are needed'); return; }
    var port = Number(byId('bookmark-port').value || 9987);
    if (!(port >= 1 && port <= 65535 && Math.floor(port) === port)) { say('The port is 1 to 65535'); return; }
    newBookmark({name: name, address: address, port: port}, chosenFolder());
  }

  // Connects with everything the bookmark holds.
  function connect(uuid) {
    var item = items[uuid];
    if (!item || item.type !== BOOKMARK || !window.CVServers) return;
    var d = item.data;
    window.CVServers.connectTo(String(d.address || ''), Number(d.port) || 0, {
      nickname: String(d.nickname || ''), server_password: String(d.server_password || ''),
      identity: String(d.identity || ''), default_channel: String(d.default_channel || ''),
      default_channel_password: String(d.default_channel_password || '')
    }).then(function () {}, function (code) { console.log('cv-connect-failed ' + String(code)); });
    console.log('cv-bookmark-connect ' + String(d.name || ''));
  }

  function addFolder() {
    var name = nameField();
    if (!name) { say('A name is needed'); return; }
    var parent = chosenFolder();
    apply('Folder added', [{ action: ADD, object_type: FOLDER,
      object: { name: name, parent_id: parent, sort_order: lastOn(parent, '') } }]);
  }

  function rename(item) {
    var name = nameField();
    if (!name) { say('A name is needed'); return; }
    var object = item.type === FOLDER
      ? { uuid: item.data.uuid, name: name, parent_id: item.data.parent_id || '', sort_order: item.data.sort_order || '' }
      : bookmarkObject(item.data);
    object.name = name;
    apply('Renamed', [{ action: UPDATE, object_type: item.type, object: object }]);
  }

  function inside(folder, uuid) {
    for (var at = folder, steps = 0; at && steps < 1000; ++steps) {
      if (at === uuid) return true;
      at = items[at] ? items[at].data.parent_id : '';
    }
    return false;
  }

  // Into the chosen folder, after its last item.
  function move(item) {
    var target = chosenFolder();
    if ((item.data.parent_id || '') === target) { say('Already there'); return; }
    if (item.type === FOLDER && inside(target, item.data.uuid)) { say('A folder cannot go into itself'); return; }
    var object = item.type === FOLDER
      ? { uuid: item.data.uuid, name: item.data.name || '' }
      : bookmarkObject(item.data);
    object.parent_id = target;
    object.sort_order = lastOn(target, item.data.uuid);
    apply('Moved', [{ action: UPDATE, object_type: item.type, object: object }]);
  }

  // A folder goes only once it is empty, so that nothing inside is lost unseen; a bookmark only
  // once the user said so.
  function remove(item) {
    if (item.type === FOLDER && (children[item.data.uuid] || []).length) { say('The folder is not empty'); return; }
    if (item.type === FOLDER || !window.CVUI) { removeNow(item); return; }
    window.CVUI.ask('Delete bookmark', 'Delete the bookmark \u201c' + String(item.data.name || '') + '\u201d?',
      [{text: 'Delete', value: 'delete'}, {text: 'Cancel', value: null}]).then(function (answer) {
        if (answer && answer.value === 'delete') removeNow(item);
      });
  }
  function removeNow(item) {
    apply('Deleted', [{ action: REMOVE, object_type: item.type,
      object: { uuid: item.data.uuid, sort_order: item.data.sort_order || '' } }]);
  }

  byId('bookmark-add').addEventListener('click', addBookmark);
  byId('bookmark-add-folder').addEventListener('click', addFolder);
  CVClient.on('bookmarksChangedEvent', function (map) { changes++; render(map); });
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

  // Bookmarks marked "connect at start" connect once per program start (not at a page reload).
  var started = false;
  function connectsAtStart() {
    return Object.keys(items).some(function (uuid) { return items[uuid].type === BOOKMARK && items[uuid].data.autoconnect === true; });
  }
  function atStart() {
    if (started || !window.CVServers) return;
    started = true;
    takeSuggestion();
    if (sessionStorage.getItem('cv-started') === '1') return;
    sessionStorage.setItem('cv-started', '1');
    Object.keys(items).forEach(function (uuid) {
      if (items[uuid].type === BOOKMARK && items[uuid].data.autoconnect === true) connect(uuid);
    });
  }

  window.CVBookmarks = {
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
    startOnce: atStart
  };
})();
