// Settings > Hotkeys: the profiles (choose, use, new, rename, delete), the chosen profile's hotkeys
// as action and keys, and the form that adds or edits one. The action comes from the list of
// actions the window performs; the keys field records only while it has the focus, takes the
// first combination pressed there (complete once every key or button of it is released) and
// stops; Escape or leaving the field cancels. Every change is stored at once. Texts from the
// client are inserted as text, never as markup.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVUI} from '../core/ui.js';
import {CVTalk} from '../talk/talk.js';
var byId = CVUI.byId, el = CVUI.el;
var profiles = [];  // {uuid, name, is_default, is_remote}
var entries = [];   // the chosen profile's hotkeys: {up, down, keys: [{identifier, display_name}]}
var editing = -1;   // the index of the hotkey the form edits, -1 while it adds one
var chosenKeys = [];  // the keys the form holds

// The recording: whether it runs, the keys the input service reported so far, the keys and
// buttons the field sees held, and whether the field saw one go down (the input service hears
// the whole screen: a click elsewhere that leaves the field is no key of the field's). Replies
// and keys of a recording that has ended are ignored.
var rec = {active: false, keys: null, held: {}, pressedHere: false};
var fresh = new CVFreshness();
var RECORDING = 'hotkeys:recording';
// The profiles' list, and the chosen profile's hotkeys: only the answer to the latest ask is drawn.
var PROFILES = 'hotkeys:profiles', ENTRIES = 'hotkeys:entries';

function show(text) { byId('hotkey-status').textContent = String(text); }
function chosen() { return byId('hotkey-profile').value; }
function field() { return byId('hotkey-keys'); }

function keysText(keys) {
  return (keys || []).map(function (k) { return k.display_name || k.identifier; }).join(' + ');
}
function modeOf(entry) {
  var action = (entry.down && entry.down.uuid) ? entry.down : (entry.up || {});
  return action.mode || '';
}
function actionText(mode) { return CVTalk.ACTIONS[mode] || mode || 'No action'; }

function randomUuid() {
  if (window.crypto && window.crypto.randomUUID) return window.crypto.randomUUID();
  var bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  var hex = Array.prototype.map.call(bytes, function (b) { return (b + 0x100).toString(16).slice(1); }).join('');
  return hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) + '-' + hex.slice(16, 20) + '-' + hex.slice(20);
}

// --- The recorder ---------------------------------------------------------------------------
function showKeys() {
  var input = field();
  input.value = keysText(chosenKeys);
  input.removeAttribute('data-recording');
  input.removeAttribute('data-started');
  input.placeholder = 'Click here, then press the keys';
}

function endRecording() {
  if (!rec.active) return;
  rec.active = false;
  fresh.touch(RECORDING);
  CVClient.stopInputRecording();
}

function cancelRecording() {
  endRecording();
  showKeys();
}

function nothingHeld() { return Object.keys(rec.held).length === 0; }

// The first combination is complete: it is the form's keys from now on.
function takeRecorded() {
  if (!rec.active || !rec.pressedHere || !rec.keys || !rec.keys.length || !nothingHeld()) return;
  chosenKeys = rec.keys.map(function (k) { return {identifier: k.identifier, display_name: k.display_name}; });
  endRecording();
  showKeys();
  console.log('cv-hotkey-recorded ' + chosenKeys.map(function (k) { return k.identifier; }).join(','));
}

function startRecording() {
  if (rec.active) return;
  var token = fresh.ask(RECORDING);
  rec.active = true;
  rec.keys = null;
  rec.held = {};
  rec.pressedHere = false;
  var input = field();
  input.value = '';
  input.placeholder = 'Press the keys\u2026';
  input.setAttribute('data-recording', 'true');
  CVClient.startInputRecording(function (keys) {
    if (!fresh.current(token)) return;
    rec.keys = keys || [];
    field().value = keysText(rec.keys);
    takeRecorded();
  }).then(function (reply) {
    // Ended before the start was answered: the end's stop, sent after this start, has ended
    // what began; a stop sent from here would end the recording that runs now.
    if (!fresh.current(token)) return;
    if (reply[0] !== 0) {
      rec.active = false;
      fresh.touch(RECORDING);
      showKeys();
      show('Keys cannot be recorded now: another recording is running.');
      return;
    }
    field().setAttribute('data-started', 'true');
    console.log('cv-hotkey-recording');
    if (document.activeElement !== field()) cancelRecording();
  });
}

