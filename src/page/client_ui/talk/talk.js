// Talking and hearing: the sound devices chosen in the settings (the system's default at first)
// open once a connection is established; the capture mode (push-to-talk, voice activation,
// continuous) and the voice-activation threshold come from the settings; the toolbar's mute
// microphone, mute speakers and away set the own client's values on every connection and show
// what the library holds for the shown one; bound hotkeys perform their actions.
import {CVChat} from '../chat/chat.js';
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVUI} from '../core/ui.js';
import {errorText} from '../errors/words.js';
import {CVServers} from '../servers/servers.js';
import {CVDevices} from '../settings/devices.js';
import {deviceBackWords, deviceLostWords} from '../errors/words.js';
var byId = CVUI.byId, S = CVServers, P = S.P;
var SETTINGS_KEY = 'talk_settings';
// What the settings hold: {capture_mode: 'ptt'|'vad'|'continuous', vad_level: dB,
//   playback: {mode, device}, capture: {mode, device}, playback_volume: dB, aec, denoise, agc}
// (echo cancellation off, noise suppression on and the talkers' gain control off are the
// library's own defaults).
var settings = {capture_mode: 'vad', vad_level: -40, playback: null, capture: null, playback_volume: 0,
                aec: false, denoise: true, agc: false};
var wanted = {inputMuted: false, outputMuted: false, away: false, awayMessage: ''};
var pttHeld = false;
var pttSending = {};     // handler id -> true: the connections the held key switched on
var hotkeyActions = {};  // action uuid -> {mode, phase: 'down'|'up'}
var fresh = new CVFreshness();
var opened = {};         // handler id -> true once its devices were opened
// handler id -> {0: playback, 1: capture}: each device this window opened, {name, lost}, its
// name as the sound system gives it; lost while the library reports it gone.
var devices = {};
var ready = Promise.resolve();  // the stored settings' read
// The connection that has the microphone (the library hands the capture device to one at a
// time), as the client last reported it; null until its first report (a reloaded page): then
// the own clients' input hardware flags say.
var capturingId = null;

// The actions a hotkey can be bound to, by their stored names.
var ACTIONS = {
  PushToTalk: 'Push to talk', ToggleInputMute: 'Toggle microphone mute', ToggleOutputMute: 'Toggle speaker mute',
  ToggleAway: 'Toggle away'
};

// A value already held answers "unchanged" (3) and would not flush: what else waits (the
// microphone's hardware flag once the capture opened) goes out all the same.
function setOwnInt(m, property, value, flush) {
  return CVClient.setClientSelfVariableAsInt(m.id, Number(property), value ? 1 : 0, false).then(function (reply) {
    if (!flush || (reply[0] !== 0 && reply[0] !== 3)) return reply;
    return CVClient.flushClientSelfUpdates(m.id);
  });
}

function connected() { return S.all().filter(function (m) { return m.status === 4; }); }

function ownValue(property) {
  var m = S.current();
  var me = S.own(m);
  return me ? S.truthy(me.props[property]) : null;
}

// The handler id (a string) of the connection that has the microphone, '' for none.
function capturing() {
  if (capturingId !== null) return capturingId;
  var holder = connected().filter(function (m) {
    var me = S.own(m);
    return me && S.truthy(me.props[P.INPUT_HARDWARE]);
  })[0];
  return holder ? String(holder.id) : '';
}
// The microphone goes to the shown connection once it has its capture open; with the shown
// tab not connected, to a connection that is when none has it. The shown connection is asked
// even when the client's last word says it has the microphone: that word may be older than a
// hand-over this page asked for since (another tab shown a moment before), and the client
// answers "unchanged" when it does have it.
function followTabs() {
  var m = S.current();
  var target = m && m.status === 4 && opened[String(m.id)] ? m : null;
  if (!target && capturing() === '') {
    target = connected().filter(function (c) { return opened[String(c.id)]; })[0] || null;
  }
  if (!target) return;
  CVClient.activateCaptureDevice(target.id).then(function (reply) {
    console.log('cv-capture-activate ' + target.id + ' ' + String(reply[0]));
  }, function () {});
}

