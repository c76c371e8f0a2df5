// The chat's store: each connection's tabs, written by one function of the state and a change.
// Every state given to it is frozen here: a change that wrote into the state it was given fails.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import * as Tabs from '../client_ui/chat/tabs.js';

function freeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    Object.values(value).forEach(freeze);
  }
  return value;
}
// Applies the actions in turn, each to a frozen state.
function run(s, ...actions) {
  for (const action of actions) s = Tabs.reduce(freeze(s), action);
  return s;
}
const start = () => Tabs.initial();
const stored = (id) => Tabs.line({kind: 'message', id, text: 'line ' + id, history: true});
const live = (text, saving = true) => Tabs.line({kind: 'message', text, saving});
const notice = (text) => Tabs.line({kind: 'notice', text});
const ids = (t) => t.lines.map((l) => l.id || l.text).join(',');
const range = (from, to) => Array.from({length: to - from + 1}, (_, k) => stored(from + k));
const privates = (n) => Array.from({length: n}, (_, k) => ({type: 'open', key: 'private:' + k, title: 'Guest ' + k, target: k + 1}));

test('a connection starts with its server and channel tabs; a tab comes once, keeping its lines and its ref', () => {
  let s = start();
  assert.deepEqual([s.order, s.shown], [['server', 'channel'], 'channel']);
  s = run(s, {type: 'open', key: 'private:u1', title: 'Ann', target: 5, uid: 'u1'},
          {type: 'add', key: 'private:u1', line: live('kept', false)});
  const ref = s.tabs['private:u1'].ref;
  s = run(s, {type: 'open', key: 'private:u1', title: 'Ann B', target: 7, uid: 'u1'});
  const t = s.tabs['private:u1'];
  assert.deepEqual([s.order.length, t.title, t.target, ids(t), t.ref === ref], [3, 'Ann B', 7, 'kept', true]);
  // An answer for the tab as it was before it closed and opened again does nothing.
  s = run(s, {type: 'close', key: 'private:u1'}, {type: 'open', key: 'private:u1', title: 'Ann'});
  assert.notEqual(s.tabs['private:u1'].ref, ref);
  assert.equal(run(s, {type: 'asking', key: 'private:u1', tab: ref, on: true}), s);
  // The server's and the channel's tabs cannot be closed.
  assert.equal(run(s, {type: 'close', key: 'channel'}), s);
  assert.throws(() => Tabs.reduce(s, {type: 'unknown'}));
});

test('the shown tab closed gives way to its neighbour: the next, else the one before', () => {
  const cases = [
    // [the shown tab, the tab closed] -> the tab shown then
    ['private:1', 'private:1', 'private:2'],
    ['private:2', 'private:2', 'private:1'],
    ['private:0', 'private:0', 'private:1'],
    ['private:1', 'private:2', 'private:1'],
    ['channel', 'private:0', 'channel'],
  ];
  for (const [shown, closed, then] of cases) {
    const s = run(start(), ...privates(3), {type: 'show', key: shown}, {type: 'close', key: closed});
    assert.equal(s.shown, then, JSON.stringify([shown, closed]));
    assert.equal(s.tabs[closed], undefined);
    assert.equal(s.order.indexOf(closed), -1);
  }
  // The last private tab closed while shown: the channel's tab (before it) shows.
  assert.equal(run(start(), ...privates(1), {type: 'show', key: 'private:0'}, {type: 'close', key: 'private:0'}).shown, 'channel');
});

