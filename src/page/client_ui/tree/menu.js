// The tree's context menus, from one table of their entries, and their dialogs: edit the server (name, welcome message), create and edit a channel
// (name, parent, place among its siblings, password, topic, description, codec and quality, limit,
// kind), delete a channel after a question, kick or ban a client, and the own nickname and away
// message. Each menu item shows only where the own client has the right, as far as the server has
// told it (CVPermissions.may); where the server told nothing the item stays and its refusal is
// said in words. Server texts always go in as text.
import {CVBookmarks} from '../bookmarks/bookmarks.js';
import {CVChat} from '../chat/chat.js';
import {CVClient} from '../core/client.js';
import {CVUI} from '../core/ui.js';
import {errorText} from '../errors/words.js';
import {CVFiles} from '../files/files.js';
import {CVPermissions} from '../permissions/permissions.js';
import {CVServers} from '../servers/servers.js';
import {CVIdentities} from '../settings/identities.js';
import {CVTree} from './tree.js';
var el = CVUI.el, byId = CVUI.byId, S = CVServers, C = S.C, P = S.P;

// --- Rights ------------------------------------------------------------------------------------
// false only when the server told the own client's permissions and none of `names` is granted.
function mayAny(m, names) {
  var perms = CVPermissions;
  if (!perms) return true;
  perms.askRights(m);
  var answers = names.map(function (name) { return perms.may(m.id, name); });
  return answers.some(function (a) { return a !== false; });
}
var KIND_RIGHT = {permanent: 'permanent', semi: 'semi_permanent', temporary: 'temporary'};
function channelKind(props) {
  return S.truthy(props[C.PERMANENT]) ? 'permanent' : S.truthy(props[C.SEMI]) ? 'semi' : 'temporary';
}
function connected(m) { return m && m.status === 4; }

// Shows "<lead><the library's message> (<code>)" in a dialog's error line; resolves when shown.
function failed(id, lead, code, m) {
  console.log('cv-dialog-error ' + id + ' ' + String(code));
  if (code === 3) {
    // The client found nothing to send: what was asked for is what it holds already.
    byId(id).textContent = lead + 'the client holds these values already, so nothing was sent.';
    return Promise.resolve();
  }
  var told = CVUI.showError(byId(id), lead, code);
  if (m && CVPermissions) CVPermissions.explainRefusal(m.id, byId(id), told, code);
  return told;
}
// A refusal that comes once its dialog is closed or open for another: told in the chat.
function failedElsewhere(lead, code, m) {
  if (code === 3) return Promise.resolve();  // nothing was sent
  console.log('cv-dialog-error elsewhere ' + String(code));
  return errorText(lead, code).then(function (text) { if (CVChat) CVChat.notice(text, m); });
}
function busy(form, on) {
  form.querySelectorAll('button[type=submit]').forEach(function (b) { b.disabled = on; });
}

// --- The server ---------------------------------------------------------------------------------
var serverOf = null;   // the connection the server dialog edits
function openServer(m) {
  serverOf = m;
  var s = m.server || {};
  byId('server-name-input').value = m.serverName || String(s[S.S.NAME] || '');
  byId('server-welcome-input').value = String(s[S.S.WELCOME] || '');
  byId('server-form-error').textContent = '';
  busy(byId('server-form'), false);
  CVUI.openDialog('server-dialog');
}
function saveServer(submit) {
  submit.preventDefault();
  var m = serverOf;
  var form = byId('server-form');
  if (!connected(m)) { byId('server-form-error').textContent = 'The connection to the server is gone.'; return; }
  var s = m.server || {};
  var name = byId('server-name-input').value.trim();
  var welcome = byId('server-welcome-input').value;
  if (!name) { byId('server-form-error').textContent = 'A server needs a name.'; return; }
  var changes = [];
  if (name !== (m.serverName || String(s[S.S.NAME] || ''))) changes.push([Number(S.S.NAME), name]);
  if (welcome !== String(s[S.S.WELCOME] || '')) changes.push([Number(S.S.WELCOME), welcome]);
  if (!changes.length) { CVUI.closeDialog('server-dialog'); return; }
  busy(form, true);
  CVClient.getServerVariableAsString(m.id, Number(S.S.ID)).then(function (sid) {
    var server = String(sid[1] || '0');
    return changes.reduce(function (done, change) {
      return done.then(function (code) {
        if (code !== 0) return code;
        return CVClient.setServerVariableAsString(m.id, server, change[0], change[1]).then(function (r) { return r[0]; });
      });
    }, Promise.resolve(0)).then(function (code) {
      if (code !== 0) return code;
      return CVClient.flushServerUpdates(m.id, server).then(function (r) { return r[0]; });
    });
  }).then(function (code) {
    busy(form, false);
    console.log('cv-server-edit ' + String(code));
    if (code === 0) CVUI.closeDialog('server-dialog');
    else failed('server-form-error', 'The server was not changed: ', code, m);
  }, function () { busy(form, false); failed('server-form-error', 'The server was not changed: ', 1538); });
}

