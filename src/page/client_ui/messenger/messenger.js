// The messenger view, laid out as a chat application: the sign-in state in the header; on the
// left the invitations (accept or decline), the chats with unread counts and the contacts with
// their presence (a contact's "Chat" starts a chat with them); on the right the chosen chat's
// messages with their times, senders and send states, and the send box. It speaks the messenger's
// web methods through "call_method" with base64 protobuf parameters (protowire.js) and a "js_"
// return id, and hears every answer and event through the page event "handle_callback". Every
// text a server or peer sent is inserted as text, never as markup. A record that does not decode
// is shown as an error and changes nothing else. "Attach file" uploads a file chosen in the file
// dialog, shows its progress in the chat it was attached to and sends it there as a file message
// once stored; a file message shows its name, size and, for an https address only, a download link.
// A contact is added by the user name the account service knows; invitations to be a contact show
// both ways with their state, and each refusal of the back end is said in words. While the program
// makes the messenger account of a first sign-in, the header says so, drawn once for all its turns.
// Signed out, the view offers the account's sign-in. Names and texts from the other side are drawn
// through the page's helper for outside text, names isolated for their direction.
import * as Account from '../account/store.js';
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVKeyed} from '../core/keyed.js';
import {ProtoWire} from '../core/protowire.js';
import {CVUI} from '../core/ui.js';
import {CVFiles} from '../files/files.js';
var W = ProtoWire;
var T = W.types;
var el = CVUI.el;
// Read at each use: the helper's module loads after this one.
function shownName(name) { return CVUI.names.shownName(name); }
function shownText(text) { return CVUI.names.shownText(text); }
// The invitation to be a contact, as the web schema has it.
var RequestAddContactParams = {
  1: ['invitee_name', 'string'], 2: ['invitee_domain', 'string'], 3: ['inviter_identity_id', 'message', T.IdentityId]
};
var RequestAddContactReturn = { 1: ['error', 'int32'] };
// Own messages still at this send state exist only on this device: not sent yet.
var SEND_STATE_ONLY_THIS_DEVICE = 1;
var SEND_STATE_TEXT = { 0: '', 1: 'unsent', 2: 'sent', 3: 'received', 4: 'read' };
var PRESENCE_TEXT = { 0: 'offline', 1: 'online', 2: 'away', 3: 'do not disturb', 4: 'offline' };
var CONTACT_PENDING = 1, CONTACT_ACCEPTED = 2, CONTACT_OUTGOING = 4, CONTACT_REJECTED = 5;
// A sign-in turn answered "not found": the messenger account is still being made (told once per
// set-up); a set-up that gave up is told with SETUP_FAILED.
var SETTING_UP = 1003, SETUP_FAILED = 100;
var ACCEPT = 1, REJECT = 2;
// What the view keeps of what the back end lists: bounded, so that a back end that sends a
// million of them costs a bounded page.
var MAX_EVENTS = 500, MAX_LISTED = 2000;
// Uploads under way at once; each has one line in its chat.
var MAX_UPLOADS = 8;
// Answers the page can get, in words: the messenger's own codes, then those of one kind of call.
var ERROR_TEXT = {
  1001: 'The messenger could not do this now: it is not signed in, or it lost track of the request.',
  1004: 'The message was not sent: this chat has too many members to write to.'
};
var UPLOAD_ERROR_TEXT = {
  1001: 'The file could not be read, or the messenger is not signed in.',
  1250: 'The file is too large to send (10 MB at most).'
};
var TRANSFER_ERROR_TEXT = {
  1001: 'The file store did not take the file.',
  1003: 'The file store could not be found.',
  1251: 'Sending the file was interrupted.',
  1403: 'The file store refused the file.'
};
// Why a sign-in turn did not sign in; the program tries again.
var LOGIN_TEXT = {
  [SETUP_FAILED]: 'your messenger account could not be set up (the account service did not make it, or it never ' +
       'appeared). Sign out of your account and in again to try once more.',
  1101: 'this version of the program is too old for the messenger: update it.',
  2001: 'the messenger did not take the account\u2019s credentials.',
  2005: 'the messenger service cannot be reached; the program tries again.',
  2006: 'the messenger service cannot be reached; the program tries again.',
  1503: 'the messenger service cannot be reached; the program tries again.'
};
// The answers to an invitation to be a contact; %s is the name as typed.
var ADD_CONTACT_TEXT = {
  0: 'An invitation was sent to %s. They are a contact once they accept it.',
  1001: 'The messenger is not signed in, so no one can be added now.',
  1003: 'No one with the user name %s has a messenger account. Check the name and try again.',
  1100: '%s is a contact already, or was invited already.',
  2011: '%s is a contact already, or was invited already.',
  2004: '%s does not take invitations from you.',
  2005: 'The messenger service cannot be reached. Try again in a moment.',
  2006: 'The messenger service cannot be reached. Try again in a moment.',
  1503: 'The messenger service cannot be reached. Try again in a moment.',
  2012: 'Too many invitations were sent for now. Try again later.'
};
// The answers to accepting or declining an invitation to be a contact.
var RESPOND_TEXT = {
  1003: 'This invitation is no longer there; the list shows it as it is now.',
  2009: 'This invitation was withdrawn or sent anew; the list shows it as it is now.'
};
var FILE_MESSAGE_ERROR_TEXT = {
  1001: 'The file was stored, but its message could not be sent: the messenger no longer knows the upload.'
};

