// The settings dialog: its sections, and the Sound section. What the Sound section sets is stored
// with the talk settings at once and used by every connection from then on; a new device choice
// moves the open connections to it. While the section shows, a level meter follows the microphone
// with the voice-activation threshold drawn on it (dragged with the mouse or moved with the arrow
// keys), and "Test" lets the user hear their own voice. The microphone measured and tested is a
// connection's that captures already or, without one, the section's own sound check: a connection
// handler that never connects, with the chosen devices open only while the section shows.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVRoving} from '../core/roving.js';
import {CVUI} from '../core/ui.js';
import {CVServers} from '../servers/servers.js';
import {CVDevices} from './devices.js';
import {CVTalk} from '../talk/talk.js';
var byId = CVUI.byId, el = CVUI.el;
// The meter's scale in dB: the library's meter reports nothing below -50 dB, and a microphone at
// full scale measures about +17 dB.
var FLOOR_DB = -50, TOP_DB = 20;

var sound = {
  shown: false,   // the section is on screen
  showing: null,  // the freshness token of the section's current showing: work begun for an earlier one stops
  metering: false,  // a meter start is outstanding
  own: null,      // promise of the sound check's handler id (null when it could not be made)
  testing: null,  // the handler under test
  dragging: false,
  thresholdDb: -40  // the voice-activation threshold as drawn (the stored one once it is read)
};

// Key 'sound': the sound section's showing (asked when it shows, touched when it hides); keys
// 'lists:0' and 'lists:1': the lists of each device type (below).
var fresh = new CVFreshness();

function dialogOpen() { return !byId('settings-dialog').hidden; }

function showSection(id) {
  var tabs = document.querySelectorAll('.settings__nav [role=tab]');
  CVRoving.mark(tabs, Array.prototype.filter.call(tabs, function (tab) { return tab.getAttribute('data-section') === id; })[0] || null);
  document.querySelectorAll('.settings__section').forEach(function (section) { section.hidden = section.id !== id; });
  setShown(id === 'settings-sound' && dialogOpen());
}

function fill(select, entries, chosen) {
  select.textContent = '';
  entries.forEach(function (entry) { select.appendChild(el('option', {value: entry.value, text: entry.text})); });
  if (chosen !== undefined && entries.some(function (e) { return e.value === chosen; })) select.value = chosen;
}

// Key 'lists:<type>': the mode and device lists of a type. Each ask for them (the section's
// showing, a mode chosen, a device plugged in or out) makes the earlier ones stale, so an answer
// for a mode that is no longer chosen never fills the list. Resolves with whether it was drawn.
function listsKey(type) { return 'lists:' + type; }
function loadDevices(type, chosen) {
  var mode = byId('audio-mode-' + type).value;
  return fresh.latest(listsKey(type), function () { return CVClient.getAudioDeviceList(type, mode); }, function (reply) {
    fill(byId('audio-device-' + type), CVDevices.entries(reply && reply[1]), chosen || '');
    return true;
  }).then(function (drawn) { return drawn === true; });
}

function loadModes(type, stored) {
  return fresh.latest(listsKey(type), function () { return CVClient.getAudioModeList(type); }, function (reply) {
    var modes = (reply && reply[1]) || [];
    fill(byId('audio-mode-' + type), modes.map(function (mode) { return {value: String(mode), text: CVDevices.modeName(mode)}; }),
         stored ? stored.mode : undefined);
    showModeNote(type);
    return loadDevices(type, stored ? stored.device : '');
  });
}

// What the chosen sound system means for the user, beside it (the file system plays to nowhere).
function showModeNote(type) {
  var note = byId('audio-mode-note-' + type);
  var text = CVDevices.modeNote(byId('audio-mode-' + type).value, type);
  note.textContent = text;
  note.hidden = !text;
}
function chosen(type) { return {mode: byId('audio-mode-' + type).value, device: byId('audio-device-' + type).value}; }
function keyOf(type) { return type === 0 ? 'playback' : 'capture'; }

// --- The meter and its threshold -------------------------------------------------------------
function clampDb(db) { return Math.max(FLOOR_DB, Math.min(TOP_DB, db)); }
function percentOf(db) { return (clampDb(db) - FLOOR_DB) / (TOP_DB - FLOOR_DB) * 100; }
function threshold() { return sound.thresholdDb; }

function drawLevel(db) {
  var bar = byId('audio-level-bar');
  if (db === null) {
    bar.style.width = '0%';
    byId('audio-level').removeAttribute('data-level');
    return;
  }
  bar.style.width = percentOf(db).toFixed(1) + '%';
  byId('audio-level').setAttribute('data-level', db.toFixed(1));
  // In voice activation, what is above the line is sent.
  bar.classList.toggle('level-meter__bar--over', chosenMode() === 'vad' && db >= threshold());
}

