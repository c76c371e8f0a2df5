// The chat markup read into a plain description the page turns into elements: bold, italic,
// underline, strike-through, colour and links; everything else stays text. Only http, https and
// mailto links are made; bare http(s) addresses become links too.
//
// The text is read once, left to right: every search that looks ahead (the next "]", the next
// "[/url]") keeps its answer until the reading passes it, so no part of the text is searched twice
// and a hostile line costs time in proportion to its length. Nothing here touches the DOM.
//
// markup(text, limit) -> {runs, links, more}
//   runs:  [{text, b, i, u, s, color, link}] and {br: n} for n line breaks in a row inside the message;
//          `link` is an index into `links` or -1.
//   links: [address]
//   more:  true when the drawn text reached `limit` characters and the rest was left out.
// The runs are read, never changed: a lone break's run is one frozen object shared by all.
import {shownText} from './names.js';

export const LINE_LIMIT = 2000;     // characters drawn of one line before "Show all"
const BREAK_COST = 80;              // a line break counts as a line's worth of characters
const MAX_DEPTH = 32;               // open tags at once; deeper ones stay text
const MAX_ADDRESS = 4096;           // a longer address is not made a link
// Line breaks that would start a new line inside the message (drawn as breaks in its own column).
// Line breaks: LF, VT, FF, CR (CR LF counts once), NEL, LS, PS.
function isBreak(code) {
  return (code >= 10 && code <= 13) || code === 0x85 || code === 0x2028 || code === 0x2029;
}
// Any character that a piece of text may have to show otherwise: breaks and controls.
const SPECIAL = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/;
// The same but LF: text with breaks most often has no other one of them, and then no control
// either; its lines are found by a plain search and need no look for controls.
const SPECIAL_BUT_LF = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/;

// Characters an address may not carry: controls, direction marks and overrides, and the ones
// drawn as nothing (joiners, fillers, variation selectors, tags). Each could make the address a
// person reads differ from the one that opens.
const HIDDEN_IN_ADDRESS = new RegExp('[\\u0000-\\u0020\\u007f-\\u00a0\\u00ad\\u034f\\u061c\\u115f\\u1160\\u17b4\\u17b5' +
  '\\u180b-\\u180f\\u2000-\\u200f\\u2028-\\u202f\\u205f-\\u206f\\u2800\\u3000\\u3164\\ufe00-\\ufe0f\\ufeff\\uffa0' +
  '\\ufff0-\\ufffb]|\\ud834[\\udd73-\\udd7a]|\\udb40[\\udc00-\\udfff]');

