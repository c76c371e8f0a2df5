// The chat's store: each connection's tabs, and the bound on the private tabs a server can open.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import * as Tabs from '../client_ui/chat/tabs.js';

const order = (m) => Tabs.state(m).order.join(',');

test('a connection starts with its server and channel tabs; a tab comes once, keeping its lines', () => {
  const m = {id: 'a1'};
  assert.equal(order(m), 'server,channel');
  const t = Tabs.tab(m, 'private:u1', 'Ann', 5);
  t.lines.push({text: 'kept'});
  assert.equal(Tabs.tab(m, 'private:u1', 'Ann B', 7), t);
  assert.deepEqual([t.title, t.target, t.lines.length], ['Ann B', 7, 1]);
  assert.equal(Tabs.holds(m, 'private:u1', t), true);
  assert.equal(Tabs.close(m, 'private:u1'), t);
  assert.equal(Tabs.holds(m, 'private:u1', t), false, 'an answer for a closed tab is dropped');
  assert.equal(Tabs.close(m, 'private:u1'), null);
  Tabs.drop('a1');
  assert.equal(Tabs.holds(m, 'channel', t), false);
});

test('past the bound the oldest private tab without unread lines goes, else the oldest; never the shown one', () => {
  const cases = [
    // [unread marks of the tabs before the new one ('' none), the shown one] -> the tab that goes
    {unread: 'all', shown: null, gone: 0},
    {unread: 'all but 3', shown: null, gone: 3},
    {unread: 'all', shown: 0, gone: 1},
    {unread: 'all but 0', shown: 0, gone: 1},
  ];
  for (const [n, {unread, shown, gone}] of cases.entries()) {
    const m = {id: 'b' + n};
    const closed = [];
    for (let k = 0; k < Tabs.MAX_PRIVATE; ++k) {
      const t = Tabs.tab(m, 'private:' + k, 'Guest ' + k, k);
      t.unread = unread === 'all but ' + k ? 0 : 1;
    }
    if (shown !== null) Tabs.state(m).shown = 'private:' + shown;
    Tabs.tab(m, 'private:new', 'New', 99, (t) => closed.push(t.key));
    assert.deepEqual(closed, ['private:' + gone], JSON.stringify(cases[n]));
    const privates = Tabs.state(m).order.filter((key) => key.startsWith('private:'));
    assert.equal(privates.length, Tabs.MAX_PRIVATE);
    assert.equal(Tabs.state(m).shown, shown === null ? 'channel' : 'private:' + shown);
  }
});