// Return ids are unique to this page load: an answer to a call of an earlier load (one that was
// on its way across a reload) matches no call of this one.
var loadId = (function () {
  var bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
})();
var nextReturnId = 0;
var pending = {};         // return id -> {name, type, done}
var fresh = new CVFreshness();  // key 'events': the open chat's events
var chats = {};           // chat key -> {chat_id, name, unread, members}
var chatOrder = [];
var selected = null;      // chat key
var events = [];          // of the selected chat: {key, from, name, text, time, send_state, own}
var contacts = {};        // identity key -> {identity, name, state}
var presence = {};        // identity key -> {state, message}
var invites = [];         // PendingInvite
var names = {};           // identity key -> display name
var ownIdentity = null;   // IdentityId
var loggedIn = false;
var loginError = 0;
var domain = '';          // of the messenger signed in to
var adding = 0;           // the invitation to be a contact that awaits its answer (0: none)
var invitations = 0;      // invitations asked for by this page load
// {name, chat (key), fileId (once the back end named it), uploaded, total}
var uploads = [];
// Progress and ends of files not yet named by an upload's answer (the back end reports the
// first progress before it answers), by file id; kept only while an answer is awaited.
var early = {};

function byId(id) { return document.getElementById(id); }
function setText(id, text) { byId(id).textContent = String(text); }
function chatKey(chatId) { return chatId ? chatId.id + '@' + chatId.datacenter : '@'; }
function identityKey(id) { return id ? id.identity + '@' + id.datacenter : '@'; }
function sameIdentity(a, b) { return !!a && !!b && a.identity === b.identity && a.datacenter === b.datacenter; }
function nameOf(id) { return names[identityKey(id)] || (id ? id.identity : ''); }
function learnName(identity) {
  if (identity && identity.identity_id && identity.display_name) names[identityKey(identity.identity_id)] = identity.display_name;
}

function showError(text) { setText('messenger-error', text); }
// Sets what differs only: a header drawn again for every turn of a sign-in costs a redraw each.
function setIfChanged(node, property, value) { if (node[property] !== value) node[property] = value; }
// A name from the other side: isolated for its direction, its hidden characters shown.
function nameNode(name, className) { return CVUI.outside(name, {class: className}); }
function errorText(what, code, table) {
  return (table && table[code]) || ERROR_TEXT[code] || (what + ' did not work (' + code + ').');
}

// Calls a web method; `done(error text, decoded Return)` runs once with its answer.
function call(name, paramsType, params, returnType, done) {
  var returnId = 'js_' + loadId + '_' + (++nextReturnId);
  pending[returnId] = { name: name, type: returnType, done: done || function () {} };
  CVClient.call_method(name, W.toBase64(W.encode(paramsType, params)), returnId);
}

function decodePayload(type, payload) {
  return W.decode(type, payload ? W.fromBase64(payload) : new Uint8Array(0));
}

function timeOf(event) {
  var seconds = event.time;
  if (!seconds) return '';
  var date = new Date(seconds * 1000);
  var today = new Date();
  var sameDay = date.toDateString() === today.toDateString();
  return (sameDay ? '' : date.toLocaleDateString() + ' ') + CVUI.clock(date);
}

function headerWords() {
  if (loggedIn) {
    // Signed in as the account's user name (the one contacts find), else the messenger's domain.
    var who = Account.signedIn(Account.current().state) ? Account.current().name : '';
    return { state: 'Signed in', detail: who ? 'as ' + CVUI.outsideWords(who) : domain };
  }
  if (loginError === SETTING_UP) return { state: 'Setting up your messenger account\u2026', detail: '' };
  if (!loginError) return { state: 'Signed out', detail: '' };
  return { state: 'Not signed in', detail: 'The messenger could not sign in: ' +
    (LOGIN_TEXT[loginError] || 'the program tries again.') + ' (' + loginError + ')' };
}

function renderAccount() {
  var words = headerWords();
  setIfChanged(byId('messenger-state'), 'textContent', words.state);
  setIfChanged(byId('messenger-domain'), 'textContent', words.detail);
  var own = ownIdentity ? presence[identityKey(ownIdentity)] : null;
  setIfChanged(byId('messenger-presence'), 'className', 'presence presence--' + (loggedIn ? (own ? own.state : 1) : 0));
  var settingUp = !loggedIn && loginError === SETTING_UP;
  setIfChanged(byId('messenger-signed-out'), 'hidden', loggedIn);
  setIfChanged(byId('messenger-signed-out-text'), 'textContent', settingUp
    ? 'Your messenger account is being made; this takes a moment.'
    : Account.signedIn(Account.current().state) ? 'The messenger signs in with your account.'
    : 'Sign in to your account to use the messenger.');
  setIfChanged(byId('messenger-sign-in'), 'hidden', settingUp || Account.signedIn(Account.current().state));
  setIfChanged(byId('messenger-chats-box'), 'hidden', !loggedIn);
  setIfChanged(byId('messenger-contacts-box'), 'hidden', !loggedIn);
  setIfChanged(byId('messenger-send-form'), 'hidden', !loggedIn);
}

// The lists are kept by key and changed in place: a presence or a line that comes in leaves the
// focus on the button it was on. `lists` holds each list by its element's id.
var lists = {};
function keyed(id, how) { return lists[id] || (lists[id] = CVKeyed.list(byId(id), how)); }
// A row part whose content is drawn by `fill` again only when `look` (a string) changed.
function refill(node, look, fill) {
  if (node.cvLook === look) return;
  node.cvLook = look;
  node.textContent = '';
  fill(node);
}

