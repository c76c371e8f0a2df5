// Groups and permissions: per connection the server's permission catalogue (names and
// descriptions) and the own client's granted permissions, as the client reports them (the server
// and channel groups are kept in groups.js); the rights the menus ask about (CVPermissions.may);
// and the "Groups and permissions" dialog: the permissions of a server group, channel group,
// channel or client by name (set, change, remove), a client's server groups, the privilege keys
// and whispering. Every server text is set as text.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVRoving} from '../core/roving.js';
import {CVUI} from '../core/ui.js';
import {CVServers} from '../servers/servers.js';
import {CVGroups} from './groups.js';

var el = CVUI.el, byId = CVUI.byId, S = CVServers;

// --- What each connection's server told ---------------------------------------------------------
var stores = {};
function store(h) {
  var key = String(h);
  if (!stores[key]) stores[key] = {catalogue: {}, idByName: {}, names: [], needed: {}, neededKnown: false,
    rightsAsked: false};
  return stores[key];
}

// true or false once the server told the own client's permissions and names `name` in its
// catalogue; null while that is not known.
function may(h, name) {
  var s = stores[String(h)];
  if (!s || !s.neededKnown) return null;
  var id = s.idByName[name];
  if (id === undefined) return null;
  return Number(s.needed[id] || 0) > 0;
}
function power(h, name) {
  var s = stores[String(h)];
  if (!s || !s.neededKnown || s.idByName[name] === undefined) return null;
  return Number(s.needed[s.idByName[name]] || 0);
}
// Asks the client to tell the permissions again (a reloaded page heard nothing at the connect).
function askRights(m) {
  var s = store(m.id);
  if (s.rightsAsked || (s.neededKnown && s.names.length) || m.status !== 4) return;
  s.rightsAsked = true;
  CVClient.retrievePermissions(m.id);
}
function permissionName(s, id) {
  var entry = s.catalogue[String(id)];
  return entry ? String(entry.name) : 'a permission the server does not list';
}

CVClient.on('connectStatusChangeEvent', function (e) {
  if (e && e.new_status === 0) delete stores[String(e.sc_handler_id)];
});
CVGroups.listen(function (h) { if (isShown(h)) renderTargets(); });
CVClient.on('permissionListEvent', function (e) {
  if (!e) return;
  var s = store(e.sc_handler_id);
  s.catalogue = {};
  s.idByName = {};
  (e.data || []).forEach(function (p) {
    s.catalogue[String(p.id)] = {name: String(p.name), description: String(p.description || '')};
    s.idByName[String(p.name)] = String(p.id);
  });
  s.names = Object.keys(s.idByName).sort();
  if (isShown(e.sc_handler_id)) { fillNames(); renderTargets(); }
});
CVClient.on('neededPermissionsEvent', function (e) {
  if (!e) return;
  var s = store(e.sc_handler_id);
  s.needed = e.data || {};
  // An empty list is what a connection reports before its server told anything.
  s.neededKnown = s.neededKnown || Object.keys(s.needed).length > 0;
  if (isShown(e.sc_handler_id)) renderTargets();
});
// A refusal for lack of a permission names the permission in an event of its own, which comes
// with the request's answer: just before the page's handling of the answer runs, or after it.
// Who asks is told the permission's name once: the one told in the last few seconds, or the
// next one (nothing when none comes).
var REFUSAL_MS = 3000;
var refusals = {};     // handler id -> [waiting function]
var lastRefusal = {};  // handler id -> {name, at}
function onRefusal(h, fn) {
  var key = String(h), last = lastRefusal[key];
  if (last && Date.now() - last.at < REFUSAL_MS) { delete lastRefusal[key]; fn(last.name); return; }
  (refusals[key] = refusals[key] || []).push(fn);
  setTimeout(function () {
    var list = refusals[key] || [];
    if (list.indexOf(fn) >= 0) list.splice(list.indexOf(fn), 1);
  }, REFUSAL_MS);
}
CVClient.on('serverPermissionErrorEvent', function (e) {
  if (!e) return;
  var key = String(e.sc_handler_id);
  var s = store(e.sc_handler_id);
  var name = e.failed_permission_id && s.catalogue[String(e.failed_permission_id)]
    ? s.catalogue[String(e.failed_permission_id)].name : null;
  var list = refusals[key] || [];
  delete refusals[key];
  if (!list.length) { lastRefusal[key] = {name: name, at: Date.now()}; return; }
  list.forEach(function (fn) { fn(name); });
});
// The codes a server answers a request with that a missing permission refused.
var REFUSED = {518: true, 2564: true, 2568: true, 2569: true};
CVClient.on('ignoredWhisperEvent', function (e) {
  var m = e && S.get(e.sc_handler_id);
  if (m) say('A whisper of ' + CVUI.outsideWords(S.clientName(m, e.client_id)) + ' was not played, as you hear whispers only from those you allow.');
});

