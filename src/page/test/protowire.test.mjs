// The protobuf wire codec of the messenger's web messages.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {ProtoWire as W} from '../client_ui/core/protowire.js';

const Inner = {1: ['id', 'string']};
const Outer = {
  1: ['name', 'string'], 2: ['count', 'int32'], 3: ['big', 'int64'], 4: ['flag', 'bool'], 5: ['data', 'bytes'],
  6: ['inner', 'message', Inner], 7: ['many', 'message', Inner, true], 8: ['kind', 'enum'], 9: ['u', 'uint32'],
};

test('a message comes back as it was written, through base64 too', () => {
  const cases = [
    {},
    {name: 'héllo \u{1F600}', count: -5, big: 2 ** 53 - 1, flag: true, u: 4294967295, kind: 3},
    {data: new Uint8Array([0, 255, 7]), inner: {id: 'a'}, many: [{id: 'x'}, {id: 'y'}]},
    {count: 2147483647, big: -1},
  ];
  for (const message of cases) {
    const bytes = W.encode(Outer, message);
    const back = W.decode(Outer, W.fromBase64(W.toBase64(bytes)));
    for (const [key, value] of Object.entries(message)) assert.deepEqual(back[key], value, key);
  }
});

test('known wire bytes: a varint, a negative int32, a string, a nested message', () => {
  assert.deepEqual(Array.from(W.encode({2: ['count', 'int32']}, {count: 150})), [0x10, 0x96, 0x01]);
  assert.equal(W.encode({2: ['count', 'int32']}, {count: -1}).length, 11, 'negative int32 is ten varint bytes');
  assert.deepEqual(Array.from(W.encode({1: ['name', 'string']}, {name: 'hi'})), [0x0a, 2, 0x68, 0x69]);
  assert.deepEqual(Array.from(W.encode(Outer, {inner: {id: 'a'}})), [0x32, 3, 0x0a, 1, 0x61]);
});

test('decoding skips unknown fields and keeps the last of a singular field', () => {
  // field 15 (varint 1), field 1 "a", field 1 "b"
  const bytes = new Uint8Array([0x78, 1, 0x0a, 1, 0x61, 0x0a, 1, 0x62]);
  assert.deepEqual(W.decode(Outer, bytes).name, 'b');
});

test('malformed input is an Error, never a wrong message', () => {
  const cases = [
    [0x10],                    // a varint cut off after its tag
    [0x10, 0x80],              // a varint whose continuation never ends
    [0x0a, 5, 0x61],           // a length past the end
    [0x0a],                    // a length missing
    [0x0b],                    // a group start
    [0x0f],                    // wire type 7
    [0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01], // an eleven-byte varint
  ];
  for (const bytes of cases) assert.throws(() => W.decode(Outer, new Uint8Array(bytes)), Error, JSON.stringify(bytes));
});
