// Groups, permissions, privilege keys and whispering of the current connection: the server and
// channel groups from "groupInfoEvent", a permission viewer for a group, channel, client or client
// in a channel (with add and delete), the privilege keys with "use", a whisper target picker and
// the receive-mode selector. Actions the own client's needed permissions forbid are greyed out.
// Every server text is set as textContent.
(function () {
  'use strict';
  if (!window.CVClient) return;

  var current = 0;           // the connection shown, 0 for none
  var catalogue = {};        // permission id -> {name, description}
  var idByName = {};         // permission name -> id
  var needed = {};           // permission id -> the own client's value
  var groups = {0: [], 1: []};
  var shownTarget = null;    // {type, first, second} of the permission view

  function el(id) { return document.getElementById(id); }
  function make(tag, text) {
    var node = document.createElement(tag);
    if (text !== undefined) node.textContent = String(text);
    return node;
  }
  function say(text) { el('perm-status').textContent = String(text); }
  function neededValue(name) {
    var id = idByName[name];
    return id !== undefined && needed[id] !== undefined ? needed[id] : 0;
  }
  // Whether the own client may change a group: its modify power reaches the group's needed one.
  function mayModify(group) {
    return neededValue('i_group_modify_power') >= (group.needed_modify_power || 0);
  }
  function numbers(text) {
    return String(text || '').split(',').map(function (s) { return s.trim(); })
      .filter(function (s) { return /^\d+$/.test(s); }).map(Number);
  }

  function renderGroups() {
    [0, 1].forEach(function (kind) {
      var list = el('perm-groups-' + kind);
      list.textContent = '';
      groups[kind].forEach(function (group) {
        var item = make('li', group.name + ' (' + group.id + ')');
        var edit = make('button', 'Permissions');
        edit.type = 'button';
        edit.disabled = !mayModify(group);
        edit.addEventListener('click', function () {
          el('perm-type').value = String(kind);
          el('perm-first').value = group.id;
          el('perm-second').value = '0';
          showPermissions();
        });
        item.appendChild(edit);
        list.appendChild(item);
      });
    });
  }

  function targetEditable() {
    if (!shownTarget || shownTarget.type > 1) return true;
    var group = groups[shownTarget.type].filter(function (g) { return String(g.id) === String(shownTarget.first); })[0];
    return !group || mayModify(group);
  }

  function showPermissions() {
    if (!current) return;
    var type = Number(el('perm-type').value);
    var first = Number(el('perm-first').value) || 0;
    var second = Number(el('perm-second').value) || 0;
    shownTarget = {type: type, first: first, second: second};
    CVClient.requestPermissions(type, current, first, second).then(function (reply) {
      var table = el('perm-values');
      table.textContent = '';
      if (reply[0] !== 0) { say('error ' + reply[0]); return; }
      var editable = targetEditable();
      el('perm-add').disabled = !editable;
      Object.keys(reply[1]).sort(function (a, b) { return a - b; }).forEach(function (id) {
        var value = reply[1][id];
        var row = make('li', (catalogue[id] ? catalogue[id].name : id) + ' = ' + value.value +
                       (value.negated ? ' negated' : '') + (value.skip ? ' skip' : ''));
        var remove = make('button', 'Delete');
        remove.type = 'button';
        remove.disabled = !editable;
        remove.addEventListener('click', function () {
          CVClient.requestPermissionsDel(type, current, first, second, false, [Number(id)]).then(function (r) {
            say(r[0] === 0 ? 'deleted' : 'error ' + r[0]);
            showPermissions();
          });
        });
        row.appendChild(remove);
        table.appendChild(row);
      });
    });
  }

  function addPermission(submit) {
    submit.preventDefault();
    if (!current || !shownTarget) return;
    var id = Number(el('perm-new-id').value);
    var value = Number(el('perm-new-value').value) || 0;
    if (!(id > 0)) { say('no permission id'); return; }
    var map = {};
    map[id] = {value: value, negated: el('perm-new-negated').checked, skip: el('perm-new-skip').checked};
    var t = shownTarget;
    CVClient.requestPermissionsAdd(t.type, current, t.first, t.second, false, map).then(function (r) {
      say(r[0] === 0 ? 'added' : 'error ' + r[0]);
      showPermissions();
    });
  }

  function loadKeys() {
    if (!current) return;
    CVClient.requestPrivilegeKeys(current).then(function (reply) {
      var list = el('perm-keys');
      list.textContent = '';
      if (reply[0] !== 0) { say('error ' + reply[0]); return; }
      reply[1].forEach(function (key) {
        var item = make('li', (key.description || key.key) + ' (type ' + key.type + ', ' + key.id + ')');
        var use = make('button', 'Use');
        use.type = 'button';
        use.addEventListener('click', function () {
          CVClient.usePrivilegeKey(current, key.key).then(function (r) { say(r[0] === 0 ? 'key used' : 'error ' + r[0]); });
        });
        item.appendChild(use);
        list.appendChild(item);
      });
    });
  }

  function whisperEvents() {
    el('whisper-list-set').addEventListener('click', function () {
      if (!current) return;
      CVClient.setWhisperList(current, numbers(el('whisper-channels').value), numbers(el('whisper-clients').value))
        .then(function (r) { say(r[0] === 0 ? 'whisper list set' : 'error ' + r[0]); });
    });
    el('whisper-group-set').addEventListener('click', function () {
      if (!current) return;
      CVClient.setGroupWhisperTarget(current, Number(el('whisper-group-type').value),
                                     Number(el('whisper-group-mode').value), Number(el('whisper-group-target').value) || 0)
        .then(function (r) { say(r[0] === 0 ? 'group whisper set' : 'error ' + r[0]); });
    });
    el('whisper-receive-mode').addEventListener('change', function () {
      if (!current) return;
      CVClient.setWhisperReceiveMode(current, Number(el('whisper-receive-mode').value))
        .then(function (r) { say(r[0] === 0 ? 'receive mode set' : 'error ' + r[0]); });
    });
  }

  CVClient.on('connectStatusChangeEvent', function (e) {
    if (e.new_status === 4) {
      current = e.sc_handler_id;
      el('permissions').hidden = false;
    } else if (e.new_status === 0 && e.sc_handler_id === current) {
      current = 0;
      el('permissions').hidden = true;
    }
  });
  CVClient.on('groupInfoEvent', function (e) {
    if (e.sc_handler_id !== current || (e.group_type !== 0 && e.group_type !== 1)) return;
    groups[e.group_type] = (e.data || []).slice().sort(function (a, b) { return Number(a.sort_id) - Number(b.sort_id); });
    renderGroups();
  });
  CVClient.on('permissionListEvent', function (e) {
    if (e.sc_handler_id !== current) return;
    catalogue = {};
    idByName = {};
    (e.data || []).forEach(function (p) {
      catalogue[p.id] = {name: p.name, description: p.description};
      idByName[p.name] = p.id;
    });
    renderGroups();
  });
  CVClient.on('neededPermissionsEvent', function (e) {
    if (e.sc_handler_id !== current) return;
    needed = e.data || {};
    renderGroups();
  });
  CVClient.on('ignoredWhisperEvent', function (e) {
    if (e.sc_handler_id === current) say('whisper ignored from client ' + e.client_id);
  });

  el('perm-load-groups').addEventListener('click', function () {
    if (!current) return;
    CVClient.requestServerGroupList(current);
    CVClient.requestChannelGroupList(current);
  });
  el('perm-show').addEventListener('click', showPermissions);
  el('perm-add-form').addEventListener('submit', addPermission);
  el('perm-load-keys').addEventListener('click', loadKeys);
  whisperEvents();
})();
