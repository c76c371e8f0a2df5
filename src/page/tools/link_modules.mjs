// Links the module graph from the entry module given (without evaluating it); prints how many
// modules it holds, or fails with the first module that does not link.
import vm from 'node:vm';
import fs from 'node:fs';
import path from 'node:path';

const modules = new Map();
function load(file) {
  if (!modules.has(file)) modules.set(file, new vm.SourceTextModule(fs.readFileSync(file, 'utf8'), {identifier: file}));
  return modules.get(file);
}
const entry = load(path.resolve(process.argv[2]));
await entry.link((specifier, referrer) => load(path.resolve(path.dirname(referrer.identifier), specifier)));
console.log(`linked ${modules.size} modules`);
