// A page that (re)loads while the program runs asks for everything it has missed: the notices of
// the start, the sound modes and device lists, and a replay of every live connection's statuses.
import {CVClient} from '../core/client.js';
CVClient.on('audioDeviceModesEvent', function (directions) {
  console.log('cv-modes ' + (directions || []).map(function (d) { return (d.modes || []).length; }).join(','));
});
CVClient.hotReload().then(function (reply) { console.log('cv-hot-reload ' + String(reply && reply[0])); });
