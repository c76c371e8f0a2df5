// Outside names and texts as the page shows them: nothing that steers direction or draws nothing
// passes unseen, and two clients of one shown name are told apart.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {shownName, shownText, sameNames} from '../client_ui/chat/names.js';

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
    // A hidden character does not make a name look the same: it is shown.
    {id: 10, name: 'Bob\u200b', uid: 'GGGGGG='},
  ]);
  assert.deepEqual(Object.fromEntries(marks), {
    1: 'AAAAAA', 2: 'BBBBBB', 4: 'DDDDDD', 5: 'EEEEEE', 6: 'FFFFFF #6', 7: 'FFFFFF #7', 8: '#8', 9: '#9',
  });
});
