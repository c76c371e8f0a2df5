// The sound device lists of the settings: one default entry, every other device once.
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {CVDevices as Devices} from '../client_ui/settings/devices.js';

test('a device list has one default entry and each device once', () => {
  const cases = [
    // what the sound system lists -> the entries' texts (values in brackets where they differ)
    {devices: [], texts: ['Default']},
    {devices: null, texts: ['Default']},
    {devices: [{id: 'default', name: 'Default device'}, {id: 'null', name: 'Null device'}], texts: ['Default', 'Null device']},
    {devices: [{id: 'mic', name: 'mic'}, {id: 'mic', name: 'mic again'}], texts: ['Default', 'mic']},
    {devices: [{id: 'hw:1', name: ''}, {id: ''}, {name: 'no id'}, null], texts: ['Default', 'hw:1']},
    {devices: [{id: 7, name: 'Seven'}], texts: ['Default', 'Seven']},
  ];
  for (const {devices, texts} of cases) {
    const entries = Devices.entries(devices);
    assert.deepEqual(entries.map((e) => e.text), texts, JSON.stringify(devices));
    assert.equal(entries[0].value, '');
    assert.equal(new Set(entries.map((e) => e.value)).size, entries.length);
  }
});

test('sound systems are named as a person knows them, and the file system says it plays to nowhere', () => {
  const cases = [
    // [id, name, playback note, capture note]
    ['pulse', 'Desktop sound server', '', ''],
    ['alsa', 'ALSA device', '', ''],
    ['file', 'File (for tests)', 'The file sound system plays to nowhere: nothing is heard from it.',
     'The file sound system records from a file, not from a microphone.'],
    ['other', 'other', '', ''],
  ];
  for (const [id, name, playback, capture] of cases) {
    assert.equal(Devices.modeName(id), name, id);
    assert.equal(Devices.modeNote(id, 0), playback, id);
    assert.equal(Devices.modeNote(id, 1), capture, id);
  }
});
