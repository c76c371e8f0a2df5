// The entries of a sound device list: "Default" first (the sound system's default, followed when
// it changes), then each device the sound system names, once. A sound system's own alias for its
// default (the device "default") means what the first entry means, so it is not listed again.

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
  }
};

export const CVDevices = Devices;
