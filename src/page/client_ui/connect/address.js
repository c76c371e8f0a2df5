// Server addresses as a person types them: a host name, an IPv4 or IPv6 address, with or without a
// port. Pure: no page, so its table test runs without one.
// Host names, addresses and server nicknames: letters of any script, digits, dots, dashes,
// underscores and an IPv6 address's brackets and colons. Returns {host, port} or an error text.
export function parseAddress(text, portText) {
  var address = String(text || '').trim();
  if (!address) return {error: 'Enter the address of a server.'};
  if (/\s/.test(address)) return {error: 'An address has no blanks.'};
  var port = null;
  var v6 = /^\[([0-9a-fA-F:.]+)\](?::(\d+))?$/.exec(address);
  if (v6) { address = v6[1]; if (v6[2]) port = Number(v6[2]); }
  else {
    var colon = address.split(':');
    if (colon.length === 2) { address = colon[0]; port = Number(colon[1]); if (!/^\d+$/.test(colon[1])) return {error: 'The port after the colon must be a number.'}; }
    else if (colon.length > 2 && !/^[0-9a-fA-F:.]+$/.test(address)) return {error: 'The address holds a character no server address can hold.'};
    if (!/^[\p{L}\p{N}._-]+$/u.test(address) && colon.length <= 2) return {error: 'The address holds a character no server address can hold.'};
  }
  if (portText !== undefined && String(portText).trim() !== '') {
    if (!/^\d+$/.test(String(portText).trim())) return {error: 'The port must be a number.'};
    port = Number(portText);
  }
  if (port !== null && (port < 1 || port > 65535)) return {error: 'The port must lie between 1 and 65535.'};
  return {host: address, port: port};
}
