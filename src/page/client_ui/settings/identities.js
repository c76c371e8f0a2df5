// Settings > Identities: the identities as a table (name, nickname, security level, the default
// mark), one of them chosen; new (with a nickname), rename, nickname, make default, delete after a
// question, export into a file and import from one (the program's file dialogs), and the chosen
// identity's security level improved to a target with its progress and a stop. The list is asked
// for again whenever the client announces a change and whenever the section is shown, so an
// identity the client made by itself (the default one of the first start or first connect) is
// listed too. Texts from the client are inserted as text, never as markup.
import {CVClient} from '../core/client.js';
import {CVIdentityList} from '../core/identities.js';
import {CVRoving} from '../core/roving.js';
import {CVUI} from '../core/ui.js';
import {CVServers} from '../servers/servers.js';
var byId = CVUI.byId, el = CVUI.el;
var IDENTITY = 1, ADD = 1, UPDATE = 2, REMOVE = 0;

var identities = [];   // the store's list as last drawn, in the client's order
var chosen = '';       // the uuid of the chosen row
var improving = '';    // the uuid being improved, or ''
var improvement = {from: 0, to: 0, reached: 0, stopping: false};

function show(text) { byId('identity-status').textContent = String(text); }
function quote(text) { return '\u201c' + String(text) + '\u201d'; }
function find(uuid) { return identities.filter(function (i) { return i.uuid === uuid; })[0] || null; }
function nameOf(identity) { return String(identity.name || identity.nickname || 'Unnamed'); }

// The item whose uuid no other item names as its predecessor: where a new one goes after.
function last() {
  var followed = {};
  identities.forEach(function (i) { if (i.sort_order) followed[i.sort_order] = true; });
  var tails = identities.filter(function (i) { return !followed[i.uuid]; });
  return tails.length ? tails[tails.length - 1].uuid : '';
}

// Whole objects: a field left out of an update is stored as its default.
function objectOf(identity) {
  return {uuid: identity.uuid, name: String(identity.name || ''), nickname: String(identity.nickname || ''),
    phonetic_nickname: String(identity.phonetic_nicknames || ''), is_default: identity.is_default === true,
    parent_id: '', sort_order: String(identity.sort_order || '')};
}

function apply(actions, done, lead) {
  CVClient.applySyncableItemActions(actions).then(function (reply) {
    console.log('cv-identity-batch ' + reply[0]);
    if (reply[0] === 0) { if (done) show(done); }
    else CVUI.showError(byId('identity-status'), lead + ': ', reply[0]);
  });
}

// --- The table --------------------------------------------------------------------------------
function row(identity) {
  var selected = identity.uuid === chosen;
  var tr = el('tr', {'data-uuid': identity.uuid, 'aria-selected': String(selected), tabindex: selected ? '0' : '-1',
    class: selected ? 'identity--chosen' : null}, [
    el('td', {text: nameOf(identity)}),
    el('td', {text: String(identity.nickname || '')}),
    el('td', {class: 'identity__level', text: String(Number(identity.quality) || 0)}),
    el('td', {text: identity.is_default ? 'Default' : ''})
  ]);
  tr.addEventListener('click', function () { choose(identity.uuid, true); });
  tr.addEventListener('dblclick', function () { choose(identity.uuid); rename(); });
  return tr;
}

function render() {
  if (!find(chosen)) {
    var fallback = identities.filter(function (i) { return i.is_default; })[0] || identities[0];
    chosen = fallback ? fallback.uuid : '';
  }
  var focused = document.activeElement && document.activeElement.closest && document.activeElement.closest('#identity-list');
  var list = byId('identity-list');
  list.textContent = '';
  identities.forEach(function (identity) { list.appendChild(row(identity)); });
  byId('identity-empty').hidden = identities.length > 0;
  if (focused) focusChosen();
  controls();
  console.log('cv-identities ' + identities.length);
}

function focusChosen() {
  var tr = document.querySelector('#identity-list tr[aria-selected=true]');
  if (tr) tr.focus();
}

function choose(uuid, focus) {
  chosen = uuid;
  var rows = document.querySelectorAll('#identity-list tr'), on = null;
  rows.forEach(function (tr) {
    if (tr.getAttribute('data-uuid') === uuid) on = tr;
    tr.classList.toggle('identity--chosen', tr.getAttribute('data-uuid') === uuid);
  });
  CVRoving.mark(rows, on);
  if (focus) focusChosen();
  controls();
}

function controls() {
  var identity = find(chosen);
  ['identity-rename', 'identity-nickname', 'identity-delete', 'identity-export'].forEach(function (id) {
    byId(id).disabled = !identity;
  });
  byId('identity-default').disabled = !identity || identity.is_default;
  byId('identity-improve').disabled = !identity || !!improving;
  byId('identity-stop').disabled = !improving;
}

