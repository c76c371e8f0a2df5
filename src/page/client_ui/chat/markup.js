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

// The named colours of the page's style sheets, by their RGB value.
const NAMED_COLOURS = new Map(('aliceblue:f0f8ff antiquewhite:faebd7 aqua:00ffff aquamarine:7fffd4 azure:f0ffff beige:f5f5dc bisque:ffe4c4 black:000000 ' +
  'blanchedalmond:ffebcd blue:0000ff blueviolet:8a2be2 brown:a52a2a burlywood:deb887 cadetblue:5f9ea0 chartreuse:7fff00 chocolate:d2691e ' +
  'coral:ff7f50 cornflowerblue:6495ed cornsilk:fff8dc crimson:dc143c cyan:00ffff darkblue:00008b darkcyan:008b8b darkgoldenrod:b8860b ' +
  'darkgray:a9a9a9 darkgreen:006400 darkgrey:a9a9a9 darkkhaki:bdb76b darkmagenta:8b008b darkolivegreen:556b2f darkorange:ff8c00 darkorchid:9932cc ' +
  'darkred:8b0000 darksalmon:e9967a darkseagreen:8fbc8f darkslateblue:483d8b darkslategray:2f4f4f darkslategrey:2f4f4f darkturquoise:00ced1 darkviolet:9400d3 ' +
  'deeppink:ff1493 deepskyblue:00bfff dimgray:696969 dimgrey:696969 dodgerblue:1e90ff firebrick:b22222 floralwhite:fffaf0 forestgreen:228b22 ' +
  'fuchsia:ff00ff gainsboro:dcdcdc ghostwhite:f8f8ff gold:ffd700 goldenrod:daa520 gray:808080 green:008000 greenyellow:adff2f ' +
  'grey:808080 honeydew:f0fff0 hotpink:ff69b4 indianred:cd5c5c indigo:4b0082 ivory:fffff0 khaki:f0e68c lavender:e6e6fa ' +
  'lavenderblush:fff0f5 lawngreen:7cfc00 lemonchiffon:fffacd lightblue:add8e6 lightcoral:f08080 lightcyan:e0ffff lightgoldenrodyellow:fafad2 lightgray:d3d3d3 ' +
  'lightgreen:90ee90 lightgrey:d3d3d3 lightpink:ffb6c1 lightsalmon:ffa07a lightseagreen:20b2aa lightskyblue:87cefa lightslategray:778899 lightslategrey:778899 ' +
  'lightsteelblue:b0c4de lightyellow:ffffe0 lime:00ff00 limegreen:32cd32 linen:faf0e6 magenta:ff00ff maroon:800000 mediumaquamarine:66cdaa ' +
  'mediumblue:0000cd mediumorchid:ba55d3 mediumpurple:9370db mediumseagreen:3cb371 mediumslateblue:7b68ee mediumspringgreen:00fa9a mediumturquoise:48d1cc mediumvioletred:c71585 ' +
  'midnightblue:191970 mintcream:f5fffa mistyrose:ffe4e1 moccasin:ffe4b5 navajowhite:ffdead navy:000080 oldlace:fdf5e6 olive:808000 ' +
  'olivedrab:6b8e23 orange:ffa500 orangered:ff4500 orchid:da70d6 palegoldenrod:eee8aa palegreen:98fb98 paleturquoise:afeeee palevioletred:db7093 ' +
  'papayawhip:ffefd5 peachpuff:ffdab9 peru:cd853f pink:ffc0cb plum:dda0dd powderblue:b0e0e6 purple:800080 rebeccapurple:663399 ' +
  'red:ff0000 rosybrown:bc8f8f royalblue:4169e1 saddlebrown:8b4513 salmon:fa8072 sandybrown:f4a460 seagreen:2e8b57 seashell:fff5ee ' +
  'sienna:a0522d silver:c0c0c0 skyblue:87ceeb slateblue:6a5acd slategray:708090 slategrey:708090 snow:fffafa springgreen:00ff7f ' +
  'steelblue:4682b4 tan:d2b48c teal:008080 thistle:d8bfd8 tomato:ff6347 turquoise:40e0d0 violet:ee82ee wheat:f5deb3 ' +
  'white:ffffff whitesmoke:f5f5f5 yellow:ffff00 yellowgreen:9acd32').split(' ').map((pair) => pair.split(':')));
// The chat's and the info pane's backgrounds: a colour must stand out against each of them.
const BACKGROUNDS = ['1e2227', '23282e', '2b3138'];
const LEAST_CONTRAST = 3;
function luminance(hex) {
  const channel = (k) => {
    const c = parseInt(hex.slice(k, k + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}
function contrast(a, b) {
  const la = luminance(a), lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}
// A colour tag's value as the colour it draws: "#rrggbb", or '' (drawn in the text's own colour)
// for a colour too close to the background to be read, or null for a value that is no colour
// (the tag stays text). Only "#rgb", "#rrggbb" and named colours: no transparency, no keyword
// that takes another element's colour.
export function readableColour(value) {
  value = String(value);
  let hex = null;
  if (/^#[0-9a-f]{6}$/i.test(value)) hex = value.slice(1).toLowerCase();
  else if (/^#[0-9a-f]{3}$/i.test(value)) hex = value.slice(1).toLowerCase().replace(/./g, '$&$&');
  else if (value.length <= 20 && NAMED_COLOURS.has(value.toLowerCase())) hex = NAMED_COLOURS.get(value.toLowerCase());
  if (hex === null) return null;
  for (const background of BACKGROUNDS) if (contrast(hex, background) < LEAST_CONTRAST) return '';
  return '#' + hex;
}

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
        const colour = readableColour(tagArg || '');
        if (colour === null) continue;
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
