// The audio panel: the capture level meter, the audio test, device settings through "setAudio",
// a client's own volume and local mute, and the view's rebuild after a reload through hotReload.
(function () {
  'use strict';

  var connection = null;  // the connection whose status reached 4 last
  var metering = false;

  function byId(id) { return document.getElementById(id); }
  function show(id, text) { var el = byId(id); if (el) el.textContent = text; }
  function code(reply) { return String(reply && reply[0]); }

  CVClient.on('connectStatusChangeEvent', function (event) {
    if (!event) return;
    if (event.new_status === 4) connection = event.sc_handler_id;
    if (event.new_status === 0 && String(event.sc_handler_id) === String(connection)) connection = null;
  });

  CVClient.on('onCapturePowerDecibelMeterEvent', function (level) {
    show('audio-meter-level', Number(level).toFixed(1) + ' dB');
    console.log('cv-meter ' + Number(level).toFixed(2));
  });

  byId('audio-meter-toggle').addEventListener('click', function () {
    var call = metering ? CVClient.stopPowerDbMeter() : CVClient.startPowerDbMeter();
    metering = !metering;
    byId('audio-meter-toggle').textContent = metering ? 'Stop meter' : 'Start meter';
    call.then(function (reply) { console.log('cv-meter-switch ' + code(reply)); });
  });

  // Audio test: 0 record, 2 stop recording, 3 replay as my voice, 4 replay into the playback, 5 stop.
  document.querySelectorAll('[data-audio-test]').forEach(function (button) {
    button.addEventListener('click', function () {
      if (connection === null) return;
      var mode = Number(button.getAttribute('data-audio-test'));
      CVClient.audioTest(connection, mode).then(function (reply) {
        show('audio-test-result', 'mode ' + mode + ': ' + code(reply));
        console.log('cv-audio-test ' + mode + ' ' + code(reply));
      });
    });
  });

  byId('audio-apply').addEventListener('click', function () {
    if (connection === null) return;
    var level = Number(byId('audio-master-level').value);
    var settings = {
      '0': { masterLevel: isFinite(level) ? level : 0 },
      '1': { dsp: { vadLevel: Number(byId('audio-vad-level').value) || 0, aec: byId('audio-aec').checked } }
    };
    CVClient.setAudio(connection, settings).then(function (reply) {
      show('audio-apply-result', JSON.stringify(reply[0]));
      console.log('cv-set-audio ' + JSON.stringify(reply[0]));
    });
  });

  byId('client-volume-apply').addEventListener('click', function () {
    if (connection === null) return;
    var client = Number(byId('client-volume-id').value);
    var volume = Number(byId('client-volume-db').value);
    if (!isFinite(client) || !isFinite(volume)) return;
    CVClient.setClientVolumeModifier(connection, client, volume, byId('client-volume-remember').checked);
    CVClient.getClientVolumeModifier(connection, client).then(function (reply) {
      show('client-volume-result', 'remembered ' + String(reply[1]) + ' dB (' + code(reply) + ')');
    });
  });

  [true, false].forEach(function (mute) {
    byId(mute ? 'client-mute' : 'client-unmute').addEventListener('click', function () {
      if (connection === null) return;
      var client = Number(byId('client-volume-id').value);
      CVClient.requestSetClientsMute(connection, [client], mute).then(function (reply) {
        show('client-volume-result', (mute ? 'muted' : 'unmuted') + ' (' + code(reply) + ')');
        console.log('cv-client-mute ' + String(mute) + ' ' + code(reply));
      });
    });
  });

  byId('page-reload').addEventListener('click', function () { location.reload(); });

  // A page that (re)loads while the program runs asks for everything it has missed.
  CVClient.on('audioDeviceModesEvent', function (directions) {
    console.log('cv-modes ' + (directions || []).map(function (d) { return (d.modes || []).length; }).join(','));
  });
  CVClient.hotReload().then(function (reply) { console.log('cv-hot-reload ' + code(reply)); });
})();