test('lines count as unread only where they are not seen: another tab, or the tab of a connection not shown', () => {
  const cases = [
    // [tab shown, the connection shows, the tab the line goes to] -> its unread count
    ['channel', true, 'channel', 0],
    ['channel', false, 'channel', 1],
    ['channel', true, 'server', 1],
    ['private:0', true, 'channel', 1],
  ];
  for (const [shown, visible, key, unread] of cases) {
    const s = run(start(), ...privates(1), {type: 'show', key: shown}, {type: 'add', key, line: notice('n'), visible});
    assert.equal(s.tabs[key].unread, unread, JSON.stringify([shown, visible, key]));
  }
  let s = run(start(), {type: 'add', key: 'server', line: notice('a'), visible: true},
              {type: 'add', key: 'server', line: notice('b'), visible: true});
  assert.equal(s.tabs.server.unread, 2);
  // Its lines are read once it shows; the shown tab's once its connection shows.
  assert.equal(run(s, {type: 'show', key: 'server'}).tabs.server.unread, 0);
  s = run(s, {type: 'show', key: 'server'}, {type: 'add', key: 'server', line: notice('c'), visible: false});
  assert.equal(run(s, {type: 'seen'}).tabs.server.unread, 0);
  // A line for a tab that is not there is dropped.
  assert.equal(run(s, {type: 'add', key: 'private:none', line: notice('x')}), s);
});

test('a departed client\'s private tabs write to no one; a new name renames them', () => {
  let s = run(start(), {type: 'open', key: 'private:a', title: 'Ann', target: 5},
              {type: 'open', key: 'private:b', title: 'Ben', target: 6},
              {type: 'open', key: 'private:c', title: 'Ann', target: 50});
  s = run(s, {type: 'rename', client: '5', title: 'Anna'});
  assert.deepEqual(s.order.map((k) => s.tabs[k].title), ['Server', 'Channel', 'Anna', 'Ben', 'Ann']);
  s = run(s, {type: 'left', client: 5});
  assert.deepEqual(s.order.map((k) => s.tabs[k].target), [null, null, null, 6, 50]);
  // Its id given to a newcomer renames nothing any more.
  assert.equal(run(s, {type: 'rename', client: 5, title: 'Newcomer'}).tabs['private:a'].title, 'Anna');
  assert.equal(run(s, {type: 'target', key: 'private:a', target: 9}).tabs['private:a'].target, 9);
});

test('past the bound the oldest private tab without unread lines goes, else the oldest; never the shown one', () => {
  const cases = [
    // [unread marks of the tabs before the new one, the shown one] -> the tab that goes
    {unread: 'all', shown: null, gone: 0},
    {unread: 'all but 3', shown: null, gone: 3},
    {unread: 'all', shown: 0, gone: 1},
    {unread: 'all but 0', shown: 0, gone: 1},
  ];
  for (const [n, {unread, shown, gone}] of cases.entries()) {
    const m = {id: 'b' + n};
    const closed = [];
    for (let k = 0; k < Tabs.MAX_PRIVATE; ++k) {
      Tabs.dispatch(m, {type: 'open', key: 'private:' + k, title: 'Guest ' + k, target: k});
      if (unread !== 'all but ' + k) Tabs.dispatch(m, {type: 'add', key: 'private:' + k, line: notice('hi'), visible: true});
    }
    if (shown !== null) Tabs.dispatch(m, {type: 'show', key: 'private:' + shown});
    Tabs.dispatch(m, {type: 'open', key: 'private:new', title: 'New', target: 99}, (t) => closed.push(t.key));
    assert.deepEqual(closed, ['private:' + gone], JSON.stringify(cases[n]));
    const privates = Tabs.state(m).order.filter((key) => key.startsWith('private:'));
    assert.equal(privates.length, Tabs.MAX_PRIVATE);
    assert.equal(Tabs.state(m).shown, shown === null ? 'channel' : 'private:' + shown);
    Tabs.drop(m.id);
  }
});

test('the store tells what a change did to the tab\'s window; an answer for a connection gone does nothing', () => {
  const m = {id: 'd1'};
  const first = Tabs.dispatch(m, {type: 'add', key: 'channel', line: notice('a')});
  assert.deepEqual(first.added.map((l) => l.text), ['a']);
  const ref = first.tab.ref;
  assert.equal(Tabs.holds(m, 'channel', ref), true);
  const page = Tabs.dispatch(m, {type: 'page', key: 'channel', tab: ref, lines: range(1, 3), earlier: false, total: 3});
  assert.deepEqual([page.added.map((l) => l.id), page.removed.length, ids(page.tab)], [[1, 2, 3], 0, '1,2,3,a']);
  assert.ok(Tabs.drop(m.id));
  assert.equal(Tabs.holds(m, 'channel', ref), false);
  const late = Tabs.dispatch(m, {type: 'asking', key: 'channel', tab: ref, on: false});
  assert.equal(late.tab, null);
  assert.equal(Tabs.drop(m.id), null, 'the late answer made no chats for the connection gone');
});