// --- The dialog --------------------------------------------------------------------------------------
var shown = null;   // {m, kind: 0|1|2|3|'keys'|'whisper', target: {type, first, second, label, group, client}}
// The values table shows the answer to the latest request for the chosen target; choosing
// another target, or none, makes every answer on its way stale.
var fresh = new CVFreshness();
var VALUES = 'permissions:values';
function isShown(h) { return shown && String(shown.m.id) === String(h) && !byId('permissions-dialog').hidden; }
function say(text) { byId('perm-status').textContent = String(text); }
function sayError(lead, code) {
  var told = CVUI.showError(byId('perm-status'), lead, code);
  if (shown) explainRefusal(shown.m.id, byId('perm-status'), told, code);
  return told;
}
// Adds the name of the permission the server says was missing to `node`'s error text, once
// `told` (the error's own text being shown) has resolved.
function explainRefusal(h, node, told, code) {
  if (!REFUSED[Number(code)]) return;
  onRefusal(h, function (name) {
    if (name) told.then(function () {
      node.appendChild(document.createTextNode(' The server wants the permission \u201c' + name + '\u201d.'));
    });
  });
}

function fillNames() {
  var list = byId('perm-names');
  list.textContent = '';
  var s = store(shown.m.id);
  s.names.forEach(function (name) {
    list.appendChild(el('option', {value: name, label: s.catalogue[s.idByName[name]].description}));
  });
}

function mayModifyGroup(group) {
  var have = power(shown.m.id, 'i_group_modify_power');
  return have === null || have >= Number(group.needed_modify_power || 0);
}
function editable(target) {
  if (!target) return false;
  if (target.group) return mayModifyGroup(target.group);
  if (target.type === 2) return may(shown.m.id, 'i_channel_permission_modify_power') !== false;
  return may(shown.m.id, 'i_client_permission_modify_power') !== false;
}

function targetsOf(kind) {
  var m = shown.m;
  if (kind === 0 || kind === 1) {
    return CVGroups.list(m.id, kind).map(function (g) {
      return {type: kind, first: Number(g.id), second: 0, label: String(g.name), group: g,
        note: mayModifyGroup(g) ? '' : 'read only'};
    });
  }
  if (kind === 2) {
    return S.channelsInOrder(m, 5001).map(function (c) {
      return {type: 2, first: Number(c.id), second: 0, label: S.channelName(m, c.id), depth: c.depth, key: 'channel:' + c.id};
    });
  }
  var marks = sameMarks(m);
  var listed = Object.keys(m.clients).map(function (id) { return m.clients[id]; }).filter(function (c) {
    return Number(c.props[S.P.DATABASE_ID]) > 0;
  });
  return listed.sort(function (a, b) { return S.clientName(m, a.id).localeCompare(S.clientName(m, b.id)); }).map(function (c) {
    return {type: 3, first: Number(c.props[S.P.DATABASE_ID]), second: 0, label: toldApart(m, c.id, marks), client: c.id,
      key: 'client:' + c.id};
  });
}

// A client's name, and where another client shows the same name the short form of its unique
// id, as the tree shows it.
// `marks`: sameMarks(m), made once per list.
function sameMarks(m) {
  return CVUI.names.sameNames(Object.keys(m.clients).map(function (k) {
    return {id: k, name: S.clientName(m, k), uid: String(m.clients[k].props[S.P.UID] || '')};
  }));
}
function toldApart(m, id, marks) {
  var mark = marks.get(String(id));
  return CVUI.outsideWords(S.clientName(m, id)) + (mark ? ' (' + mark + ')' : '');
}
function sameTarget(a, b) { return a && b && a.type === b.type && a.first === b.first && a.second === b.second; }

