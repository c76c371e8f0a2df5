// The connect dialog: an address, a nickname, passwords, an identity and a channel; its last values
// (never the passwords) come back at the next start; "Add to bookmarks" keeps the server. The
// nickname it offers is the chosen identity's: a name typed for one connection (a second tab
// under another name) is never offered for the next.
import {CVBookmarks} from '../bookmarks/bookmarks.js';
import {CVClient} from '../core/client.js';
import {CVIdentityList} from '../core/identities.js';
import {CVRows} from '../core/rows.js';
import {CVUI} from '../core/ui.js';
import {CVServers} from '../servers/servers.js';
import {parseAddress} from './address.js';
var el = CVUI.el, byId = CVUI.byId;

// The connect dialog; its last values (never the passwords) come back at the next start.
var LAST_KEY = 'connect_dialog_last';
var offered = '';     // the nickname the dialog put into its field, while nobody typed another
// The chosen identity's nickname goes into the field unless the field holds a name of its own
// (typed, or given by the caller).
function offerNickname() {
  var field = byId('connect-nickname');
  if (field.value !== '' && field.value !== offered) return;
  var uuid = byId('connect-identity').value;
  var identity = CVIdentityList.list().filter(function (i) { return uuid ? String(i.uuid) === uuid : i.is_default; })[0];
  offered = identity && identity.nickname ? String(identity.nickname) : '';
  field.value = offered;
}
// The identity to choose once the list holds it (the one a caller or the last values named); a
// person's own choice replaces it.
var wanted;
function drawIdentities() {
  var select = byId('connect-identity');
  var keep = wanted !== undefined ? wanted : select.value;
  var choices = [['', 'Default identity']].concat(CVIdentityList.list().map(function (identity) {
    return [identity.uuid, CVIdentityList.label(identity)];
  }));
  CVRows.fillChoice(select, choices);
  select.value = choices.some(function (c) { return c[0] === keep; }) ? keep : '';
  if (CVIdentityList.loaded()) wanted = undefined;
  offerNickname();
}
function fillIdentities(chosen) {
  if (chosen !== undefined) wanted = chosen;
  drawIdentities();
  CVIdentityList.refresh();
}
function open(values) {
  values = values || {};
  ['address', 'port', 'nickname', 'password', 'channel', 'channel-password'].forEach(function (f) {
    if (values[f] !== undefined) byId('connect-' + f).value = values[f];
  });
  // The last connection's nickname is not offered again: the identity's is.
  if (values.nickname === undefined) { byId('connect-nickname').value = ''; offered = ''; }
  byId('connect-error').textContent = '';
  fillIdentities(values.identity);
  CVUI.openDialog('connect-dialog');
}
function submitConnect(submit) {
  if (submit) submit.preventDefault();
  var parsed = parseAddress(byId('connect-address').value, byId('connect-port').value);
  var error = byId('connect-error');
  if (parsed.error) { error.textContent = parsed.error; byId('connect-address').focus(); return; }
  error.textContent = '';
  // A nickname the dialog offered and nobody changed is the identity's own: the connection takes
  // the chosen identity's nickname (the one chosen now).
  var typed = byId('connect-nickname').value.trim();
  var options = {
    nickname: typed === offered.trim() ? '' : typed,
    server_password: byId('connect-password').value,
    identity: byId('connect-identity').value,
    default_channel: byId('connect-channel').value.trim(),
    default_channel_password: byId('connect-channel-password').value
  };
  var last = {address: byId('connect-address').value.trim(), port: byId('connect-port').value.trim(),
    identity: options.identity, channel: options.default_channel};
  CVClient.saveJsonBlob(LAST_KEY, JSON.stringify(last));
  if (byId('connect-bookmark').checked && CVBookmarks) {
    CVBookmarks.add({name: last.address, address: parsed.host, port: parsed.port || 9987,
      nickname: options.nickname, identity: options.identity, default_channel: options.default_channel});
  }
  CVUI.closeDialog('connect-dialog');
  CVServers.connectTo(parsed.host, parsed.port, options).then(function () {}, function (code) {
    console.log('cv-connect-failed ' + String(code));
  });
}
function lastValues() {
  CVClient.getJsonBlob(LAST_KEY).then(function (reply) {
    if (reply[0] !== 0 || !reply[1]) return;
    try {
      var last = JSON.parse(reply[1]);
      ['address', 'port', 'channel'].forEach(function (f) {
        if (typeof last[f] === 'string' && !byId('connect-' + f).value) byId('connect-' + f).value = last[f];
      });
      if (typeof last.identity === 'string') fillIdentities(last.identity);
    } catch (e) { /* a damaged entry is ignored */ }
  });
}

// The forms never leave the page, also before the views start.
byId('connect-form').addEventListener('submit', submitConnect);
CVIdentityList.on(drawIdentities);
byId('connect-identity').addEventListener('change', function () { wanted = undefined; offerNickname(); });

export const CVConnectDialog = {open: open, start: lastValues};
