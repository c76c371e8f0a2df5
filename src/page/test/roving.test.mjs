// Where the keys take the focus in a menu, a tab strip or a list.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {moveTo, target, mark, isTab} from '../client_ui/core/roving.js';

const MENU = {axis: 'vertical', wrap: true, tab: true};
const TABS = {axis: 'both', wrap: true};
const STRIP = {axis: 'horizontal'};
const LIST = {axis: 'vertical', ends: true, page: 10};

test('each key moves the focus as its group does', () => {
  const cases = [
    // [how, key (with '+' for modifiers), from, count] -> to (null: not a key of the group)
    [MENU, 'ArrowDown', 4, 5, 0],            // round from the last to the first
    [MENU, 'ArrowUp', 0, 5, 4],
    [MENU, 'ArrowDown', -1, 5, 0],           // no item focused: down to the first,
    [MENU, 'ArrowUp', -1, 5, 4],             // up to the last
    [MENU, 'Tab', 4, 5, 0],
    [MENU, 'Shift+Tab', 0, 5, 4],
    [MENU, 'Shift+Unidentified/Tab', 2, 5, 1],  // Shift+Tab as the engine names it
    [MENU, 'ArrowRight', 1, 5, null],
    [MENU, 'Home', 3, 5, null],
    [MENU, 'ArrowDown', 0, 1, 0],
    [TABS, 'ArrowRight', 2, 3, 0],
    [TABS, 'ArrowDown', 0, 3, 1],
    [TABS, 'ArrowLeft', 0, 3, 2],
    [TABS, 'Tab', 0, 3, null],               // Tab leaves a tab strip
    [STRIP, 'ArrowRight', 2, 3, 2],          // an end stays where it is
    [STRIP, 'ArrowLeft', 0, 3, 0],
    [STRIP, 'ArrowLeft', 1, 3, 0],
    [STRIP, 'ArrowDown', 1, 3, null],
    [LIST, 'ArrowDown', 9, 10, 9],
    [LIST, 'ArrowUp', -1, 10, 0],            // a list without wrap starts at its first
    [LIST, 'Home', 6, 10, 0],
    [LIST, 'End', -1, 10, 9],
    [LIST, 'PageDown', 3, 30, 13],
    [LIST, 'PageDown', 25, 30, 29],          // a page past an end goes to that end
    [LIST, 'PageUp', 4, 30, 0],
    [LIST, 'ArrowDown', -1, 0, -1],          // an empty list: the key is its, nothing moves
    [LIST, 'End', -1, 0, -1],
    [LIST, 'Alt+ArrowUp', 3, 10, null],      // the file list's "up a folder"
    [LIST, 'Ctrl+Home', 3, 10, null],
    [LIST, 'ArrowRight', 3, 10, null],
    [LIST, 'Enter', 3, 10, null],
  ];
  for (const [how, key, from, count, to] of cases) {
    const parts = key.split('+');
    const [name, code] = parts.pop().split('/');
    const press = {key: name, code: code || name, shiftKey: parts.includes('Shift'), altKey: parts.includes('Alt'),
                   ctrlKey: parts.includes('Ctrl'), metaKey: false};
    assert.equal(moveTo(press, from, count, how), to, JSON.stringify([how, key, from, count]));
  }
  assert.equal(isTab({key: 'Unidentified', code: 'Tab'}), true);
  assert.equal(isTab({key: 't', code: 'KeyT'}), false);
});

test('greyed-out items are passed by, also round the end, and a greyed-out focus starts over', () => {
  const items = ['a', 'b', 'c', 'd', 'e'].map((name) => ({name, off: name === 'b' || name === 'e'}));
  const how = {...MENU, enabled: (item) => !item.off};
  const key = (name, shiftKey = false) => ({key: name, code: name, shiftKey});
  const name = (item) => item && item.name;
  assert.equal(name(target(key('ArrowDown'), items, items[0], how)), 'c');
  assert.equal(name(target(key('ArrowDown'), items, items[3], how)), 'a');
  assert.equal(name(target(key('ArrowUp'), items, items[0], how)), 'd');
  assert.equal(name(target(key('Tab', true), items, items[2], how)), 'a');
  assert.equal(name(target(key('ArrowDown'), items, items[1], how)), 'a');
  assert.equal(target(key('Enter'), items, items[0], how), undefined);
  // Nothing to go to: the focus stays.
  const none = items.map((item) => ({...item, off: true}));
  assert.equal(target(key('ArrowDown'), none, null, how), null);
  // A group without wrap keeps its end.
  assert.equal(name(target(key('ArrowRight'), items, items[4], STRIP)), 'e');
});

test('the chosen item is the group\'s one stop of Tab and the one selected', () => {
  const item = () => {
    const attrs = {};
    return {attrs, tabIndex: 0, setAttribute: (k, v) => { attrs[k] = v; }};
  };
  const items = [item(), item(), item()];
  mark(items, items[1]);
  assert.deepEqual(items.map((i) => [i.tabIndex, i.attrs['aria-selected']]), [[-1, 'false'], [0, 'true'], [-1, 'false']]);
  mark(items, null);
  assert.deepEqual(items.map((i) => i.tabIndex), [-1, -1, -1]);
});
