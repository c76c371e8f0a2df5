// Errors in words: the client's sentence for an error code, and this program's own sentences where
// the client's text says too little of what happened and what to do.
import {CVClient} from '../core/client.js';

// Why this program ended a connection to protect itself, in words (the client texts name a
// parameter size and a flooding client).
export const ENDED_WORDS = {
  1541: 'The server sent more channels, clients or text than this program keeps for one server, so the ' +
    'connection was ended. Connect again; if it keeps happening, tell the server\'s administrator.',
  516: 'The server did not take this program\'s requests as fast as they were sent, so the connection was ' +
    'ended before too many were waiting. Connect again; if it keeps happening, the server or the network is overloaded.'
};

// A download of a file that changed on the server since its listing.
export const DOWNLOAD_WORDS = {2057: 'The file changed on the server since the list was shown; the list is shown anew, download it from there again.'};

// Error sentences: the client's message for a code, asked once per code.
var messages = {};
export function errorMessage(code) {
  code = Number(code);
  if (!messages[code]) {
    messages[code] = CVClient.getErrorMessage(code).then(function (reply) {
      return String(reply[0] || 'Error');
    }, function () { return 'Error'; });
  }
  return messages[code];
}
// "<lead><message>": after a lead the message goes on in lower case.
function joined(lead, message) {
  message = String(message);
  return lead ? lead + message.charAt(0).toLowerCase() + message.slice(1) : message;
}
// The sentence for `code`: the caller's own from `words` (optional: where the client's text says
// too little of what happened and what to do), else the client's.
function sentence(code, words) {
  var own = words && words[Number(code)];
  return own ? Promise.resolve(own) : errorMessage(code);
}

// The page's one writer of an error: "<lead><message> (<code>)" into `node`, the code in small
// print.
export function writeError(node, lead, message, code) {
  node.textContent = '';
  node.appendChild(document.createTextNode(joined(lead, message) + ' '));
  var small = document.createElement('small');
  small.className = 'code';
  small.textContent = '(' + String(code) + ')';
  node.appendChild(small);
}
// Puts the lead into `node` at once and the error after it once its sentence is known.
export function showError(node, lead, code, words) {
  node.textContent = lead;
  return sentence(code, words).then(function (message) {
    writeError(node, lead, message, code);
    return message;
  });
}
// "<lead><message> (<code>)" as one text, for what shows text only (the chat's notices).
export function errorText(lead, code, words) {
  return sentence(code, words).then(function (message) { return joined(lead, message) + ' (' + String(code) + ')'; });
}
// The sentence of `code` from `table` (a service's answers that have no client text), or
// `otherwise`.
export function tableSentence(table, code, otherwise) {
  return Object.prototype.hasOwnProperty.call(table, code) ? table[code] : otherwise;
}
