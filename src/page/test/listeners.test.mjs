// The stores' listeners: each registration returns its own end, safe to call twice; a listener
// ended during a dispatch is not called after it, and the others still are.
import {test} from 'node:test';
import assert from 'node:assert/strict';

// The program's script object as the stores use it: events kept by name, answers given at once.
const events = {};
let identities = [];
globalThis.CVClient = {
  on(name, fn) { events[name] = fn; },
  getMycvAccountState() { return Promise.resolve([0]); },
  getIdentities() { return Promise.resolve([0, identities]); },
};
globalThis.window = {addEventListener() {}};
globalThis.document = {addEventListener() {}};
globalThis.requestAnimationFrame = () => 0;

const {CVListeners} = await import('../client_ui/core/listeners.js');
const Account = await import('../client_ui/account/store.js');
const {CVIdentityList} = await import('../client_ui/core/identities.js');
const {CVServers} = await import('../client_ui/servers/servers.js');
const Model = await import('../client_ui/servers/model.js');

function quiet(fn) {
  const error = console.error;
  console.error = () => {};
  try { return fn(); } finally { console.error = error; }
}

test('an end removes its own registration only, and a second call does nothing', () => {
  const set = new CVListeners();
  const heard = [];
  const endA = set.add((x) => heard.push('a' + x));
  const endB1 = set.add((x) => heard.push('b' + x));
  set.add((x) => heard.push('b' + x));  // the same listener twice is two registrations
  set.tell(1);
  endB1();
  endB1();
  set.tell(2);
  endA();
  set.tell(3);
  assert.deepEqual(heard, ['a1', 'b1', 'b1', 'a2', 'b2', 'b3']);
});

test('ended during a dispatch: not called after; the others are, a throwing one stops no one', () => {
  const set = new CVListeners();
  const heard = [];
  let endLater = null, endSelf = null;
  endSelf = set.add(() => { heard.push('self'); endSelf(); });
  set.add(() => { heard.push('ender'); endLater(); });
  set.add(() => { throw new Error('a faulty view'); });
  endLater = set.add(() => heard.push('later'));
  set.add(() => heard.push('last'));
  quiet(() => set.tell());
  assert.deepEqual(heard, ['self', 'ender', 'last']);
  heard.length = 0;
  quiet(() => set.tell());
  assert.deepEqual(heard, ['ender', 'last']);
});

test('one added during a dispatch hears the next one', () => {
  const set = new CVListeners();
  const heard = [];
  let once = true;
  set.add(() => { heard.push('first'); if (once) { once = false; set.add(() => heard.push('new')); } });
  set.tell();
  set.tell();
  assert.deepEqual(heard, ['first', 'first', 'new']);
});

// Each store's registration: the end it returns stops that listener, also during the store's own
// dispatch.
const stores = [
  ['account', (fn) => Account.listen(fn), () => Account.refresh()],
  ['identities', (fn) => CVIdentityList.on(fn), () => { identities = [{uuid: 'u' + Math.random()}]; return CVIdentityList.refresh(); }],
  ['servers', (fn) => CVServers.listen(fn), () => {
    const m = Model.newModel(7);
    Model.takeClients(m, [{id: 1, channel_id: 0, properties: {}}], Model.listAsked(m));
    CVServers.applyClient(m, 1, {});
  }],
];
for (const [name, listen, dispatch] of stores) {
  test(`${name}: a listener's end stops it, also from inside a dispatch`, async () => {
    const heard = [];
    let endOther = null;
    const endFirst = listen(() => { heard.push('first'); endOther(); });
    endOther = listen(() => heard.push('other'));
    const endLast = listen(() => heard.push('last'));
    assert.equal(typeof endFirst, 'function');
    await dispatch();
    assert.deepEqual(heard, ['first', 'last']);
    endFirst();
    endFirst();
    endOther();
    await dispatch();
    assert.deepEqual(heard, ['first', 'last', 'last']);
    endLast();
    await dispatch();
    assert.deepEqual(heard, ['first', 'last', 'last']);
  });
}
