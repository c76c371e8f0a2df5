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

// A name (client, channel, server) with every invisible or steering character made visible.
export function shownName(name) {
  const value = String(name === undefined || name === null ? '' : name);
  IN_NAME.lastIndex = 0;
  return IN_NAME.test(value) ? value.replace(IN_NAME, placeholder) : value;
}

// The short form of a client's unique id shown beside a name that another client shares.
export function shortUid(uid) {
  return String(uid || '').slice(0, 6);
}

// Of a list of {id, name, uid}, the ids of those whose shown name another one also has,
// mapped to the short form of their unique id. Names compare as shown (NFC, placeholders).
export function sameNames(clients) {
  const byName = new Map();
  for (const c of clients) {
    const key = shownName(c.name).normalize('NFC');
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