function renderInvites() {
  keyed('messenger-invites', {
    key: function (invite) { return chatKey(invite.chat_id); },
    make: function () {
      var row = {text: el('span', {class: 'messenger__invite-text'})};
      row.node = el('li', {class: 'messenger__invite'}, [row.text,
        el('button', {type: 'button', class: 'primary', text: 'Accept', onclick: function () { respond(row.invite, ACCEPT); }}),
        el('button', {type: 'button', text: 'Decline', onclick: function () { respond(row.invite, REJECT); }})]);
      return row;
    },
    update: function (row, invite) {
      row.invite = invite;
      var from = invite.inviter_name || nameOf(invite.inviter_identity);
      refill(row.text, JSON.stringify([invite.chat_name || '', from || '']), function (node) {
        node.appendChild(invite.chat_name ? nameNode(invite.chat_name) : document.createTextNode('A chat'));
        if (from) { node.appendChild(document.createTextNode(' from ')); node.appendChild(nameNode(from)); }
      });
    }
  }).draw(invites);
  CVUI.set(byId('messenger-invites-box'), 'hidden', invites.length === 0);
}

// A chat is shown by its own name; one of two people that has none, by the other's name.
function chatTitle(chat) {
  var members = chat.memberKeys || [];
  if (!chat.name && members.length === 2 && ownIdentity) {
    var other = members.filter(function (key) { return key !== identityKey(ownIdentity); })[0];
    if (other && names[other]) return names[other];
  }
  return chat.name || chat.chat_id.id;
}

function renderChats() {
  keyed('messenger-chats', {
    key: function (key) { return key; },
    make: function (key) {
      var row = {name: nameNode(''), unread: el('span', {class: 'messenger-unread'})};
      row.button = el('button', {type: 'button', 'data-chat': key, onclick: function () { select(key); }}, [row.name]);
      row.node = el('li', {}, [row.button]);
      return row;
    },
    update: function (row, key) {
      var chat = chats[key];
      CVUI.set(row.button, 'className', 'messenger-chat' + (key === selected ? ' messenger-chat--selected' : ''));
      if (key === selected) CVUI.setAttr(row.button, 'aria-current', 'true'); else row.button.removeAttribute('aria-current');
      CVUI.set(row.name, 'textContent', shownName(chatTitle(chat)));
      if (chat.unread > 0) {
        CVUI.set(row.unread, 'textContent', String(chat.unread));
        CVUI.setAttr(row.unread, 'aria-label', chat.unread + ' unread');
        if (!row.unread.parentNode) row.node.appendChild(row.unread);
      } else if (row.unread.parentNode) row.unread.remove();
    }
  }).draw(chatOrder);
  CVUI.set(byId('messenger-chats-empty'), 'hidden', !loggedIn || chatOrder.length > 0);
}

function renderContacts() {
  var keys = Object.keys(contacts).sort(function (a, b) {
    var na = contacts[a].name.toLowerCase(), nb = contacts[b].name.toLowerCase();
    return na < nb ? -1 : na > nb ? 1 : 0;
  });
  keyed('messenger-contacts', {
    key: function (key) { return key; },
    make: function () {
      var row = {mark: el('span', {'aria-hidden': 'true'}), name: nameNode('', 'messenger__contact-name'),
                 note: el('span', {class: 'messenger__contact-note muted'})};
      row.chat = el('button', {type: 'button', class: 'link-button', text: 'Chat', onclick: function () { startChat(row.contact); }});
      row.accept = el('button', {type: 'button', class: 'link-button', text: 'Accept', onclick: function () { answerContact(row.contact, ACCEPT); }});
      row.decline = el('button', {type: 'button', class: 'link-button', text: 'Decline', onclick: function () { answerContact(row.contact, REJECT); }});
      row.node = el('li', {class: 'messenger__contact'}, [row.mark, row.name, row.note]);
      return row;
    },
    update: function (row, key) {
      var contact = row.contact = contacts[key];
      var state = presence[key] ? presence[key].state : 0;
      var note = contact.state === CONTACT_PENDING ? 'invites you'
        : contact.state === CONTACT_OUTGOING ? 'invitation sent'
        : contact.state === CONTACT_REJECTED ? 'declined your invitation' : PRESENCE_TEXT[state] || 'offline';
      if (presence[key] && presence[key].message && contact.state === CONTACT_ACCEPTED) note += ': ' + shownText(presence[key].message);
      var name = shownName(contact.name);
      CVUI.setAttr(row.node, 'data-contact', key);
      CVUI.setAttr(row.node, 'data-state', String(contact.state));
      CVUI.set(row.mark, 'className', 'presence presence--' + (contact.state === CONTACT_ACCEPTED ? state : 0));
      CVUI.set(row.name, 'textContent', name);
      CVUI.set(row.note, 'textContent', note);
      CVUI.setAttr(row.chat, 'aria-label', 'Chat with ' + name);
      CVUI.setAttr(row.accept, 'aria-label', 'Accept ' + name + ' as a contact');
      CVUI.setAttr(row.decline, 'aria-label', 'Decline ' + name);
      var buttons = contact.state === CONTACT_ACCEPTED && ownIdentity ? [row.chat]
        : contact.state === CONTACT_PENDING && ownIdentity ? [row.accept, row.decline] : [];
      [row.chat, row.accept, row.decline].forEach(function (button) {
        if (buttons.indexOf(button) < 0 && button.parentNode) button.remove();
      });
      buttons.forEach(function (button) { if (button.parentNode !== row.node) row.node.appendChild(button); });
    }
  }).draw(keys);
  CVUI.set(byId('messenger-contacts-empty'), 'hidden', !loggedIn || keys.length > 0);
}

