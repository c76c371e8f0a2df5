// The account side's store: the newest read wins, and a read older than what this page learnt
// since (an account it just made) is dropped.
import {test} from 'node:test';
import assert from 'node:assert/strict';

// The program's script object: each state read answers when the test says so.
const pending = [];
let onStatus = null;
globalThis.CVClient = {
  getMycvAccountState() { return new Promise((resolve) => pending.push(resolve)); },
  getAccountUsername() { return Promise.resolve(['ann']); },
  getAccountEmail() { return Promise.resolve(['ann@example.org']); },
  on(name, fn) { if (name === 'onAccountStatusChanged') onStatus = fn; },
};
const Account = await import('../client_ui/account/store.js');
const seen = [];
Account.listen((a) => seen.push(`${a.state} ${a.name}`));

test('reads answered out of order leave the newest; a touched read draws nothing', async () => {
  const older = Account.refresh();
  onStatus();  // the program says the account changed: a second read
  const answers = pending.splice(0);
  answers[1]([2]);  // signed in, the newer read
  answers[0]([0]);  // signed out, the older one, later
  await Promise.all([older, new Promise((r) => setTimeout(r, 0))]);
  assert.deepEqual(seen, ['2 ann']);
  assert.equal(Account.current().email, 'ann@example.org');

  const stale = Account.refresh();
  Account.touch();
  pending.splice(0)[0]([0]);
  await stale;
  assert.deepEqual(seen, ['2 ann'], 'a read from before the touch is not drawn');
});
