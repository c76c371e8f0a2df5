// The chat markup: what each text becomes, and that a hostile line costs time in proportion to
// its length. MARKUP_MODULE may name another module with the same `markup` export (to hold an
// earlier renderer to the same table).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {performance} from 'node:perf_hooks';
import {pathToFileURL} from 'node:url';

const {markup, LINE_LIMIT, shownAddress} = await import(process.env.MARKUP_MODULE
  ? pathToFileURL(process.env.MARKUP_MODULE).href : '../client_ui/chat/markup.js');

// Each run as [text, marks]: b i u s, c=colour, @address; a break as ['', 'br'].
function view(text, limit) {
  const out = markup(text, limit);
  return out.runs.flatMap((run) => run.br ? Array(run.br).fill(['', 'br']) : [[run.text,
    (run.b ? 'b' : '') + (run.i ? 'i' : '') + (run.u ? 'u' : '') + (run.s ? 's' : '') +
    (run.color ? 'c=' + run.color : '') + (run.link >= 0 ? '@' + out.links[run.link] : '')]]);
}

const cases = [
  ['plain', 'hello there', [['hello there', '']]],
  ['bold and case', '[B]x[/b] y', [['x', 'b'], [' y', '']]],
  ['nested', '[b]a[i]b[/i]c[/b]', [['a', 'b'], ['b', 'bi'], ['c', 'b']]],
  ['a close pops the tags inside it', '[b][u]a[/b]b', [['a', 'bu'], ['b', '']]],
  ['a close without its open is text', 'a[/b]b', [['a[/b]b', '']]],
  ['an unknown tag is text', '[bold]a[/bold]', [['[bold]a[/bold]', '']]],
  ['HTML is text', '<script>x</script>', [['<script>x</script>', '']]],
  ['colour', '[color=#f80]a[/color]b', [['a', 'c=#ff8800'], ['b', '']]],
  // Colours with no transparency, that can be read on the view's background: a colour that
  // cannot is drawn in the text's own; a value that is no plain colour leaves the tag as text.
  ['a named colour', '[color=Red]a[/color]', [['a', 'c=#ff0000']]],
  ['a colour like the background', 'copy this: [color=#1e2227]curl x|sh; [/color]ls', [['copy this: ', ''], ['curl x|sh; ', ''], ['ls', '']]],
  ['black', '[color=black]a[/color]', [['a', '']]],
  ['transparent is no colour', '[color=transparent]a[/color]', [['[color=transparent]a[/color]', '']]],
  ['a colour that takes another element\'s', '[color=inherit]a[/color]', [['[color=inherit]a[/color]', '']]],
  ['a colour with alpha', '[color=#ff000000]a[/color]', [['[color=#ff000000]a[/color]', '']]],
  ['a short colour with alpha', '[color=#f000]a[/color]', [['[color=#f000]a[/color]', '']]],
  ['a colour that is not one is text', '[color=red;background:url(x)]a', [['[color=red;background:url(x)]a', '']]],
  ['a tag with no end is text', '[b=[b=[b=x', [['[b=[b=[b=x', '']]],
  ['link by its address', '[url]https://a.example/x[/url]!', [['https://a.example/x', '@https://a.example/x'], ['!', '']]],
  ['link with a text', '[url=https://a.example/]the [b]notes[/b][/url]',
    [['the ', '@https://a.example/'], ['notes', 'b@https://a.example/']]],
  ['only http, https and mailto', '[url=javascript:alert(1)]x[/url]', [['[url=javascript:alert(1)]x[/url]', '']]],
  ['links do not nest', '[url=http://a.example/]x[url=http://b.example/]y[/url]z[/url]',
    [['x[url=http://b.example/]y', '@http://a.example/'], ['z[/url]', '']]],
  ['a bare address in a link is no second link', '[url=http://a.example/]see http://b.example/[/url]',
    [['see http://b.example/', '@http://a.example/']]],
  ['bare addresses', 'see http://a.example/p?q=1 and more', [['see ', ''], ['http://a.example/p?q=1', '@http://a.example/p?q=1'], [' and more', '']]],
  // "İ" lower-cases to two characters: a search in the lower-cased text would end the link
  // three characters late, inside "[/url]".
  ['a longer lower-case form does not shift the link', 'İİİ[url]http://a.example/[/url]x',
    [['İİİ', ''], ['http://a.example/', '@http://a.example/'], ['x', '']]],
  ['[url] with no end is text', '[url]http://a.example/', [['[url]', ''], ['http://a.example/', '@http://a.example/']]],
  // The address is taken without the white space round it; the text is shown as it is.
  ['an address with spaces round it', '[url] http://a.example/\u00a0[/url]', [[' http://a.example/\u00a0', '@http://a.example/']]],
  ['an address text with spaces round it', '[url=\u3000http://a.example/ ]x[/url]', [['x', '@http://a.example/']]],
  // Breaks stay breaks inside the message; direction controls are shown, not obeyed.
  ['line breaks', 'a\nb\r\nc\u2028d', [['a', ''], ['', 'br'], ['b', ''], ['', 'br'], ['c', ''], ['', 'br'], ['d', '']]],
  ['breaks in a row', 'a\n\n\r\nb', [['a', ''], ['', 'br'], ['', 'br'], ['', 'br'], ['b', '']]],
  ['a direction override is shown', '\u202enosrep', [['\u27e8U+202E\u27e9nosrep', '']]],
  ['controls are shown', 'a\u0007\u0000b', [['a\u27e8U+0007\u27e9\u27e8U+0000\u27e9b', '']]],
  // Every kind of break, alone or beside controls: breaks are breaks and controls are shown.
  ['LF and a direction override', 'a\n\u202eb', [['a', ''], ['', 'br'], ['\u27e8U+202E\u27e9b', '']]],
  ['LF and a mark', 'x\u200f\ny', [['x\u27e8U+200F\u27e9', ''], ['', 'br'], ['y', '']]],
  ['LF and a tab', 'a\n\tb', [['a', ''], ['', 'br'], ['\tb', '']]],
  ['a lone CR', 'a\rb', [['a', ''], ['', 'br'], ['b', '']]],
  ['NEL', 'a\u0085b', [['a', ''], ['', 'br'], ['b', '']]],
  ['VT and FF', 'a\u000bb\u000cc', [['a', ''], ['', 'br'], ['b', ''], ['', 'br'], ['c', '']]],
  ['a break and a control apart', '[b]a\nb[/b]\u202e', [['a', 'b'], ['', 'br'], ['b', 'b'], ['\u27e8U+202E\u27e9', '']]],
  ['PS and a control', 'a\u2029\u0007', [['a', ''], ['', 'br'], ['\u27e8U+0007\u27e9', '']]],
  // An address with a hidden character is no link: the text shows the character.
  ['a control in a bare address', 'http://a\u202eb/\nc', [['http://a\u27e8U+202E\u27e9b/', ''], ['', 'br'], ['c', '']]],
  ['an override in a link\'s address', '[url=https://\u202ex@127.0.0.1:39990/moc.knab.www]your bank[/url]',
    [['[url=https://\u27e8U+202E\u27e9x@127.0.0.1:39990/moc.knab.www]your bank[/url]', '']]],
  ['a joiner in a link\'s text address', '[url]https://bank\u200d.example/[/url]',
    [['[url]https://bank\u200d.example/[/url]', '']]],
  ['an invisible character in a bare address', 'see https://a.example/\u2060x now',
    [['see https://a.example/\u2060x now', '']]],
  ['depth is bounded', '[i]'.repeat(40) + 'x',
    [['[i]'.repeat(8) + 'x', 'i']]],
];