function renderEvents() {
  var chat = selected ? chats[selected] : null;
  setText('messenger-chat-title', chat ? shownName(chatTitle(chat)) : '');
  setText('messenger-chat-members', chat && chat.members ? chat.members + (chat.members === 1 ? ' member' : ' members') : '');
  byId('messenger-no-chat').hidden = !!chat;
  byId('messenger-chat-header').hidden = !chat;
  setText('messenger-no-chat', loggedIn ? 'Choose a chat, or start one from a contact.'
    : loginError === SETTING_UP ? 'Your messenger account is being set up.' : 'Signed out of the messenger.');
  var log = byId('messenger-events');
  var atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 8;
  // Kept by message (a message without an id by its place), under the chat they belong to.
  keyed('messenger-events', {
    key: function (entry) { return entry.chat + '|' + (entry.event.key ? 'm:' + entry.event.key : '#' + entry.at); },
    make: function () {
      var row = {time: el('time', {class: 'messenger-event__time muted'}), line: el('span', {class: 'messenger-event__line'})};
      row.node = el('li', {}, [row.time, row.line]);
      return row;
    },
    update: function (row, entry) {
      var event = entry.event;
      var state = event.own ? SEND_STATE_TEXT[event.send_state] : '';
      CVUI.set(row.node, 'className', 'messenger-event' + (event.own ? ' messenger-event--own' : ''));
      if (event.send_state === undefined || event.send_state === null) row.node.removeAttribute('data-state');
      else CVUI.setAttr(row.node, 'data-state', String(event.send_state));
      CVUI.set(row.time, 'textContent', timeOf(event));
      refill(row.line, JSON.stringify([event.name, event.text, event.file, state, event.send_state]), function (line) {
        line.appendChild(el('span', {class: 'messenger-event__from'}, [nameNode(event.name), ': ']));
        line.appendChild(event.file ? fileView(event) : CVUI.outside(event.text, {class: 'messenger-event__text'}, true));
        if (state) line.appendChild(el('span', {class: 'messenger-event__state' +
          (event.send_state === SEND_STATE_ONLY_THIS_DEVICE ? ' messenger-event__state--unsent' : ''), text: ' (' + state + ')'}));
      });
    }
  }).draw(events.map(function (event, at) { return {chat: selected || '', event: event, at: at}; }));
  if (atEnd) log.scrollTop = log.scrollHeight;
  renderUploads();
  byId('messenger-send').disabled = !(loggedIn && selected);
  byId('messenger-input').disabled = !(loggedIn && selected);
  byId('messenger-attach').disabled = !(loggedIn && selected);
}

// Only an https address becomes a link: the address comes from the sender's device.
function downloadAddress(text) {
  try {
    var url = new URL(String(text));
    return url.protocol === 'https:' ? url.href : null;
  } catch (notAnAddress) { return null; }
}

function fileView(event) {
  var size = Number(event.file.content_size);
  var address = downloadAddress(event.file.url);
  return el('span', {class: 'messenger-file'}, [
    el('bdi', {class: 'messenger-file__name', text: event.text ? shownName(event.text) : 'A file'}),
    size > 0 ? el('span', {class: 'messenger-file__size muted', text: ' ' + CVFiles.sizeText(size)}) : null,
    address ? ' ' : null,
    address ? el('a', {class: 'messenger-file__link', href: address, target: '_blank', rel: 'noopener noreferrer',
                       title: 'Open the download address in the web browser', text: 'Download'}) : null
  ]);
}

var uploadSerial = 0;
function renderUploads() {
  var list = byId('messenger-uploads');
  var shown = uploads.filter(function (upload) { return upload.chat === selected; });
  keyed('messenger-uploads', {
    key: function (upload) { return upload.serial || (upload.serial = String(++uploadSerial)); },
    make: function (upload) {
      var row = {bar: el('progress', {class: 'messenger-upload__bar', 'aria-label': 'Sending ' + upload.name}),
                 detail: el('span', {class: 'messenger-upload__detail muted'})};
      row.node = el('li', {class: 'messenger-upload'}, [el('span', {class: 'messenger-upload__name', text: upload.name}), row.bar, row.detail]);
      return row;
    },
    update: function (row, upload) {
      var total = Math.max(upload.total, 0), done = Math.min(Math.max(upload.uploaded, 0), total);
      CVUI.set(row.bar, 'max', total || 1);
      CVUI.set(row.bar, 'value', done);
      CVUI.set(row.detail, 'textContent', total ? CVFiles.sizeText(done) + ' of ' + CVFiles.sizeText(total) : 'Starting\u2026');
    }
  }).draw(shown);
  CVUI.set(list, 'hidden', shown.length === 0);
}

function renderAddContact() {
  byId('messenger-add-submit').disabled = !!adding;
}
// Adding a contact needs the own identity, which the messenger tells a moment after its sign-in:
// a request made before it waits for it, rather than being answered "not signed in".
var addWaitsForIdentity = false;

// Drawn once for the reports of a task, and for a flood of them once a frame (see CVUI.perFrame).
var render = CVUI.perFrame(renderNow, {soon: true});
function renderNow() {
  renderAccount();
  renderAddContact();
  renderInvites();
  renderChats();
  renderContacts();
  renderEvents();
}

