// The keyed list every list view draws with: rows kept by key and changed in place, new ones
// made, gone ones removed, the order mended with the fewest moves, the focused row never moved
// and, when it goes, the focus where the view says. On a document of the test's own that counts
// each move and, as the engine does, takes the focus from an element taken out of the document.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {keyedList, staying} from '../client_ui/core/keyed.js';

class Doc { constructor() { this.activeElement = null; this.moves = 0; } }
class Node {
  constructor(doc, name) { this.ownerDocument = doc; this.name = name; this.children = []; this.parentNode = null; }
  get isConnected() { let n = this; while (n.parentNode) n = n.parentNode; return n === this.ownerDocument.root; }
  contains(other) { for (let n = other; n; n = n.parentNode) if (n === this) return true; return false; }
  focus() { if (this.isConnected) this.ownerDocument.activeElement = this; }
  removeChild(child) {
    this.children.splice(this.children.indexOf(child), 1);
    child.parentNode = null;
    const doc = this.ownerDocument;
    if (doc.activeElement && child.contains(doc.activeElement)) doc.activeElement = null;
    return child;
  }
  insertBefore(child, anchor) {
    if (child.parentNode) child.parentNode.removeChild(child);
    const at = anchor ? this.children.indexOf(anchor) : this.children.length;
    assert.ok(at >= 0, 'the anchor is a child');
    this.children.splice(at, 0, child);
    child.parentNode = this;
    if (this.name === 'list') this.ownerDocument.moves++;
    return child;
  }
}

function setUp(extra) {
  const doc = new Doc();
  doc.root = new Node(doc, 'root');
  const parent = new Node(doc, 'list');
  doc.root.insertBefore(parent, null);
  const made = [], updated = [];
  const list = keyedList(parent, Object.assign({
    key: (item) => item.id,
    make: (item, key) => { made.push(key); const node = new Node(doc, key); node.insertBefore(new Node(doc, key + '/button'), null); return {node}; },
    update: (row, item) => { updated.push(item.id); row.text = item.text; }
  }, extra || {}));
  const names = () => parent.children.map((n) => n.name).join(' ');
  const draw = (ids) => { doc.moves = 0; list.draw(ids.split(' ').filter(Boolean).map((id) => ({id, text: id.toUpperCase()}))); };
  return {doc, parent, list, made, updated, names, draw};
}

test('rows are kept by key and updated in place; new keys are made, gone ones removed', () => {
  const t = setUp();
  t.draw('a b c');
  const b = t.list.row('b').node;
  t.made.length = 0;
  t.draw('b c d');
  assert.equal(t.names(), 'b c d');
  assert.deepEqual(t.made, ['d']);
  assert.equal(t.list.row('b').node, b);
  assert.equal(t.list.row('a'), null);
  assert.equal(t.list.row('d').text, 'D');
  assert.equal(t.doc.moves, 1, 'only the new row is put in');
  t.draw('');
  assert.equal(t.names(), '');
  assert.deepEqual(t.list.keys(), []);
});

test('a new order costs the fewest moves', () => {
  const cases = [
    // [before, after, moves]
    ['a b c d e', 'a b c d e', 0],
    ['a b c d e', 'e a b c d', 1],     // the last to the front: one move, not four
    ['a b c d e', 'b c d e a', 1],
    ['a b c d e', 'a d c b e', 2],
    ['a b c d e', 'e d c b a', 4],
    ['a b c', 'c x b a', 3],           // x is new: put in once; two of a, b, c move
  ];
  for (const [before, after, moves] of cases) {
    const t = setUp();
    t.draw(before);
    t.draw(after);
    assert.equal(t.names(), after);
    assert.equal(t.doc.moves, moves, before + ' -> ' + after);
  }
});

test('the focused row is never moved and keeps the focus', () => {
  const t = setUp();
  t.draw('a b c d e');
  const button = t.list.row('a').node.children[0];
  button.focus();
  // Moving a alone would cost one move, but it has the focus: the others move round it.
  t.draw('b c d e a');
  assert.equal(t.names(), 'b c d e a');
  assert.equal(t.doc.activeElement, button);
  assert.equal(t.doc.moves, 4);
  assert.equal(t.parent.children[4], t.list.row('a').node);
});

test('a focused row that goes hands the focus on: to where the view says, else to the row at its place', () => {
  const t = setUp();
  t.draw('a b c');
  t.list.row('b').node.focus();
  t.draw('a c');
  assert.equal(t.doc.activeElement, t.list.row('c').node, 'the next row');
  t.draw('a');
  assert.equal(t.doc.activeElement, t.list.row('a').node, 'the one before when none follows');
  t.draw('');
  assert.equal(t.doc.activeElement, null);

  const told = [];
  const v = setUp({focusGone: (key, next) => { told.push([key, next && next.node.name]); return v.parent; }});
  v.draw('a b c');
  v.list.row('c').node.children[0].focus();
  v.draw('a b');
  assert.deepEqual(told, [['c', 'b']]);
  assert.equal(v.doc.activeElement, v.parent);
  // The focus elsewhere: nothing is asked.
  v.draw('a');
  assert.equal(told.length, 1);
});

test('a key met again draws nothing more: the first item of a key is its row', () => {
  const t = setUp();
  t.list.draw([{id: 'a', text: 'first'}, {id: 'b', text: 'b'}, {id: 'a', text: 'again'}]);
  assert.equal(t.names(), 'a b');
  assert.equal(t.list.row('a').text, 'first');
  // Keys are strings: 1 and '1' are one key.
  t.list.draw([{id: 1, text: 'one'}, {id: '1', text: 'two'}]);
  assert.equal(t.names(), '1');
});

test('rows stand before the node named as the end, other children untouched', () => {
  const t = setUp();
  const end = new Node(t.doc, '+');
  t.parent.insertBefore(end, null);
  const list = keyedList(t.parent, {key: (i) => i, make: (i) => ({node: new Node(t.doc, i)}), before: end});
  list.draw(['x', 'y']);
  list.draw(['y', 'z', 'x']);
  assert.equal(t.names(), 'y z x +');
});

test('the rows that stay are a longest rising run of their old places', () => {
  const cases = [
    // [old places, fixed, rows that stay]
    [[0, 1, 2], -1, [0, 1, 2]],
    [[2, 0, 1], -1, [1, 2]],
    [[-1, 0, -1, 1], -1, [1, 3]],
    [[1, 2, 3, 0], 3, [3]],          // the fixed row last with the lowest place: it alone stays
    [[4, 0, 1, 2, 3], 0, [0]],
    [[0, 2, 3, 1], 3, [0, 3]],
  ];
  for (const [places, fixed, expected] of cases) {
    const stay = staying(places, fixed);
    assert.deepEqual(stay.flatMap((s, i) => s ? [i] : []), expected, JSON.stringify([places, fixed]));
  }
});