// --- The history's window -------------------------------------------------------------------------
const W = Tabs.WINDOW;
// A channel tab whose window holds the stored lines from..to (atNewest: the history ends there).
function windowOf(from, to, total = to) {
  return run(start(), {type: 'page', key: 'channel', lines: range(from, to), earlier: false, total});
}

test('lines past the window leave its front, and the window begins after the last stored one that left', () => {
  let s = windowOf(1, W);
  assert.deepEqual([s.tabs.channel.lo, s.tabs.channel.hi, s.tabs.channel.atNewest], [1, W, true]);
  s = run(s, {type: 'add', key: 'channel', line: notice('n1')}, {type: 'add', key: 'channel', line: notice('n2')});
  const t = s.tabs.channel;
  assert.deepEqual([t.lines.length, t.lo, t.lines[0].id], [W, 3, 3]);
});

test('a page of the history joins the window only where it ends, once each line, and one past the window sends its end back', () => {
  const cases = [
    // [window, page answered, earlier] -> [lines of the window, lo, hi, atNewest] (null: unchanged)
    {name: 'joins at the front', from: 51, to: 100, page: [1, 50], earlier: true, want: [100, 1, 100, true]},
    {name: 'read twice: nothing twice', from: 51, to: 100, page: [40, 60], earlier: true, want: [61, 40, 100, true]},
    {name: 'a gap: dropped', from: 51, to: 100, page: [1, 40], earlier: true, want: null},
    {name: 'past the window: its end goes', from: 51, to: 50 + W, page: [1, 50], earlier: true, want: [W, 1, W, false]},
  ];
  for (const c of cases) {
    const s = windowOf(c.from, c.to);
    const after = run(s, {type: 'page', key: 'channel', lines: range(...c.page), earlier: c.earlier, total: c.to});
    if (!c.want) { assert.equal(after, s, c.name); continue; }
    const t = after.tabs.channel;
    assert.deepEqual([t.lines.length, t.lo, t.hi, t.atNewest], c.want, c.name);
    assert.equal(new Set(t.lines.map((l) => l.id)).size, t.lines.length, c.name);
  }
  // An empty history: the window begins after its end.
  const empty = run(start(), {type: 'page', key: 'channel', lines: [], earlier: false, total: 7});
  assert.deepEqual([empty.tabs.channel.lo, empty.tabs.channel.hi], [8, 7]);
});

test('paged back, the page after the window comes only where the window ends, and the refused lines come after the newest', () => {
  // The window paged back to 1..W of 2W stored lines, with a line the history refused meanwhile.
  let s = windowOf(W + 1, 2 * W);
  for (let lo = W + 1; lo > 1; lo -= 50) s = run(s, {type: 'page', key: 'channel', lines: range(lo - 50, lo - 1), earlier: true, total: 2 * W});
  const refused = live('refused');
  s = run(s, {type: 'add', key: 'channel', line: refused}, {type: 'notSaved', key: 'channel', line: refused.ref});
  let t = s.tabs.channel;
  assert.deepEqual([t.lo, t.hi, t.atNewest, t.unsaved.length], [1, W, false, 1]);
  // An answer asked from another end (the window moved since), or with a gap, is dropped.
  assert.equal(run(s, {type: 'later', key: 'channel', lines: range(W - 9, W + 40), asked: W - 10, total: 2 * W}), s);
  assert.equal(run(s, {type: 'later', key: 'channel', lines: range(W + 2, W + 50), asked: W, total: 2 * W}), s);
  s = run(s, {type: 'later', key: 'channel', lines: range(W - 5, W + 50), asked: W, total: 2 * W});
  t = s.tabs.channel;
  assert.deepEqual([t.lines[0].id, t.lines[W - 1].id, t.lo, t.hi, t.atNewest], [51, W + 50, 51, W + 50, false]);
  for (let hi = W + 50; hi < 2 * W; hi += 50) {
    s = run(s, {type: 'later', key: 'channel', lines: range(hi + 1, hi + 50), asked: hi, total: 2 * W});
  }
  t = s.tabs.channel;
  assert.deepEqual([t.hi, t.atNewest, t.unsaved.length, t.lines[W - 1].text, t.lines[W - 2].id], [2 * W, true, 0, 'refused', 2 * W]);
});