// The list is the identities store's: a list asked again that says what is shown draws nothing.
function refresh() { CVIdentityList.refresh(); }
CVIdentityList.on(function (list) {
  identities = list;
  render();
});

// --- The actions ------------------------------------------------------------------------------
function create() {
  CVUI.ask('New identity', 'The nickname others see when you connect with this identity:',
           [{text: 'Create', value: 'create'}, {text: 'Cancel', value: null}], {label: 'Nickname'}).then(function (answer) {
    var nickname = answer && answer.value === 'create' ? answer.text.trim() : '';
    if (!answer || answer.value !== 'create') return;
    if (!nickname) { show('An identity needs a nickname.'); return; }
    apply([{action: ADD, object_type: IDENTITY, object: {name: nickname, nickname: nickname, phonetic_nickname: '',
      is_default: identities.length === 0, parent_id: '', sort_order: last()}}],
      'Identity ' + quote(nickname) + ' created.', 'Not created');
  });
}

// Stores `nickname` in the identity `uuid` (the default one when '' or gone): what connections
// with no nickname of their own use from then on. Resolves with the client's code.
function keepNickname(uuid, nickname) {
  return CVClient.getIdentities().then(function (reply) {
    var list = (reply[0] === 0 && reply[1]) || [];
    var identity = list.filter(function (i) { return uuid && i.uuid === uuid; })[0] ||
                   list.filter(function (i) { return i.is_default === true; })[0];
    if (!identity) return 1538;
    var object = objectOf(identity);
    object.nickname = nickname;
    return CVClient.applySyncableItemActions([{action: UPDATE, object_type: IDENTITY, object: object}])
      .then(function (r) { console.log('cv-identity-batch ' + r[0]); return r[0]; });
  });
}
export const CVIdentities = {keepNickname: keepNickname};

// Asks for a new value of `field` ("name" or "nickname") of the chosen identity and stores it.
function change(field, title, label) {
  var identity = find(chosen);
  if (!identity) return;
  var now = field === 'name' ? nameOf(identity) : String(identity.nickname || '');
  CVUI.ask(title, label + ' of ' + quote(nameOf(identity)) + ':', [{text: 'Save', value: 'save'}, {text: 'Cancel', value: null}],
           {label: label, value: now}).then(function (answer) {
    if (!answer || answer.value !== 'save') return;
    var text = answer.text.trim();
    if (!text) { show('The ' + label.toLowerCase() + ' cannot be empty.'); return; }
    if (text === now) return;
    var object = objectOf(identity);
    object[field] = text;
    apply([{action: UPDATE, object_type: IDENTITY, object: object}], label + ' saved.', 'Not saved');
  });
}
function rename() { change('name', 'Rename identity', 'Name'); }

function makeDefault() {
  var identity = find(chosen);
  if (!identity || identity.is_default) return;
  var object = objectOf(identity);
  object.is_default = true;
  apply([{action: UPDATE, object_type: IDENTITY, object: object}],
        quote(nameOf(identity)) + ' is now the default identity.', 'Not made the default');
}

// The default identity is what connections without a chosen identity use: it goes only once
// another one is the default.
function remove() {
  var identity = find(chosen);
  if (!identity) return;
  if (identity.is_default) { show('The default identity stays: make another identity the default first.'); return; }
  CVUI.ask('Delete identity', 'Delete the identity ' + quote(nameOf(identity)) + '? Without an exported copy it cannot be had back.',
           [{text: 'Delete', value: 'delete'}, {text: 'Cancel', value: null}]).then(function (answer) {
    if (!answer || answer.value !== 'delete') return;
    apply([{action: REMOVE, object_type: IDENTITY, object: {uuid: identity.uuid, sort_order: String(identity.sort_order || '')}}],
          'Identity ' + quote(nameOf(identity)) + ' deleted.', 'Not deleted');
  });
}

function exportChosen() {
  var identity = find(chosen);
  if (!identity) return;
  show('');
  CVClient.exportIdentities(nameOf(identity) + '.ini', [identity.uuid]).then(function (reply) {
    var result = reply[0] || {};
    console.log('cv-identity-export ' + JSON.stringify(Object.keys(result)));
    if (result.error !== undefined) CVUI.showError(byId('identity-status'), 'Not exported: ', result.error);
    else if (result.path) show('Exported ' + quote(nameOf(identity)) + ' to ' + String(result.path) + '.');
  });
}

function importFile() {
  show('');
  CVClient.importIdentities().then(function (reply) {
    var added = reply[1] || [];
    console.log('cv-identity-import ' + reply[0] + ' ' + added.length);
    if (reply[0] !== 0) { CVUI.showError(byId('identity-status'), 'Not imported: ', reply[0]); return; }
    show(added.length === 1 ? '1 identity imported.' : added.length ? added.length + ' identities imported.'
      : 'No identity imported (those already here are left out).');
    if (added.length) chosen = added[0];
    refresh();
  });
}

