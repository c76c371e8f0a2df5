// The page's property ids against the voice library's property table, and no page script that
// uses a property by its number instead of its name.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync, readdirSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.join(here, '..', 'client_ui');
import {CVProperties as Properties} from '../client_ui/core/properties.js';
const header = readFileSync(path.join(here, '..', '..', '..', 'deps', 'corvelant_common_lib', 'src', 'chanclients',
                                      'property_tables.h'), 'utf8');

function libraryTable() {
  const ids = new Map();
  for (const match of header.matchAll(/^\s*([A-Z][A-Z0-9_]*)\s*=\s*(\d+)\s*,/gm)) ids.set(match[1], Number(match[2]));
  return ids;
}

test('every property id of the page is the library\'s id of the same name', () => {
  const library = libraryTable();
  assert.ok(library.size > 100, 'the library\'s table was read');
  for (const [table, {prefix, entries}] of Object.entries(Properties.tables)) {
    for (const [name, [libraryName, id]] of Object.entries(entries)) {
      const full = prefix + libraryName;
      assert.ok(library.has(full), `${table}.${name}: the library has no ${full}`);
      assert.equal(id, library.get(full), `${table}.${name} (${full})`);
      assert.equal(Properties[table][name], String(id));
    }
  }
});

test('the page\'s scripts name properties, never number them', () => {
  // A property map indexed by a number, or a library call that sets or reads a property by one.
  const patterns = [
    /\b(?:props|properties|variables|server|stats|s|p)\[\s*['"]?\d+['"]?\s*\]/,
    /Variable(?:As(?:Int|String|UInt64|Double))?\(\s*[^,()]+,\s*(?:[^,()]+,\s*)?\d+\s*[,)]/,
    // a map of values keyed by a number ({'0': [...]} is the tree's root channel, not a property)
    /\{\s*['"]\d+['"]\s*:(?!\s*\[)/,
  ];
  const found = [];
  for (const file of readdirSync(pageDir, {recursive: true}).filter((f) => f.endsWith('.js'))) {
    if (file === 'core/properties.js' || file === 'core/protowire.js') continue;
    readFileSync(path.join(pageDir, file), 'utf8').split('\n').forEach((line, at) => {
      if (patterns.some((pattern) => pattern.test(line))) found.push(`${file}:${at + 1}: ${line.trim()}`);
    });
  }
  assert.deepEqual(found, []);
});
