// The account side's store: the account's state (0 signed out, 1 signing in, 2 signed in, 3 its key
// being updated, 4 signed in while the service cannot be reached) and, signed in, its user name and
// e-mail, as the program reports them. Read again at each of the program's account events and when
// a view asks; an answer is taken only when nothing newer touched the account since it was asked.
// Views listen for its changes and draw them.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVListeners} from '../core/listeners.js';

var account = {state: 0, name: '', email: ''};
var fresh = new CVFreshness();  // key 'account'
var listeners = new CVListeners();

function first(reply) { return Array.isArray(reply) ? reply[0] : reply; }
export function signedIn(state) { return state === 2 || state === 3 || state === 4; }
export function current() { return account; }
// Returns the listener's end.
export function listen(fn) { return listeners.add(fn); }
function changed() { listeners.tell(account); }
// This page learnt something newer than every read on its way (an account it just made).
export function touch() { fresh.touch('account'); }

// Reads the account again; resolves once the answer is taken (or dropped as stale).
export function refresh() {
  var asked = fresh.ask('account');
  return CVClient.getMycvAccountState().then(function (reply) {
    var state = Number(first(reply));
    if (!fresh.current(asked)) return;
    if (!signedIn(state)) {
      account = {state: state, name: '', email: ''};
      changed();
      return;
    }
    return Promise.all([CVClient.getAccountUsername(), CVClient.getAccountEmail()]).then(function (facts) {
      if (!fresh.current(asked)) return;
      account = {state: state, name: String(first(facts[0]) || ''), email: String(first(facts[1]) || '')};
      changed();
    });
  });
}
CVClient.on('onAccountStatusChanged', function () { refresh(); });