// Account files kept aside on this computer (an account reset, a file that did not open): a box
// of their own, shown only while there are any, each with its size and a button removing it.
function loadKept() {
  call('get_kept_files', T.GetKeptFilesParams, {}, T.GetKeptFilesReturn, function (error, answer) {
    if (error || answer.error) return;
    var box = byId('messenger-kept-box');
    if (!box) {
      box = el('section', { id: 'messenger-kept-box', class: 'messenger__box' }, [
        el('h3', { class: 'messenger__heading', text: 'Kept account files' }),
        el('p', { class: 'messenger__hint muted', text: 'Kept when an account was reset or its file did not open. ' +
          'Removing one deletes its history and any messages it did not send, for good.' }),
        el('ul', { id: 'messenger-kept', class: 'messenger__list', 'aria-label': 'Kept account files' })]);
      document.querySelector('#messenger-panel .messenger__side').appendChild(box);
    }
    var files = answer.files.slice(0, MAX_LISTED);
    box.hidden = files.length === 0;
    keyed('messenger-kept', {
      key: function (file) { return file.name; },
      make: function () {
        var row = {text: el('span'), remove: el('button', {type: 'button', text: 'Remove', onclick: function () {
          call('remove_kept_file', T.RemoveKeptFileParams, { name: row.file.name }, T.RemoveKeptFileReturn, function (failure, done) {
            if (failure || done.error) showError(errorText('Removing the kept file', failure || done.error));
            loadKept();
          });
        }})};
        row.node = el('li', { class: 'messenger__kept' }, [row.text, row.remove]);
        return row;
      },
      update: function (row, file) {
        row.file = file;
        var day = file.kept_at ? new Date(file.kept_at * 1000).toLocaleDateString() : '';
        CVUI.set(row.text, 'textContent', (file.damaged ? 'Did not open' : 'Replaced') + (day ? ' on ' + day : '') + ', ' +
          CVFiles.sizeText(file.size_bytes) + ' ');
        CVUI.setAttr(row.remove, 'aria-label', 'Remove the kept file ' + file.name);
      }
    }).draw(files);
  });
}

function upsertChat(chat) {
  var key = chatKey(chat.chat_id);
  if (!chats[key]) {
    if (chatOrder.length >= MAX_LISTED) return null;
    chats[key] = { chat_id: chat.chat_id, name: '', unread: 0, members: 0 };
    chatOrder.push(key);
  }
  if (chat.display_name) chats[key].name = chat.display_name;
  (chat.identities || []).forEach(learnName);
  (chat.contacts || []).forEach(function (c) { learnName(c.identity); });
  var people = chat.contacts && chat.contacts.length
    ? chat.contacts.map(function (c) { return c.identity ? identityKey(c.identity.identity_id) : ''; })
    : (chat.identities || []).map(function (i) { return identityKey(i.identity_id); });
  if (people.length) { chats[key].members = people.length; chats[key].memberKeys = people.slice(0, 64); }
  if (!ownIdentity && chat.identities && chat.identities.length && chat.identities[0].identity_id)
    ownIdentity = chat.identities[0].identity_id;
  return key;
}

function toEvent(event) {
  var message = event.message;
  if (!message) return null;  // system events are not shown here
  var from = event.from || { identity: '', datacenter: '' };
  return {
    key: event.message_id ? event.message_id.message_id : '',
    from: from.identity,
    name: nameOf(from),
    text: message.deleted ? '(deleted)' : (message.message ? message.message.text : ''),
    file: !message.deleted && message.message && message.message.file ? message.message.file : null,
    time: event.timestamp ? Number(event.timestamp.seconds) || 0 : 0,
    send_state: message.send_state,
    own: sameIdentity(from, ownIdentity)
  };
}

function putEvent(event) {
  for (var i = 0; i < events.length; ++i) {
    if (event.key && events[i].key === event.key) { events[i] = event; return; }
  }
  events.push(event);
  if (events.length > MAX_EVENTS) events.splice(0, events.length - MAX_EVENTS);
}

function select(key) {
  var chat = chats[key];
  if (!chat) return;
  selected = key;
  events = [];
  chat.unread = 0;
  // Drawn at once: the send box it opens takes the focus now.
  renderNow();
  var asked = fresh.ask('events');
  call('get_chat_events', T.GetChatEventsParams, { chat_id: chat.chat_id, index: -1, offset: 50 },
       T.GetChatEventsReturn, function (error, answer) {
    // Another chat opened since, or this one closed: the answer is not the open chat's.
    if (error || answer.error || !fresh.current(asked) || selected !== key) return;
    answer.chat_events.forEach(function (raw) {
      var event = toEvent(raw);
      if (event) putEvent(event);
    });
    render();
  });
  markRead(chat);
  byId('messenger-input').focus();
}

// What the open chat shows is read: its sender's line says so.
function markRead(chat) {
  if (ownIdentity)
    call('mark_all_messages_as_read', T.MarkAllMessagesAsReadParams,
         { identity_that_read: ownIdentity, chat_id: chat.chat_id }, T.MarkAllMessagesAsReadReturn);
}