function renderTargets() {
  if (!shown) return;
  var list = byId('perm-targets');
  var kind = shown.kind;
  list.textContent = '';
  list.hidden = kind === 'keys' || kind === 'whisper';
  if (list.hidden) return;
  var targets = targetsOf(kind);
  list.setAttribute('aria-label', {0: 'Server groups', 1: 'Channel groups', 2: 'Channels', 3: 'Clients'}[kind]);
  targets.forEach(function (t) {
    var chosen = sameTarget(t, shown.target);
    list.appendChild(el('li', {role: 'option', class: 'perm__target' + (chosen ? ' perm__target--chosen' : ''),
      'aria-selected': String(chosen), style: {paddingLeft: (6 + 14 * (t.depth || 0)) + 'px'},
      onclick: function () { choose(t); }}, [el('span', {text: t.label}),
      t.note ? el('small', {class: 'muted', text: ' ' + t.note}) : null]));
  });
  if (!targets.length) {
    list.appendChild(el('li', {class: 'perm__none muted', text: kind === 3 ? 'No client here has a database entry.'
      : kind === 2 ? 'No channels.' : 'The server has listed no groups yet.'}));
  }
}

function choose(target) {
  shown.target = target;
  renderTargets();
  showPermissions();
}

function kindTabs() { return Array.prototype.slice.call(document.querySelectorAll('[data-perm-kind]')); }
function showKind(kind) {
  shown.kind = kind;
  CVRoving.mark(kindTabs(), document.querySelector('[data-perm-kind="' + kind + '"]'));
  byId('perm-view').hidden = kind === 'keys' || kind === 'whisper';
  byId('perm-keys-view').hidden = kind !== 'keys';
  byId('perm-whisper-view').hidden = kind !== 'whisper';
  say('');
  renderTargets();
  if (kind === 'keys') loadKeys();
  else if (kind === 'whisper') fillWhisper();
  else {
    if (!shown.target || shown.target.type !== kind) {
      shown.target = null;
      fresh.touch(VALUES);
      byId('perm-title').textContent = kind === 2 ? 'Choose a channel' : kind === 3 ? 'Choose a client' : 'Choose a group';
      byId('perm-values').textContent = '';
      byId('perm-values-empty').hidden = true;
      byId('perm-client-groups').hidden = true;
      byId('perm-add-form').hidden = true;
    }
  }
}

function clientGroups(target) {
  var box = byId('perm-client-groups');
  var m = shown.m, c = target.client !== undefined ? m.clients[target.client] : null;
  box.hidden = !c;
  if (!c) return;
  var list = byId('perm-client-group-list');
  list.textContent = '';
  var member = String(c.props[S.P.SERVER_GROUPS] || '').split(',').map(function (g) { return g.trim(); });
  var groups = CVGroups.list(m.id, 0);
  groups.forEach(function (g) {
    var box_ = el('input', {type: 'checkbox', id: 'perm-member-' + g.id});
    box_.checked = member.indexOf(String(g.id)) >= 0;
    box_.addEventListener('change', function () {
      var add = box_.checked;
      CVClient.requestServerGroupClientAction(m.id, add, String(g.id), String(target.first)).then(function (r) {
        if (r[0] === 0) say((add ? 'Added to ' : 'Removed from ') + g.name + '.');
        else { box_.checked = !add; sayError('The group was not changed: ', r[0]); }
      });
    });
    list.appendChild(el('label', {class: 'check', for: box_.id}, [box_, ' ' + String(g.name)]));
  });
  var channelGroup = CVGroups.name(m.id, 1, c.props[S.P.CHANNEL_GROUP]);
  if (channelGroup) list.appendChild(el('p', {class: 'muted', text: 'Channel group here: ' + channelGroup}));
}

function showPermissions() {
  var t = shown.target, m = shown.m;
  if (!t) return;
  var s = store(m.id);
  var canEdit = editable(t);
  byId('perm-title').textContent = 'Permissions of ' + t.label +
    ({0: ' (server group)', 1: ' (channel group)', 2: ' (channel)', 3: ' (client)'}[t.type]) + (canEdit ? '' : ', read only');
  byId('perm-add-form').hidden = false;
  byId('perm-add').disabled = !canEdit;
  if (t.type === 3) clientGroups(t); else byId('perm-client-groups').hidden = true;
  var token = fresh.ask(VALUES);
  CVClient.requestPermissions(t.type, m.id, t.first, t.second).then(function (reply) {
    if (!fresh.current(token)) return;
    var body = byId('perm-values');
    body.textContent = '';
    if (reply[0] !== 0) { sayError('The permissions could not be read: ', reply[0]); return; }
    var ids = Object.keys(reply[1] || {}).sort(function (a, b) { return permissionName(s, a).localeCompare(permissionName(s, b)); });
    byId('perm-values-empty').hidden = ids.length > 0;
    ids.forEach(function (id) {
      var v = reply[1][id];
      var value = el('input', {type: 'number', value: String(v.value), 'aria-label': 'Value of ' + permissionName(s, id),
        class: 'perm__value', disabled: !canEdit});
      var negated = el('input', {type: 'checkbox', 'aria-label': 'Negated', disabled: !canEdit});
      var skip = el('input', {type: 'checkbox', 'aria-label': 'Skip', disabled: !canEdit});
      negated.checked = !!v.negated;
      skip.checked = !!v.skip;
      var write = function () { setPermission(t, id, Number(value.value) || 0, negated.checked, skip.checked); };
      value.addEventListener('change', write);
      negated.addEventListener('change', write);
      skip.addEventListener('change', write);
      var entry = s.catalogue[String(id)];
      body.appendChild(el('tr', {'data-permission': permissionName(s, id)}, [
        el('td', {title: entry ? entry.description : ''}, [el('span', {class: 'perm__name', text: permissionName(s, id)}),
          entry && entry.description ? el('small', {class: 'muted perm__description', text: entry.description}) : null]),
        el('td', {}, [value]), el('td', {}, [negated]), el('td', {}, [skip]),
        el('td', {}, [el('button', {type: 'button', text: 'Remove', disabled: !canEdit, onclick: function () {
          CVClient.requestPermissionsDel(t.type, m.id, t.first, t.second, false, [Number(id)]).then(function (r) {
            if (r[0] === 0) { say('Removed ' + permissionName(s, id) + '.'); showPermissions(); }
            else sayError('The permission was not removed: ', r[0]);
          });
        }})])
      ]));
    });
    console.log('cv-permissions ' + body.textContent);
  });
}

