// The server dialog: the server's name and welcome message, channel create, rename, move and
// delete, client moves with a password and "remember", a client's details with kick and ban, and
// the own nickname and away message; opened from the tree's menus with the item filled in.
// Server texts always go in as text.
(function (global) {
  'use strict';

  function $(id) { return document.getElementById(id); }
  function value(id) { return $(id).value; }
  function say(text) { $('server-panel-result').textContent = text; }
  function answer(what) {
    return function (reply) { say(what + ': ' + String(reply[0])); return reply; };
  }
  function failed(error) { say('failed: ' + (error && error.message ? error.message : String(error))); }

  function connection() {
    var m = global.CVServers ? global.CVServers.current() : null;
    return m && m.status > 0 ? m.id : null;
  }

  function refreshTree() {
    var m = global.CVServers ? global.CVServers.current() : null;
    if (m) global.CVServers.refreshTree(m);
  }

  function bind(button, action) {
    $(button).addEventListener('click', function () {
      var id = connection();
      if (id === null) { say('not connected'); return; }
      action(id);
    });
  }

  function init() {
    bind('server-edit', function (id) {
      CVClient.getServerVariableAsString(id, 39).then(function (sid) {
        var server = String(sid[1] || '0');
        return CVClient.setServerVariableAsString(id, server, 1, value('server-name-input')).then(function () {
          return CVClient.setServerVariableAsString(id, server, 2, value('server-welcome-input'));
        }).then(function () { return CVClient.flushServerUpdates(id, server); });
      }).then(answer('server edit'), failed);
    });
    bind('channel-create', function (id) {
      CVClient.createChannel(id, value('channel-parent') || '0', {name: value('channel-name')}).then(function (reply) {
        say('created: ' + String(reply[0]) + ' ' + String(reply[1]));
      }, failed);
    });
    bind('channel-rename', function (id) {
      var channel = value('channel-id');
      CVClient.setChannelVariableAsString(id, channel, 0, value('channel-name')).then(function () {
        return CVClient.flushChannelUpdates(id, channel);
      }).then(answer('rename'), failed);
    });
    bind('channel-move', function (id) {
      CVClient.requestChannelMove(id, value('channel-id'), value('channel-parent') || '0', value('channel-order') || '0')
        .then(answer('move'), failed);
    });
    bind('channel-delete', function (id) {
      CVClient.deleteChannel(id, value('channel-id'), false).then(answer('delete'), failed);
    });
    bind('client-move', function (id) {
      CVClient.requestClientMove(id, [Number(value('client-id')) || 0], value('channel-id'),
                                 value('client-move-password'), $('client-move-remember').checked)
        .then(answer('client move'), failed);
    });
    bind('client-info', function () {
      // The info pane shows the client in words.
      if (global.CVTree) global.CVTree.choose('client:' + String(Number(value('client-id')) || 0));
      CVUI.closeDialog('server-dialog');
    });
    bind('client-kick', function (id) {
      CVClient.kickFromServer(id, [Number(value('client-id')) || 0], value('client-reason')).then(answer('kick'), failed);
    });
    bind('client-ban', function (id) {
      CVClient.banClient(id, Number(value('client-id')) || 0, value('client-reason'), 600).then(answer('ban'), failed);
    });
    bind('own-update', function (id) {
      // Nickname (1), away (38) and its message (39), flushed with the last one.
      CVClient.setClientSelfVariableAsString(id, 1, value('own-nickname'), false).then(function (reply) {
        if (reply[0] !== 0) return reply;
        return CVClient.setClientSelfVariableAsInt(id, 38, value('own-away') ? 1 : 0, false);
      }).then(function (reply) {
        if (reply[0] !== 0) return reply;
        return CVClient.setClientSelfVariableAsString(id, 39, value('own-away'), true);
      }).then(answer('own update'), failed);
    });
  }

  // The tree's menus open this dialog with the item filled in.
  function edit(fields) {
    Object.keys(fields).forEach(function (key) { if ($(key)) $(key).value = fields[key]; });
    say('');
    CVUI.openDialog('server-dialog');
  }

  global.CVChannels = {init: init, refreshTree: refreshTree};
  global.CVServerDialogs = {
    serverItems: function (m) {
      return [{text: 'Groups and permissions\u2026', disabled: m.status !== 4, action: function () {
        CVUI.openDialog('permissions-dialog');
      }}, {text: 'Edit server\u2026', disabled: m.status !== 4, action: function () {
        edit({'server-name-input': m.serverName || '', 'server-welcome-input': String((m.server || {})['2'] || '')});
      }}, {text: 'Change my nickname or away message\u2026', disabled: m.status !== 4, action: function () {
        var me = CVServers.own(m);
        edit({'own-nickname': me ? CVServers.clientName(m, me.id) : '', 'own-away': me ? String(me.props['39'] || '') : ''});
      }}];
    },
    channelItems: function (m, channel) {
      return ['-', {text: 'Files\u2026', disabled: m.status !== 4, action: function () {
        global.CVFiles.open(m, channel);
      }}, {text: 'Create sub-channel\u2026', disabled: m.status !== 4, action: function () {
        edit({'channel-id': '', 'channel-name': '', 'channel-parent': channel, 'channel-order': '0'});
      }}, {text: 'Edit channel\u2026', disabled: m.status !== 4, action: function () {
        edit({'channel-id': channel, 'channel-name': CVServers.channelName(m, channel), 'channel-parent': m.channels[channel] ? m.channels[channel].parent : '0'});
      }}, {text: 'Delete channel', disabled: m.status !== 4, action: function () {
        CVUI.ask('Delete channel', 'Delete the channel \u201c' + CVServers.channelName(m, channel) + '\u201d?',
          [{text: 'Delete', value: 'delete'}, {text: 'Cancel', value: null}]).then(function (answer) {
            if (!answer || answer.value !== 'delete') return;
            CVClient.deleteChannel(m.id, channel, false).then(function (reply) {
              if (reply[0] !== 0) CVUI.errorMessage(reply[0]).then(function (message) {
                if (global.CVChat) global.CVChat.notice('The channel was not deleted: ' + message + ' (' + reply[0] + ')');
              });
            });
          });
      }}];
    },
    clientItems: function (m, client, isOwn) {
      if (isOwn) return [{text: 'Change my nickname or away message\u2026', action: function () {
        var me = CVServers.own(m);
        edit({'own-nickname': me ? CVServers.clientName(m, me.id) : '', 'own-away': me ? String(me.props['39'] || '') : ''});
      }}];
      return ['-', {text: 'Kick or ban\u2026', disabled: m.status !== 4, action: function () {
        edit({'client-id': client, 'client-reason': ''});
      }}];
    }
  };
})(window);