function loadChats() {
  call('get_chat', T.GetChatParams, { chat_ids: [] }, T.GetChatReturn, function (error, answer) {
    if (error || answer.error) { showError(errorText('Loading the chats', error || answer.error)); return; }
    answer.chats.forEach(upsertChat);
    call('get_unread_messages', T.GetUnreadMessagesParams, {}, T.GetUnreadMessagesReturn, function (e, unread) {
      if (e || unread.error) return;
      unread.unread_messages.forEach(function (entry) {
        var key = chatKey(entry.chat_id);
        if (chats[key] && key !== selected) chats[key].unread = entry.unread_messages;
      });
      render();
    });
    render();
  });
  call('get_pending_invite_list', T.GetPendingInviteListParams, {}, T.GetPendingInviteListReturn, function (error, answer) {
    if (error || answer.error) return;
    invites = answer.pending_chat_invites.slice(0, MAX_LISTED);
    render();
  });
  loadContacts();
}

function putContact(contact) {
  if (!contact.identity || !contact.identity.identity_id) return;
  var key = identityKey(contact.identity.identity_id);
  if (!contacts[key] && Object.keys(contacts).length >= MAX_LISTED) return;
  learnName(contact.identity);
  contacts[key] = { identity: contact.identity.identity_id, name: contact.identity.display_name || contact.identity.identity_id.identity,
                    state: contact.contact_state };
}

function loadContacts() {
  if (!ownIdentity) return;
  call('get_contact_list_for_identity', T.GetContactListForIdentityParams, { identity: [ownIdentity] },
       T.GetContactListForIdentityReturn, function (error, answer) {
    if (error || answer.error) return;
    answer.identity_contacts.forEach(function (list) { list.contacts.forEach(putContact); });
    render();
  });
  call('get_presence_of_all_contacts', T.GetPresenceOfAllContactsParams, { identity_id: ownIdentity },
       T.GetPresenceOfAllContactsReturn, function (error, answer) {
    if (error || answer.error) return;
    answer.contact_presence_list.forEach(putPresence);
    render();
  });
}

function putPresence(entry) {
  if (!entry || !entry.identity_id) return;
  var key = identityKey(entry.identity_id);
  if (!presence[key] && Object.keys(presence).length >= MAX_LISTED) return;
  presence[key] = { state: entry.presence ? entry.presence.state : 0, message: entry.presence ? entry.presence.custom_message : '' };
}

function respond(invite, action) {
  call('respond_to_chat_invite', T.RespondChatInviteParams,
       { responding_identity: invite.invited_identity || ownIdentity, chat_id: invite.chat_id, action: action, display_name: '' },
       T.RespondChatInviteReturn, function (error, answer) {
    if (error || answer.error) { showError(errorText(action === ACCEPT ? 'Accepting the invitation' : 'Declining the invitation', error || answer.error)); return; }
    invites = invites.filter(function (i) { return chatKey(i.chat_id) !== chatKey(invite.chat_id); });
    render();
  });
}

function answerContact(contact, action) {
  call('respond_to_contact_invite', T.RespondToContactInviteParams,
       { private_identity_id: ownIdentity, contact_identity_id: contact.identity, accept_reject: action },
       T.RespondToContactInviteReturn, function (error, answer) {
    var code = error || answer.error;
    if (!code) return;
    showError(errorText(action === ACCEPT ? 'Accepting the contact' : 'Declining the contact', code, RESPOND_TEXT));
    if (RESPOND_TEXT[code]) loadContacts();
  });
}

// An invitation to be a contact, to the user name typed in the view's form.
function addContact(submit) {
  submit.preventDefault();
  var input = byId('messenger-add-name'), status = byId('messenger-add-status');
  var name = input.value.trim();
  if (adding) return;
  if (!name) { status.textContent = 'Type the user name of the person to add.'; input.focus(); return; }
  if (!loggedIn) { status.textContent = ADD_CONTACT_TEXT[1001]; return; }
  if (!ownIdentity) {
    addWaitsForIdentity = true;
    status.textContent = 'Inviting ' + shownName(name) + '\u2026';
    return;
  }
  addWaitsForIdentity = false;
  var asked = adding = ++invitations;
  renderAddContact();
  status.textContent = 'Inviting ' + shownName(name) + '\u2026';
  call('request_add_contact', RequestAddContactParams,
       { invitee_name: name, invitee_domain: domain, inviter_identity_id: ownIdentity },
       RequestAddContactReturn, function (failure, answer) {
    if (adding !== asked) return;  // signed out since: the answer is of another sign-in
    adding = 0;
    renderAddContact();
    var code = failure ? -1 : answer.error, shown = shownName(name);
    var words = ADD_CONTACT_TEXT[code] || (shown + ' could not be added' + (failure ? ': ' + failure : ' (' + code + ').'));
    // A function: a name holding "$&" is put in as it is, not read as a pattern.
    status.textContent = words.replace('%s', function () { return shown; });
    if (!code && input.value.trim() === name) input.value = '';
  });
}

// A chat of the user and this contact alone is opened again rather than made anew.
function startChat(contact) {
  var wanted = identityKey(contact.identity);
  var existing = chatOrder.filter(function (key) {
    var members = chats[key].memberKeys || [];
    return members.length === 2 && members.indexOf(wanted) >= 0;
  })[0];
  if (existing) { select(existing); return; }
  call('create_new_chat', T.CreateNewChatParams,
       // No name of its own: each side shows it by the other's name.
       { creating_identity: ownIdentity, name: '', expire_seconds: 0,
         invitees: [{ identity_id: contact.identity, display_name: contact.name }] },
       T.CreateNewChatReturn, function (error, answer) {
    if (error || answer.error) { showError(errorText('Starting the chat', error || answer.error)); return; }
    var key = upsertChat({ chat_id: answer.chat_id, display_name: contact.name });
    // Known as the chat of the two of them until the back end lists its members.
    if (key && !chats[key].memberKeys) chats[key].memberKeys = [identityKey(ownIdentity), wanted];
    render();
    if (key) select(key);
  });
}