// Returns the address if it is one we make a link of, else null.
export function linkOf(address) {
  address = String(address === undefined || address === null ? '' : address);
  // Most addresses have nothing to trim: they are taken as they are, not copied.
  const first = address.charCodeAt(0), last = address.charCodeAt(address.length - 1);
  if (!(first > 32 && first < 127 && last > 32 && last < 127)) address = address.trim();
  if (address.length > MAX_ADDRESS) return null;
  if (!/^(https?:\/\/|mailto:)[^\s"'<>]+$/i.test(address) || HIDDEN_IN_ADDRESS.test(address)) return null;
  return address;
}

// How a link's address is shown and opened: {href, host, userinfo}, or null when it does not
// parse. `href` is the parsed form, in printable ASCII alone (letters beyond it percent-encoded,
// a host in its ASCII form), so that what is read is what opens; `host` is the site it reaches
// (a mail address's domain); `userinfo` is true when a name stands before an "@" of the host
// ("https://bank.example@evil.example/" reaches evil.example).
export function shownAddress(address) {
  if (linkOf(address) === null) return null;
  let url;
  try { url = new URL(String(address).trim()); } catch (e) { return null; }
  const href = url.href;
  if (!/^[\x21-\x7e]+$/.test(href)) return null;
  if (url.protocol === 'mailto:') {
    const to = url.pathname, at = to.lastIndexOf('@');
    return {href, host: at >= 0 ? to.slice(at + 1) : '', userinfo: false};
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return {href, host: url.hostname, userinfo: url.username !== '' || url.password !== ''};
}

function lower(code) { return code >= 65 && code <= 90 ? code + 32 : code; }
// White space as the pattern \s knows it.
function isSpace(code) {
  if (code <= 32) return code === 32 || (code >= 9 && code <= 13);
  if (code < 0xa0) return false;
  return code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) || code === 0x2028 ||
         code === 0x2029 || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff;
}
// Where a bare address that starts at `at` ("http" at text[at]) ends, or -1 if none starts there:
// "http://" or "https://" and at least one character up to white space or one of < > " ' [ ].
function bareEnd(text, at) {
  let k = at + 4;
  if (text.charCodeAt(k) === 115) k++;  // "s"
  if (text.charCodeAt(k) !== 58 || text.charCodeAt(k + 1) !== 47 || text.charCodeAt(k + 2) !== 47) return -1;
  const start = k + 3;
  for (k = start; k < text.length; k++) {
    const code = text.charCodeAt(k);
    if (code === 60 || code === 62 || code === 34 || code === 39 || code === 91 || code === 93 || isSpace(code)) break;
  }
  return k > start ? k : -1;
}
// One line break: the run every lone break in a line shares (it is never changed).
const ONE_BREAK = Object.freeze({br: 1});

class Stop {}
const STOP = new Stop();
const TAG_B = 1, TAG_I = 2, TAG_U = 3, TAG_S = 4, TAG_URL = 5, TAG_COLOR = 6;

export function markup(source, limit) {
  const text = String(source === undefined || source === null ? '' : source);
  if (limit === undefined) limit = Infinity;
  const runs = [], links = [];
  // The open tags, innermost last, and the style they make.
  const stackTag = [], stackValue = [];
  let depth = 0;
  let bold = 0, italic = 0, under = 0, strike = 0, color = '', link = -1;
  let pending = '';                    // text of the run in the current style
  let breakRun = -1;                   // index in `runs` of the last run of breaks
  let drawn = 0, more = false;
  let nextBracket = -2;                // index of the next "]" at or after the reading, -1 none, -2 unknown
  let nextUrlEnd = -2;                 // the same for "[/url]" in any case
  // Most lines have no breaks or controls and no address: their pieces need no look for them.
  const special = SPECIAL.test(text);
  const bare = text.indexOf('http') >= 0;
  // The tag read by tagAt.
  let tagKind = 0, tagClosing = false, tagArg, tagEnd = 0;

  function bracketFrom(pos) {
    if (nextBracket !== -1 && nextBracket < pos) nextBracket = text.indexOf(']', pos);
    return nextBracket;
  }
  function urlEndFrom(pos) {
    if (nextUrlEnd === -1 || nextUrlEnd >= pos) return nextUrlEnd;
    let at = pos;
    for (;;) {
      const found = text.indexOf('[/', at);
      if (found < 0 || found + 6 > text.length) { nextUrlEnd = -1; return -1; }
      if (lower(text.charCodeAt(found + 2)) === 117 && lower(text.charCodeAt(found + 3)) === 114 &&
          lower(text.charCodeAt(found + 4)) === 108 && text.charCodeAt(found + 5) === 93) {
        nextUrlEnd = found;
        return found;
      }
      at = found + 2;
    }
  }

  function flush() {
    if (!pending) return;
    runs.push({text: pending, b: bold > 0, i: italic > 0, u: under > 0, s: strike > 0, color, link});
    pending = '';
  }
  function restyle() {
    bold = italic = under = strike = 0;
    color = '';
    link = -1;
    for (let k = 0; k < depth; ++k) {
      switch (stackTag[k]) {
        case TAG_B: bold++; break;
        case TAG_I: italic++; break;
        case TAG_U: under++; break;
        case TAG_S: strike++; break;
        case TAG_COLOR: color = stackValue[k]; break;
        case TAG_URL: link = stackValue[k]; break;
      }
    }
  }
  function push(kind, value) {
    flush();
    stackTag[depth] = kind;
    stackValue[depth] = value;
    depth++;
    restyle();
  }
  // Text in the current style, cut at the limit.
  function put(piece) {
    if (special && piece) piece = shownText(piece);
    take(piece);
  }
  // The same for text that has nothing to show otherwise.
  function take(piece) {
    if (!piece) return;
    if (drawn + piece.length > limit) {
      let keep = Math.max(0, limit - drawn);
      const code = piece.charCodeAt(keep - 1);
      if (keep > 0 && code >= 0xd800 && code <= 0xdbff) keep--;  // never half a pair
      if (keep > 0) pending = pending ? pending + piece.slice(0, keep) : piece.slice(0, keep);
      more = true;
      throw STOP;
    }
    drawn += piece.length;
    // A run's text is most often one piece: it is taken as it is, not joined to an empty one.
    pending = pending ? pending + piece : piece;
  }
  // `count` line breaks in a row: one run, cut at the limit.
  function lineBreaks(count) {
    const taken = drawn + count * BREAK_COST <= limit ? count : Math.floor((limit - drawn) / BREAK_COST);
    if (taken > 0) {
      drawn += taken * BREAK_COST;
      flush();
      // Breaks in a row are one run (a line of nothing but breaks is not a million objects).
      if (breakRun >= 0 && breakRun === runs.length - 1) runs[breakRun] = {br: runs[breakRun].br + taken};
      else { breakRun = runs.length; runs.push(taken === 1 ? ONE_BREAK : {br: taken}); }
    }
    if (taken < count) { more = true; throw STOP; }
  }
  // The index of the first break in `piece` at or after `from`, or -1.
  function breakIn(piece, from) {
    for (let k = from; k < piece.length; k++) if (isBreak(piece.charCodeAt(k))) return k;
    return -1;
  }
  function withBreaks(piece) {
    if (!special) { take(piece); return; }
    const lfOnly = !SPECIAL_BUT_LF.test(piece);
    let last = 0, k;
    while ((k = lfOnly ? piece.indexOf('\n', last) : breakIn(piece, last)) >= 0) {
      if (k > last) {
        if (lfOnly) take(piece.slice(last, k));
        else put(piece.slice(last, k));
      }
      let count = 0;
      for (; k < piece.length; k++) {
        const code = piece.charCodeAt(k);
        if (!isBreak(code)) break;
        if (code === 13 && piece.charCodeAt(k + 1) === 10) k++;  // CR LF is one break
        count++;
      }
      lineBreaks(count);
      last = k;
    }
    if (last >= piece.length) return;
    if (lfOnly) take(piece.slice(last));
    else put(piece.slice(last));
  }
  // Plain text between tags: bare addresses become links unless inside one.
  function plain(from, to) {
    if (from >= to) return;
    // What lies past the limit is never looked at (a shown character is at least one of text).
    if (to - from > limit - drawn + 1) to = from + (limit - drawn + 1);
    const piece = text.slice(from, to);
    if (link >= 0 || !bare || piece.indexOf('http') < 0) { withBreaks(piece); return; }
    let last = 0, found = piece.indexOf('http');
    while (found >= 0) {
      const end = bareEnd(piece, found);
      if (end < 0) { found = piece.indexOf('http', found + 1); continue; }
      const address = piece.slice(found, end);
      // A hidden character in it: text, shown as such.
      if (linkOf(address) === null) { found = piece.indexOf('http', end); continue; }
      withBreaks(piece.slice(last, found));
      flush();
      links.push(address);
      link = links.length - 1;
      put(address);
      flush();
      link = -1;
      last = end;
      found = piece.indexOf('http', end);
    }
    withBreaks(piece.slice(last));
  }
  function inLink() {
    for (let k = 0; k < depth; ++k) if (stackTag[k] === TAG_URL) return true;
    return false;
  }

  // Reads the tag starting at `open` ("[" at text[open]) into tagKind..tagEnd; false if none.
  function tagAt(open) {
    let at = open + 1;
    tagClosing = text.charCodeAt(at) === 47;  // "/"
    if (tagClosing) at++;
    const c0 = lower(text.charCodeAt(at));
    tagKind = 0;
    if (c0 === 98) { tagKind = TAG_B; at += 1; }
    else if (c0 === 105) { tagKind = TAG_I; at += 1; }
    else if (c0 === 115) { tagKind = TAG_S; at += 1; }
    else if (c0 === 117) {
      if (lower(text.charCodeAt(at + 1)) === 114 && lower(text.charCodeAt(at + 2)) === 108) { tagKind = TAG_URL; at += 3; }
      else { tagKind = TAG_U; at += 1; }
    } else if (c0 === 99 && lower(text.charCodeAt(at + 1)) === 111 && lower(text.charCodeAt(at + 2)) === 108 &&
               lower(text.charCodeAt(at + 3)) === 111 && lower(text.charCodeAt(at + 4)) === 114) { tagKind = TAG_COLOR; at += 5; }
    if (!tagKind) return false;
    const next = text.charCodeAt(at);
    if (next === 93) { tagArg = undefined; tagEnd = at + 1; return true; }
    if (next !== 61) return false;  // "="
    const close = bracketFrom(at + 1);
    if (close < 0) return false;
    tagArg = text.slice(at + 1, close);
    tagEnd = close + 1;
    return true;
  }

  // `at`: where the text not yet drawn starts; `pos`: where the reading goes on. A tag that is
  // not taken stays in that text and is drawn with it.
  let at = 0, pos = 0;
  try {
    for (;;) {
      if (pos - at > limit - drawn) break;  // the text so far already fills the line
      const open = text.indexOf('[', pos);
      if (open < 0) break;
      if (!tagAt(open)) { pos = open + 1; continue; }
      pos = tagEnd;
      if (tagClosing) {
        let found = -1;
        for (let k = depth - 1; k >= 0; --k) if (stackTag[k] === tagKind) { found = k; break; }
        if (found < 0) continue;
        plain(at, open);
        at = pos;
        flush();
        depth = found;
        restyle();
        continue;
      }
      if (depth >= MAX_DEPTH) continue;
      if (tagKind === TAG_COLOR) {
        const colour = tagArg || '';
        if (colour.length > 21 || !/^(#[0-9a-f]{3,8}|[a-z]{3,20})$/i.test(colour)) continue;
        plain(at, open);
        at = pos;
        push(TAG_COLOR, colour);
      } else if (tagKind === TAG_URL) {
        if (inLink()) continue;
        if (tagArg !== undefined) {
          const address = linkOf(tagArg);
          if (!address) continue;
          plain(at, open);
          at = pos;
          links.push(address);
          push(TAG_URL, links.length - 1);
        } else {
          // [url]address[/url]: the address is the link's text, shown as it is.
          const end = urlEndFrom(pos);
          const shown = end >= 0 ? text.slice(pos, end) : '';
          const address = end >= 0 ? linkOf(shown) : null;
          if (!address) continue;
          plain(at, open);
          links.push(address);
          push(TAG_URL, links.length - 1);
          put(shown);
          at = pos = end;
        }
      } else {
        plain(at, open);
        at = pos;
        push(tagKind, 0);
      }
    }
    plain(at, text.length);
  } catch (stop) {
    if (stop !== STOP) throw stop;
  }
  flush();
  return {runs, links, more};
}
