// A list of rows drawn from items with keys, the way every list of the page is drawn: a row whose
// key is drawn already keeps its node and is changed in place, a new key gets a new row, a key
// gone takes its row along, and the rows are put in order with the fewest moves (the rows that
// keep their order among themselves stay where they are). A row kept keeps its focus, its scroll
// and what assistive technology knows of it; the row that has the focus is never moved. When the
// focused row goes, the focus goes where the view says, else to the row now at its place.
//
// keyedList(parent, {
//   key(item) -> string,          the item's key; a key met again in one list draws nothing more
//   make(item, key) -> row,       a new row: an object with its element as `node` (and any parts)
//   update(row, item, key),       makes the row show the item (after make too); sets only what differs
//   focusGone(key, next) -> node, where the focus goes when the focused row `key` went: `next` is
//                                 the row at its place (the next kept, else the one before), or null
//   before: node                  the rows stand before this child of parent (the end without it)
// })
// returns {draw(items), row(key), keys(), clear()}.
function keyedList(parent, how) {
  var rows = new Map();  // key -> row, in the order drawn

  function holding(node) {
    var active = node.ownerDocument ? node.ownerDocument.activeElement : null;
    return active && node.contains(active) ? active : null;
  }

  function draw(items) {
    var keys = [], wanted = new Map();
    (items || []).forEach(function (item) {
      var key = String(how.key(item));
      if (wanted.has(key)) return;
      wanted.set(key, item);
      keys.push(key);
    });
    // Where the focus is: in which row, on which of its elements.
    var focusedKey = null, focused = parent.ownerDocument ? parent.ownerDocument.activeElement : null;
    var child = focused;
    while (child && child.parentNode !== parent) child = child.parentNode;
    if (child) rows.forEach(function (row, key) { if (row.node === child) focusedKey = key; });
    // The rows that go, and where the focus goes when it was on one of them.
    var before = Array.from(rows.keys()), next = null;
    if (focusedKey !== null && !wanted.has(focusedKey)) {
      var at = before.indexOf(focusedKey);
      for (var i = at + 1; i < before.length && !next; i++) if (wanted.has(before[i])) next = before[i];
      for (var j = at - 1; j >= 0 && !next; j--) if (wanted.has(before[j])) next = before[j];
    }
    before.forEach(function (key) {
      if (wanted.has(key)) return;
      var row = rows.get(key);
      if (row.node.parentNode === parent) parent.removeChild(row.node);
      rows.delete(key);
    });
    // Each row up to date, and where it stood before (-1: new).
    var oldAt = new Map();
    var k = 0;
    rows.forEach(function (row, key) { oldAt.set(key, k++); });
    var drawn = keys.map(function (key) {
      var row = rows.get(key);
      if (!row) row = how.make(wanted.get(key), key);
      if (how.update) how.update(row, wanted.get(key), key);
      return row;
    });
    var stay = staying(keys.map(function (key) { return oldAt.has(key) ? oldAt.get(key) : -1; }),
                       focusedKey !== null && oldAt.has(focusedKey) ? keys.indexOf(focusedKey) : -1);
    var anchor = how.before && how.before.parentNode === parent ? how.before : null;
    for (var n = drawn.length - 1; n >= 0; n--) {
      var node = drawn[n].node;
      if (!stay[n] || node.parentNode !== parent) parent.insertBefore(node, anchor);
      anchor = node;
    }
    rows = new Map();
    keys.forEach(function (key, index) { rows.set(key, drawn[index]); });
    // A focused element that a move took the focus from (it is not moved: a view's update may
    // have) has it back; one whose row went hands it on.
    if (focusedKey !== null && rows.has(focusedKey)) {
      if (focused.isConnected && !holding(rows.get(focusedKey).node)) focused.focus();
    } else if (focusedKey !== null) {
      var to = how.focusGone ? how.focusGone(focusedKey, next ? rows.get(next) : null)
                             : next ? rows.get(next).node : null;
      if (to && to.focus) to.focus();
    }
  }

  return {
    draw: draw,
    row: function (key) { return rows.get(String(key)) || null; },
    keys: function () { return Array.from(rows.keys()); },
    // Every row gone (a list drawn for another connection starts anew).
    clear: function () { draw([]); }
  };
}

// Which of the rows stay where they are: the longest run of kept rows whose old places rise
// (`places`: each row's old place, -1 for a new one), through the row `fixed` when it is >= 0.
// Every other row is moved once.
function staying(places, fixed) {
  var stay = places.map(function () { return false; });
  var usable = places.map(function (p, i) {
    if (p < 0) return false;
    if (fixed < 0 || i === fixed) return true;
    return i < fixed ? p < places[fixed] : p > places[fixed];
  });
  // Longest rising run among the usable rows (patience sorting, n log n).
  var tails = [], prev = places.map(function () { return -1; });
  places.forEach(function (p, i) {
    if (!usable[i]) return;
    var lo = 0, hi = tails.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (places[tails[mid]] < p) lo = mid + 1; else hi = mid; }
    prev[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  });
  for (var at = tails.length ? tails[tails.length - 1] : -1; at >= 0; at = prev[at]) stay[at] = true;
  return stay;
}

export {keyedList, staying};
export const CVKeyed = {list: keyedList};