var onEvent = {
  on_login: function (answer) {
    // Another turn of a sign-in that is still under way, answered as the last: nothing changed.
    if (answer.error && answer.error === loginError && !loggedIn) return;
    loggedIn = answer.error === 0;
    loginError = answer.error;
    domain = loggedIn ? answer.domain : '';
    render();
    if (loggedIn) loadChats();
    loadKept();
  },
  on_logout: function () {
    loggedIn = false;
    loginError = 0;
    domain = '';
    adding = 0;
    addWaitsForIdentity = false;
    renderAddContact();
    setText('messenger-add-status', '');
    setText('messenger-contacts-note', '');
    chats = {};
    chatOrder = [];
    selected = null;
    events = [];
    fresh.touch('events');
    contacts = {};
    presence = {};
    invites = [];
    uploads = [];
    early = {};
    render();
  },
  on_private_identities_updated: function (answer) {
    var had = !!ownIdentity;
    if (answer.identities.length && answer.identities[0].identity_id) ownIdentity = answer.identities[0].identity_id;
    answer.identities.forEach(learnName);
    if (!had && ownIdentity && loggedIn) loadContacts();
    if (ownIdentity && addWaitsForIdentity) byId('messenger-add-contact').requestSubmit();
  },
  on_chats_changed: function (answer) {
    answer.chats.forEach(upsertChat);
    answer.removed_chats.forEach(function (chatId) {
      var key = chatKey(chatId);
      delete chats[key];
      chatOrder = chatOrder.filter(function (k) { return k !== key; });
      if (selected === key) { selected = null; events = []; fresh.touch('events'); }
    });
    render();
  },
  on_chat_new_event: function (answer) {
    var key = upsertChat({ chat_id: answer.chat_id || { id: '', datacenter: '' } });
    var event = answer.event ? toEvent(answer.event) : null;
    if (!event || !key) { render(); return; }
    if (key === selected) {
      putEvent(event);
      // A line that comes into the chat open before the person is read by them.
      if (!event.own && !byId('messenger-dialog').hidden && document.hasFocus()) markRead(chats[key]);
    } else if (!event.own) chats[key].unread += 1;
    render();
  },
  on_chat_message_sent_state_changed: function (answer) {
    if (chatKey(answer.chat_id) !== selected || !answer.subject_message) return;
    events.forEach(function (event) {
      if (event.key === answer.subject_message.message_id) event.send_state = answer.new_state;
    });
    render();
  },
  on_contacts_changed: function (answer) {
    answer.contacts.forEach(putContact);
    answer.removed_contacts.forEach(function (id) {
      var gone = contacts[identityKey(id)];
      // An invitation this user sent that goes without becoming a contact was declined.
      if (gone && gone.state === CONTACT_OUTGOING) setText('messenger-contacts-note', shownName(gone.name) + ' did not accept your invitation.');
      delete contacts[identityKey(id)];
    });
    render();
  },
  on_presence_changed: function (answer) {
    putPresence(answer.contact_presence);
    render();
  },
  on_chat_invites_changed: function (answer) {
    invites = answer.pending_chat_invites.slice(0, MAX_LISTED);
    render();
  },
  on_upload_progress_updated: function (answer) {
    var id = answer.file_id ? answer.file_id.id : '';
    var upload = uploadOf(id);
    if (upload) {
      upload.uploaded = answer.bytes_uploaded;
      upload.total = answer.bytes_total;
      renderUploads();
    } else if (id && awaitingAnswers()) {
      remember(id).progress = answer;
    }
  },
  on_unsent_messages_not_carried: function (answer) {
    showError('Messages not yet sent before the account was reset could not be moved to the new account; ' +
      (answer.tried_again ? 'the next sign-in tries again.' : 'their file is gone.'));
    loadKept();
  },
  on_upload_completed: function (answer) {
    var id = answer.file_id ? answer.file_id.id : '';
    var upload = uploadOf(id);
    if (upload) finishUpload(upload, answer.error);
    else if (id && awaitingAnswers()) remember(id).error = answer.error;
  }
};
var eventTypes = {
  on_login: T.OnLoginReturn,
  on_logout: T.OnLogoutReturn,
  on_private_identities_updated: T.OnPrivateIdentitiesUpdatedReturn,
  on_chats_changed: T.OnChatsChangedReturn,
  on_chat_new_event: T.OnChatNewEventReturn,
  on_chat_message_sent_state_changed: T.OnChatMessageSendStateChanged,
  on_contacts_changed: T.OnContactsChangedReturn,
  on_presence_changed: T.OnPresenceChangedReturn,
  on_chat_invites_changed: T.OnChatInvitesChangedReturn,
  on_upload_progress_updated: T.OnUploadProgressUpdatedReturn,
  on_upload_completed: T.OnUploadCompletedReturn,
  on_unsent_messages_not_carried: T.OnUnsentMessagesNotCarriedReturn
};