function setPermission(t, id, value, negated, skip) {
  var m = shown.m, s = store(m.id);
  var map = {};
  map[id] = {value: value, negated: negated, skip: skip};
  return CVClient.requestPermissionsAdd(t.type, m.id, t.first, t.second, false, map).then(function (r) {
    if (r[0] === 0) say('Set ' + permissionName(s, id) + ' to ' + value + '.');
    else sayError('The permission was not set: ', r[0]);
    if (shown.target === t) showPermissions();
    return r[0];
  });
}

function addPermission(submit) {
  submit.preventDefault();
  if (!shown || !shown.target) return;
  var s = store(shown.m.id);
  var name = byId('perm-new-name').value.trim();
  var id = s.idByName[name];
  if (id === undefined) {
    say(s.names.length ? 'The server lists no permission named \u201c' + name + '\u201d.' : 'The server has not listed its permissions yet.');
    byId('perm-new-name').focus();
    return;
  }
  setPermission(shown.target, id, Number(byId('perm-new-value').value) || 0,
                byId('perm-new-negated').checked, byId('perm-new-skip').checked).then(function (code) {
    if (code === 0) byId('perm-new-name').value = '';
  });
}
function describeNew() {
  var s = shown ? store(shown.m.id) : null;
  var id = s ? s.idByName[byId('perm-new-name').value.trim()] : undefined;
  byId('perm-new-description').textContent = id !== undefined ? s.catalogue[id].description : '';
}

// --- Privilege keys -------------------------------------------------------------------------------
function keyGives(m, key) {
  if (Number(key.type) === 0) return 'server group ' + (CVGroups.name(m.id, 0, key.id) || 'unknown to this list');
  return 'channel group ' + (CVGroups.name(m.id, 1, key.id) || 'unknown to this list') + ' in ' + S.channelName(m, key.id_2);
}
function useKey(key) {
  var m = shown.m;
  CVClient.usePrivilegeKey(m.id, key).then(function (r) {
    if (r[0] === 0) say('The key was used.');
    else sayError('The key was not accepted: ', r[0]);
  });
}
function loadKeys() {
  var m = shown.m;
  var body = byId('perm-keys');
  body.textContent = '';
  CVClient.requestPrivilegeKeys(m.id).then(function (reply) {
    body.textContent = '';
    if (reply[0] !== 0) { sayError('The keys could not be listed: ', reply[0]); return; }
    byId('perm-keys-empty').hidden = (reply[1] || []).length > 0;
    (reply[1] || []).forEach(function (key) {
      body.appendChild(el('tr', {}, [el('td', {text: key.description || 'no description'}), el('td', {text: keyGives(m, key)}),
        el('td', {}, [el('button', {type: 'button', text: 'Use', onclick: function () { useKey(String(key.key)); }})])]));
    });
  });
}

