// The focus among the items of a menu, a tab strip or a list: where a key takes it, and the one
// item of them that is in the Tab order (the chosen one), so that Tab leaves the group and the
// arrow keys go round inside it. The channel tree has keys of its own (it opens and closes).
//
// `how` says what the group does:
//   axis  'vertical' (Up and Down), 'horizontal' (Left and Right) or 'both'
//   wrap  past the last item the first comes, before the first the last (else an end stays)
//   ends  Home and End go to the first and the last
//   page  how many items PageUp and PageDown move (none when absent)
//   tab   Tab and Shift+Tab move as the arrow keys do (a menu: Tab does not leave it)
//   enabled  which items the focus may go to (a menu's greyed-out items it passes by); all without it
// With Alt, Ctrl or Meta held a key is no move (Alt+Up in the file list goes up a folder).

// Whether a key press is Tab, with or without Shift: with Shift the engine names the key
// "Unidentified" (its symbol is the keyboard's back-tab), so its code says it.
export function isTab(press) { return press.key === 'Tab' || press.code === 'Tab'; }

// The index the press moves to from `at` (-1: no item has the focus) among `count` items, `at`
// itself when it moves nowhere (an end, an empty group), or null when the key is none of the group's.
export function moveTo(press, at, count, how) {
  if (press.altKey || press.ctrlKey || press.metaKey) return null;
  var axis = how.axis || 'vertical';
  var vertical = axis !== 'horizontal', horizontal = axis !== 'vertical';
  var key = press.key, step = 0, to;
  if ((vertical && key === 'ArrowDown') || (horizontal && key === 'ArrowRight')) step = 1;
  else if ((vertical && key === 'ArrowUp') || (horizontal && key === 'ArrowLeft')) step = -1;
  else if (how.tab && isTab(press)) step = press.shiftKey ? -1 : 1;
  else if (how.page && key === 'PageDown') step = how.page;
  else if (how.page && key === 'PageUp') step = -how.page;
  else if (how.ends && (key === 'Home' || key === 'End')) return count ? (key === 'Home' ? 0 : count - 1) : at;
  else return null;
  if (!count) return at;
  if (at < 0 || at >= count) return step < 0 && how.wrap ? count - 1 : 0;
  to = at + step;
  if (to >= 0 && to < count) return to;
  // A page from near an end goes to that end; a single step there wraps or stays.
  if (Math.abs(step) > 1) return to < 0 ? 0 : count - 1;
  return how.wrap ? (to + count) % count : at;
}

// The item of `items` the keydown `press` moves the focus to from `current` (an item or null),
// `current` when it moves nowhere, or undefined when the key is none of the group's. The caller
// chooses and focuses it (and prevents the key's default when the answer is not undefined).
export function target(press, items, current, how) {
  items = Array.prototype.filter.call(items, how.enabled || function () { return true; });
  var at = items.indexOf(current);
  var to = moveTo(press, at, items.length, how);
  if (to === null) return undefined;
  return to < 0 ? current : items[to];
}

// Marks `chosen` (one of `items`, or null) as the group's selected item and its one stop of Tab.
export function mark(items, chosen) {
  Array.prototype.forEach.call(items, function (item) {
    var on = item === chosen;
    item.setAttribute('aria-selected', String(on));
    item.tabIndex = on ? 0 : -1;
  });
}

export const CVRoving = {isTab: isTab, moveTo: moveTo, target: target, mark: mark};
