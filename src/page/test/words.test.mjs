// Errors in words: the program's own sentences win over the client's text where they exist.
import {test} from 'node:test';
import assert from 'node:assert/strict';

// The client's texts, as the program's script object would answer them (asked once per code).
const asked = [];
globalThis.CVClient = {
  getErrorMessage(code) {
    asked.push(code);
    return code === 9 ? Promise.reject(new Error('refused')) : Promise.resolve(['Client text for ' + code]);
  },
};
const {ENDED_WORDS, DOWNLOAD_WORDS, errorMessage, showError} = await import('../client_ui/errors/words.js');

// A node as showError fills it: its text and the code in small print.
function node() {
  return {
    parts: [],
    set textContent(text) { this.parts = text ? [text] : []; },
    get textContent() { return this.parts.join(''); },
    appendChild(child) { this.parts.push(child.textContent); return child; },
  };
}
globalThis.document = {
  createTextNode: (text) => ({textContent: text}),
  createElement: () => ({className: '', textContent: ''}),
};

test('each code the program ends a transfer or connection for has a sentence that says what to do', () => {
  for (const [code, words] of [[1541, ENDED_WORDS], [516, ENDED_WORDS], [2057, DOWNLOAD_WORDS]]) {
    const sentence = words[code];
    assert.ok(sentence && /\.$/.test(sentence), String(code));
    assert.match(sentence, /again|refresh|anew/i, String(code));
  }
});

test('a shown error uses the own sentence where there is one, else the client text, else "Error"', async () => {
  const cases = [
    // [code, own words] -> the node's text
    [1541, ENDED_WORDS, 'Disconnected: t' + ENDED_WORDS[1541].slice(1) + ' (1541)'],
    [516, ENDED_WORDS, 'Disconnected: t' + ENDED_WORDS[516].slice(1) + ' (516)'],
    [1797, ENDED_WORDS, 'Disconnected: client text for 1797 (1797)'],
    [1797, undefined, 'Disconnected: client text for 1797 (1797)'],
    [9, undefined, 'Disconnected: error (9)'],
  ];
  for (const [code, words, text] of cases) {
    const shown = node();
    await showError(shown, 'Disconnected: ', code, words);
    assert.equal(shown.textContent, text, String(code));
  }
  await errorMessage(1797);
  assert.deepEqual(asked.filter((c) => c === 1797), [1797], 'one ask per code');
});

test('a connect that failed says what happened and what to try where the client text names only its step', async () => {
  const {connectWords} = await import('../client_ui/errors/words.js');
  const nothing = 'Nothing answers at 127.0.0.1:9988. Is the server running on that port?';
  const cases = [
    // [code, where] -> the sentence (undefined: the client's text is shown)
    [1797, {host: '127.0.0.1', port: 9988, answered: false}, nothing],
    [1797, {host: '::1', port: 9988}, 'Nothing answers at [::1]:9988. Is the server running on that port?'],
    [1797, {host: 'voice.test'}, 'Nothing answers at voice.test:9987. Is the server running on that port?'],
    // The server answered, then the connect failed: not "nothing answers".
    [1797, {host: '127.0.0.1', port: 9988, answered: true}, undefined],
    [4877, {host: 'localhost', port: 9988},
     'The server at localhost:9988 showed a certificate for another name or address, so the connection was not made. ' +
     'Connect with the address or name its certificate is for (a local voice server\'s certificate names its ' +
     'address, 127.0.0.1, not "localhost").'],
    [4877, {host: 'voice.test', port: 9987},
     'The server at voice.test:9987 showed a certificate for another name or address, so the connection was not made. ' +
     'Connect with the address or name its certificate is for, as the server\'s administrator gives it.'],
    [1798, {host: 'nowhere.test'}, undefined],
  ];
  for (const [code, where, sentence] of cases) assert.equal(connectWords(code, where), sentence, code + ' ' + where.host);
});

test('a sound device that went and came back is told in a sentence, each device on its own', async () => {
  const {deviceLostWords, deviceBackWords} = await import('../client_ui/errors/words.js');
  const cases = [
    // [type, name] -> [lost, back]
    [0, 'USB Headset', 'Your speakers \u201cUSB Headset\u201d were unplugged or stopped: sound comes back when they return, ' +
     'or choose others in Settings.', 'Your speakers \u201cUSB Headset\u201d are back.'],
    [1, 'Webcam', 'Your microphone \u201cWebcam\u201d was unplugged or stopped: it sends again when it returns, or choose ' +
     'another in Settings.', 'Your microphone \u201cWebcam\u201d is back.'],
    [0, '', 'Your speakers were unplugged or stopped: sound comes back when they return, or choose others in Settings.',
     'Your speakers are back.'],
  ];
  for (const [type, name, lost, back] of cases) {
    assert.equal(deviceLostWords(type, name), lost, name);
    assert.equal(deviceBackWords(type, name), back, name);
  }
});