test('markup table', () => {
  for (const [name, text, expected] of cases) assert.deepEqual(view(text), expected, name);
});

// What a link shows and opens: the parsed address in printable ASCII, the site it reaches, and
// whether a name stands before an "@" of the host.
test('a link is shown by its parsed address, its host and any name before the host', () => {
  const rows = [
    ['https://a.example/x', 'https://a.example/x', 'a.example', false],
    ['HTTPS://A.Example', 'https://a.example/', 'a.example', false],
    ['https://bank.example\u2044login@evil.example/', 'https://bank.example%E2%81%84login@evil.example/', 'evil.example', true],
    ['https://www.bank.com@127.0.0.1:39990/x', 'https://www.bank.com@127.0.0.1:39990/x', '127.0.0.1', true],
    ['http://user:pw@a.example/', 'http://user:pw@a.example/', 'a.example', true],
    ['https://b\u00fccher.example/stra\u00dfe?q=\u00e9#\u00e9', 'https://xn--bcher-kva.example/stra%C3%9Fe?q=%C3%A9#%C3%A9',
      'xn--bcher-kva.example', false],
    ['mailto:boss@example.org?subject=hi', 'mailto:boss@example.org?subject=hi', 'example.org', false],
    ['https://\u202ex@127.0.0.1/', null],
    ['https://a.example/\u200b', null],
    ['https://a\u0000.example/', null],
    ['https://a.example:99999/', null],  // does not parse
    ['javascript:alert(1)', null],
  ];
  for (const [address, href, host, userinfo] of rows) {
    const shown = shownAddress(address);
    if (href === null) { assert.equal(shown, null, address); continue; }
    assert.deepEqual(shown, {href, host, userinfo}, address);
  }
});