function drawThreshold(db) {
  db = Math.round(clampDb(db));
  var handle = byId('capture-vad-handle');
  handle.style.left = percentOf(db) + '%';
  sound.thresholdDb = db;
  handle.setAttribute('aria-valuenow', String(db));
  handle.setAttribute('aria-valuetext', db + ' dB');
  byId('capture-vad-value').textContent = db + ' dB';
  return db;
}
function storeThreshold(db) { CVTalk.update({vad_level: drawThreshold(db)}); }

function dbAt(x) {
  var box = byId('audio-level').getBoundingClientRect();
  return FLOOR_DB + (x - box.left) / Math.max(1, box.width) * (TOP_DB - FLOOR_DB);
}

function showMode(mode) {
  var vad = mode === 'vad';
  byId('capture-vad-handle').hidden = !vad;
  byId('capture-vad-value').hidden = !vad;
  byId('audio-level-text').textContent = vad ? 'Speak: the bar shows your microphone; what reaches the line is sent.'
    : mode === 'ptt' ? 'Speak: the bar shows your microphone; it is sent while your push-to-talk key is held.'
    : 'Speak: the bar shows your microphone; it is always sent.';
}

// --- The microphone the section uses ---------------------------------------------------------
function say(text) { byId('audio-status').textContent = text; }
// A device that did not open is said on the status line until that device opens.
function deviceFailed(type, code) {
  var line = byId('audio-status');
  line.setAttribute('data-device-error', String(type));
  CVUI.showError(line, type === 0 ? 'The speakers did not open: ' : 'The microphone did not open: ', code);
}
function deviceOpened(type) {
  var line = byId('audio-status');
  if (line.getAttribute('data-device-error') !== String(type)) return;
  line.removeAttribute('data-device-error');
  line.textContent = '';
}

// The first live connection (the shown one first) whose capture is open, or null.
function capturingConnection() {
  var current = CVServers.current();
  var live = CVServers.all().filter(function (m) { return m.status === 4; });
  live.sort(function (a, b) { return (b === current) - (a === current); });
  return live.reduce(function (found, m) {
    return found.then(function (id) {
      if (id !== null) return id;
      return CVClient.getAudioCurrentMode(m.id, 1).then(function (reply) {
        return reply[0] === 0 && reply[1] ? m.id : null;
      });
    });
  }, Promise.resolve(null));
}

function openOwn(id, type) {
  var choice = chosen(type);
  return CVClient.openAudioDevice(id, type, choice.mode, choice.device).then(function (reply) {
    if (reply[0] === 0) {
      deviceOpened(type);
      if (type === 1) CVTalk.applyCapture(id); else CVTalk.applyPlayback(id);
      return;
    }
    deviceFailed(type, reply[0]);
  });
}

// The devices open only while the showing that made the handler lasts; one that ended by the
// handler's answer leaves it to releaseOwn without opening anything.
function ownHandler(showing) {
  if (sound.own) return sound.own;
  sound.own = CVClient.spawnNewServerConnectionHandler().then(function (reply) {
    if (reply[0] !== 0) {
      if (fresh.current(showing)) CVUI.showError(byId('audio-status'), 'The sound check could not start: ', reply[0]);
      return null;
    }
    var id = reply[1];
    if (!fresh.current(showing)) return id;
    return openOwn(id, 0).then(function () { return fresh.current(showing) ? openOwn(id, 1) : null; })
      .then(function () { return id; });
  });
  return sound.own;
}

// Whatever the sound check opened closes, also what answers after the section went.
function releaseOwn() {
  var own = sound.own;
  sound.own = null;
  if (!own) return;
  own.then(function (id) {
    if (id === null) return;
    CVClient.closeAudioDevice(id, 1)
      .then(function () { return closeIfOpen(id, 0); })
      .then(function () { return CVClient.destroyServerConnectionHandler(id); },
            function () { return CVClient.destroyServerConnectionHandler(id); });
  });
}

// The handler whose microphone the section measures and tests; null when the showing that
// asked has ended by the answer (nothing is made for it then).
function source(showing) {
  return capturingConnection().then(function (id) {
    if (!fresh.current(showing)) return null;
    return id !== null ? id : ownHandler(showing);
  });
}

function setShown(on) {
  if (sound.shown === on) return;
  sound.shown = on;
  if (!on) {
    fresh.touch('sound');
    sound.showing = null;
    stopTest();
    if (sound.metering) { sound.metering = false; CVClient.stopPowerDbMeter(); }
    releaseOwn();
    drawLevel(null);
    return;
  }
  var showing = sound.showing = fresh.ask('sound');
  say('');
  source(showing).then(function () {
    if (!fresh.current(showing) || sound.metering) return;
    sound.metering = true;
    CVClient.startPowerDbMeter();
  });
}

