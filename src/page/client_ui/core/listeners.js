// The listeners of a store. Each add is a registration of its own and returns its end (safe to
// call more than once). A dispatch calls those registered when it began, in order, but none ended
// meanwhile (one listener may end another); a listener that throws is logged and stops no other.
//
//   var listeners = new CVListeners();
//   var stop = listeners.add(draw);
//   listeners.tell(kind, model);
//   stop();

function Listeners() { this.entries = []; }

Listeners.prototype.add = function (fn) {
  var entries = this.entries;
  var entry = {fn: fn, live: true};
  entries.push(entry);
  return function () {
    if (!entry.live) return;
    entry.live = false;
    entries.splice(entries.indexOf(entry), 1);
  };
};

Listeners.prototype.tell = function () {
  var args = arguments;
  this.entries.slice().forEach(function (entry) {
    if (!entry.live) return;
    try { entry.fn.apply(null, args); } catch (e) { console.error('cv-error ' + (e && e.message)); }
  });
};

export const CVListeners = Listeners;
