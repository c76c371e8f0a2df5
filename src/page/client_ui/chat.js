// The chat of the shown connection: a tab for the server, one for the current channel and one
// per private conversation (opened from the tree or by an incoming message), unread marks, lines
// with their time, sender and text through the chat markup, notices of pokes, joins, leaves,
// moves and kicks. Every line is kept in the chat history (channel and private chats), and a
// tab's history comes back when its server is joined again ("Earlier" loads more).
(function (global) {
  'use strict';

  var el = CVUI.el, byId = CVUI.byId, S = CVServers, P = S.P;
  var HISTORY_IDENTITY = 'default';
  var PAGE = 20;
  var MAX_LINES = 500;  // per tab; older lines stay in the history
  var MOVE_TEXT = {3: 'timed out', 4: 'was kicked from the channel', 5: 'was kicked from the server', 6: 'was banned'};

  var chats = {};  // handler id -> {tabs: {key: tab}, order: [keys], shown: key}

  function state(m) {
    var key = String(m.id);
    if (!chats[key]) {
      chats[key] = {tabs: {}, order: [], shown: 'channel'};
      tab(m, 'server', 'Server', null);
      tab(m, 'channel', 'Channel', null);
    }
    return chats[key];
  }
  function tab(m, key, title, target) {
    var s = chats[String(m.id)];
    if (!s.tabs[key]) {
      s.tabs[key] = {key: key, title: title, target: target, lines: [], unread: 0, oldest: 0, newest: 0, loaded: false};
      s.order.push(key);
    } else if (title) s.tabs[key].title = title;
    if (target) s.tabs[key].target = target;
    return s.tabs[key];
  }
  function conversation(key) { return key === 'server' ? null : key; }

  function renderTabs() {
    var m = S.current();
    var bar = byId('chat-tabs');
    bar.textContent = '';
    if (!m) return;
    var s = state(m);
    s.order.forEach(function (key) {
      var t = s.tabs[key];
      var title = key === 'channel' && S.own(m) ? S.channelName(m, S.own(m).channel) : t.title;
      bar.appendChild(el('button', {type: 'button', role: 'tab', class: 'chat-tab' + (s.shown === key ? ' chat-tab--current' : ''),
        'aria-selected': String(s.shown === key), 'data-chat': key, id: 'chat-tab-' + key.replace(/[^a-z0-9_-]/gi, '_'),
        onclick: function () { show(m, key); }}, [
        title,
        t.unread ? el('span', {class: 'unread', 'aria-label': t.unread + ' unread', text: String(t.unread)}) : null,
        key.indexOf('private:') === 0 ? el('span', {class: 'chat-tab__close', role: 'button', 'aria-label': 'Close chat', text: '\u2715',
          onclick: function (click) { click.stopPropagation(); closeTab(m, key); }}) : null
      ]));
    });
  }

  function lineNode(line) {
    var node = el('li', {class: 'chat-line chat-line--' + line.kind + (line.own ? ' chat-line--own' : '') +
      (line.history ? ' chat-line--history' : '')}, [
      el('time', {class: 'chat-line__time', text: CVUI.clock(new Date(line.time)), datetime: new Date(line.time).toISOString()})
    ]);
    if (line.kind === 'notice') node.appendChild(el('span', {class: 'chat-line__text', text: line.text}));
    else {
      node.appendChild(el('span', {class: 'chat-line__sender', text: line.sender + ':'}));
      var text = el('span', {class: 'chat-line__text'});
      text.appendChild(CVUI.renderMarkup(line.text));
      node.appendChild(text);
    }
    return node;
  }

  function renderLog() {
    var m = S.current();
    var log = byId('chat-log');
    var atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 24;
    log.textContent = '';
    var input = byId('chat-input');
    if (!m) { input.disabled = true; byId('chat-earlier').hidden = true; return; }
    var s = state(m);
    var t = s.tabs[s.shown];
    t.unread = 0;
    t.lines.forEach(function (line) { log.appendChild(lineNode(line)); });
    byId('chat-earlier').hidden = !(t.oldest > 1);
    input.disabled = m.status !== 4;
    var target = s.shown === 'server' ? 'the server' : s.shown === 'channel'
      ? (S.own(m) ? S.channelName(m, S.own(m).channel) : 'the channel') : t.title;
    input.placeholder = m.status === 4 ? 'Message to ' + target : 'Not connected';
    if (atEnd) log.scrollTop = log.scrollHeight;
  }

  function show(m, key) {
    var s = state(m);
    if (!s.tabs[key]) return;
    s.shown = key;
    renderTabs();
    renderLog();
    byId('chat-log').scrollTop = byId('chat-log').scrollHeight;
  }

  function closeTab(m, key) {
    var s = state(m);
    delete s.tabs[key];
    s.order.splice(s.order.indexOf(key), 1);
    if (s.shown === key) s.shown = 'channel';
    renderTabs();
    renderLog();
  }

  // Adds a line; an unshown tab counts it as unread.
  function add(m, key, line) {
    var s = state(m);
    var t = s.tabs[key];
    if (!t) return;
    t.lines.push(line);
    if (t.lines.length > MAX_LINES) { t.lines.splice(0, t.lines.length - MAX_LINES); t.oldest = Math.max(t.oldest, 2); }
    var shown = m === S.current() && s.shown === key;
    if (!shown) t.unread++;
    if (m === S.current()) {
      if (shown) {
        var log = byId('chat-log');
        var atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 24;
        log.appendChild(lineNode(line));
        if (log.children.length > MAX_LINES) log.removeChild(log.firstChild);
        if (atEnd || line.own) log.scrollTop = log.scrollHeight;
      }
      renderTabs();
    }
    console.log('cv-chat ' + m.id + ' ' + key + ' ' + (line.sender ? line.sender + ': ' : '') + line.text);
  }
  function notice(m, key, text) { add(m, key, {kind: 'notice', time: Date.now(), text: text}); }

  // --- History ---------------------------------------------------------------------------------
  function save(m, key, line) {
    if (!m.serverUid || !conversation(key)) return;
    var message = {content: line.text, sender_name: line.sender, sender_uuid: line.senderUid || '',
      timestamp: Math.floor(line.time / 1000), message_type: key === 'channel' ? 2 : 1};
    CVClient.saveChatMessage(HISTORY_IDENTITY, m.serverUid, key, message).then(function (reply) {
      var id = Number(reply[0]);
      var t = chats[String(m.id)] && chats[String(m.id)].tabs[key];
      if (!t || !id) return;
      t.newest = Math.max(t.newest, id);
      if (!t.oldest) t.oldest = id;
    });
  }
  function fromHistory(message, ownUid) {
    return {kind: 'message', time: Number(message.timestamp) * 1000, sender: String(message.sender_name || ''),
      senderUid: String(message.sender_uuid || ''), text: String(message.content || ''),
      own: ownUid !== '' && String(message.sender_uuid || '') === ownUid, id: Number(message.id), history: true};
  }
  function loadHistory(m, key, earlier) {
    var t = state(m).tabs[key];
    if (!t || !m.serverUid || !conversation(key)) return;
    var ownUid = S.own(m) ? String(S.own(m).props[P.UID] || '') : '';
    var start = -1, count = PAGE;
    if (earlier) {
      if (t.oldest <= 1) return;
      count = Math.min(PAGE, t.oldest - 1);
      start = t.oldest - 1 - count;
    }
    CVClient.getChatMessages(HISTORY_IDENTITY, m.serverUid, key, start, count).then(function (reply) {
      var messages = ((reply[0] || {}).messages) || [];
      var older = messages.filter(function (message) { return !t.oldest || Number(message.id) < t.oldest; })
        .map(function (message) { return fromHistory(message, ownUid); });
      if (!older.length) { if (m === S.current()) renderLog(); return; }
      t.lines = older.concat(t.lines);
      t.oldest = older[0].id;
      t.newest = Math.max(t.newest, older[older.length - 1].id);
      if (m === S.current() && state(m).shown === key) {
        var log = byId('chat-log');
        var fromEnd = log.scrollHeight - log.scrollTop;
        renderLog();
        if (earlier) log.scrollTop = log.scrollHeight - fromEnd;
      }
      console.log('cv-chat-history ' + key + ' ' + t.lines.length);
    });
  }

  // --- Incoming --------------------------------------------------------------------------------
  function privateKey(m, id, uid) { return 'private:' + (uid ? uid : 'client ' + id); }
  function openPrivate(m, clientId, focus) {
    var c = m.clients[String(clientId)];
    var uid = c ? String(c.props[P.UID] || '') : '';
    var key = privateKey(m, clientId, uid);
    var t = tab(m, key, S.clientName(m, clientId), Number(clientId));
    if (!t.loaded) { t.loaded = true; loadHistory(m, key, false); }
    if (focus) { show(m, key); byId('chat-input').focus(); } else renderTabs();
    return key;
  }

  CVClient.on('textMessageEvent', function (event) {
    if (!event) return;
    var m = S.get(event.sc_handler_id);
    if (!m) return;
    state(m);
    var invoker = event.invoker || {};
    var sender = invoker.nickname !== undefined ? String(invoker.nickname) : 'Server';
    var fromSelf = invoker.id !== undefined && String(invoker.id) === String(m.ownId);
    if (event.target_mode === 4) {
      notice(m, 'channel', fromSelf ? 'You poked ' + S.clientName(m, event.to) + (event.message ? ': ' + event.message : '')
        : sender + ' poked you' + (event.message ? ': ' + event.message : ''));
      if (!fromSelf) showPoke(sender, String(event.message || ''));
      return;
    }
    // The own lines are drawn when they are sent.
    if (fromSelf) return;
    var key = event.target_mode === 1 ? openPrivate(m, invoker.id, false) : event.target_mode === 3 ? 'server' : 'channel';
    if (event.target_mode === 1) { var t = state(m).tabs[key]; t.title = sender; t.target = Number(invoker.id); }
    var line = {kind: 'message', time: Date.now(), sender: sender, senderUid: String(invoker.uid || ''), text: String(event.message)};
    add(m, key, line);
    if (key !== 'server') save(m, key, line);
  });

  function showPoke(sender, text) {
    var banner = byId('poke-banner');
    banner.textContent = '';
    banner.appendChild(el('strong', {text: sender + ' pokes you'}));
    if (text) banner.appendChild(document.createTextNode(': ' + text));
    banner.appendChild(el('button', {type: 'button', class: 'banner__close', 'aria-label': 'Dismiss', text: '\u2715',
      onclick: function () { banner.hidden = true; }}));
    banner.hidden = false;
  }

  S.listen(function (kind, m) {
    if (kind === 'current') { renderTabs(); renderLog(); return; }
    if (kind === 'closed') { delete chats[String(m.id)]; return; }
    if (kind === 'move') {
      var mm = m.model, event = m.event;
      var me = S.own(mm);
      var ownChannel = me ? me.channel : null;
      var name = m.name;
      var isOwn = String(event.client_id) === String(mm.ownId);
      if (mm.status !== 4 && !isOwn) return;
      var from = String(event.old_channel_id), to = String(event.new_channel_id);
      var why = event.message ? ' (' + event.message + ')' : '';
      var by = event.invoker && event.invoker.nickname !== undefined ? ' by ' + event.invoker.nickname : '';
      if (isOwn && to !== '0' && from !== '0') notice(mm, 'channel', 'You moved to ' + S.channelName(mm, to) + (by ? by : ''));
      else if (isOwn) return;
      else if (MOVE_TEXT[event.type]) notice(mm, 'channel', name + ' ' + MOVE_TEXT[event.type] + by + why);
      else if (from === '0') notice(mm, 'channel', name + ' connected' + (to === ownChannel ? '' : ' to ' + S.channelName(mm, to)));
      else if (to === '0') notice(mm, 'channel', name + ' disconnected' + why);
      else if (to === ownChannel) notice(mm, 'channel', name + ' joined your channel' + by);
      else if (from === ownChannel) notice(mm, 'channel', name + ' left your channel for ' + S.channelName(mm, to) + by);
      else notice(mm, 'channel', name + ' moved to ' + S.channelName(mm, to) + by);
      if (isOwn && mm === S.current()) { renderTabs(); renderLog(); } else if (to === ownChannel || from === ownChannel) renderTabs();
      return;
    }
    if (kind === 'status' && m) {
      var s = state(m);
      if (m.status === 4 && !s.connectedOnce) {
        s.connectedOnce = true;
        notice(m, 'channel', 'Connected to ' + S.label(m));
        if (!s.tabs.channel.loaded) { s.tabs.channel.loaded = true; loadHistory(m, 'channel', false); }
        s.order.forEach(function (key) { if (key.indexOf('private:') === 0 && !s.tabs[key].loaded) { s.tabs[key].loaded = true; loadHistory(m, key, false); } });
      }
      if (m.status === 0 && s.connectedOnce) { s.connectedOnce = false; notice(m, 'channel', m.lost || m.error ? 'Connection lost' : 'Disconnected'); }
      if (m === S.current()) { renderTabs(); renderLog(); }
    }
    if (kind === 'server' && m === S.current()) renderTabs();
  });

  function send(submit) {
    submit.preventDefault();
    var m = S.current();
    var input = byId('chat-input');
    var text = input.value;
    if (!m || m.status !== 4 || !text.trim()) return;
    var s = state(m);
    var key = s.shown;
    var me = S.own(m);
    var call;
    if (key === 'server') call = CVClient.requestSendServerTextMsg(m.id, text);
    else if (key === 'channel') {
      if (!me) return;
      call = CVClient.requestSendChannelTextMsg(m.id, text, me.channel);
    } else call = CVClient.requestSendPrivateTextMsg(m.id, text, s.tabs[key].target, false);
    var line = {kind: 'message', time: Date.now(), sender: me ? S.clientName(m, me.id) : m.nickname || 'You',
      senderUid: me ? String(me.props[P.UID] || '') : '', text: text, own: true};
    add(m, key, line);
    input.value = '';
    call.then(function (reply) {
      if (reply[0] === 0) { if (key !== 'server') save(m, key, line); return; }
      CVUI.errorMessage(reply[0]).then(function (message) {
        notice(m, key, 'The message was not sent: ' + message + ' (' + reply[0] + ')');
      });
    });
  }

  function poke(m, clientId) {
    CVUI.ask('Poke ' + S.clientName(m, clientId), 'A message to go with the poke (may stay empty):',
             [{text: 'Poke', value: 'poke'}, {text: 'Cancel', value: null}], {label: 'Poke message'})
      .then(function (answer) {
        if (!answer || answer.value !== 'poke') return;
        CVClient.requestSendPrivateTextMsg(m.id, answer.text, Number(clientId), true).then(function (reply) {
          if (reply[0] !== 0) CVUI.errorMessage(reply[0]).then(function (message) {
            notice(m, 'channel', 'The poke was not sent: ' + message + ' (' + reply[0] + ')');
          });
        });
      });
  }

  byId('chat-form').addEventListener('submit', send);

  global.CVChat = {
    start: function () {
      byId('chat-earlier').addEventListener('click', function () {
        var m = S.current();
        if (m) loadHistory(m, state(m).shown, true);
      });
      renderTabs();
      renderLog();
    },
    openPrivate: openPrivate, poke: poke, notice: function (text) { var m = S.current(); if (m) notice(m, 'channel', text); }
  };
})(window);
