// The page's one guard against stale answers. A view asks for something that covers a key (the
// channels of a connection, the statistics of a client, a bookmark's editor) and draws the answer
// only while nothing newer has touched that key: no event changed what it covers and no later ask
// for it went out. Keys are the views' own strings ("channels:3"); one ask or touch may name
// several keys.
//
//   var fresh = new CVFreshness();
//   var token = fresh.ask('channels:' + id);
//   fresh.touch('channels:' + id);            // an event changed the channels
//   if (fresh.current(token)) draw(answer);   // false here: the answer is older than the event

function Freshness() { this.marks = new Map(); this.clock = 0; }

// Marks come from one clock, so a key asked for again after it was forgotten never gives a
// token an older answer could match.
function bump(fresh, key) {
  var mark = ++fresh.clock;
  fresh.marks.set(key, mark);
  return mark;
}
function keysOf(keys) { return Array.isArray(keys) ? keys.map(String) : [String(keys)]; }

// A token for an answer that covers `keys`; any earlier token for them is stale from now on.
Freshness.prototype.ask = function (keys) {
  var fresh = this;
  return keysOf(keys).map(function (key) { return [key, bump(fresh, key)]; });
};
// Something newer than every answer on its way changed what `keys` cover.
Freshness.prototype.touch = function (keys) {
  var fresh = this;
  keysOf(keys).forEach(function (key) { bump(fresh, key); });
};
// Whether an answer asked with `token` may still be drawn.
Freshness.prototype.current = function (token) {
  var marks = this.marks;
  return Array.isArray(token) && token.every(function (pair) { return marks.get(pair[0]) === pair[1]; });
};
// Asks, and draws the answer only while it is the latest: `request()` gives a promise of the
// answer to an ask that covers `keys`; `draw(answer)` runs only if no later ask for them went out
// and nothing touched them meanwhile. The promise settles with what `draw` returned, or with
// STALE when the answer was not drawn; a failed request rejects it.
//
//   fresh.latest('devices:0', function () { return CVClient.getAudioDeviceList(0, mode); }, fill)
Freshness.prototype.latest = function (keys, request, draw) {
  var fresh = this, token = fresh.ask(keys), asked;
  // Sent at once, so that calls keep the order in which they were made.
  try { asked = Promise.resolve(request()); } catch (e) { asked = Promise.reject(e); }
  return asked.then(function (answer) {
    return fresh.current(token) ? draw(answer) : STALE;
  });
};
var STALE = Object.freeze({stale: true});
Freshness.STALE = STALE;

// Forgets `key` and the keys below it ("channels:3" and "channels:3:…", a connection that
// ended), so the marks stay bounded; their tokens are stale.
Freshness.prototype.forget = function (key) {
  var marks = this.marks, below = String(key) + ':';
  Array.from(marks.keys()).forEach(function (k) { if (k === String(key) || k.indexOf(below) === 0) marks.delete(k); });
};

export const CVFreshness = Freshness;