function rememberDevice(m, type, choice) {
  var key = String(m.id);
  (devices[key] = devices[key] || {})[type] = {name: '', lost: false};
  if (!choice.device) return;
  CVClient.getAudioDeviceList(type, choice.mode).then(function (reply) {
    var entry = CVDevices.entries(reply && reply[1]).filter(function (e) { return e.value === choice.device; })[0];
    var device = devices[key] && devices[key][type];
    if (entry && device) device.name = entry.text;
  }, function () {});
}
// The library reports a device of a connection gone (its hardware flag off without the window
// closing it) and back: each told once, in the chat and the status bar, each device on its own.
function deviceChanged(handler, variable, before, now) {
  var type = Number(variable) === Number(P.OUTPUT_HARDWARE) ? 0 : Number(variable) === Number(P.INPUT_HARDWARE) ? 1 : -1;
  var m = S.get(handler);
  var device = type >= 0 && devices[String(handler)] ? devices[String(handler)][type] : null;
  if (!m || !device || m.status !== 4) return;
  var on = S.truthy(now);
  if (!on && !device.lost && S.truthy(before)) device.lost = true;
  else if (on && device.lost) device.lost = false;
  else return;
  var text = device.lost ? deviceLostWords(type, device.name) : deviceBackWords(type, device.name);
  console.log('cv-sound-device ' + m.id + ' ' + type + ' ' + (device.lost ? 'lost' : 'back'));
  CVChat.notice(text, m);
  renderToolbar();
}
function lostDevices(m) {
  var own = m ? devices[String(m.id)] : null;
  if (!own) return '';
  return [0, 1].filter(function (type) { return own[type] && own[type].lost; }).map(function (type) {
    return type === 0 ? ' \u00b7 speakers gone' : ' \u00b7 microphone gone';
  }).join('');
}

function renderToolbar() {
  // What the library holds for the shown connection is what the user chose last (a hotkey or
  // another page may have changed it); it stays the choice for connections still to come.
  var mic = ownValue(P.INPUT_MUTED), spk = ownValue(P.OUTPUT_MUTED), away = ownValue(P.AWAY);
  if (mic === null) mic = wanted.inputMuted; else wanted.inputMuted = mic;
  if (spk === null) spk = wanted.outputMuted; else wanted.outputMuted = spk;
  if (away === null) away = wanted.away; else wanted.away = away;
  // Written only where they change: every client's report comes through here.
  var set = CVUI.set, setAttr = CVUI.setAttr;
  var micButton = byId('toolbar-mic'), spkButton = byId('toolbar-speakers'), awayButton = byId('toolbar-away');
  setAttr(micButton, 'aria-pressed', String(mic));
  var holder = capturing(), shown = S.current();
  var where = holder === '' ? 'No connection has the microphone.'
    : shown && String(shown.id) === holder ? 'The microphone sends on this connection.'
    : 'The microphone sends on ' + (S.get(holder) ? S.label(S.get(holder)) : 'another connection') + '.';
  set(micButton, 'title', (mic ? 'Unmute the microphone' : 'Mute the microphone') + ' \u2014 ' + where);
  setAttr(micButton.querySelector('img'), 'src', 'images/icons/' + (mic ? 'input_muted' : 'mic') + '.svg');
  setAttr(spkButton, 'aria-pressed', String(spk));
  set(spkButton, 'title', spk ? 'Unmute the speakers' : 'Mute the speakers');
  setAttr(spkButton.querySelector('img'), 'src', 'images/icons/' + (spk ? 'output_muted' : 'speakers') + '.svg');
  setAttr(awayButton, 'aria-pressed', String(away));
  var mode = settings.capture_mode === 'ptt' ? (pttHeld ? 'Push to talk: sending' : 'Push to talk')
    : settings.capture_mode === 'vad' ? 'Voice activation' : 'Continuous';
  // Said only when the shown connection is not the one that sends.
  var elsewhere = !shown || shown.status !== 4 || holder === String(shown.id) ? ''
    : holder === '' ? ' \u00b7 no microphone' : ' \u00b7 microphone on ' + (S.get(holder) ? S.label(S.get(holder)) : 'another connection');
  set(byId('status-capture'), 'textContent', mode + elsewhere + lostDevices(shown));
}