function onRecord(error, name, returnId, payload) {
  try {
    if (returnId) {
      var waiting = pending[returnId];
      // Not ours, answered already, or not the answer to the method this id asked.
      if (!waiting || waiting.name !== name) return;
      delete pending[returnId];
      var answer = error ? null : decodePayload(waiting.type, payload);
      if (error) showError('The messenger did not answer "' + name + '": ' + error);
      waiting.done(error, answer);
      return;
    }
    if (!eventTypes[name]) return;
    onEvent[name](decodePayload(eventTypes[name], payload));
  } catch (failure) {
    showError('The messenger sent an unreadable answer to "' + name + '" (' + failure.message + ').');
  }
}

function sendBox() {
  byId('messenger-send-form').addEventListener('submit', function (submit) {
    submit.preventDefault();
    var input = byId('messenger-input');
    var text = input.value;
    if (!text || !selected || !loggedIn) return;
    input.value = '';
    showError('');
    var target = chats[selected].chat_id;
    call('send_message', T.SendMessageParams,
         { sending_identity: ownIdentity || { identity: '', datacenter: '' }, to_chat_id: target, message_to_send: { text: text } },
         T.SendMessageReturn, function (error, answer) {
      if (error || answer.error) {
        showError(errorText('Sending the message', error || answer.error));
        if (!input.value) input.value = text;  // nothing typed is lost to a refusal
      }
    });
  });
}

function uploadOf(fileId) {
  if (!fileId) return null;
  for (var i = 0; i < uploads.length; ++i) if (uploads[i].fileId === fileId) return uploads[i];
  return null;
}
function awaitingAnswers() { return uploads.some(function (upload) { return !upload.fileId; }); }
function remember(fileId) {
  if (!early[fileId]) {
    var ids = Object.keys(early);
    if (ids.length >= MAX_UPLOADS) delete early[ids[0]];
    early[fileId] = {};
  }
  return early[fileId];
}
function dropUpload(upload) {
  uploads = uploads.filter(function (u) { return u !== upload; });
  renderUploads();
}

// The stored file becomes a message of the chat it was attached to; its line goes away.
function finishUpload(upload, error) {
  dropUpload(upload);
  if (error) { showError(errorText('Sending the file', error, TRANSFER_ERROR_TEXT)); return; }
  var chat = chats[upload.chat];
  if (!chat || !loggedIn) return;
  call('send_upload_message', T.SendUploadMessageParams,
       { sending_identity: upload.identity, to_chat_id: chat.chat_id, file_id: { id: upload.fileId },
         message_to_send: { text: upload.name } },
       T.SendUploadMessageReturn, function (failure, answer) {
    if (failure || answer.error) showError(errorText('Sending the file', failure || answer.error, FILE_MESSAGE_ERROR_TEXT));
  });
}

function fileName(path) {
  var parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

function upload(path) {
  if (!selected || !loggedIn) return;
  if (uploads.length >= MAX_UPLOADS) { showError('Wait for the files being sent before attaching another.'); return; }
  var entry = { name: fileName(path), chat: selected, fileId: '', uploaded: 0, total: 0,
                identity: ownIdentity || { identity: '', datacenter: '' } };
  uploads.push(entry);
  renderUploads();
  call('upload_file', T.UploadFileParams, { sending_identity: entry.identity, source_name: path },
       T.UploadFileReturn, function (failure, answer) {
    if (uploads.indexOf(entry) < 0) return;  // signed out meanwhile
    var id = !failure && !answer.error && answer.file_id ? answer.file_id.id : '';
    if (!id) {
      dropUpload(entry);
      showError(errorText('Sending the file', failure || answer.error || 1001, UPLOAD_ERROR_TEXT));
      return;
    }
    entry.fileId = id;
    var before = early[id];
    delete early[id];
    if (!awaitingAnswers()) early = {};
    if (before && before.progress) { entry.uploaded = before.progress.bytes_uploaded; entry.total = before.progress.bytes_total; }
    if (before && before.error !== undefined) finishUpload(entry, before.error);
    else renderUploads();
  });
}

function attachButton() {
  byId('messenger-attach').addEventListener('click', function () {
    if (!selected || !loggedIn) return;
    showError('');
    CVClient.showFileDialog(0, 'Attach a file', '', []).then(function (reply) {
      if (reply[0]) { showError('The file dialog could not be opened.'); return; }
      if (reply[1] && reply[1].length) upload(reply[1][0]);  // none: the dialog was cancelled
    }, function () { showError('The file dialog could not be opened.'); });
  });
}

// Signed out: the account's own form, in Settings > General. The messenger makes way for it (it
// is drawn over the dialogs before it, the settings among them).
function signInButton() {
  byId('messenger-sign-in').addEventListener('click', function () {
    var tab = document.querySelector('[data-section=settings-general]');
    if (!byId('settings-dialog') || !tab) return;
    CVUI.closeDialog('messenger-dialog');
    CVUI.openDialog('settings-dialog');
    tab.click();
    setTimeout(function () {
      var email = byId('account-email');
      if (email && !byId('account-form').hidden) email.focus();
    }, 0);
  });
}

export const CVMessengerView = {
  start: function () {
    CVClient.on('handle_callback', onRecord);
    sendBox();
    attachButton();
    signInButton();
    byId('messenger-add-contact').addEventListener('submit', addContact);
    Account.listen(renderAccount);
    render();
    call('ui_loaded', T.UiLoadedParams, { no_autologin: false }, T.UiLoadedReturn);
    loadKept();
  },
  // For tests and the console: the view's state.
  state: function () {
    return { loggedIn: loggedIn, chats: chatOrder.slice(), selected: selected, events: events.slice(),
             contacts: Object.keys(contacts), invites: invites.length };
  },
  select: select
};
