// The views' drawings give way to the answers of the page's latest calls: an answer that comes
// while a big window's frame is laid out waits for the whole frame. Run on a clock and frames of
// the test's own (a frame every 16 ms), with the script object made by cvclient.js from a
// native object whose answers come when the test gives them.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));

let now = 0, seq = 0;
const timers = new Map();  // id -> {f, at}
let frames = [];
Object.defineProperty(globalThis, 'performance', {value: {now: () => now}, configurable: true, writable: true});
globalThis.setTimeout = (f, ms) => { timers.set(++seq, {f, at: now + (ms || 0)}); return seq; };
globalThis.clearTimeout = (id) => { timers.delete(id); };
globalThis.requestAnimationFrame = (f) => { frames.push(f); return frames.length; };
globalThis.cancelAnimationFrame = () => {};
globalThis.document = {addEventListener() {}};
globalThis.window = {addEventListener() {}};

// Runs the timers and frames due within `ms`, in time order.
function advance(ms) {
  const end = now + ms;
  for (;;) {
    let next = null;
    for (const [id, t] of timers) if (!next || t.at < next[1].at) next = [id, t];
    const frameAt = frames.length ? (Math.floor(now / 16) + 1) * 16 : Infinity;
    const at = Math.min(next ? next[1].at : Infinity, frameAt);
    if (at > end) break;
    now = Math.max(now, at);
    if (frameAt <= (next ? next[1].at : Infinity)) {
      const run = frames;
      frames = [];
      run.forEach((f) => f(now));
    } else {
      timers.delete(next[0]);
      next[1].f();
    }
  }
  now = end;
}

// The native object: a call with a reply keeps its callback until the test answers it.
const waiting = [];
globalThis.cvclient_internal = {
  on() {},
  pump_messages() {},
  message_pump_paused() {},
  getServerProperties(id, callback) { waiting.push(callback); },
  getChannels(id, callback) { throw new TypeError('refused'); },
};
vm.runInThisContext(readFileSync(path.join(here, '..', 'client_ui', 'cvclient.js'), 'utf8'));
const {CVUI} = await import('../client_ui/core/ui.js');

function view(gap) {
  const drawn = [];
  return {drawn, ask: CVUI.perFrame(() => drawn.push(now), gap)};
}

test('a drawing asked while an answer is awaited waits for it, and is drawn at the frame after it', () => {
  advance(1000);
  const v = view(100);
  globalThis.CVClient.getServerProperties(1);
  const asked = now;
  v.ask();
  advance(30);
  assert.deepEqual(v.drawn, [], 'drawn before the answer came');
  waiting.shift()(0);
  const answered = now;
  advance(20);
  assert.equal(v.drawn.length, 1);
  assert.ok(v.drawn[0] >= answered && v.drawn[0] <= answered + 16, `drawn at ${v.drawn[0] - asked} ms, answered at 30`);
});

test('an answer that does not come holds a drawing back for 40 ms at most', () => {
  advance(1000);
  const v = view(100);
  globalThis.CVClient.getServerProperties(1);
  const asked = now;
  v.ask();
  advance(39);
  assert.deepEqual(v.drawn, []);
  advance(30);
  assert.equal(v.drawn.length, 1);
  assert.ok(v.drawn[0] - asked >= 40 && v.drawn[0] - asked <= 40 + 16, `drawn after ${v.drawn[0] - asked} ms`);
  // Calls made one after another hold it no longer than that all told.
  v.ask();
  const again = now;
  for (let i = 0; i < 10; ++i) { advance(95 + 20 * (i === 0)); globalThis.CVClient.getServerProperties(1); }
  advance(100);
  assert.ok(v.drawn.length >= 2 && v.drawn[1] - again <= 100 + 40 + 16, `drawn ${v.drawn[1] - again} ms after its ask`);
  waiting.length = 0;
});

test('a call made longer ago, or refused, holds no drawing back', () => {
  advance(1000);
  const v = view(100);
  globalThis.CVClient.getServerProperties(1);
  advance(50);
  let asked = now;
  v.ask();
  advance(17);
  assert.equal(v.drawn.length, 1);
  assert.ok(v.drawn[0] - asked <= 16);
  advance(1000);
  return globalThis.CVClient.getChannels(1).then(() => assert.fail('a refused call resolved'), () => {
    asked = now;
    v.ask();
    advance(17);
    assert.equal(v.drawn.length, 2);
    assert.ok(v.drawn[1] - asked <= 16);
    waiting.length = 0;
  });
});

test('a drawing soon is drawn at the end of the task after a quiet moment, else at the next frame, and waits for no answer', async () => {
  advance(1000);
  const drawn = [];
  const ask = CVUI.perFrame(() => drawn.push(now), {soon: true});
  globalThis.CVClient.getServerProperties(1);  // an answer awaited: a drawing soon does not wait for it
  ask(); ask();
  assert.deepEqual(drawn, [], 'drawn inside the task that asked');
  await Promise.resolve();
  assert.deepEqual(drawn, [now], 'drawn once at the end of the task');
  advance(5);
  ask();
  await Promise.resolve();
  assert.equal(drawn.length, 1, 'an ask within the frame waits for it');
  advance(16);
  assert.equal(drawn.length, 2);
  // The old name of the same scheduler.
  const old = [];
  const again = CVUI.coalesce(() => old.push(now));
  again();
  await Promise.resolve();
  assert.equal(old.length, 1);
  waiting.length = 0;
});