function wireRecorder() {
  var input = field();
  input.addEventListener('focus', startRecording);
  input.addEventListener('click', startRecording);
  input.addEventListener('blur', function () { if (rec.active) cancelRecording(); });
  input.addEventListener('keydown', function (key) {
    if (!rec.active) {
      if (key.key === 'Enter' || key.key === ' ') { key.preventDefault(); key.stopPropagation(); startRecording(); }
      return;
    }
    if (key.key === 'Tab' || key.code === 'Tab') return;  // leaves the field (also Shift+Tab), which cancels
    key.preventDefault();
    key.stopPropagation();
    if (key.key === 'Escape') { cancelRecording(); return; }
    rec.held['key ' + key.code] = true;
    rec.pressedHere = true;
  });
  input.addEventListener('keyup', function (key) {
    if (!rec.active) return;
    key.preventDefault();
    key.stopPropagation();
    delete rec.held['key ' + key.code];
    takeRecorded();
  });
  input.addEventListener('mousedown', function (down) {
    if (!rec.active || document.activeElement !== input) return;
    rec.held['button ' + down.button] = true;
    rec.pressedHere = true;
  });
  input.addEventListener('mouseup', function (up) {
    if (!rec.active) return;
    delete rec.held['button ' + up.button];
    takeRecorded();
  });
  input.addEventListener('contextmenu', function (menu) { menu.preventDefault(); });
}

// --- The hotkeys of the chosen profile -------------------------------------------------------
// Stores the form's hotkeys in the chosen profile; `use` also makes it the profile in use.
function store(what, use) {
  var uuid = chosen();
  if (!uuid) return Promise.resolve();
  var hotkeys = entries.map(function (entry) {
    var out = {keys: (entry.keys || []).map(function (k) { return {identifier: k.identifier}; })};
    if (entry.up && entry.up.uuid) out.up = entry.up;
    if (entry.down && entry.down.uuid) out.down = entry.down;
    return out;
  });
  var profile = {uuid: uuid, hotkeys: hotkeys};
  if (use) profile.is_default = true;
  return CVClient.applyHotkeyProfile(2, profile).then(function (reply) {
    console.log('cv-hotkey-apply ' + reply[0]);
    if (reply[0] === 0) show(what);
    else CVUI.showError(byId('hotkey-status'), 'Not stored: ', reply[0]);
    if (use) loadProfiles();
    else loadEntries();
  });
}

function resetForm() {
  editing = -1;
  chosenKeys = [];
  cancelRecording();
  byId('hotkey-form-title').textContent = 'Add a hotkey';
  byId('hotkey-add').textContent = 'Add';
  byId('hotkey-cancel-edit').hidden = true;
}

function editEntry(index) {
  var entry = entries[index];
  editing = index;
  chosenKeys = (entry.keys || []).slice();
  showKeys();
  var mode = modeOf(entry);
  if (CVTalk.ACTIONS[mode]) byId('hotkey-action').value = mode;
  byId('hotkey-form-title').textContent = 'Edit the hotkey';
  byId('hotkey-add').textContent = 'Save';
  byId('hotkey-cancel-edit').hidden = false;
  byId('hotkey-action').focus();
}

function renderEntries() {
  var list = byId('hotkey-entries');
  list.textContent = '';
  entries.forEach(function (entry, index) {
    var mode = modeOf(entry);
    list.appendChild(el('tr', {}, [
      el('td', {text: actionText(mode)}),
      el('td', {text: keysText(entry.keys)}),
      el('td', {}, [
        el('button', {type: 'button', text: 'Edit', 'aria-label': 'Edit ' + actionText(mode),
                      onclick: function () { editEntry(index); }}),
        ' ',
        el('button', {type: 'button', text: 'Remove', 'aria-label': 'Remove ' + actionText(mode),
                      onclick: function () {
                        entries.splice(index, 1);
                        if (editing === index) resetForm();
                        store('Removed.');
                      }})
      ])
    ]));
  });
  byId('hotkey-entries-empty').hidden = entries.length > 0;
}

function has(action) { return !!(action && action.uuid); }
function keyIds(entry) { return (entry.keys || []).map(function (k) { return k.identifier; }).join(','); }
// The client lists an action on the press and one of the same name on the release (push to
// talk) as two hotkeys; a person sees and edits them as one.
function pairPressAndRelease(list) {
  var out = [];
  list.forEach(function (entry) {
    var onlyUp = has(entry.up) && !has(entry.down), onlyDown = has(entry.down) && !has(entry.up);
    var partner = (onlyUp || onlyDown) && out.filter(function (other) {
      var mine = onlyUp ? entry.up : entry.down;
      var theirs = onlyUp ? other.down : other.up;
      return has(theirs) && !has(onlyUp ? other.up : other.down) && theirs.mode === mine.mode &&
        keyIds(other) === keyIds(entry);
    })[0];
    if (!partner) { out.push(entry); return; }
    if (onlyUp) partner.up = entry.up;
    else partner.down = entry.down;
  });
  return out;
}

function loadEntries() {
  var uuid = chosen();
  if (!uuid) {
    fresh.touch(ENTRIES);
    entries = [];
    renderEntries();
    return;
  }
  fresh.latest(ENTRIES, function () { return CVClient.getHotkeys(uuid); }, function (reply) {
    if (reply[0] !== 0) {
      CVUI.showError(byId('hotkey-status'), 'The profile cannot be read: ', reply[0]);
      return;
    }
    entries = pairPressAndRelease(reply[1] || []);
    renderEntries();
  });
}