// --- Capture mode ----------------------------------------------------------------------------
// The capture's processing of connection handler `id` as the settings say (its capture open).
function applyCapture(id) {
  var vad = settings.capture_mode === 'vad';
  var values = [['vad', vad ? 'true' : 'false'], ['aec', settings.aec ? 'true' : 'false'],
                ['denoise', settings.denoise ? 'true' : 'false']];
  if (vad) values.push(['voiceactivation_level', String(Number(settings.vad_level) || -40)]);
  return values.reduce(function (done, value) {
    return done.then(function () { return CVClient.setPreProcessorConfigValue(id, value[0], value[1]); });
  }, Promise.resolve()).then(function () {}, function () {});
}
// The playback volume and the talkers' gain control of connection handler `id` (its playback open).
function applyPlayback(id) {
  return CVClient.setPlaybackConfigValue(id, 'volume_modifier', String(Number(settings.playback_volume) || 0))
    .then(function () { return CVClient.setPlaybackConfigValue(id, 'agc', settings.agc ? 'true' : 'false'); })
    .then(function () {}, function () {});
}
// The microphone is switched on only once voice activation is set, so that no frame of what it
// hears goes out before the threshold applies. Push-to-talk: off but where the held key sends.
function applyCaptureMode(m) {
  applyCapture(m.id).then(function () {
    var off = settings.capture_mode === 'ptt' && !(pttHeld && pttSending[String(m.id)]);
    return setOwnInt(m, P.INPUT_DEACTIVATED, off, true);
  }).then(function (reply) {
    console.log('cv-capture-mode ' + m.id + ' ' + settings.capture_mode + ' ' + String(reply && reply[0]));
  });
}
// The press sends on the shown connection, and on the one shown next while it is held; the
// release ends what the press started, on every connection it started.
function setPushToTalk(held) {
  if (settings.capture_mode !== 'ptt' || pttHeld === held) return;
  pttHeld = held;
  if (held) {
    var m = S.current();
    if (m && m.status === 4) {
      pttSending[String(m.id)] = true;
      setOwnInt(m, P.INPUT_DEACTIVATED, false, true);
    }
  } else {
    endPushToTalk();
  }
  console.log('cv-ptt ' + (held ? 'down' : 'up'));
  renderToolbar();
}
// The held key follows the shown tab, as the microphone does: the connection shown before stops
// sending, the one shown now sends while the key stays down.
function pushToTalkFollows() {
  if (settings.capture_mode !== 'ptt' || !pttHeld) return;
  var m = S.current();
  var shown = m && m.status === 4 ? String(m.id) : null;
  if (shown !== null && pttSending[shown]) return;
  endPushToTalk();
  if (shown === null) return;
  pttSending[shown] = true;
  setOwnInt(m, P.INPUT_DEACTIVATED, false, true);
}
function endPushToTalk() {
  Object.keys(pttSending).forEach(function (id) {
    var m = S.get(id);
    if (m && m.status === 4) setOwnInt(m, P.INPUT_DEACTIVATED, true, true);
  });
  pttSending = {};
}