// --- Improving the security level -----------------------------------------------------------
function targetLevel() {
  var level = Number(byId('identity-target').value);
  return isFinite(level) && level >= 1 && level <= 60 ? Math.floor(level) : 0;
}

function showProgress() {
  var bar = byId('identity-progress');
  var span = Math.max(1, improvement.to - improvement.from);
  bar.hidden = !improving && !improvement.reached;
  bar.value = Math.min(1, Math.max(0, (improvement.reached - improvement.from) / span));
  byId('identity-progress-text').textContent = improving
    ? (improvement.reached > improvement.from ? 'Level ' + improvement.reached + ' reached, working towards ' + improvement.to + '\u2026'
                                               : 'Working towards level ' + improvement.to + '\u2026')
    : '';
}

function improve() {
  var identity = find(chosen);
  if (!identity || improving) return;
  var target = targetLevel();
  if (!target) { show('The target level is a number from 1 to 60.'); return; }
  var from = Number(identity.quality) || 0;
  if (target <= from) { show(quote(nameOf(identity)) + ' is at level ' + from + ' already.'); return; }
  improving = identity.uuid;
  improvement = {from: from, to: target, reached: from, stopping: false};
  show('');
  controls();
  showProgress();
  CVClient.improveIdentity(identity.uuid, target).then(function (reply) {
    var code = reply[0];
    console.log('cv-identity-improve ' + code);
    if (code === 1796) { show('Another identity is being improved: wait for it or stop it.'); }
    else {
      var stopped = improvement.stopping, done = improvement;
      improving = '';
      // A step can overshoot the level it asked for: the words name the level the key has. The
      // answer may come ahead of the last steps' reports (they wait for the page's next pump), so
      // the bar ends at the level the key has too.
      if (code === 0) CVClient.getIdentityQuality(identity.uuid).then(function (quality) {
        var at = quality[0] === 0 ? quality[1] : improvement.reached;
        show((stopped ? 'Stopped at level ' : 'Improved to level ') + at + '.');
        if (improvement === done) {
          improvement.reached = Math.max(improvement.reached, at);
          showProgress();
        }
      });
      else if (code === 3) show(quote(nameOf(identity)) + ' is at that level already.');
      else if (code === 1) show(stopped ? 'Stopped before the next level.' : 'The improved identity could not be stored.');
      else CVUI.showError(byId('identity-status'), 'Not improved: ', code);
    }
    controls();
    showProgress();
    refresh();
  });
}

function stop() {
  if (!improving) return;
  improvement.stopping = true;
  byId('identity-stop').disabled = true;
  CVClient.abortImproveIdentity().then(function () {});
}

// --- Wiring -----------------------------------------------------------------------------------
byId('identity-new').addEventListener('click', create);
byId('identity-rename').addEventListener('click', rename);
byId('identity-nickname').addEventListener('click', function () { change('nickname', 'Change nickname', 'Nickname'); });
byId('identity-default').addEventListener('click', makeDefault);
byId('identity-delete').addEventListener('click', remove);
byId('identity-export').addEventListener('click', exportChosen);
byId('identity-import').addEventListener('click', importFile);
byId('identity-improve').addEventListener('click', improve);
byId('identity-stop').addEventListener('click', stop);
byId('identity-list').addEventListener('keydown', function (key) {
  var at = identities.map(function (i) { return i.uuid; }).indexOf(chosen);
  var next = CVRoving.moveTo(key, at, identities.length, {axis: 'vertical', ends: true});
  if (next !== null) {
    key.preventDefault();
    if (next !== at && identities[next]) choose(identities[next].uuid, true);
  } else if (key.key === 'F2' || key.key === 'Enter') { key.preventDefault(); key.stopPropagation(); rename(); }
  else if (key.key === 'Delete') { key.preventDefault(); remove(); }
});
// Shown again, the section asks again: the client makes the default identity without a word.
document.querySelector('[data-section=settings-identities]').addEventListener('click', refresh);
byId('settings-dialog').addEventListener('cv-open', refresh);

CVClient.on('identityQualityImproveProgressEvent', function (uuid, level) {
  if (String(uuid) !== improving) return;
  improvement.reached = Number(level) || improvement.reached;
  showProgress();
  console.log('cv-identity-progress ' + level);
});
CVServers.listen(function (kind, m) { if (kind === 'status' && m && m.status === 4) refresh(); });

CVClient.getIdentityImproving().then(function (reply) {
  improving = reply[0] || '';
  controls();
});
refresh();