// --- Test: the user hears their own voice ----------------------------------------------------
function setTesting(id) {
  sound.testing = id;
  var button = byId('audio-test');
  button.setAttribute('aria-pressed', String(id !== null));
  button.textContent = id !== null ? 'Stop test' : 'Test';
}
function startTest() {
  var showing = sound.showing;
  if (!showing) return;
  say('Starting the test\u2026');
  source(showing).then(function (id) {
    if (!fresh.current(showing)) return;
    if (id === null) return;
    return CVClient.audioTest(id, 1).then(function (reply) {
      if (!fresh.current(showing)) { if (reply[0] === 0) CVClient.audioTest(id, 2); return; }
      if (reply[0] !== 0) { CVUI.showError(byId('audio-status'), 'The test did not start: ', reply[0]); return; }
      setTesting(id);
      say(chosenMode() === 'ptt' ? 'Hold your push-to-talk key and speak: you hear yourself.'
                                  : 'Speak now: you hear yourself as others would.');
    });
  });
}
function stopTest() {
  if (sound.testing === null) return;
  var id = sound.testing;
  setTesting(null);
  CVClient.audioTest(id, 2).then(function (reply) {
    if (reply[0] === 0) say('The test has ended.');
    else CVUI.showError(byId('audio-status'), 'The test did not end cleanly: ', reply[0]);
  });
}

// --- Stored values and changes ---------------------------------------------------------------
function showStored() {
  return CVTalk.loaded().then(function () {
    var s = CVTalk.settings();
    var radio = byId('capture-mode-' + s.capture_mode);
    if (radio) radio.checked = true;
    showMode(s.capture_mode);
    drawThreshold(Number(s.vad_level));
    byId('audio-volume').value = String(s.playback_volume);
    byId('audio-volume-value').textContent = s.playback_volume + ' dB';
    byId('audio-aec').checked = !!s.aec;
    byId('audio-denoise').checked = !!s.denoise;
    byId('audio-agc').checked = !!s.agc;
    return Promise.all([loadModes(0, s.playback), loadModes(1, s.capture)]);
  });
}

function chosenMode() {
  var checked = document.querySelector('input[name=capture-mode]:checked');
  return checked ? checked.value : 'vad';
}

// A playback device's close answers once it has run out, and one never opened would not answer.
function closeIfOpen(id, type) {
  return CVClient.getAudioCurrentMode(id, type).then(function (reply) {
    if (reply[0] === 0 && reply[1]) return CVClient.closeAudioDevice(id, type);
  });
}

// The connections whose last open of a device type from here failed (type -> handler ids).
var failedOpens = [new Set(), new Set()];
// A new device for `type`: stored, and the open connections and the sound check move to it.
function applyDevice(type) {
  var key = keyOf(type);
  var was = CVTalk.settings()[key] || {};
  var next = chosen(type);
  var change = {};
  change[key] = next;
  CVTalk.update(change);
  if (was.mode === next.mode && was.device === next.device) return;
  // Only where the device is open (or its last open here failed), one connection after the
  // other: an opened capture takes the microphone, so the connection that has it reopens last
  // and keeps it.
  var holder = type === 1 ? CVTalk.capturing() : '';
  var live = CVServers.all().filter(function (m) { return m.status === 4; });
  live.sort(function (a, b) { return (String(a.id) === holder) - (String(b.id) === holder); });
  live.reduce(function (done, m) {
    return done.then(function () {
      return CVClient.getAudioCurrentMode(m.id, type).then(function (current) {
        var open = current[0] === 0 && current[1];
        var failedHere = failedOpens[type].has(String(m.id));
        if (!open && !failedHere) return;
        return (open ? CVClient.closeAudioDevice(m.id, type) : Promise.resolve()).then(function () {
          return CVClient.openAudioDevice(m.id, type, next.mode, next.device);
        }).then(function (reply) {
          console.log('cv-audio-open ' + m.id + ' ' + type + ' ' + String(reply[0]));
          if (reply[0] === 0) {
            failedOpens[type].delete(String(m.id));
            deviceOpened(type);
            return type === 1 ? CVTalk.applyCapture(m.id) : CVTalk.applyPlayback(m.id);
          }
          failedOpens[type].add(String(m.id));
          deviceFailed(type, reply[0]);
        });
      });
    }).then(null, function () {});
  }, Promise.resolve());
  if (sound.own) {
    var own = sound.own;
    own.then(function (id) {
      if (id === null || own !== sound.own) return;
      closeIfOpen(id, type).then(function () { return openOwn(id, type); });
    });
  }
}

