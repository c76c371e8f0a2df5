// The settings dialog: its sections, and the sound section's devices and capture mode. What is
// chosen is stored with the talk settings and used by every connection from then on; "Apply"
// also moves the open connections to the chosen devices.
(function () {
  'use strict';

  var byId = CVUI.byId, el = CVUI.el;

  function showSection(id) {
    document.querySelectorAll('.settings__nav [role=tab]').forEach(function (tab) {
      var on = tab.getAttribute('data-section') === id;
      tab.setAttribute('aria-selected', String(on));
      tab.tabIndex = on ? 0 : -1;
    });
    document.querySelectorAll('.settings__section').forEach(function (section) { section.hidden = section.id !== id; });
  }

  function fill(select, entries, chosen) {
    select.textContent = '';
    entries.forEach(function (entry) { select.appendChild(el('option', {value: entry.value, text: entry.text})); });
    if (chosen !== undefined && entries.some(function (e) { return e.value === chosen; })) select.value = chosen;
  }

  function loadDevices(type, chosen) {
    var mode = byId('audio-mode-' + type).value;
    return CVClient.getAudioDeviceList(type, mode).then(function (reply) {
      var devices = (reply && reply[1]) || [];
      fill(byId('audio-device-' + type), [{value: '', text: 'Default'}].concat(devices.map(function (device) {
        return {value: String(device.id), text: String(device.name || device.id)};
      })), chosen || '');
    });
  }

  function loadModes(type, stored) {
    return CVClient.getAudioModeList(type).then(function (reply) {
      var modes = (reply && reply[1]) || [];
      fill(byId('audio-mode-' + type), modes.map(function (mode) { return {value: String(mode), text: String(mode)}; }),
           stored ? stored.mode : undefined);
      return loadDevices(type, stored ? stored.device : '');
    });
  }

  function showStored() {
    var s = CVTalk.settings();
    var radio = byId('capture-mode-' + s.capture_mode);
    if (radio) radio.checked = true;
    byId('capture-vad-level').value = String(s.vad_level);
    byId('capture-vad-value').textContent = s.vad_level + ' dB';
    loadModes(0, s.playback);
    loadModes(1, s.capture);
  }

  function chosenMode() {
    var checked = document.querySelector('input[name=capture-mode]:checked');
    return checked ? checked.value : 'vad';
  }

  function apply() {
    var before = CVTalk.settings();
    var next = {
      capture_mode: chosenMode(), vad_level: Number(byId('capture-vad-level').value),
      playback: {mode: byId('audio-mode-0').value, device: byId('audio-device-0').value},
      capture: {mode: byId('audio-mode-1').value, device: byId('audio-device-1').value}
    };
    CVTalk.update(next);
    var result = byId('audio-open-result');
    result.textContent = 'Saved.';
    // Open connections move to the chosen devices.
    CVServers.all().filter(function (m) { return m.status === 4; }).forEach(function (m) {
      [0, 1].forEach(function (type) {
        var key = type === 0 ? 'playback' : 'capture';
        var was = before[key] || {};
        if (was.mode === next[key].mode && was.device === next[key].device) return;
        CVClient.closeAudioDevice(m.id, type).then(function () {
          return CVClient.openAudioDevice(m.id, type, next[key].mode, next[key].device);
        }).then(function (reply) {
          console.log('cv-audio-open ' + m.id + ' ' + type + ' ' + String(reply[0]));
          if (reply[0] !== 0) CVUI.showError(result, (type === 0 ? 'Playback: ' : 'Capture: '), reply[0]);
        });
      });
    });
  }

  document.querySelectorAll('.settings__nav [role=tab]').forEach(function (tab) {
    tab.addEventListener('click', function () { showSection(tab.getAttribute('data-section')); });
    tab.addEventListener('keydown', function (key) {
      var tabs = Array.prototype.slice.call(document.querySelectorAll('.settings__nav [role=tab]'));
      var at = tabs.indexOf(tab);
      var next = key.key === 'ArrowDown' || key.key === 'ArrowRight' ? tabs[at + 1] : key.key === 'ArrowUp' || key.key === 'ArrowLeft' ? tabs[at - 1] : null;
      if (next) { next.click(); next.focus(); key.preventDefault(); }
    });
  });
  [0, 1].forEach(function (type) {
    byId('audio-mode-' + type).addEventListener('change', function () { loadDevices(type, ''); });
  });
  byId('capture-vad-level').addEventListener('input', function () {
    byId('capture-vad-value').textContent = byId('capture-vad-level').value + ' dB';
  });
  byId('audio-open').addEventListener('click', apply);
  byId('settings-dialog').addEventListener('cv-open', function () {
    showStored();
    byId('update-text-settings').textContent = byId('update-text').textContent;
  });
  CVClient.on('soundDeviceListChangedEvent', function (mode, type) {
    var select = byId('audio-mode-' + type);
    if (select && select.value === mode) loadDevices(type, byId('audio-device-' + type).value);
  });
})();