// --- Channels -------------------------------------------------------------------------------------
var editing = null;  // {m, id (null for a new channel), touched: whether the user wrote in its description}

// Every channel but `except` and its sub-channels, in tree order with its depth.
function channelList(m, except) {
  return S.channelsInOrder(m, 5001, except);
}
function fillParents(m, chosen) {
  var select = byId('channel-parent');
  select.textContent = '';
  select.appendChild(el('option', {value: '0', text: 'None (top level)'}));
  channelList(m, editing.id).forEach(function (c) {
    select.appendChild(el('option', {value: c.id, text: new Array(c.depth + 1).join('\u2003') + CVUI.outsideWords(S.channelName(m, c.id))}));
  });
  select.value = m.channels[chosen] || chosen === '0' ? chosen : '0';
}
// The channel a channel follows among its siblings as the tree shows them ('0' for the first).
function placeOf(m, c) {
  var siblings = m.children[c.parent] || [];
  var at = siblings.indexOf(c.id);
  return at > 0 ? siblings[at - 1] : '0';
}
// The place among the parent's channels: first, or after one of them (the channel's order is the
// id of the channel it follows).
function fillPlaces(m, chosen) {
  var select = byId('channel-order');
  var siblings = (m.children[byId('channel-parent').value] || []).filter(function (id) { return id !== editing.id; });
  select.textContent = '';
  select.appendChild(el('option', {value: '0', text: 'First'}));
  siblings.forEach(function (id) { select.appendChild(el('option', {value: id, text: 'After \u201c' + CVUI.outsideWords(S.channelName(m, id)) + '\u201d'})); });
  var last = siblings.length ? siblings[siblings.length - 1] : '0';
  select.value = chosen !== undefined && siblings.indexOf(chosen) >= 0 ? chosen : chosen === '0' ? '0' : last;
}
function kindRights(m) {
  ['permanent', 'semi', 'temporary'].forEach(function (kind) {
    var radio = byId('channel-kind-' + kind);
    var name = editing.id === null ? 'b_channel_create_' + KIND_RIGHT[kind] : 'b_channel_modify_make_' + KIND_RIGHT[kind];
    radio.disabled = !radio.checked && CVPermissions.may(m.id, name) === false;
  });
}
function showQuality() { byId('channel-quality-value').textContent = byId('channel-quality').value; }
function showLimit() { byId('channel-max').disabled = byId('channel-unlimited').checked; }

function openChannel(m, id, parent) {
  var c = id !== null ? m.channels[id] : null;
  if (id !== null && !c) return;
  var p = c ? c.props : {};
  editing = {m: m, id: id, touched: false};
  byId('channel-dialog-title').textContent = c ? 'Edit channel \u201c' + CVUI.outsideWords(S.channelName(m, id)) + '\u201d' : 'Create channel';
  byId('channel-save').textContent = c ? 'Save' : 'Create';
  byId('channel-name').value = c ? S.channelName(m, id) : '';
  fillParents(m, c ? c.parent : parent || '0');
  fillPlaces(m, c ? placeOf(m, c) : undefined);
  byId('channel-password').value = '';
  byId('channel-password').placeholder = c && S.truthy(p[C.PASSWORD]) ? 'Unchanged' : 'None';
  byId('channel-topic').value = String(p[C.TOPIC] || '');
  var description = byId('channel-description');
  description.value = String(p[C.DESCRIPTION] || '');
  if (c && p[C.DESCRIPTION] === undefined) CVClient.requestChannelDescription(m.id, id).then(function () {}, function () {});
  byId('channel-codec').value = p[C.CODEC] !== undefined ? String(p[C.CODEC]) : '4';
  if (!byId('channel-codec').value) byId('channel-codec').value = '4';
  byId('channel-quality').value = p[C.QUALITY] !== undefined ? String(p[C.QUALITY]) : '6';
  var max = Number(p[C.MAXCLIENTS]);
  byId('channel-unlimited').checked = !c || S.truthy(p[C.UNLIMITED]) || !(max > 0);
  byId('channel-max').value = max > 0 ? String(max) : '32';
  byId('channel-kind-' + (c ? channelKind(p) : 'temporary')).checked = true;
  kindRights(m);
  showQuality();
  showLimit();
  byId('channel-form-error').textContent = '';
  busy(byId('channel-form'), false);
  CVUI.openDialog('channel-dialog');
}

