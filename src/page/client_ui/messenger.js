// The messenger view: login state from "on_login", the chat list with unread counts, the events of
// the chosen chat with their send states, and a send box. It speaks the messenger's web methods
// through "call_method" with base64 protobuf parameters (protowire.js) and a "js_" return id, and
// hears every answer and event through the page event "handle_callback". Every text a server or
// peer sent is inserted as text, never as markup. A record that does not decode is shown as an
// error and changes nothing else.
(function () {
  'use strict';

  var W = window.ProtoWire;
  var T = W.types;
  // Own messages still at this send state exist only on this device: not sent yet.
  var SEND_STATE_ONLY_THIS_DEVICE = 1;
  var SEND_STATE_TEXT = { 0: '', 1: 'unsent', 2: 'sent', 3: 'received', 4: 'read' };

  var nextReturnId = 0;
  var pending = {};         // return id -> {type, done}
  var chats = {};           // chat key -> {chat_id, name, unread}
  var chatOrder = [];
  var selected = null;      // chat key
  var events = [];          // of the selected chat: {key, from, text, send_state, own}
  var ownIdentity = null;   // IdentityId
  var loggedIn = false;

  function byId(id) { return document.getElementById(id); }
  function setText(id, text) { byId(id).textContent = String(text); }
  function chatKey(chatId) { return chatId ? chatId.id + '@' + chatId.datacenter : '@'; }
  function sameIdentity(a, b) { return !!a && !!b && a.identity === b.identity && a.datacenter === b.datacenter; }

  function showError(text) { setText('messenger-error', text); }

  // Calls a web method; `done(error text, decoded Return)` runs once with its answer.
  function call(name, paramsType, params, returnType, done) {
    var returnId = 'js_' + (++nextReturnId);
    pending[returnId] = { type: returnType, done: done || function () {} };
    CVClient.call_method(name, W.toBase64(W.encode(paramsType, params)), returnId);
  }

  function decodePayload(type, payload) {
    return W.decode(type, payload ? W.fromBase64(payload) : new Uint8Array(0));
  }

  function render() {
    setText('messenger-state', loggedIn ? 'logged in' : 'logged out');
    var list = byId('messenger-chats');
    list.textContent = '';
    chatOrder.forEach(function (key) {
      var chat = chats[key];
      var item = document.createElement('li');
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'messenger-chat' + (key === selected ? ' messenger-chat--selected' : '');
      button.dataset.chat = key;
      button.textContent = chat.name || chat.chat_id.id;
      button.addEventListener('click', function () { select(key); });
      item.appendChild(button);
      if (chat.unread > 0) {
        var badge = document.createElement('span');
        badge.className = 'messenger-unread';
        badge.textContent = String(chat.unread);
        item.appendChild(badge);
      }
      list.appendChild(item);
    });
    setText('messenger-chat-title', selected && chats[selected] ? (chats[selected].name || chats[selected].chat_id.id) : '');
    var log = byId('messenger-events');
    log.textContent = '';
    events.forEach(function (event) {
      var item = document.createElement('li');
      item.className = 'messenger-event' + (event.own ? ' messenger-event--own' : '');
      var from = document.createElement('span');
      from.className = 'messenger-event__from';
      from.textContent = event.from + ': ';
      var text = document.createElement('span');
      text.className = 'messenger-event__text';
      text.textContent = event.text;
      item.appendChild(from);
      item.appendChild(text);
      var state = event.own ? SEND_STATE_TEXT[event.send_state] : '';
      if (state) {
        var mark = document.createElement('span');
        mark.className = 'messenger-event__state' + (event.send_state === SEND_STATE_ONLY_THIS_DEVICE ? ' messenger-event__state--unsent' : '');
        mark.textContent = ' (' + state + ')';
        item.appendChild(mark);
      }
      item.dataset.state = String(event.send_state);
      log.appendChild(item);
    });
    byId('messenger-send').disabled = !(loggedIn && selected);
  }

  function upsertChat(chat) {
    var key = chatKey(chat.chat_id);
    if (!chats[key]) {
      chats[key] = { chat_id: chat.chat_id, name: '', unread: 0 };
      chatOrder.push(key);
    }
    if (chat.display_name) chats[key].name = chat.display_name;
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
      text: message.deleted ? '(deleted)' : (message.message ? message.message.text : ''),
      send_state: message.send_state,
      own: sameIdentity(from, ownIdentity)
    };
  }

  function putEvent(event) {
    for (var i = 0; i < events.length; ++i) {
      if (event.key && events[i].key === event.key) { events[i] = event; return; }
    }
    events.push(event);
  }

  function select(key) {
    selected = key;
    events = [];
    var chat = chats[key];
    chat.unread = 0;
    render();
    call('get_chat_events', T.GetChatEventsParams, { chat_id: chat.chat_id, index: -1, offset: 50 },
         T.GetChatEventsReturn, function (error, answer) {
      if (error || answer.error || selected !== key) return;
      answer.chat_events.forEach(function (raw) {
        var event = toEvent(raw);
        if (event) putEvent(event);
      });
      render();
    });
    if (ownIdentity)
      call('mark_all_messages_as_read', T.MarkAllMessagesAsReadParams,
           { identity_that_read: ownIdentity, chat_id: chat.chat_id }, T.MarkAllMessagesAsReadReturn);
  }

  function loadChats() {
    call('get_chat', T.GetChatParams, { chat_ids: [] }, T.GetChatReturn, function (error, answer) {
      if (error || answer.error) { showError('chats: ' + (error || answer.error)); return; }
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
  }

  var onEvent = {
    on_login: function (answer) {
      loggedIn = answer.error === 0;
      setText('messenger-domain', loggedIn ? answer.domain : 'error ' + answer.error);
      render();
      if (loggedIn) loadChats();
    },
    on_logout: function () {
      loggedIn = false;
      chats = {};
      chatOrder = [];
      selected = null;
      events = [];
      setText('messenger-domain', '');
      render();
    },
    on_private_identities_updated: function (answer) {
      if (answer.identities.length && answer.identities[0].identity_id) ownIdentity = answer.identities[0].identity_id;
    },
    on_chats_changed: function (answer) {
      answer.chats.forEach(upsertChat);
      answer.removed_chats.forEach(function (chatId) {
        var key = chatKey(chatId);
        delete chats[key];
        chatOrder = chatOrder.filter(function (k) { return k !== key; });
        if (selected === key) { selected = null; events = []; }
      });
      render();
    },
    on_chat_new_event: function (answer) {
      var key = upsertChat({ chat_id: answer.chat_id || { id: '', datacenter: '' } });
      var event = answer.event ? toEvent(answer.event) : null;
      if (!event) { render(); return; }
      if (key === selected) putEvent(event);
      else if (!event.own) chats[key].unread += 1;
      render();
    },
    on_chat_message_sent_state_changed: function (answer) {
      if (chatKey(answer.chat_id) !== selected || !answer.subject_message) return;
      events.forEach(function (event) {
        if (event.key === answer.subject_message.message_id) event.send_state = answer.new_state;
      });
      render();
    }
  };
  var eventTypes = {
    on_login: T.OnLoginReturn,
    on_logout: T.OnLogoutReturn,
    on_private_identities_updated: T.OnPrivateIdentitiesUpdatedReturn,
    on_chats_changed: T.OnChatsChangedReturn,
    on_chat_new_event: T.OnChatNewEventReturn,
    on_chat_message_sent_state_changed: T.OnChatMessageSendStateChanged
  };

  function onRecord(error, name, returnId, payload) {
    try {
      if (returnId) {
        var waiting = pending[returnId];
        if (!waiting) return;  // not ours, or answered already
        delete pending[returnId];
        var answer = error ? null : decodePayload(waiting.type, payload);
        if (error) showError(name + ': ' + error);
        waiting.done(error, answer);
        return;
      }
      if (!eventTypes[name]) return;
      onEvent[name](decodePayload(eventTypes[name], payload));
    } catch (failure) {
      showError(name + ': unreadable answer (' + failure.message + ')');
    }
  }

  function sendBox() {
    byId('messenger-send-form').addEventListener('submit', function (submit) {
      submit.preventDefault();
      var input = byId('messenger-input');
      var text = input.value;
      if (!text || !selected || !loggedIn) return;
      input.value = '';
      var target = chats[selected].chat_id;
      call('send_message', T.SendMessageParams,
           { sending_identity: ownIdentity || { identity: '', datacenter: '' }, to_chat_id: target, message_to_send: { text: text } },
           T.SendMessageReturn, function (error, answer) {
        // 1004: what the chat's members would receive does not fit in one request.
        if (!error && answer.error === 1004) showError('The message was not sent: it is too large for this chat (1004).');
        else if (error || answer.error) showError('send: ' + (error || answer.error));
      });
    });
  }

  window.CVMessengerView = {
    start: function () {
      CVClient.on('handle_callback', onRecord);
      sendBox();
      render();
      call('ui_loaded', T.UiLoadedParams, { no_autologin: false }, T.UiLoadedReturn);
    },
    // For tests and the console: the view's state.
    state: function () {
      return { loggedIn: loggedIn, chats: chatOrder.slice(), selected: selected, events: events.slice() };
    },
    select: select
  };
})();