// --- Whispering -----------------------------------------------------------------------------------
function fillWhisper() {
  var m = shown.m;
  var channels = byId('whisper-channels'), clients = byId('whisper-clients');
  channels.textContent = '';
  clients.textContent = '';
  targetsOf(2).forEach(function (t) {
    channels.appendChild(el('option', {value: String(t.first), text: new Array((t.depth || 0) + 1).join('\u2003') + t.label}));
  });
  var marks = sameMarks(m);
  Object.keys(m.clients).filter(function (id) { return id !== String(m.ownId); }).forEach(function (id) {
    clients.appendChild(el('option', {value: id, text: toldApart(m, id, marks)}));
  });
  fillWhisperTargets();
}
function fillWhisperTargets() {
  var type = Number(byId('whisper-group-type').value);
  var select = byId('whisper-group-target');
  select.textContent = '';
  select.disabled = type > 1;
  if (type > 1) { select.appendChild(el('option', {value: '0', text: type === 2 ? 'every commander' : 'everyone'})); return; }
  CVGroups.list(shown.m.id, type).forEach(function (g) { select.appendChild(el('option', {value: String(g.id), text: String(g.name)})); });
}
function chosenValues(select) {
  return Array.prototype.filter.call(select.options, function (o) { return o.selected; }).map(function (o) { return Number(o.value); });
}
function whisperEvents() {
  byId('whisper-group-type').addEventListener('change', fillWhisperTargets);
  byId('whisper-list-set').addEventListener('click', function () {
    if (!shown) return;
    CVClient.setWhisperList(shown.m.id, chosenValues(byId('whisper-channels')), chosenValues(byId('whisper-clients')))
      .then(function (r) { if (r[0] === 0) say('Your voice now goes to those chosen while you whisper.'); else sayError('Whispering was not set: ', r[0]); });
  });
  byId('whisper-group-set').addEventListener('click', function () {
    if (!shown) return;
    CVClient.setGroupWhisperTarget(shown.m.id, Number(byId('whisper-group-type').value),
                                   Number(byId('whisper-group-mode').value), Number(byId('whisper-group-target').value) || 0)
      .then(function (r) { if (r[0] === 0) say('Your voice now goes to the group while you whisper.'); else sayError('Whispering was not set: ', r[0]); });
  });
  byId('whisper-receive-mode').addEventListener('change', function () {
    if (!shown) return;
    CVClient.setWhisperReceiveMode(shown.m.id, Number(byId('whisper-receive-mode').value))
      .then(function (r) { if (r[0] === 0) say('Saved whom you hear whispers from.'); else sayError('That was not saved: ', r[0]); });
  });
}

// Opens the dialog for `m`; options.client shows that client's permissions and groups.
function open(m, options) {
  options = options || {};
  shown = {m: m, kind: 0, target: null};
  fresh.touch(VALUES);
  askRights(m);
  CVGroups.ask(m);
  fillNames();
  byId('perm-status').textContent = '';
  CVUI.openDialog('permissions-dialog');
  if (options.client !== undefined) {
    showKind(3);
    var t = targetsOf(3).filter(function (x) { return String(x.client) === String(options.client); })[0];
    if (t) choose(t);
    else say('The server has not told this client\u2019s database entry, so its permissions cannot be shown.');
  } else showKind(0);
  // The chosen section's tab has the focus (the dialog focuses its first control).
  setTimeout(function () {
    var tab = document.querySelector('[data-perm-kind="' + shown.kind + '"]');
    if (tab) tab.focus();
  }, 10);
}

function start() {
  document.querySelectorAll('[data-perm-kind]').forEach(function (tab) {
    tab.addEventListener('click', function () {
      var kind = tab.getAttribute('data-perm-kind');
      showKind(/^\d$/.test(kind) ? Number(kind) : kind);
    });
    tab.addEventListener('keydown', function (key) {
      var next = CVRoving.target(key, kindTabs(), tab, {axis: 'both', wrap: true});
      if (next === undefined) return;
      key.preventDefault();
      if (next === tab) return;
      next.focus();
      next.click();
    });
  });
  byId('perm-targets').addEventListener('keydown', function (key) {
    if (!shown) return;
    var targets = targetsOf(shown.kind);
    var at = -1;
    targets.forEach(function (t, i) { if (sameTarget(t, shown.target)) at = i; });
    var to = CVRoving.moveTo(key, at, targets.length, {axis: 'vertical'});
    if (to === null || !targets.length) return;
    key.preventDefault();
    if (to !== at) choose(targets[to]);
  });
  byId('perm-add-form').addEventListener('submit', addPermission);
  byId('perm-new-name').addEventListener('input', describeNew);
  byId('perm-key-use').addEventListener('click', function () {
    var key = byId('perm-key-input').value.trim();
    if (!shown || !key) return;
    useKey(key);
  });
  whisperEvents();
}
start();

export const CVPermissions = {may: may, askRights: askRights, open: open, explainRefusal: explainRefusal};