function kindValue() {
  var chosen = byId('channel-form').querySelector('input[name=channel-kind]:checked');
  return chosen ? chosen.value : 'temporary';
}

// Property edits of the channel being written, in the library's numbering: [property, value, isText].
function edits(p, isNew) {
  var out = [];
  function differs(key, value) { return isNew ? value !== '' && value !== undefined : String(p[key] === undefined ? '' : p[key]) !== String(value); }
  var topic = byId('channel-topic').value, description = byId('channel-description').value;
  var codec = Number(byId('channel-codec').value), quality = Number(byId('channel-quality').value);
  var unlimited = byId('channel-unlimited').checked, max = Math.floor(Number(byId('channel-max').value) || 0);
  if (!isNew && differs(C.NAME, byId('channel-name').value.trim())) out.push([0, byId('channel-name').value.trim(), true]);
  if (differs(C.TOPIC, topic)) out.push([1, topic, true]);
  if (isNew ? description !== '' : (editing.touched && differs(C.DESCRIPTION, description)))
    out.push([2, description, true]);
  if (!isNew && byId('channel-password').value !== '') out.push([3, byId('channel-password').value, true]);
  if (isNew || String(p[C.CODEC]) !== String(codec)) out.push([4, codec, false]);
  if (isNew || String(p[C.QUALITY]) !== String(quality)) out.push([5, quality, false]);
  var wasUnlimited = S.truthy(p[C.UNLIMITED]) || !(Number(p[C.MAXCLIENTS]) > 0);
  if (isNew ? !unlimited : unlimited !== wasUnlimited) out.push([23, unlimited ? 1 : 0, false]);
  if (!unlimited && (isNew || String(p[C.MAXCLIENTS]) !== String(max))) out.push([6, max, false]);
  if (!isNew) {
    var kind = kindValue();
    if (kind !== channelKind(p)) {
      out.push([9, kind === 'permanent' ? 1 : 0, false]);
      out.push([10, kind === 'semi' ? 1 : 0, false]);
    }
  }
  return out;
}
function applyEdits(m, channel, list) {
  return list.reduce(function (done, e) {
    return done.then(function (code) {
      if (code !== 0) return code;
      var call = e[2] ? CVClient.setChannelVariableAsString(m.id, channel, e[0], String(e[1]))
                      : CVClient.setChannelVariableAsInt(m.id, channel, e[0], Number(e[1]));
      return call.then(function (r) { return r[0]; });
    });
  }, Promise.resolve(0));
}