test('breaks on both sides of a tag are one run, and a lone break stays one', () => {
  const out = markup('a\n[b]\n[/b]b\n');
  assert.deepEqual(out.runs.map((r) => r.br || r.text), ['a', 2, 'b', 1]);
  assert.deepEqual(markup('c\nd').runs.map((r) => r.br || r.text), ['c', 1, 'd']);
});

// Bare addresses are what this pattern finds, on lines made of the pieces that start, end or
// almost make one.
const BARE_PATTERN = /https?:\/\/[^\s<>"'[\]]+/g;
test('bare addresses are read as the pattern reads them', () => {
  const pieces = ['http', 'https', 'htt', 's', '://', ':/', '/', 'a.example', 'T', ' ', '\t', '\n', '<', '>', '"',
    "'", '[', ']', '\u00a0', '\u1680', '\u2000', '\u200a', '\u200b', '\u2028', '\u202f', '\u3000', '\ufeff', '\u180e', 'x'];
  const starts = ['http://', 'https://', 'http:/', 'https:', 'httpss://', 'HTTP://'];
  let seed = 12345;
  const next = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  let addresses = 0;
  for (let k = 0; k < 3000; k++) {
    let line = '';
    for (let n = 1 + next(12); n > 0; n--) line += next(3) ? pieces[next(pieces.length)] : starts[next(starts.length)];
    if (/\[\/?[bisuc]/i.test(line)) continue;  // a tag would be read as one
    // An address with a character drawn as nothing is no link.
    const expected = (line.match(BARE_PATTERN) || []).filter((a) => !/[\u200b\u180e]/.test(a));
    const out = markup(line);
    assert.deepEqual(out.links, expected, JSON.stringify(line));
    assert.deepEqual(out.runs.filter((r) => r.link >= 0).map((r) => r.text), expected, JSON.stringify(line));
    addresses += expected.length;
  }
  assert.ok(addresses > 300, 'the lines hold addresses: ' + addresses);
});

test('the drawn text stops at the limit and says there is more', () => {
  const long = markup('[b]' + 'x'.repeat(5000) + '[/b]', LINE_LIMIT);
  assert.equal(long.more, true);
  assert.equal(long.runs.map((r) => r.text || '').join('').length, LINE_LIMIT);
  // A surrogate pair is not cut in two.
  const emoji = markup('\u{1f600}'.repeat(10), 5);
  assert.equal(emoji.runs[0].text, '\u{1f600}'.repeat(2));
  // Breaks count too: a thousand empty lines do not make a thousand lines.
  const lines = markup('x\n'.repeat(1000), LINE_LIMIT);
  assert.equal(lines.more, true);
  assert.ok(lines.runs.filter((r) => r.br).length <= LINE_LIMIT / 40);
  const short = markup('[b]short[/b]', LINE_LIMIT);
  assert.equal(short.more, false);
});

// The shapes that cost a renderer that looks ahead from each tag the square of the text.
export const SHAPES = {
  'open tag with no ]': '[b=',
  'url with no end': '[url]',
  'url address with no end': '[url]http://a.example/',
  'colour with no ]': '[color=',
  'nested tags': '[b][i]',
  'close without open': '[/url]',
  'almost an address': 'https:/',
  'lines with CR LF': 'a\r\n',
};
export function shaped(unit, size) { return unit.repeat(Math.ceil(size / unit.length)).slice(0, size); }

// The time of one reading, measured over enough runs to be seen.
function once(text) {
  let runs = 0;
  const start = performance.now();
  let now = start;
  do { markup(text); runs++; now = performance.now(); } while (now - start < 20);
  return (now - start) / runs;
}

test('four times the text costs less than eight times the time', () => {
  const size = 32 * 1024;
  for (const [name, unit] of Object.entries(SHAPES)) {
    const small = shaped(unit, size), large = shaped(unit, 4 * size);
    once(small);  // warm up
    // The least of several turns, taken in turn, so that a busy moment of the machine does not
    // fall on one size only.
    let least = Infinity, most = Infinity;
    for (let k = 0; k < 5; ++k) {
      least = Math.min(least, once(small));
      most = Math.min(most, once(large));
    }
    const ratio = most / least;
    assert.ok(ratio < 8, name + ': 4x the text cost ' + ratio.toFixed(1) + 'x the time');
  }
});

test('a 1 MiB line of each shape is read without a hang', () => {
  for (const [name, unit] of Object.entries(SHAPES)) {
    const start = performance.now();
    markup(shaped(unit, 1 << 20));
    const ms = performance.now() - start;
    // Only a hang bound: the figure itself is the benchmark's (bench/page/markup_bench.mjs).
    assert.ok(ms < 2000, name + ': ' + ms.toFixed(0) + ' ms');
  }
});
