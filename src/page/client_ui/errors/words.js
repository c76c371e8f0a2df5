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

// Why a connect failed, in words, where the client's text names only its own step: `where` is
// {host, port, answered} (answered: the server answered at all). Undefined where the client's
// text is the sentence.
export function connectWords(code, where) {
  where = where || {};
  var host = String(where.host || '');
  if (Number(code) === 1797 && !where.answered) return nothingAnswers(host, where.port);
  if (Number(code) !== 4877) return undefined;
  return 'The server at ' + hostPort(host, where.port) + ' showed a certificate for another name or address, so ' +
    'the connection was not made. Connect with the address or name its certificate is for' +
    (/^localhost\.?$/i.test(host)
      ? ' (a local voice server\'s certificate names its address, 127.0.0.1, not "localhost").'
      : ', as the server\'s administrator gives it.');
}
// A connect that has heard nothing from the server, said while it still tries and when it gives up.
export function nothingAnswers(host, port) {
  return 'Nothing answers at ' + hostPort(String(host || ''), port) + '. Is the server running on that port?';
}
function hostPort(host, port) {
  return (host.indexOf(':') >= 0 ? '[' + host + ']' : host) + ':' + String(Number(port) || 9987);
}

// A connection's sound device that went away while it ran (unplugged, or its sound server
// stopped), and its return: type 0 the speakers, 1 the microphone; `name` as the sound system
// names it ('' when unknown).
export function deviceLostWords(type, name) {
  var what = (type === 0 ? 'Your speakers' : 'Your microphone') + (name ? ' \u201c' + name + '\u201d' : '');
  return what + (type === 0 ? ' were unplugged or stopped: sound comes back when they return, '
                            : ' was unplugged or stopped: it sends again when it returns, ') +
    'or choose ' + (type === 0 ? 'others' : 'another') + ' in Settings.';
}
export function deviceBackWords(type, name) {
  return (type === 0 ? 'Your speakers' : 'Your microphone') + (name ? ' \u201c' + name + '\u201d' : '') +
    (type === 0 ? ' are back.' : ' is back.');
}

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
