// Outside names and texts as the page shows them: nothing that steers direction or draws nothing
// passes unseen, and two clients of one shown name are told apart.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {shownName, shownText, sameNames, nameKey} from '../client_ui/chat/names.js';

test('names show what would steer or hide', () => {
  const cases = [
    ['guest_person', 'guest_person'],
    ['\u202enosrep_tseug', '\u27e8U+202E\u27e9nosrep_tseug'],       // right-to-left override
    ['Ann\u200b', 'Ann\u27e8U+200B\u27e9'],                          // zero width space
    ['A\u200dnn', 'A\u27e8U+200D\u27e9nn'],                          // zero width joiner
    ['\u2066x\u2069', '\u27e8U+2066\u27e9x\u27e8U+2069\u27e9'],       // an isolate
    ['An\u00adn', 'An\u27e8U+00AD\u27e9n'],                          // soft hyphen
    ['a\nb\tc', 'a\u27e8U+000A\u27e9b\u27e8U+0009\u27e9c'],
    ['\u3164', '\u27e8U+3164\u27e9'],                                // a filler that draws nothing
    ['Ann\ufe0f', 'Ann\u27e8U+FE0F\u27e9'],                          // variation selector
    ['x\u{e0041}', 'x\u27e8U+E0041\u27e9'],                          // a tag character
    ['Zoë Ωmega عربي', 'Zoë Ωmega عربي'],                            // letters of any script stay
    [undefined, ''],
  ];
  for (const [name, shown] of cases) assert.equal(shownName(name), shown, JSON.stringify(name));
});

test('texts show direction and control characters but keep joiners and breaks', () => {
  const cases = [
    ['hello', 'hello'],
    ['\u202eolleh', '\u27e8U+202E\u27e9olleh'],
    ['a\u200fb\u061c', 'a\u27e8U+200F\u27e9b\u27e8U+061C\u27e9'],
    ['bell\u0007', 'bell\u27e8U+0007\u27e9'],
    ['\u{1f468}\u200d\u{1f469}', '\u{1f468}\u200d\u{1f469}'],       // an emoji sequence stays whole
    ['a\tb\nc', 'a\tb\nc'],
  ];
  for (const [text, shown] of cases) assert.equal(shownText(text), shown, JSON.stringify(text));
});

test('equal shown names are marked with their unique ids, others are not', () => {
  const marks = sameNames([
    {id: 1, name: 'Alice', uid: 'AAAAAAxyz='},
    {id: 2, name: 'Alice', uid: 'BBBBBBxyz='},
    {id: 3, name: 'Bob', uid: 'CCCCCC='},
    // Decomposed and composed forms look the same.
    {id: 4, name: 'Zoe\u0308', uid: 'DDDDDD='},
    {id: 5, name: 'Zo\u00eb', uid: 'EEEEEE='},
    // The same identity twice, and clients whose unique id the server did not tell.
    {id: 6, name: 'Cat', uid: 'FFFFFF='},
    {id: 7, name: 'Cat', uid: 'FFFFFF='},
    {id: 8, name: 'Dan', uid: ''},
    {id: 9, name: 'Dan', uid: ''},
    // A hidden character is shown, and the names are marked all the same: they compare as they look.
    {id: 10, name: 'Bob\u200b', uid: 'GGGGGG='},
  ]);
  assert.deepEqual(Object.fromEntries(marks), {
    1: 'AAAAAA', 2: 'BBBBBB', 3: 'CCCCCC', 4: 'DDDDDD', 5: 'EEEEEE', 6: 'FFFFFF #6', 7: 'FFFFFF #7', 8: '#8', 9: '#9',
    10: 'GGGGGG',
  });
});

// Names made to pass for the user's own: each is marked beside it, and the own client too.
test('a name that only looks like another is marked with it', () => {
  const copies = [
    ['Victim\u00a0', true],               // a no-break space at its end
    ['Victim\u2800', true],               // the braille blank
    ['Victim ', true],
    [' Victim', true],
    ['Vict\u0456m', true],                // Cyrillic i
    ['V\u0456ct\u0456m', true],
    ['\uff36ictim', true],                // a full-width letter
    ['Vict\u200bim', true],               // a zero width space
    ['Victim (you)', true],                // the own row's label
    ['Victim  (You)', true],
    ['Vlctim', false],                     // another letter: another name
    ['Victims', false],
    ['victim', false],                     // case shows
  ];
  for (const [name, marked] of copies) {
    const marks = sameNames([{id: 1, name: 'Victim', uid: 'OWNxxx='}, {id: 2, name, uid: 'OTHERx='}]);
    assert.equal(marks.has('2'), marked, JSON.stringify(name));
    assert.equal(marks.has('1'), marked, 'the own client with ' + JSON.stringify(name));
  }
  assert.equal(nameKey('ca\u0301t'), nameKey('c\u00e1t'));
  assert.equal(nameKey('rnary'), nameKey('mary'));
  assert.equal(nameKey('ADMIN'), nameKey('ADM1N'));
});

test('joiners stay where they join; blank ends and stray joiners are shown', () => {
  const cases = [
    ['\u{1f469}\u200d\u{1f4bb}', '\u{1f469}\u200d\u{1f4bb}'],                  // a woman technologist
    ['\u2764\ufe0f\u200d\u{1f525}', '\u2764\ufe0f\u200d\u{1f525}'],            // heart on fire
    ['\u0645\u06cc\u200c\u062e\u0648\u0627\u0645', '\u0645\u06cc\u200c\u062e\u0648\u0627\u0645'],  // Persian with ZWNJ
    ['\u0915\u094d\u200d\u0937', '\u0915\u094d\u200d\u0937'],                  // Devanagari with ZWJ
    ['\u200dAnn', '\u27e8U+200D\u27e9Ann'],                                     // leading
    ['\u0645\u06cc\u200c', '\u0645\u06cc\u27e8U+200C\u27e9'],                     // trailing
    ['\u{1f469}\u200d\u200d\u{1f4bb}', '\u{1f469}\u27e8U+200D\u27e9\u27e8U+200D\u27e9\u{1f4bb}'],  // repeated
    ['Ann\u00a0', 'Ann\u27e8U+00A0\u27e9'],
    ['\u2800Ann', '\u27e8U+2800\u27e9Ann'],
    ['Ann ', 'Ann\u27e8U+0020\u27e9'],
    ['Ann Lee', 'Ann Lee'],                                                    // a space inside stays
  ];
  for (const [name, shown] of cases) assert.equal(shownName(name), shown, JSON.stringify(name));
});
