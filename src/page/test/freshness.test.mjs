// The stale-answer guard: which answers may still be drawn after asks, touches and forgets.
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {CVFreshness as Freshness} from '../client_ui/core/freshness.js';

test('an answer is current until something newer touches what it covers', () => {
  const cases = [
    // steps after the ask of 'a' -> whether the answer for 'a' may still be drawn
    {steps: [], current: true},
    {steps: [['touch', 'a']], current: false},
    {steps: [['touch', 'b']], current: true},
    {steps: [['ask', 'a']], current: false},
    {steps: [['ask', ['b', 'a']]], current: false},
    {steps: [['touch', ['b', 'c']]], current: true},
    {steps: [['forget', 'a']], current: false},
    {steps: [['forget', 'x']], current: true},
  ];
  for (const {steps, current} of cases) {
    const fresh = new Freshness();
    const token = fresh.ask('a');
    for (const [verb, keys] of steps) fresh[verb](keys);
    assert.equal(fresh.current(token), current, JSON.stringify(steps));
  }
});

test('an answer that covers several keys is stale when any of them is touched', () => {
  const fresh = new Freshness();
  const token = fresh.ask(['channels:1', 'clients:1']);
  assert.equal(fresh.current(token), true);
  fresh.touch('clients:1');
  assert.equal(fresh.current(token), false);
});

test('the newest of two asks is the one drawn, whatever order the answers come in', () => {
  const fresh = new Freshness();
  const first = fresh.ask('stats:1:7');
  const second = fresh.ask('stats:1:7');
  assert.equal(fresh.current(second), true);
  assert.equal(fresh.current(first), false);
});

test('a forgotten connection leaves the others alone, and a token that is no token is stale', () => {
  const fresh = new Freshness();
  const one = fresh.ask('channels:1');
  const below = fresh.ask('channels:1:7');
  const eleven = fresh.ask('channels:11');
  fresh.forget('channels:1');
  assert.equal(fresh.current(one), false);
  assert.equal(fresh.current(below), false);
  assert.equal(fresh.current(eleven), true, 'another connection whose id starts alike');
  assert.equal(fresh.marks.size, 1, 'the forgotten marks are gone');
  assert.equal(fresh.current(undefined), false);
  assert.equal(fresh.current('channels:11'), false);
});

test('an answer asked before its key was forgotten stays stale when the key is asked for again', () => {
  // A connection ends with its client list on the way, and the next connection of the same
  // handler asks again: the first list must not be drawn into the second connection.
  const fresh = new Freshness();
  const before = fresh.ask('clients:1');
  fresh.forget('clients:1');
  const after = fresh.ask('clients:1');
  assert.equal(fresh.current(before), false);
  assert.equal(fresh.current(after), true);
});