function saveChannel(submit) {
  submit.preventDefault();
  var m = editing && editing.m;
  var form = byId('channel-form');
  var error = byId('channel-form-error');
  if (!connected(m)) { error.textContent = 'The connection to the server is gone.'; return; }
  var name = byId('channel-name').value.trim();
  if (!name) { error.textContent = 'A channel needs a name.'; byId('channel-name').focus(); return; }
  var max = Number(byId('channel-max').value);
  if (!byId('channel-unlimited').checked && !(max >= 1 && max <= 1000 && Math.floor(max) === max)) {
    error.textContent = 'The most clients must be a whole number from 1 to 1000.';
    byId('channel-max').focus();
    return;
  }
  error.textContent = '';
  var parent = byId('channel-parent').value, order = byId('channel-order').value;
  var kind = kindValue();
  busy(form, true);
  // The answer belongs to this edit: the dialog may be open for another channel by the time it comes.
  var asked = editing, creating = editing.id === null;
  var done;
  if (creating) {
    // The new channel's other fields are set on the pending channel; the creation sends them all.
    done = applyEdits(m, '0', edits({}, true)).then(function (code) {
      if (code !== 0) return code;
      var fields = {name: name, order: order, flag_permanent: kind === 'permanent', flag_semi_permanent: kind === 'semi'};
      if (byId('channel-password').value) fields.password = byId('channel-password').value;
      return CVClient.createChannel(m.id, parent, fields).then(function (r) {
        console.log('cv-channel-created ' + String(r[0]) + ' ' + String(r[1]));
        return r[0];
      });
    });
  } else {
    var id = editing.id, c = m.channels[id];
    var p = c ? c.props : {};
    var list = edits(p, false);
    done = applyEdits(m, id, list).then(function (code) {
      if (code !== 0 || !list.length) return code;
      return CVClient.flushChannelUpdates(m.id, id).then(function (r) { return r[0]; });
    }).then(function (code) {
      if (code !== 0) return code;
      if (c && parent === c.parent && order === placeOf(m, c)) return 0;
      return CVClient.requestChannelMove(m.id, id, parent, order).then(function (r) { return r[0]; });
    });
  }
  done.then(function (code) {
    console.log('cv-channel-saved ' + String(code));
    if (editing !== asked) {
      if (code !== 0) failedElsewhere(creating ? 'The channel was not created: ' : 'The channel was not changed: ', code, m);
      return;
    }
    busy(form, false);
    if (code === 0) CVUI.closeDialog('channel-dialog');
    else failed('channel-form-error', creating ? 'The channel was not created: ' : 'The channel was not changed: ', code, m);
  }, function () {
    if (editing !== asked) return failedElsewhere('The channel was not saved: ', 1538, m);
    busy(form, false);
    failed('channel-form-error', 'The channel was not saved: ', 1538);
  });
}

function deleteChannel(m, channel) {
  var name = CVUI.outsideWords(S.channelName(m, channel));
  var inside = Object.keys(m.clients).filter(function (k) { return m.clients[k].channel === channel; }).length;
  var subs = (m.children[channel] || []).length;
  var text = 'Delete the channel \u201c' + name + '\u201d?' +
    (subs ? ' Its ' + subs + (subs === 1 ? ' sub-channel goes' : ' sub-channels go') + ' with it.' : '') +
    (inside ? ' ' + inside + (inside === 1 ? ' client is' : ' clients are') + ' in it and will be moved out.' : '');
  CVUI.ask('Delete channel', text, [{text: 'Delete', value: 'delete'}, {text: 'Cancel', value: null}]).then(function (answer) {
    if (!answer || answer.value !== 'delete') return;
    CVClient.deleteChannel(m.id, channel, inside > 0 || subs > 0).then(function (reply) {
      console.log('cv-channel-deleted ' + String(reply[0]));
      if (reply[0] !== 0) errorText('The channel \u201c' + name + '\u201d was not deleted: ', reply[0]).then(function (text) { CVChat.notice(text, m); });
    });
  });
}

// --- A client: kick and ban ---------------------------------------------------------------------
var acting = null;  // {m, client}: whom the open dialog acts on
var ACTION_TEXT = {channel: 'Kick', server: 'Kick', ban: 'Ban'};
function showAction() {
  var action = (byId('client-action-form').querySelector('input[name=client-action]:checked') || {}).value || 'channel';
  byId('client-ban-time').disabled = action !== 'ban';
  byId('client-action-go').textContent = ACTION_TEXT[action];
  byId('client-action-title').textContent = action === 'ban' ? 'Ban' : action === 'server' ? 'Kick from the server' : 'Kick from the channel';
  return action;
}
function openClientAction(m, client, action) {
  acting = {m: m, client: client};
  byId('client-action-name').textContent = CVUI.outsideWords(S.clientName(m, client));
  byId('client-action-' + action).checked = true;
  byId('client-reason').value = '';
  byId('client-action-error').textContent = '';
  ['channel', 'server', 'ban'].forEach(function (a) { byId('client-action-' + a).disabled = !mayAny(m, ACTION_RIGHTS[a]); });
  byId('client-action-' + action).disabled = false;
  showAction();
  busy(byId('client-action-form'), false);
  CVUI.openDialog('client-action-dialog');
  setTimeout(function () { byId('client-reason').focus(); }, 0);
}
var ACTION_RIGHTS = {channel: ['i_client_kick_from_channel_power'], server: ['i_client_kick_from_server_power'],
  ban: ['i_client_ban_power', 'b_client_ban_create']};
