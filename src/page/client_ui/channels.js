// The server panel: the server's name and welcome message with their edit form, channel create,
// rename, move and delete, client moves with a password and "remember", a client's details with
// kick and ban, and the own nickname and away message. The tree is read again whenever the
// server reports a change of channels or clients. Server texts always go in as text.
(function (global) {
  'use strict';

  var app = null;  // {current(): connection id or null, showTree(tree): void}

  function $(id) { return document.getElementById(id); }
  function value(id) { return $(id).value; }
  function say(text) { $('server-panel-result').textContent = text; }
  function answer(what) {
    return function (reply) { say(what + ': ' + String(reply[0])); return reply; };
  }
  function failed(error) { say('failed: ' + (error && error.message ? error.message : String(error))); }

  function connection() { return app ? app.current() : null; }

  function refreshTree() {
    var id = connection();
    if (id === null) return;
    CVClient.getChannels(id).then(function (reply) { app.showTree(reply[0]); }, failed);
  }

  function refreshServer() {
    var id = connection();
    if (id === null) return;
    CVClient.getServerProperties(id).then(function (reply) {
      // An error code (the connection is gone) keeps what is shown and says why.
      if (reply[0] !== 0) { say('server properties: error ' + String(reply[0])); return; }
      var properties = reply[1] || {};
      $('server-name').textContent = properties['1'] !== undefined ? String(properties['1']) : '';
      $('server-welcome').textContent = properties['2'] !== undefined ? String(properties['2']) : '';
    }, failed);
  }

  function onConnection(id, handler) {
    return function (event) {
      if (!event || String(event.sc_handler_id) !== String(connection())) return;
      handler(event);
    };
  }

  // List events (channel ids first) that name their connection in their last value.
  function onListOfConnection(handler) {
    return function (list, connectionId) {
      if (connectionId === undefined || String(connectionId) !== String(connection())) return;
      handler(list);
    };
  }

  function bind(button, action) {
    $(button).addEventListener('click', function () {
      var id = connection();
      if (id === null) { say('not connected'); return; }
      action(id);
    });
  }

  function init(hooks) {
    app = hooks;
    ['channelCreatedEvent', 'delChannelEvent', 'channelMoveEvent', 'updateChannelEvent', 'channelEditedEvent']
      .forEach(function (name) { CVClient.on(name, onConnection(name, refreshTree)); });
    CVClient.on('channelsSubscribeEvent', onListOfConnection(refreshTree));
    CVClient.on('channelsUnsubscribeEvent', onListOfConnection(refreshTree));
    CVClient.on('serverEditedEvent', onConnection('serverEditedEvent', refreshServer));
    CVClient.on('serverUpdatedEvent', onConnection('serverUpdatedEvent', refreshServer));
    CVClient.on('connectStatusChangeEvent', onConnection('connectStatusChangeEvent', function (event) {
      if (event.new_status === 4) refreshServer();
    }));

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
    bind('client-info', function (id) {
      CVClient.getClientInfo(id, Number(value('client-id')) || 0).then(function (reply) {
        if (reply[0] !== 0) {
          $('client-details').textContent = '';
          say('client info: error ' + String(reply[0]));
          return;
        }
        var properties = reply[1] || {};
        $('client-details').textContent = Object.keys(properties).sort(function (a, b) { return a - b; })
          .map(function (key) { return key + '=' + String(properties[key]); }).join(', ');
      }, failed);
    });
    bind('client-kick', function (id) {
      CVClient.kickFromServer(id, [Number(value('client-id')) || 0], value('client-reason')).then(answer('kick'), failed);
    });
    bind('client-ban', function (id) {
      CVClient.banClient(id, Number(value('client-id')) || 0, value('client-reason'), 600).then(answer('ban'), failed);
    });
    bind('own-update', function (id) {
      // Nickname (1), away (8) and its message (9), flushed with the last one.
      CVClient.setClientSelfVariableAsString(id, 1, value('own-nickname'), false).then(function () {
        return CVClient.setClientSelfVariableAsInt(id, 8, value('own-away') ? 1 : 0, false);
      }).then(function () {
        return CVClient.setClientSelfVariableAsString(id, 9, value('own-away'), true);
      }).then(answer('own update'), failed);
    });
  }

  global.CVChannels = {init: init, refreshTree: refreshTree};
})(window);
