// Every view draws what a server or another client wrote (names, topics, messages, file names)
// through the one helper that isolates it for direction and shows its steering and invisible
// characters: a walk over every view module, statement by statement, that fails on a place where
// such a value goes into the page (an element's text, a title, a label) without it.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readdirSync, readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..', 'client_ui');

// Where a value becomes page text.
const SINK = /(\btext:|\.textContent\s*=|\btitle:|'aria-label':|createTextNode\(|document\.title\s*=|\.innerText\s*=|\bsay\(|\bask\(|setText\([^,]*,)/;
// Values that come from outside: the names the store keeps for clients, channels and servers,
// their properties, file and messenger entries.
const OUTSIDE = /(clientName\(|channelName\(|\bserverName\b|\bS\.label\(|\bp\[[PC]\.|\bprops\[|\bs\[SV\.|\bentry\.name\b|\btransfer\.name\b|\bcontact\.name\b|\bevent\.name\b|\bevent\.text\b|\blabel\(m\)|\bpresence\[key\]\.message|\bchat\.name\b|\bline\.sender\b)/;
// The helper (and the two readers of names.js it is made of, where the tree and the chat
// use them inside their own isolated elements).
const HELPER = /(outside\(|outsideWords\(|shownName\(|shownText\(|renderMarkup\(|drawMarkup\()/;

function viewModules(dir) {
  const out = [];
  for (const entry of readdirSync(dir, {withFileTypes: true})) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...viewModules(full));
    else if (entry.name.endsWith('.js')) out.push(full);
  }
  return out;
}

// Modules that draw nothing of their own, or only the program's words.
const NOT_VIEWS = new Set(['cvclient.js', 'core/client.js', 'core/protowire.js', 'core/properties.js', 'core/freshness.js', 'core/listeners.js',
  'core/rows.js', 'chat/markup.js', 'chat/names.js', 'errors/words.js', 'account/store.js', 'servers/model.js', 'chat/tabs.js']);

// The expression that follows a sink: up to the first ",", ";", line end or closing bracket
// outside brackets and strings.
function valueAfter(text, from) {
  let depth = 0, quote = '';
  for (let k = from; k < text.length; k++) {
    const c = text[k];
    if (quote) { if (c === '\\') k++; else if (c === quote) quote = ''; continue; }
    if (c === "'" || c === '"' || c === '`') quote = c;
    else if (c === '(' || c === '[' || c === '{') depth++;
    else if (c === ')' || c === ']' || c === '}') { if (depth === 0) return text.slice(from, k); depth--; }
    else if (depth === 0 && (c === ',' || c === ';' || c === '\n')) return text.slice(from, k);
  }
  return text.slice(from);
}

export function unguarded(source) {
  const found = [];
  const sinks = new RegExp(SINK.source, 'g');
  for (let hit; (hit = sinks.exec(source));) {
    let from = hit.index + hit[0].length;
    const drawn = valueAfter(source, from);
    if (OUTSIDE.test(drawn) && !HELPER.test(drawn)) found.push(hit[0] + ' ' + drawn.trim().slice(0, 100));
  }
  return found;
}

test('the walk finds a raw outside value and passes one drawn through the helper', () => {
  assert.equal(unguarded("el('h2', {class: 'x', text: S.channelName(m, id)})").length, 1);
  assert.equal(unguarded("byId('t').textContent = 'Volume of ' + S.clientName(m, id);").length, 1);
  assert.equal(unguarded("el('span', {text: entry.name, title: 'Open'})").length, 1);
  assert.equal(unguarded("CVUI.ask('Join ' + S.channelName(m, id), 'This channel has a password.')").length, 1);
  assert.equal(unguarded("el('h2', {}, [CVUI.outside(S.channelName(m, id))])").length, 0);
  assert.equal(unguarded("byId('t').textContent = 'Volume of ' + U.outsideWords(S.clientName(m, id));").length, 0);
  assert.equal(unguarded("el('span', {text: 'Remove', title: 'Remove'})").length, 0);
});

test('every view module draws outside values through the helper', () => {
  const modules = viewModules(root).filter((file) => !NOT_VIEWS.has(path.relative(root, file).split(path.sep).join('/')));
  assert.ok(modules.length >= 10, 'view modules found: ' + modules.length);
  const faults = [];
  for (const file of modules)
    for (const place of unguarded(readFileSync(file, 'utf8'))) faults.push(path.relative(root, file) + ': ' + place);
  assert.deepEqual(faults, []);
});