// --- Devices ---------------------------------------------------------------------------------
function chosenDevice(type) {
  var stored = type === 0 ? settings.playback : settings.capture;
  if (stored && stored.mode) return Promise.resolve(stored);
  return CVClient.getAudioDefaultMode(type).then(function (reply) {
    var mode = reply[1] || '';
    return CVClient.getAudioDefaultDevice(type, mode).then(function (device) {
      return {mode: mode, device: String((device[1] || {}).id || '')};
    });
  });
}
// Only for connections this window started: one it took over after a reload has its devices
// already, and another page's connection is that page's to equip.
function openDevices(m) {
  if (opened[String(m.id)] || !m.startedHere) return;
  opened[String(m.id)] = true;
  // Push-to-talk and voice activation hold the microphone off before the capture opens, so
  // nothing slips out before the mode applies.
  if (settings.capture_mode !== 'continuous') setOwnInt(m, P.INPUT_DEACTIVATED, true, true);
  [0, 1].forEach(function (type) {
    // A device already open (a reloaded page) stays as it is.
    CVClient.getAudioCurrentMode(m.id, type).then(function (current) {
      if (current[0] === 0 && current[1]) { if (type === 1) applyCaptureMode(m); else applyPlayback(m.id); return null; }
      return chosenDevice(type);
    }).then(function (choice) {
      if (!choice) return;
      return CVClient.openAudioDevice(m.id, type, choice.mode, choice.device).then(function (reply) {
        console.log('cv-audio-open ' + m.id + ' ' + type + ' ' + String(reply[0]));
        if (reply[0] === 0) {
          if (type === 1) { applyCaptureMode(m); followTabs(); } else applyPlayback(m.id);
          rememberDevice(m, type, choice);
          return;
        }
        errorText((type === 0 ? 'The playback device' : 'The microphone') + ' did not open: ', reply[0]).then(function (text) { CVChat.notice(text, m); });
      });
    });
  });
  // What the user chose stays for the new connection too.
  if (wanted.inputMuted) setOwnInt(m, P.INPUT_MUTED, true, false);
  if (wanted.outputMuted) setOwnInt(m, P.OUTPUT_MUTED, true, false);
  if (wanted.away) {
    setOwnInt(m, P.AWAY, true, false);
    CVClient.setClientSelfVariableAsString(m.id, Number(P.AWAY_MESSAGE), wanted.awayMessage, true);
  } else if (wanted.inputMuted || wanted.outputMuted) CVClient.flushClientSelfUpdates(m.id);
}

// --- Toolbar ---------------------------------------------------------------------------------
function toggle(property, key) {
  var now = ownValue(property);
  var next = !(now === null ? wanted[key] : now);
  wanted[key] = next;
  connected().forEach(function (m) { setOwnInt(m, property, next, true); });
  renderToolbar();
}
function setAway(away, message) {
  wanted.away = away;
  wanted.awayMessage = away ? message || '' : '';
  connected().forEach(function (m) {
    setOwnInt(m, P.AWAY, away, false).then(function () {
      return CVClient.setClientSelfVariableAsString(m.id, Number(P.AWAY_MESSAGE), wanted.awayMessage, true);
    }).then(function (reply) { console.log('cv-away ' + m.id + ' ' + String(reply[0])); });
  });
  renderToolbar();
}
function awayMenu() {
  var away = ownValue(P.AWAY);
  CVUI.menuBelow(byId('toolbar-away'), [
    {text: 'Away', checked: !!away && !wanted.awayMessage, action: function () { setAway(true, ''); }},
    {text: 'Away with a message\u2026', action: function () {
      CVUI.ask('Away', 'The message others see beside your name:', [{text: 'Set away', value: 'away'}, {text: 'Cancel', value: null}],
               {label: 'Away message', value: wanted.awayMessage}).then(function (answer) {
        if (answer && answer.value === 'away') setAway(true, answer.text);
      });
    }},
    {text: 'Back', disabled: !away, action: function () { setAway(false, ''); }}
  ], 'Away');
}

// --- Hotkeys ---------------------------------------------------------------------------------
// The map is drawn from the answers to the latest read only (key 'hotkeys'), so a read begun
// before a profile change never replaces the map of the profile now in use.
function loadHotkeys() {
  return fresh.latest('hotkeys', function () { return CVClient.getHotkeyProfiles(); }, function (reply) {
    var active = (reply[0] || []).filter(function (p) { return p.is_default; })[0];
    if (!active) { hotkeyActions = {}; return; }
    return fresh.latest('hotkeys', function () { return CVClient.getHotkeys(active.uuid); }, function (entries) {
      var map = {};
      (entries[1] || []).forEach(function (entry) {
        if (entry.down && entry.down.uuid) map[entry.down.uuid] = {mode: entry.down.mode, phase: 'down'};
        if (entry.up && entry.up.uuid) map[entry.up.uuid] = {mode: entry.up.mode, phase: 'up'};
      });
      hotkeyActions = map;
    });
  });
}
// A hotkey this page has not read yet (its profile was just applied) is looked up first, so
// that a release is not taken for a press.
function onHotkey(action) {
  if (!action) return;
  if (!hotkeyActions[action.uuid] && !action.retried) {
    loadHotkeys().then(function () { onHotkey({uuid: action.uuid, mode: action.mode, retried: true}); });
    return;
  }
  var known = hotkeyActions[action.uuid] || {mode: action.mode, phase: 'down'};
  var mode = known.mode || action.mode;
  console.log('cv-hotkey-action ' + mode + ' ' + known.phase);
  if (mode === 'PushToTalk') { setPushToTalk(known.phase === 'down'); return; }
  if (known.phase !== 'down') return;
  if (mode === 'ToggleInputMute') toggle(P.INPUT_MUTED, 'inputMuted');
  else if (mode === 'ToggleOutputMute') toggle(P.OUTPUT_MUTED, 'outputMuted');
  else if (mode === 'ToggleAway') setAway(!ownValue(P.AWAY), '');
}

