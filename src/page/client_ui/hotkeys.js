// The hotkey editor: the hotkey profiles (add, rename, delete), the entries of the chosen profile
// with their keys' display names, key combinations recorded through startInputRecording, and the
// edited profile applied with applyHotkeyProfile. Fired hotkeys ("onHotkey") are shown. Texts from
// the client are inserted as text, never as markup.
(function () {
  'use strict';

  var profiles = [];  // {uuid, name, is_default, is_remote}
  var entries = [];   // the chosen profile's entries as the page edits them: {up, down, keys}
  var recorded = [];  // the keys of the current recording: {display_name, identifier}
  var recording = false;

  function byId(id) { return document.getElementById(id); }
  function show(id, text) { byId(id).textContent = String(text); }
  function chosen() { return byId('hotkey-profile').value; }

  function keysText(keys) {
    return (keys || []).map(function (k) { return k.display_name || k.identifier; }).join(' + ');
  }

  function actionText(entry) {
    var action = (entry.down && entry.down.uuid) ? entry.down : (entry.up || {});
    return (action.mode || '(no action)') + (entry.up && entry.up.uuid && entry.down && entry.down.uuid ? ' (held)' : '');
  }

  function renderEntries() {
    var list = byId('hotkey-entries');
    list.textContent = '';
    entries.forEach(function (entry, index) {
      var item = document.createElement('li');
      var text = document.createElement('span');
      text.textContent = keysText(entry.keys) + ' \u2192 ' + actionText(entry);
      var remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = 'Remove';
      remove.addEventListener('click', function () {
        entries.splice(index, 1);
        renderEntries();
      });
      item.appendChild(text);
      item.appendChild(remove);
      list.appendChild(item);
    });
    byId('hotkey-entries-empty').hidden = entries.length > 0;
  }

  function loadEntries() {
    var uuid = chosen();
    if (!uuid) {
      entries = [];
      renderEntries();
      return;
    }
    CVClient.getHotkeys(uuid).then(function (reply) {
      if (reply[0] !== 0) {
        show('hotkey-status', 'cannot read the profile (' + reply[0] + ')');
        return;
      }
      entries = reply[1] || [];
      renderEntries();
    });
  }

  function loadProfiles() {
    return CVClient.getHotkeyProfiles().then(function (reply) {
      profiles = reply[0] || [];
      var select = byId('hotkey-profile');
      var keep = select.value;
      select.textContent = '';
      profiles.forEach(function (profile) {
        var option = document.createElement('option');
        option.value = profile.uuid;
        option.textContent = profile.name + (profile.is_default ? ' (active)' : '');
        select.appendChild(option);
      });
      var active = profiles.filter(function (p) { return p.is_default; })[0];
      if (profiles.some(function (p) { return p.uuid === keep; })) select.value = keep;
      else if (active) select.value = active.uuid;
      loadEntries();
      console.log('cv-hotkey-profiles ' + profiles.length);
    });
  }

  function answered(what) {
    return function (reply) {
      show('hotkey-status', what + ': ' + (reply[0] ? 'done' : 'refused'));
      loadProfiles();
    };
  }

  function stopRecording() {
    if (!recording) return;
    recording = false;
    CVClient.stopInputRecording();
    byId('hotkey-record').textContent = 'Record keys';
  }

  function startRecording() {
    recorded = [];
    show('hotkey-recorded', '');
    CVClient.startInputRecording(function (keys) {
      recorded = keys || [];
      show('hotkey-recorded', keysText(recorded));
      console.log('cv-hotkey-recorded ' + recorded.map(function (k) { return k.identifier; }).join(','));
    }).then(function (reply) {
      if (reply[0] !== 0) {
        show('hotkey-status', 'a recording is already running');
        return;
      }
      recording = true;
      byId('hotkey-record').textContent = 'Stop recording';
    });
  }

  function randomUuid() {
    if (window.crypto && window.crypto.randomUUID) return window.crypto.randomUUID();
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    var hex = Array.prototype.map.call(bytes, function (b) { return (b + 0x100).toString(16).slice(1); }).join('');
    return hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) + '-' + hex.slice(16, 20) + '-' + hex.slice(20);
  }

  function addEntry() {
    var mode = byId('hotkey-new-mode').value.trim();
    if (!mode || !recorded.length) {
      show('hotkey-status', 'record keys and name an action first');
      return;
    }
    stopRecording();
    var keys = recorded.map(function (k) { return { identifier: k.identifier, display_name: k.display_name }; });
    entries.push({ down: { uuid: randomUuid(), mode: mode, type: 0 }, keys: keys });
    recorded = [];
    show('hotkey-recorded', '');
    renderEntries();
  }

  function apply() {
    var uuid = chosen();
    if (!uuid) return;
    var hotkeys = entries.map(function (entry) {
      var out = { keys: (entry.keys || []).map(function (k) { return { identifier: k.identifier }; }) };
      if (entry.up && entry.up.uuid) out.up = entry.up;
      if (entry.down && entry.down.uuid) out.down = entry.down;
      return out;
    });
    CVClient.applyHotkeyProfile(2, { uuid: uuid, is_default: true, hotkeys: hotkeys }).then(function (reply) {
      show('hotkey-status', reply[0] === 0 ? 'applied' : 'not applied (' + reply[0] + ')');
      console.log('cv-hotkey-apply ' + reply[0]);
      loadProfiles();
    });
  }

  byId('hotkey-profile').addEventListener('change', loadEntries);
  byId('hotkey-profile-add').addEventListener('click', function () {
    var name = byId('hotkey-profile-name').value.trim();
    if (name) CVClient.addHotkeyProfile(name).then(answered('added'));
  });
  byId('hotkey-profile-rename').addEventListener('click', function () {
    var name = byId('hotkey-profile-name').value.trim();
    if (name && chosen()) CVClient.renameHotkeyProfile(chosen(), name).then(answered('renamed'));
  });
  byId('hotkey-profile-delete').addEventListener('click', function () {
    if (chosen()) CVClient.deleteHotkeyProfile(chosen()).then(answered('deleted'));
  });
  byId('hotkey-record').addEventListener('click', function () {
    if (recording) stopRecording();
    else startRecording();
  });
  byId('hotkey-add').addEventListener('click', addEntry);
  byId('hotkey-apply').addEventListener('click', apply);

  CVClient.on('onHotkey', function (action) {
    var uuid = action && action.uuid;
    show('hotkey-last', (action && action.mode ? action.mode + ' ' : '') + String(uuid));
    console.log('cv-hotkey ' + String(uuid));
  });
  CVClient.on('hotkeyProfilesChangedEvent', function () { loadProfiles(); });

  loadProfiles();
})();
