// The downloads' store: one entry per file of a channel (by connection, channel and path), with
// what the client reported of it: running with its size, bytes done and start, then done or
// failed with its code. Filled from the download's progress and answer only; the files view draws
// the entries and keeps their rows itself.
var transfers = new Map();  // key -> transfer

export function keyOf(connection, channel, path) { return connection + ':' + channel + ':' + path; }
export function get(key) { return transfers.get(key) || null; }

// A download asked for: the new entry, or null while one of that file is still running (the
// entry before it, ended, is replaced).
export function begin(key, name, path, where) {
  var running = transfers.get(key);
  if (running && !running.ended) return null;
  var transfer = {key: key, name: name, path: path, where: where, ended: false, state: 'running', size: 0, done: 0,
    start: 0, at: 0, code: 0, error: ''};
  transfers.set(key, transfer);
  return transfer;
}
// A progress report (size and bytes done, the start and the report's time in 100-ns ticks); an
// ended transfer takes no more. Returns whether it took the report.
export function progress(transfer, size, done, start, at) {
  if (transfer.ended) return false;
  transfer.size = Number(size) || 0;
  transfer.done = Number(done) || 0;
  transfer.start = start;
  transfer.at = at;
  return true;
}
// The download's answer: code 0 done (at the time `at`, in ticks), else failed with the code; a
// thrown error (the call refused) is failed with its words.
export function end(transfer, code, at, size, error) {
  transfer.ended = true;
  transfer.code = Number(code) || 0;
  if (error !== undefined) { transfer.state = 'failed'; transfer.error = String(error); return; }
  transfer.state = transfer.code === 0 ? 'done' : 'failed';
  if (transfer.state === 'done') { transfer.size = transfer.done = Math.max(0, Number(size) || 0); transfer.at = at; }
}
// The connection ended: its entries go with it.
export function dropConnection(connection) {
  var prefix = String(connection) + ':';
  Array.from(transfers.keys()).forEach(function (key) { if (key.indexOf(prefix) === 0) transfers.delete(key); });
}
