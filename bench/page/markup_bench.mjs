// The chat markup's cost per shape of a hostile 1 MiB line: ms for the whole line (as "Show all"
// draws it) and for the part a chat line draws at first. Run: node bench/page/markup_bench.mjs
import {performance} from 'node:perf_hooks';
import {markup, LINE_LIMIT} from '../../src/page/client_ui/chat/markup.js';

const SIZE = 1 << 20;
const SHAPES = {
  'plain words': 'lorem ipsum ',
  'open tag with no ]': '[b=',
  'url with no end': '[url]',
  'url address with no end': '[url]http://a.example/',
  'colour with no ]': '[color=',
  'nested tags': '[b][i]',
  'close without open': '[/url]',
  'bold words': '[b]word[/b] ',
  'bare addresses': 'http://a.example/ ',
  '"\u0130" before a link': '\u0130[url]http://a.example/[/url] ',
  'line breaks': 'a line\n',
};
function best(text, limit) {
  let least = Infinity;
  for (let k = 0; k < 5; ++k) {
    const start = performance.now();
    markup(text, limit);
    least = Math.min(least, performance.now() - start);
  }
  return least;
}
console.log('shape'.padEnd(26) + 'whole 1 MiB ms'.padStart(16) + ('first ' + LINE_LIMIT + ' ms').padStart(16));
for (const [name, unit] of Object.entries(SHAPES)) {
  const text = unit.repeat(Math.ceil(SIZE / unit.length)).slice(0, SIZE);
  markup(text);  // warm up
  console.log(name.padEnd(26) + best(text).toFixed(2).padStart(16) + best(text, LINE_LIMIT).toFixed(2).padStart(16));
}
