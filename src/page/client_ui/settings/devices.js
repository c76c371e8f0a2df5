// The entries of a sound device list: "Default" first (the sound system's default, followed when
// it changes), then each device the sound system names, once. A sound system's own alias for its
// default (the device "default") means what the first entry means, so it is not listed again.
// The sound systems by the names a person knows them by.

var Devices = {
  entries: function (devices) {
    var seen = {};
    var list = [{value: '', text: 'Default'}];
    (Array.isArray(devices) ? devices : []).forEach(function (device) {
      if (!device || device.id === undefined || device.id === null) return;
      var id = String(device.id);
      if (id === '' || id === 'default' || seen[id]) return;
      seen[id] = true;
      list.push({value: id, text: String(device.name || id)});
    });
    return list;
  },
  // A sound system by the name a person knows it by; an unknown one by its id.
  modeName: function (mode) {
    return {pulse: 'Desktop sound server', alsa: 'ALSA device', file: 'File (for tests)'}[String(mode)] || String(mode);
  },
  // What a person must know of a sound system when choosing it (type 0 playback, 1 capture).
  modeNote: function (mode, type) {
    if (String(mode) !== 'file') return '';
    return type === 0 ? 'The file sound system plays to nowhere: nothing is heard from it.'
                      : 'The file sound system records from a file, not from a microphone.';
  }
};

export const CVDevices = Devices;
