// Every module of the page links from app.js on: each import names a file and an export that
// exist, and no module holds what only a classic script may (a top-level return, say). The page
// itself would only tell at its start, with a blank window.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {fileURLToPath} from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));

test('the page\'s modules link from app.js on', () => {
  // The linker of node's vm modules is behind a flag: it runs in a child of its own.
  const run = spawnSync(process.execPath, ['--experimental-vm-modules', '--no-warnings', path.join(here, '..', 'tools', 'link_modules.mjs'),
                                           path.join(here, '..', 'client_ui', 'app.js')], {encoding: 'utf8'});
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /^linked \d+ modules/);
});