function saveSettings() { CVClient.saveJsonBlob(SETTINGS_KEY, JSON.stringify(settings)); }
function loadSettings() {
  return CVClient.getJsonBlob(SETTINGS_KEY).then(function (reply) {
    if (reply[0] !== 0 || !reply[1]) return;
    try {
      var stored = JSON.parse(reply[1]);
      if (['ptt', 'vad', 'continuous'].indexOf(stored.capture_mode) >= 0) settings.capture_mode = stored.capture_mode;
      if (isFinite(Number(stored.vad_level))) settings.vad_level = Number(stored.vad_level);
      if (isFinite(Number(stored.playback_volume))) settings.playback_volume = Number(stored.playback_volume);
      ['aec', 'denoise', 'agc'].forEach(function (k) { if (typeof stored[k] === 'boolean') settings[k] = stored[k]; });
      ['playback', 'capture'].forEach(function (k) {
        if (stored[k] && typeof stored[k].mode === 'string') settings[k] = {mode: stored[k].mode, device: String(stored[k].device || '')};
      });
    } catch (e) { /* damaged settings: the defaults */ }
  }, function () {});
}

export const CVTalk = {
  ACTIONS: ACTIONS,
  settings: function () { return JSON.parse(JSON.stringify(settings)); },
  // Takes new settings (from the settings dialog) and applies them to every connection.
  update: function (changes) {
    Object.keys(changes).forEach(function (k) { settings[k] = changes[k]; });
    saveSettings();
    if (settings.capture_mode !== 'ptt') { pttHeld = false; pttSending = {}; }
    connected().forEach(function (m) { applyCaptureMode(m); applyPlayback(m.id); });
    renderToolbar();
  },
  // The stored settings are read: resolves once (at once before the start).
  loaded: function () { return ready; },
  applyCapture: applyCapture,
  applyPlayback: applyPlayback,
  pushToTalk: setPushToTalk,
  capturing: capturing,
  start: function () {
    byId('toolbar-mic').addEventListener('click', function () { toggle(P.INPUT_MUTED, 'inputMuted'); });
    byId('toolbar-speakers').addEventListener('click', function () { toggle(P.OUTPUT_MUTED, 'outputMuted'); });
    byId('toolbar-away').addEventListener('click', awayMenu);
    CVClient.on('onHotkey', onHotkey);
    CVClient.on('onClientSelfVariableUpdateEvent', deviceChanged);
    CVClient.on('hotkeyProfilesChangedEvent', loadHotkeys);
    loadHotkeys();
    ready = loadSettings();
    CVClient.on('captureConnectionEvent', function (id) {
      capturingId = id ? String(id) : '';
      S.redrawTabs();
      renderToolbar();
      if (capturingId === '') followTabs();
    });
    S.listen(function (kind, m) {
      if (kind === 'status' && m) {
        if (m.status === 4) ready.then(function () { openDevices(m); });
        if (m.status === 0) {
          delete opened[String(m.id)];
          delete pttSending[String(m.id)];
          delete devices[String(m.id)];
          followTabs();
        }
      }
      if (kind === 'current') { followTabs(); pushToTalkFollows(); }
      if (kind === 'clients' && capturingId === null) S.redrawTabs();
      if (kind === 'clients' || kind === 'current' || kind === 'status') renderToolbar();
    });
    // A reloaded page finds its connections with their devices open already.
    S.all().forEach(function (m) { if (m.status === 4) opened[String(m.id)] = true; });
    ready.then(renderToolbar);
    renderToolbar();
  }
};