function doClientAction(submit) {
  submit.preventDefault();
  var m = acting && acting.m;
  if (!connected(m) || !m.clients[acting.client]) {
    byId('client-action-error').textContent = 'The client is no longer on the server.';
    return;
  }
  var action = showAction(), id = Number(acting.client), reason = byId('client-reason').value;
  // What the notice says is taken now: the client leaves with the ban, and the dialog may be open
  // for another by the time the answer comes.
  var asked = acting, name = CVUI.names.shownName(S.clientName(m, acting.client));
  var time = byId('client-ban-time'), duration = Number(time.value) ? ' for ' + time.selectedOptions[0].textContent : ' permanently';
  var call = action === 'ban' ? CVClient.banClient(m.id, id, reason, Number(time.value))
    : action === 'server' ? CVClient.kickFromServer(m.id, [id], reason) : CVClient.kickFromChannel(m.id, [id], reason);
  busy(byId('client-action-form'), true);
  call.then(function (r) {
    console.log('cv-client-action ' + action + ' ' + String(r[0]));
    if (r[0] === 0 && action === 'ban' && CVChat) CVChat.notice('You banned ' + name + duration + (reason ? ': ' + reason : '.'), m);
    // A dialog opened again since is another action's: it stays as it is.
    if (acting !== asked) {
      if (r[0] !== 0) failedElsewhere(action === 'ban' ? 'The ban failed: ' : 'The kick failed: ', r[0], m);
      return;
    }
    busy(byId('client-action-form'), false);
    if (r[0] === 0) CVUI.closeDialog('client-action-dialog');
    else failed('client-action-error', action === 'ban' ? 'The ban failed: ' : 'The kick failed: ', r[0], m);
  });
}

// --- The own nickname and away message -----------------------------------------------------------
var ownOf = null, ownNickname = '';
function openOwn(m) {
  var me = S.own(m);
  ownOf = m;
  ownNickname = me ? S.clientName(m, me.id) : m.nickname || '';
  byId('own-nickname').value = ownNickname;
  byId('own-away').value = me && S.truthy(me.props[P.AWAY]) ? String(me.props[P.AWAY_MESSAGE] || '') : '';
  byId('own-form-error').textContent = '';
  busy(byId('own-form'), false);
  CVUI.openDialog('own-dialog');
}
function saveOwn(submit) {
  submit.preventDefault();
  var m = ownOf;
  if (!connected(m)) { byId('own-form-error').textContent = 'The connection to the server is gone.'; return; }
  var nickname = byId('own-nickname').value.trim(), away = byId('own-away').value;
  if (!nickname) { byId('own-form-error').textContent = 'A nickname cannot be empty.'; return; }
  busy(byId('own-form'), true);
  // Nickname, away and its message, flushed with the last one.
  CVClient.setClientSelfVariableAsString(m.id, Number(P.NICKNAME), nickname, false).then(function (reply) {
    if (reply[0] !== 0) return reply;
    return CVClient.setClientSelfVariableAsInt(m.id, Number(P.AWAY), away ? 1 : 0, false);
  }).then(function (reply) {
    if (reply[0] !== 0) return reply;
    // The client sends its own pending changes now and then by itself: nothing left to send (3)
    // means they went out already, and it holds what was asked for.
    return CVClient.setClientSelfVariableAsString(m.id, Number(P.AWAY_MESSAGE), away, true).then(function (sent) {
      return sent[0] === 3 ? [0] : sent;
    });
  }).then(function (reply) {
    busy(byId('own-form'), false);
    console.log('cv-own-update ' + String(reply[0]));
    if (reply[0] === 0) {
      CVUI.closeDialog('own-dialog');
      if (nickname !== ownNickname) askToKeep(m, nickname);
    } else failed('own-form-error', 'Your nickname was not changed: ', reply[0], m);
  });
}
// A new nickname lasts for this connection; kept, it is stored where the next connection takes
// its nickname from (the bookmark that names one, else the identity) and a Reconnect uses it.
function askToKeep(m, nickname) {
  CVUI.ask('Keep this nickname?', 'Use \u201c' + nickname + '\u201d as your nickname the next time you connect, too?',
           [{text: 'Keep it', value: 'keep'}, {text: 'Only now', value: null}]).then(function (answer) {
    if (!answer || answer.value !== 'keep') return;
    S.keepNickname(m, nickname);
    var inBookmark = CVBookmarks.keepNickname(m.address, m.port, nickname);
    if (!inBookmark) CVIdentities.keepNickname(String((m.options || {}).identity || ''), nickname);
  });
}

