// The settings, account and attachment panel: the log level, the icon theme, the terms page's
// version hash, the account state (defaults while no account exists), an "attach" button whose
// chosen file is previewed through "cvif", and the chat history: channel and private chat lines
// are kept in it and the shown conversation pages back through it. Texts from the client are
// inserted as text, never as markup.
(function () {
  'use strict';

  function first(reply) { return Array.isArray(reply) ? reply[0] : reply; }
  function second(reply) { return Array.isArray(reply) ? reply[1] : undefined; }
  function setText(id, text) { document.getElementById(id).textContent = String(text); }

  function logLevel() {
    var select = document.getElementById('general-log-level');
    CVClient.getLogLevel().then(function (reply) { select.value = String(first(reply)); });
    select.addEventListener('change', function () {
      CVClient.setLogLevel(Number(select.value));
    });
  }

  function terms() {
    CVClient.getTermsAndConditionsVersionHash('eula').then(function (reply) {
      setText('general-terms-hash', second(reply) || 'none');
    });
  }

  function account() {
    CVClient.getAccountState().then(function (reply) { setText('general-account-state', first(reply)); });
    CVClient.getAccountUsername().then(function (reply) { setText('general-account-name', first(reply) || '(none)'); });
  }

  function attach() {
    var button = document.getElementById('general-attach');
    var preview = document.getElementById('general-attach-preview');
    button.addEventListener('click', function () {
      CVClient.showFileDialog(0, 'Attach', '', ['image/*']).then(function (reply) {
        var paths = second(reply) || [];
        setText('general-attach-path', paths.length ? paths[0] : 'nothing chosen');
        preview.hidden = !paths.length;
        if (paths.length) preview.src = 'cvif://' + paths[0];
      });
    });
  }

  // The icon theme: every icon of the page's own table, by name.
  function iconTheme() {
    var list = document.getElementById('general-icons');
    CVClient.getIcons('').then(function (reply) {
      var icons = second(reply) || {};
      list.textContent = '';
      Object.keys(icons).sort().forEach(function (name) {
        var item = document.createElement('li');
        var image = document.createElement('img');
        image.alt = name;
        image.title = name;
        image.src = String(icons[name].iconUrl);
        item.appendChild(image);
        list.appendChild(item);
      });
      setText('general-icon-count', list.children.length);
    });
  }

  // Chat history. A conversation is the channel chat of a server, or the private chat with one
  // client of it; ids count from 1 within a conversation, so a page back from the oldest line
  // shown is the ids just below it.
  var CHAT_PAGE = 20;
  var CHAT_IDENTITY = 'default';
  var serverUids = {};  // handler id -> the server's unique id, from its status 2
  var shownChat = null;  // {server, conversation, oldest id shown, newest id shown}

  function chatItem(message) {
    var item = document.createElement('li');
    item.textContent = String(message.sender_name) + ': ' + String(message.content);
    item.dataset.id = String(message.id);
    return item;
  }

  function conversationOf(event) {
    if (event.target_mode === 2) return 'channel';
    var invoker = event.invoker || {};
    return 'private:' + (invoker.uid !== undefined && invoker.uid !== '' ? String(invoker.uid) : 'client ' + String(invoker.id));
  }

  function chatPage(start, count, then) {
    CVClient.getChatMessages(CHAT_IDENTITY, shownChat.server, shownChat.conversation, start, count)
      .then(function (reply) { then(((first(reply) || {}).messages) || []); });
  }

  function showChat(server, conversation) {
    var list = document.getElementById('general-chat-history');
    shownChat = {server: server, conversation: conversation, oldest: 0, newest: 0};
    list.textContent = '';
    setText('general-chat-title', conversation);
    var shown = shownChat;
    chatPage(-1, CHAT_PAGE, function (messages) {
      if (shown !== shownChat) return;
      messages.forEach(function (message) {
        if (Number(message.id) <= shown.newest) return;
        list.appendChild(chatItem(message));
        shown.newest = Number(message.id);
        if (!shown.oldest) shown.oldest = Number(message.id);
      });
      console.log('cv-chat-history ' + list.children.length);
    });
  }

  function earlierChat() {
    if (!shownChat || shownChat.oldest <= 1) return;
    var shown = shownChat;
    var count = Math.min(CHAT_PAGE, shown.oldest - 1);
    chatPage(shown.oldest - 1 - count, count, function (messages) {
      if (shown !== shownChat) return;
      var list = document.getElementById('general-chat-history');
      var before = list.firstChild;
      messages.forEach(function (message) {
        if (Number(message.id) >= shown.oldest) return;
        list.insertBefore(chatItem(message), before);
      });
      if (messages.length) shown.oldest = Math.min(shown.oldest, Number(messages[0].id));
      console.log('cv-chat-history ' + list.children.length);
    });
  }

  function chatHistory() {
    // The window's chat keeps its own history; this list serves a page that shows it alone.
    if (!document.getElementById('general-chat-history')) return;
    CVClient.on('connectStatusChangeEvent', function (event) {
      if (event && event.info && event.info.server_uid !== undefined)
        serverUids[String(event.sc_handler_id)] = String(event.info.server_uid);
    });
    CVClient.on('textMessageEvent', function (event) {
      if (!event || (event.target_mode !== 1 && event.target_mode !== 2)) return;
      var server = serverUids[String(event.sc_handler_id)] || '';
      var conversation = conversationOf(event);
      var invoker = event.invoker || {};
      var message = {
        content: String(event.message),
        sender_name: invoker.nickname !== undefined ? String(invoker.nickname) : '',
        sender_uuid: invoker.uid !== undefined ? String(invoker.uid) : '',
        timestamp: Math.floor(Date.now() / 1000),
        message_type: event.target_mode
      };
      CVClient.saveChatMessage(CHAT_IDENTITY, server, conversation, message).then(function (reply) {
        var id = Number(first(reply));
        if (!shownChat || shownChat.server !== server || shownChat.conversation !== conversation) {
          showChat(server, conversation);
          return;
        }
        if (id <= shownChat.newest) return;
        message.id = id;
        document.getElementById('general-chat-history').appendChild(chatItem(message));
        shownChat.newest = id;
        if (!shownChat.oldest) shownChat.oldest = id;
      });
    });
    document.getElementById('general-chat-earlier').addEventListener('click', earlierChat);
  }

  window.CVGeneralPanel = {
    start: function () {
      logLevel();
      iconTheme();
      terms();
      account();
      attach();
      chatHistory();
    }
  };
})();
