// The downloads' store: one running download per file, its reports, its end.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import * as Transfers from '../client_ui/files/transfers.js';

test('a file downloads once at a time; an ended download takes no more reports', () => {
  const key = Transfers.keyOf(1, 5, '/notes.txt');
  const first = Transfers.begin(key, 'notes.txt', '/notes.txt', 'Lobby/notes.txt');
  assert.ok(first);
  assert.equal(Transfers.begin(key, 'notes.txt', '/notes.txt', 'Lobby/notes.txt'), null, 'still running');
  assert.equal(Transfers.progress(first, 100, 40, 7, 9), true);
  assert.deepEqual([first.size, first.done, first.state], [100, 40, 'running']);
  Transfers.end(first, 0, 20, 100);
  assert.deepEqual([first.state, first.done, first.at], ['done', 100, 20]);
  assert.equal(Transfers.progress(first, 100, 50, 7, 30), false, 'a late report after the end');
  const second = Transfers.begin(key, 'notes.txt', '/notes.txt', 'Lobby/notes.txt');
  assert.ok(second && second !== first, 'an ended download is replaced');
  Transfers.end(second, 2057);
  assert.deepEqual([second.state, second.code], ['failed', 2057]);
  const third = Transfers.begin(Transfers.keyOf(1, 5, '/b'), 'b', '/b', 'b');
  Transfers.end(third, 0, 0, 0, 'refused');
  assert.deepEqual([third.state, third.error], ['failed', 'refused']);
});

test('a closed connection\'s downloads go, another\'s stay', () => {
  const mine = Transfers.begin(Transfers.keyOf(3, 1, '/a'), 'a', '/a', 'a');
  const other = Transfers.begin(Transfers.keyOf(33, 1, '/a'), 'a', '/a', 'a');
  Transfers.dropConnection(3);
  assert.equal(Transfers.get(mine.key), null);
  assert.equal(Transfers.get(other.key), other);
});
