// Outside texts as they may be shown: characters that steer the text's direction, control
// characters and characters that draw nothing are shown as a visible placeholder ("⟨U+202E⟩"),
// so that a name cannot pass for another and a message cannot reorder what is drawn around it.
// Pure functions, no DOM.

// Direction controls (embeddings, overrides, isolates, marks) and C0/C1 controls but tab and
// line breaks: the characters no chat text needs to be drawn as they are.
const IN_TEXT = /[\u0000-\u0008\u000e-\u001f\u007f-\u0084\u0086-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
// In names also everything that draws nothing or looks like nothing: format characters (zero
// widths, joiners, soft hyphen, tags), line and paragraph separators, fillers, variation selectors.
const IN_NAME = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\u034f\u115f\u1160\u17b4\u17b5\u180b-\u180f\u3164\ufe00-\ufe0f\uffa0\u{e0100}-\u{e01ef}]/gu;

function placeholder(character) {
  return '\u27e8U+' + character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + '\u27e9';
}

// A chat or messenger text with its direction and control characters made visible.
export function shownText(text) {
  const value = String(text === undefined || text === null ? '' : text);
  IN_TEXT.lastIndex = 0;
  return IN_TEXT.test(value) ? value.replace(IN_TEXT, placeholder) : value;
}

// What a joiner joins: letters and marks of the scripts that join or form clusters with it (not
// Latin, Greek or Cyrillic, where it draws nothing), and emoji.
const JOINS = /[\p{Extended_Pictographic}\p{Emoji_Modifier}\ufe0f]|(?![\p{sc=Latin}\p{sc=Greek}\p{sc=Cyrillic}\p{sc=Common}])[\p{L}\p{M}]/u;
const JOINER = /[\u200c\u200d]/;
function before(text, at) { const c = text.codePointAt(at - 1); return at > 0 ? String.fromCodePoint(c >= 0xdc00 && c <= 0xdfff && at > 1 ? text.codePointAt(at - 2) : c) : ''; }
function after(text, at) { return at < text.length ? String.fromCodePoint(text.codePointAt(at)) : ''; }
// A joiner between two characters it joins stays, and an emoji's presentation selector after the
// emoji; a joiner at a name's end, or beside another joiner, is shown.
function kept(character, at, text) {
  if (character === '\ufe0f') return /\p{Extended_Pictographic}/u.test(before(text, at));
  if (!JOINER.test(character)) return false;
  const prev = before(text, at), next = after(text, at + 1);
  return !!prev && !!next && !JOINER.test(prev) && !JOINER.test(next) && JOINS.test(prev) && JOINS.test(next);
}
// Characters that look like nothing at a name's ends (spaces of every width, the braille blank,
// fillers): shown, so that "Ann" and "Ann " differ on the screen.
const BLANK_ENDS = /^[\s\u2800\u3164\u115f\u1160\uffa0]+|[\s\u2800\u3164\u115f\u1160\uffa0]+$/gu;

// A name (client, channel, server) with every invisible or steering character made visible
// (joiners where they join excepted), and blank characters at its ends.
export function shownName(name) {
  let value = String(name === undefined || name === null ? '' : name);
  IN_NAME.lastIndex = 0;
  if (IN_NAME.test(value))
    value = value.replace(IN_NAME, (character, at, text) => kept(character, at, text) ? character : placeholder(character));
  BLANK_ENDS.lastIndex = 0;
  if (BLANK_ENDS.test(value)) value = value.replace(BLANK_ENDS, (blank) => blank.replace(/./gsu, placeholder));
  return value;
}

// Letters of other scripts, and digits and signs, that look like a Latin letter (or two that look
// like one), folded to it: the most common of the confusables Unicode lists for names.
const LOOKS_LIKE = new Map(Object.entries({
  '\u0430': 'a', '\u0435': 'e', '\u043e': 'o', '\u0440': 'p', '\u0441': 'c', '\u0443': 'y', '\u0445': 'x', '\u0456': 'i',
  '\u0458': 'j', '\u0455': 's', '\u0501': 'd', '\u051b': 'q', '\u051d': 'w', '\u04bb': 'h', '\u04cf': 'l', '\u0475': 'v',
  '\u0410': 'A', '\u0412': 'B', '\u0415': 'E', '\u041a': 'K', '\u041c': 'M', '\u041d': 'H', '\u041e': 'O', '\u0420': 'P',
  '\u0421': 'C', '\u0422': 'T', '\u0425': 'X', '\u0423': 'Y', '\u0406': 'l', '\u0408': 'J', '\u0405': 'S', '\u04c0': 'l',
  '\u03bf': 'o', '\u03b1': 'a', '\u03bd': 'v', '\u03c1': 'p', '\u03b9': 'i', '\u03ba': 'k', '\u03c5': 'u',
  '\u0391': 'A', '\u0392': 'B', '\u0395': 'E', '\u0396': 'Z', '\u0397': 'H', '\u0399': 'l', '\u039a': 'K', '\u039c': 'M',
  '\u039d': 'N', '\u039f': 'O', '\u03a1': 'P', '\u03a4': 'T', '\u03a5': 'Y', '\u03a7': 'X',
  '\u0585': 'o', '\u057d': 'u', '\u0570': 'h', '\u0261': 'g', '\u0131': 'i',
  'I': 'l', '1': 'l', '|': 'l', '0': 'O',
}));
// Removed before names are compared: what draws nothing.
const IGNORED = /[\p{Cc}\p{Cf}\u034f\u17b4\u17b5\u180b-\u180f\ufe00-\ufe0f\u{e0100}-\u{e01ef}]/gu;
const BLANKS = /[\s\u2800\u3164\u115f\u1160\uffa0]+/gu;

// The form two names are compared in, as they look: compatibility forms made plain (NFKC),
// what draws nothing removed, blanks trimmed and collapsed, lookalike letters folded ("rn" as
// "m", Cyrillic "\u0456" as "i", "I" and "1" as "l"), and a trailing "(you)" dropped: the own
// client's row carries it, no other client's name can pass for it.
export function nameKey(name) {
  let key = String(name === undefined || name === null ? '' : name).normalize('NFKC');
  key = key.replace(IGNORED, '').replace(BLANKS, ' ').trim();
  key = Array.from(key, (character) => LOOKS_LIKE.get(character) || character).join('');
  key = key.replace(/rn/g, 'm').replace(/vv/g, 'w');
  key = key.replace(/\s*\(you\)$/i, '');
  return key.normalize('NFC');
}

// The short form of a client's unique id shown beside a name that another client shares.
export function shortUid(uid) {
  return String(uid || '').slice(0, 6);
}

// Of a list of {id, name, uid}, the ids of those whose shown name another one also has,
// mapped to the short form of their unique id. Names compare as they look (nameKey).
export function sameNames(clients) {
  const byName = new Map();
  for (const c of clients) {
    const key = nameKey(c.name);
    if (!byName.has(key)) byName.set(key, []);
    byName.get(key).push(c);
  }
  const marks = new Map();
  for (const group of byName.values()) {
    if (group.length < 2) continue;
    const shorts = group.map((c) => shortUid(c.uid));
    group.forEach((c, k) => {
      // The same identity twice (or none): the client id tells them apart.
      const unique = shorts[k] && shorts.indexOf(shorts[k]) === shorts.lastIndexOf(shorts[k]);
      marks.set(String(c.id), unique ? shorts[k] : (shorts[k] ? shorts[k] + ' ' : '') + '#' + c.id);
    });
  }
  return marks;
}