document.querySelectorAll('.settings__nav [role=tab]').forEach(function (tab) {
  tab.addEventListener('click', function () { showSection(tab.getAttribute('data-section')); });
  tab.addEventListener('keydown', function (key) {
    var next = CVRoving.target(key, Array.prototype.slice.call(document.querySelectorAll('.settings__nav [role=tab]')), tab, {axis: 'both'});
    if (next === undefined) return;
    key.preventDefault();
    if (next !== tab) { next.click(); next.focus(); }
  });
});
// Only the chosen section's tab is a stop of Tab; the arrow keys go along the others.
CVRoving.mark(document.querySelectorAll('.settings__nav [role=tab]'), document.querySelector('.settings__nav [aria-selected=true]'));
// A mode chosen is applied once a device list of it is drawn (the list asked at the choice, or
// a newer one asked at a hot-plug in between).
var modeChosen = [false, false];
function devicesDrawn(type, drawn) {
  if (!drawn || !modeChosen[type]) return;
  modeChosen[type] = false;
  applyDevice(type);
}
[0, 1].forEach(function (type) {
  byId('audio-mode-' + type).addEventListener('change', function () {
    showModeNote(type);
    modeChosen[type] = true;
    loadDevices(type, '').then(function (drawn) { devicesDrawn(type, drawn); });
  });
  byId('audio-device-' + type).addEventListener('change', function () { applyDevice(type); });
});
document.querySelectorAll('input[name=capture-mode]').forEach(function (radio) {
  radio.addEventListener('change', function () {
    showMode(radio.value);
    CVTalk.update({capture_mode: radio.value});
  });
});
byId('audio-volume').addEventListener('input', function () {
  byId('audio-volume-value').textContent = byId('audio-volume').value + ' dB';
});
byId('audio-volume').addEventListener('change', function () {
  CVTalk.update({playback_volume: Number(byId('audio-volume').value)});
  if (sound.own) sound.own.then(function (id) { if (id !== null) CVTalk.applyPlayback(id); });
});
byId('audio-agc').addEventListener('change', function () {
  CVTalk.update({agc: byId('audio-agc').checked});
  if (sound.own) sound.own.then(function (id) { if (id !== null) CVTalk.applyPlayback(id); });
});
[['audio-aec', 'aec'], ['audio-denoise', 'denoise']].forEach(function (pair) {
  byId(pair[0]).addEventListener('change', function () {
    var change = {};
    change[pair[1]] = byId(pair[0]).checked;
    CVTalk.update(change);
    if (sound.own) sound.own.then(function (id) { if (id !== null) CVTalk.applyCapture(id); });
  });
});

// The threshold follows the pointer from a press on the meter and is stored on release.
var meter = byId('audio-level');
meter.addEventListener('pointerdown', function (down) {
  if (chosenMode() !== 'vad' || down.button !== 0) return;
  sound.dragging = true;
  drawThreshold(dbAt(down.clientX));
  try { meter.setPointerCapture(down.pointerId); } catch (e) { /* the document's moves still reach it */ }
  byId('capture-vad-handle').focus();
  down.preventDefault();
});
meter.addEventListener('pointermove', function (move) { if (sound.dragging) drawThreshold(dbAt(move.clientX)); });
['pointerup', 'pointercancel'].forEach(function (name) {
  meter.addEventListener(name, function (up) {
    if (!sound.dragging) return;
    sound.dragging = false;
    storeThreshold(name === 'pointerup' ? dbAt(up.clientX) : threshold());
  });
});
byId('capture-vad-handle').addEventListener('keydown', function (key) {
  var steps = {ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1, PageDown: -5, PageUp: 5};
  var now = threshold();
  var next = key.key in steps ? now + steps[key.key] : key.key === 'Home' ? FLOOR_DB : key.key === 'End' ? TOP_DB : null;
  if (next === null) return;
  key.preventDefault();
  storeThreshold(next);
});

byId('audio-test').addEventListener('click', function () { if (sound.testing !== null) stopTest(); else startTest(); });
CVClient.on('onCapturePowerDecibelMeterEvent', function (level) {
  if (sound.metering && isFinite(Number(level))) drawLevel(Number(level));
});

var dialog = byId('settings-dialog');
dialog.addEventListener('cv-open', function () {
  showStored();
  var tab = document.querySelector('.settings__nav [aria-selected=true]');
  setShown(!!tab && tab.getAttribute('data-section') === 'settings-sound');
});
dialog.addEventListener('cv-close', function () { setShown(false); });
// A connection that starts capturing takes the microphone: the sound check gives it up.
CVServers.listen(function (kind, m) {
  if (kind === 'status' && m && m.status === 4 && sound.own && sound.testing === null) releaseOwn();
});
CVClient.on('soundDeviceListChangedEvent', function (mode, type) {
  var select = byId('audio-mode-' + type);
  if (select && select.value === mode) {
    loadDevices(type, modeChosen[type] ? '' : byId('audio-device-' + type).value)
      .then(function (drawn) { devicesDrawn(type, drawn); });
  }
});
