// Server addresses as a person types them into the connect dialog.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {parseAddress} from '../client_ui/connect/address.js';

test('an address is a host and a port, or a sentence that says what is wrong', () => {
  const cases = [
    // [address, port field] -> {host, port} or the error sentence
    [['voice.example.org'], {host: 'voice.example.org', port: null}],
    [['  voice.example.org  '], {host: 'voice.example.org', port: null}],
    [['voice.example.org:9988'], {host: 'voice.example.org', port: 9988}],
    [['voice.example.org', '9000'], {host: 'voice.example.org', port: 9000}],
    [['voice.example.org:9988', '9000'], {host: 'voice.example.org', port: 9000}],
    [['192.0.2.7:1'], {host: '192.0.2.7', port: 1}],
    [['[2001:db8::1]:9987'], {host: '2001:db8::1', port: 9987}],
    [['[2001:db8::1]'], {host: '2001:db8::1', port: null}],
    [['2001:db8::1'], {host: '2001:db8::1', port: null}],
    [['stimme.beispiel.de'], {host: 'stimme.beispiel.de', port: null}],
    [['сервер.пример'], {host: 'сервер.пример', port: null}],
    [['my_server-1'], {host: 'my_server-1', port: null}],
    [[''], {error: 'Enter the address of a server.'}],
    [['   '], {error: 'Enter the address of a server.'}],
    [[undefined], {error: 'Enter the address of a server.'}],
    [['voice example.org'], {error: 'An address has no blanks.'}],
    [['voice.example.org:port'], {error: 'The port after the colon must be a number.'}],
    [['voice.example.org:'], {error: 'The port after the colon must be a number.'}],
    [['voice.example.org:0'], {error: 'The port must lie between 1 and 65535.'}],
    [['voice.example.org:65536'], {error: 'The port must lie between 1 and 65535.'}],
    [['voice.example.org', 'x1'], {error: 'The port must be a number.'}],
    [['voice.example.org', '-1'], {error: 'The port must be a number.'}],
    [['voice.example.org', '70000'], {error: 'The port must lie between 1 and 65535.'}],
    [['<script>'], {error: 'The address holds a character no server address can hold.'}],
    [['a/b'], {error: 'The address holds a character no server address can hold.'}],
    [['voice.example.org:99:1'], {error: 'The address holds a character no server address can hold.'}],
    [['host\u0000name'], {error: 'The address holds a character no server address can hold.'}],
    [['host\u202ename'], {error: 'The address holds a character no server address can hold.'}],
  ];
  for (const [args, expected] of cases) assert.deepEqual(parseAddress(...args), expected, JSON.stringify(args));
});