function init() {
  byId('server-form').addEventListener('submit', saveServer);
  byId('channel-form').addEventListener('submit', saveChannel);
  byId('client-action-form').addEventListener('submit', doClientAction);
  byId('own-form').addEventListener('submit', saveOwn);
  byId('channel-parent').addEventListener('change', function () { if (editing) fillPlaces(editing.m); });
  byId('channel-quality').addEventListener('input', showQuality);
  byId('channel-unlimited').addEventListener('change', showLimit);
  byId('channel-description').addEventListener('input', function () { if (editing) editing.touched = true; });
  byId('client-action-form').addEventListener('change', showAction);
  // A description that arrives while the dialog is open fills the field the user has not touched.
  S.listen(function (kind, m) {
    if (kind !== 'channel' || !editing || editing.m !== m || editing.id === null || byId('channel-dialog').hidden) return;
    var field = byId('channel-description');
    var c = m.channels[editing.id];
    if (c && !editing.touched && c.props[C.DESCRIPTION] !== undefined) field.value = String(c.props[C.DESCRIPTION]);
  });
}

// --- The tree's context menu ------------------------------------------------------------------
// Every entry of the menus of a client, a channel and the server, in the order they show: `on`
// the kind of row it belongs to, `when` whether it shows for that row, `off` whether it shows
// greyed out, `text` (or a function of the row) and `run`. A '-' entry is a separator. `x` is the
// row: {m, key, id, own (the own client), me (the own client's entry), c (the row's client or
// channel), muted (the client is muted for the own client, as the menu opened)}. The rights are read (and asked for) only once the connection is up.
var joinChannel = null, clientVolume = null;  // the window's, given at init
function notOwn(x) { return !x.own; }
function up(x) { return connected(x.m); }
function always() { return true; }
var CREATE_RIGHTS = ['b_channel_create_temporary', 'b_channel_create_semi_permanent', 'b_channel_create_permanent'];
var OWN_TEXT = 'Change my nickname or away message\u2026', GROUPS_TEXT = 'Groups and permissions\u2026';
var TREE_MENU = [
  {on: 'client', when: notOwn, text: 'Private chat', run: function (x) { CVChat.openPrivate(x.m, x.id, true); }},
  {on: 'client', when: notOwn, text: 'Poke\u2026', run: function (x) { CVChat.poke(x.m, x.id); }},
  {on: 'client', when: notOwn, text: '-'},
  {on: 'client', when: notOwn, text: 'Volume\u2026', run: function (x) { clientVolume(x.m, x.id); }},
  {on: 'client', when: notOwn, text: function (x) { return x.muted ? 'Unmute for me' : 'Mute for me'; },
   run: function (x) {
     var muted = x.muted;
     CVClient.requestSetClientsMute(x.m.id, [Number(x.id)], !muted).then(function (reply) {
       if (reply[0] !== 0) return;
       var values = {};
       values[P.IS_MUTED] = muted ? '0' : '1';
       S.applyClient(x.m, x.id, values);
     });
   }},
  {on: 'client', when: notOwn, text: '-'},
  {on: 'client', when: always, text: 'Info', run: function (x) { CVTree.choose(x.key); }},
  {on: 'client', when: function (x) { return x.own; }, off: function (x) { return !up(x); }, text: OWN_TEXT,
   run: function (x) { openOwn(x.m); }},
  {on: 'client', when: function (x) { return !x.own && up(x); }, text: '-'},
  {on: 'client', when: function (x) { return !x.own && up(x) && mayAny(x.m, ACTION_RIGHTS.channel); },
   text: 'Kick from the channel\u2026', run: function (x) { openClientAction(x.m, x.id, 'channel'); }},
  {on: 'client', when: function (x) { return !x.own && up(x) && mayAny(x.m, ACTION_RIGHTS.server); },
   text: 'Kick from the server\u2026', run: function (x) { openClientAction(x.m, x.id, 'server'); }},
  {on: 'client', when: function (x) { return !x.own && up(x) && mayAny(x.m, ACTION_RIGHTS.ban); },
   text: 'Ban\u2026', run: function (x) { openClientAction(x.m, x.id, 'ban'); }},
  {on: 'client', when: function (x) { return x.own || up(x); }, off: function (x) { return !up(x); }, text: GROUPS_TEXT,
   run: function (x) { CVPermissions.open(x.m, {client: x.id}); }},

  {on: 'channel', when: always, off: function (x) { return !x.me || x.me.channel === x.id; }, text: 'Join',
   run: function (x) { joinChannel(x.m, x.id); }},
  {on: 'channel', when: always, text: 'Info', run: function (x) { CVTree.choose(x.key); }},
  {on: 'channel', when: up, text: '-'},
  {on: 'channel', when: up, text: 'Files\u2026', run: function (x) { CVFiles.open(x.m, x.id); }},
  {on: 'channel', when: function (x) { return up(x) && mayAny(x.m, ['b_channel_create_child']) && mayAny(x.m, CREATE_RIGHTS); },
   text: 'Create sub-channel\u2026', run: function (x) { openChannel(x.m, null, x.id); }},
  {on: 'channel', when: function (x) {
     return up(x) && mayAny(x.m, ['b_channel_modify_name', 'b_channel_modify_topic', 'b_channel_modify_description',
                                  'b_channel_modify_password', 'b_channel_modify_codec', 'b_channel_modify_sortorder']);
   }, text: 'Edit channel\u2026', run: function (x) { openChannel(x.m, x.id); }},
  {on: 'channel', when: function (x) {
     return up(x) && mayAny(x.m, ['b_channel_delete_' + (x.c ? KIND_RIGHT[channelKind(x.c.props)] : 'temporary')]);
   }, text: 'Delete channel\u2026', run: function (x) { deleteChannel(x.m, x.id); }},

  {on: 'server', when: always, text: 'Info', run: function () { CVTree.choose('server'); }},
  {on: 'server', when: up, text: GROUPS_TEXT, run: function (x) { CVPermissions.open(x.m); }},
  {on: 'server', when: function (x) { return up(x) && mayAny(x.m, ['b_virtualserver_modify_name', 'b_virtualserver_modify_welcomemessage']); },
   text: 'Edit server\u2026', run: function (x) { openServer(x.m); }},
  {on: 'server', when: function (x) { return up(x) && mayAny(x.m, CREATE_RIGHTS); },
   text: 'Create channel\u2026', run: function (x) { openChannel(x.m, null, '0'); }},
  {on: 'server', when: up, text: OWN_TEXT, run: function (x) { openOwn(x.m); }},
  {on: 'server', when: always, text: '-'},
  {on: 'server', when: function (x) { return x.m.status > 0; }, text: 'Disconnect', run: function (x) { S.disconnect(x.m); }},
  {on: 'server', when: function (x) { return !(x.m.status > 0); }, text: 'Reconnect', run: function (x) { S.reconnect(x.m); }}
];
// The menu of the tree's row `key` ("server", "channel:<id>", "client:<id>") at x, y.
function openTreeMenu(m, key, x, y) {
  var on = key.indexOf('client:') === 0 ? 'client' : key.indexOf('channel:') === 0 ? 'channel' : 'server';
  var id = on === 'client' ? key.slice(7) : on === 'channel' ? key.slice(8) : null;
  var row = {m: m, key: key, id: id, own: on === 'client' && id === String(m.ownId), me: S.own(m),
             c: on === 'client' ? m.clients[id] : on === 'channel' ? m.channels[id] : null};
  if (on === 'client' && !row.c) return;
  row.muted = on === 'client' && S.truthy(row.c.props[P.IS_MUTED]);
  var items = [];
  TREE_MENU.forEach(function (entry) {
    if (entry.on !== on || !entry.when(row)) return;
    if (entry.text === '-') { items.push('-'); return; }
    items.push({text: typeof entry.text === 'function' ? entry.text(row) : entry.text, disabled: entry.off ? entry.off(row) : false,
                action: function () { entry.run(row); }});
  });
  CVUI.openMenu(items, x, y, 'Actions');
}

// `window`: the window's join of a channel and its volume dialog of a client.
export const CVChannels = {
  init: function (window) {
    joinChannel = window.join;
    clientVolume = window.volume;
    init();
  },
  refreshTree: function () { var m = S.current(); if (m) S.refreshTree(m); }
};
export const CVTreeMenu = {open: openTreeMenu};
