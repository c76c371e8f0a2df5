// The identities as the client last listed them, in its order: asked when a view needs them and
// again whenever the client announces a change; only the answer to the latest ask is kept. The
// views that list identities (Settings > Identities, the connect dialog's and the bookmark
// editor's choice of identity) read list() and hear of each new list through on(), whose return
// value ends the listening.
import {CVClient} from './client.js';
import {CVFreshness} from './freshness.js';
import {CVListeners} from './listeners.js';

var fresh = new CVFreshness();  // key 'identities'
var state = {list: [], loaded: false, text: ''};
var listeners = new CVListeners();

function valid(identity) { return !!identity && typeof identity.uuid === 'string' && identity.uuid !== ''; }

// Asks again; resolves once the answer is in (or stale). A list like the one held tells no one.
function refresh() {
  return fresh.latest('identities', function () { return CVClient.getIdentities(); }, function (reply) {
    if (!reply || reply[0] !== 0) return;
    var list = (Array.isArray(reply[1]) ? reply[1] : []).filter(valid);
    var text = JSON.stringify(list);
    if (state.loaded && text === state.text) return;
    state = {list: list, loaded: true, text: text};
    listeners.tell(list);
  }).then(function () {}, function () {});
}

function on(listener) { return listeners.add(listener); }

CVClient.on('identitiesChangedEvent', function () { refresh(); });

export const CVIdentityList = {
  refresh: refresh,
  on: on,
  list: function () { return state.list; },
  // Whether a list has come at all (before that, list() is empty for want of an answer).
  loaded: function () { return state.loaded; },
  // The name a chooser shows for `identity`.
  label: function (identity) {
    return String(identity.name || identity.nickname || 'Unnamed') + (identity.is_default ? ' (default)' : '');
  }
};