test('a line\'s save answers wherever the line is by then', () => {
  const cases = [
    // A line in the window: it takes its id; the history's read that brought it already brings it once.
    {name: 'in the window', where: 'window', answer: 'saved', want: {ids: '1,2,3,4', lo: 1, hi: 4}},
    {name: 'drawn twice', where: 'new', read: true, answer: 'saved', want: {ids: '1,2,3,4', lo: 1, hi: 4}},
    {name: 'refused in the window', where: 'window', answer: 'notSaved', want: {ids: '1,2,3,live', unsaved: 0, marked: true}},
    // Came while paged back: drawn once the paging has reached the newest end.
    {name: 'waiting, reached', where: 'waiting', reach: true, answer: 'saved', want: {ids: '1,2,3,4', hi: 4}},
    {name: 'waiting, not reached', where: 'waiting', answer: 'saved', want: {ids: '1,2', hi: 2}},
    {name: 'waiting, refused', where: 'waiting', answer: 'notSaved', want: {ids: '1,2', unsaved: 1}},
    {name: 'waiting, refused, reached', where: 'waiting', reach: true, answer: 'notSaved', want: {ids: '1,2,3,live', unsaved: 0}},
  ];
  for (const c of cases) {
    // A new tab's line, whose save answers after the tab's first read of the history brought it.
    let s = c.where === 'new' ? start() : windowOf(1, 3);
    const line = live('live');
    if (c.where === 'waiting') {
      // Paged back: the window holds 1..2 of the history's 1..3.
      s = run(s, {type: 'page', key: 'channel', lines: [], earlier: true, total: 3});
      s = {...s, tabs: {...s.tabs, channel: {...s.tabs.channel, lines: s.tabs.channel.lines.slice(0, 2), hi: 2, atNewest: false}}};
    }
    s = run(s, {type: 'add', key: 'channel', line});
    if (c.read) s = run(s, {type: 'page', key: 'channel', lines: range(1, 4), earlier: false, total: 4});
    if (c.reach) s = run(s, {type: 'later', key: 'channel', lines: [stored(3)], asked: 2, total: 3});
    s = run(s, c.answer === 'saved' ? {type: 'saved', key: 'channel', line: line.ref, id: 4} : {type: 'notSaved', key: 'channel', line: line.ref});
    // A newest page held while the line waited goes in once it has answered, as the view does.
    if (Tabs.ready(s.tabs.channel)) s = run(s, {type: 'release', key: 'channel'});
    const t = s.tabs.channel;
    assert.equal(ids(t), c.want.ids, c.name);
    if ('lo' in c.want) assert.equal(t.lo, c.want.lo, c.name);
    if ('hi' in c.want) assert.equal(t.hi, c.want.hi, c.name);
    if ('unsaved' in c.want) assert.equal(t.unsaved.length, c.want.unsaved, c.name);
    if (c.want.marked) assert.equal(Tabs.find(t, line.ref).unsaved, true, c.name);
    assert.equal(t.out.length, 0, c.name + ': nothing waits for an answer any more');
  }
});