function saveEntry() {
  var mode = byId('hotkey-action').value;
  if (!chosenKeys.length) {
    show('Press the keys in the Keys field first.');
    return;
  }
  var keys = chosenKeys.map(function (k) { return {identifier: k.identifier, display_name: k.display_name}; });
  var old = editing >= 0 ? entries[editing] : null;
  // An edit keeps the actions' ids where the action stays, so what the program bound to them
  // stays bound.
  function action(which, type) {
    var was = old && old[which];
    return {uuid: (was && was.uuid && was.mode === mode) ? was.uuid : randomUuid(), mode: mode, type: type};
  }
  // Push to talk acts on the press and on the release; the others on the press.
  var entry = {down: action('down', 0), keys: keys};
  if (mode === 'PushToTalk') entry.up = action('up', 0);
  var what = editing >= 0 ? 'Saved.' : 'Added.';
  if (editing >= 0) entries[editing] = entry;
  else entries.push(entry);
  resetForm();
  store(what);
}

// --- Profiles --------------------------------------------------------------------------------
function loadProfiles() {
  return fresh.latest(PROFILES, function () { return CVClient.getHotkeyProfiles(); }, function (reply) {
    profiles = reply[0] || [];
    var select = byId('hotkey-profile');
    var keep = select.value;
    select.textContent = '';
    profiles.forEach(function (profile) {
      select.appendChild(el('option', {value: profile.uuid, text: profile.name + (profile.is_default ? ' (in use)' : '')}));
    });
    var active = profiles.filter(function (p) { return p.is_default; })[0];
    if (profiles.some(function (p) { return p.uuid === keep; })) select.value = keep;
    else if (active) select.value = active.uuid;
    updateProfileButtons();
    loadEntries();
    console.log('cv-hotkey-profiles ' + profiles.length);
  });
}

function current() {
  var uuid = chosen();
  return profiles.filter(function (p) { return p.uuid === uuid; })[0] || null;
}

function updateProfileButtons() {
  var profile = current();
  byId('hotkey-profile-use').disabled = !profile || profile.is_default;
  byId('hotkey-profile-rename').disabled = !profile;
  byId('hotkey-profile-delete').disabled = !profile || profile.is_default;
}

function answered(what) {
  return function (reply) {
    show(reply[0] ? what : 'Refused.');
    loadProfiles();
  };
}

function askName(title, value) {
  return CVUI.ask(title, 'Name of the profile:', [{text: 'OK', value: 'ok'}, {text: 'Cancel', value: null}],
                  {label: 'Name of the profile', value: value || ''}).then(function (answer) {
    var name = answer && answer.value === 'ok' ? answer.text.trim() : '';
    return name || null;
  });
}

function wireProfiles() {
  byId('hotkey-profile').addEventListener('change', function () { resetForm(); updateProfileButtons(); loadEntries(); });
  byId('hotkey-profile-use').addEventListener('click', function () {
    if (chosen()) store('This profile is in use.', true);
  });
  byId('hotkey-profile-add').addEventListener('click', function () {
    askName('New hotkey profile', '').then(function (name) {
      if (name) CVClient.addHotkeyProfile(name).then(answered('Profile added.'));
    });
  });
  byId('hotkey-profile-rename').addEventListener('click', function () {
    var profile = current();
    if (!profile) return;
    askName('Rename the hotkey profile', profile.name).then(function (name) {
      if (name) CVClient.renameHotkeyProfile(profile.uuid, name).then(answered('Profile renamed.'));
    });
  });
  byId('hotkey-profile-delete').addEventListener('click', function () {
    var profile = current();
    if (!profile) return;
    CVUI.ask('Delete the hotkey profile', 'Delete the profile \u201c' + profile.name + '\u201d and its hotkeys?',
             [{text: 'Delete', value: 'delete'}, {text: 'Cancel', value: null}]).then(function (answer) {
      if (answer && answer.value === 'delete') CVClient.deleteHotkeyProfile(profile.uuid).then(answered('Profile deleted.'));
    });
  });
}

var select = byId('hotkey-action');
Object.keys(CVTalk.ACTIONS).forEach(function (mode) {
  select.appendChild(el('option', {value: mode, text: CVTalk.ACTIONS[mode]}));
});
wireRecorder();
wireProfiles();
byId('hotkey-add').addEventListener('click', saveEntry);
byId('hotkey-cancel-edit').addEventListener('click', resetForm);

CVClient.on('onHotkey', function (action) {
  var mode = action && action.mode;
  byId('hotkey-last').textContent = actionText(mode);
  console.log('cv-hotkey ' + String(action && action.uuid));
});
CVClient.on('hotkeyProfilesChangedEvent', function () { loadProfiles(); });

loadProfiles();