test('a line that left the window before its save answered: from the front the window begins after it, from the end it comes back refused', () => {
  // A line without its id yet is pushed out of the window's front by the lines after it.
  let s = windowOf(1, 1);
  const line = live('live');
  s = run(s, {type: 'add', key: 'channel', line});
  for (let k = 0; k < W; ++k) s = run(s, {type: 'add', key: 'channel', line: notice('n')});
  assert.equal(Tabs.find(s.tabs.channel, line.ref), null);
  assert.equal(s.tabs.channel.lo, 2);
  assert.equal(run(s, {type: 'saved', key: 'channel', line: line.ref, id: 2}).tabs.channel.lo, 3);
  assert.equal(run(s, {type: 'notSaved', key: 'channel', line: line.ref}).tabs.channel.unsaved.length, 0);
  // Sent out of the end by a page before the window: refused then, it comes back after the newest.
  s = windowOf(51, 50 + W - 1);
  s = run(s, {type: 'add', key: 'channel', line}, {type: 'page', key: 'channel', lines: range(1, 50), earlier: true, total: 50 + W});
  assert.equal(Tabs.find(s.tabs.channel, line.ref), null);
  assert.equal(s.tabs.channel.atNewest, false);
  assert.deepEqual(run(s, {type: 'notSaved', key: 'channel', line: line.ref}).tabs.channel.unsaved.map((l) => l.text), ['live']);
  assert.equal(run(s, {type: 'saved', key: 'channel', line: line.ref, id: 50 + W}).tabs.channel.out.length, 0);
});

test('the newest page read while the tab\'s own lines wait for their saves brings nothing twice and keeps the window at its newest', () => {
  // A flood of N lines into a new tab. The history's first read answers after `added` lines came
  // and `answered` of their saves answered; it holds the newest page of the first `written` lines
  // (the history writes the lines before the read, so answered <= written <= added). The view
  // hands a page held back to the store once the tab's last save has answered.
  const N = 520, PAGE = 50;
  const cases = [
    {added: 0, answered: 0, written: 0},
    {added: 40, answered: 0, written: 40},
    {added: 40, answered: 10, written: 30},
    {added: 460, answered: 0, written: 453},
    {added: 460, answered: 100, written: 453},
    {added: 460, answered: 250, written: 250},
    {added: 460, answered: 400, written: 460},
    {added: N, answered: N, written: N},
  ];
  for (const c of cases) {
    const name = JSON.stringify(c);
    const lines = Array.from({length: N}, (_, k) => live('live ' + (k + 1)));
    let s = start(), saves = 0;
    const answer = () => {
      s = run(s, {type: 'saved', key: 'channel', line: lines[saves].ref, id: saves + 1});
      saves++;
      if (Tabs.ready(s.tabs.channel)) s = run(s, {type: 'release', key: 'channel'});
    };
    for (let k = 0; k < c.added; ++k) s = run(s, {type: 'add', key: 'channel', line: lines[k]});
    while (saves < c.answered) answer();
    const first = Math.max(1, c.written - PAGE + 1);
    s = run(s, {type: 'page', key: 'channel', lines: c.written ? range(first, c.written) : [], earlier: false, total: c.written});
    for (let k = c.added; k < N; ++k) s = run(s, {type: 'add', key: 'channel', line: lines[k]});
    while (saves < N) answer();
    const t = s.tabs.channel;
    assert.deepEqual(t.lines.map((l) => l.id), Array.from({length: W}, (_, k) => N - W + 1 + k), name);
    assert.deepEqual([t.lo, t.hi, t.atNewest, t.out.length, !!t.held], [N - W + 1, N, true, 0, false], name);
  }
  // A page "Earlier" brought meanwhile stands for the held one: it is not put in later.
  let s = windowOf(101, 150);
  const line = live('live');
  s = run(s, {type: 'add', key: 'channel', line}, {type: 'page', key: 'channel', lines: range(102, 151), earlier: false, total: 151});
  assert.equal(Tabs.ready(s.tabs.channel), false, 'a line still waits');
  s = run(s, {type: 'page', key: 'channel', lines: range(51, 100), earlier: true, total: 151},
          {type: 'saved', key: 'channel', line: line.ref, id: 151});
  assert.equal(Tabs.ready(s.tabs.channel), false);
  assert.deepEqual([s.tabs.channel.lines.length, s.tabs.channel.lo, s.tabs.channel.hi], [101, 51, 151]);
});
