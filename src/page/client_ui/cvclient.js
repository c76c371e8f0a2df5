// CVClient: the page's interface to the client, over the native object "cvclient_internal".
//
// - CVClient.<name>(args...) for every page function. A function with a reply returns a promise
//   for the array of the reply's values; a refused call (wrong count or types) rejects it with the
//   thrown Error. startInputRecording(progress) and downloadFile(id, path, name, progress) take
//   their repeated reports as a progress function. Functions without a reply return nothing and
//   throw when refused.
// - CVClient.on(eventName, listener).
// - CVClient.connect(address, options): a new server connection handler connected to `address`;
//   resolves with the handler id once its status reaches 4 (connected), rejects with an Error
//   carrying the error code when it falls back to 0.
//
// Pumping: replies and events wait in the native queue once the page pumps. Each
// "message_pump_restart" schedules one pump (coalesced, from a zero timeout: pumping inside the
// listener would re-enter the queue the native side is filling). The native side announces every
// queued delivery that way, so an idle page pumps nothing and wakes nobody.
(function (global) {
  'use strict';
  var internal = global.cvclient_internal;
  if (!internal || global.CVClient) return;

  var NO_REPLY = {
    deleteStoredBackupKey: 1, stopInputRecording: 1, argumentTests: 1, setSyncEnabledState: 1,
    setWindowBadgeCount: 1, setUpdateChannel: 1, deleteJsonBlob: 1, setLogLevel: 1, retrievePermissions: 1,
    requestChannelGroupList: 1, requestServerGroupList: 1, saveJsonBlob: 1, report_avatar: 1, startConnection: 1,
    call_method: 1, set3DClientAttributes: 1, set3DWaveAttributes: 1, set3DListenerAttributes: 1,
    setClientVolumeModifier: 1
  };
  // Functions whose last parameter is a persistent callback, given by the page as a progress function.
  var WITH_PROGRESS = { startInputRecording: 1, downloadFile: 1 };
  var OWN = { on: 1, pump_messages: 1, message_pump_paused: 1 };

  var api = {};

  // The calls made in the last ANSWER_WAIT ms that wait for their answers, by call number: the time
  // each was made. The page's drawings give way to them (CVUI.perFrame): an answer that comes
  // while the page draws a frame waits for the whole frame. Calls older than that are forgotten
  // here (a connection's start or a transfer answers after seconds), so that at most a few are kept.
  var ANSWER_WAIT = 40;
  var awaited = new Map(), calls = 0, answered = new Set();
  // Runs what waited for the answers, once none is awaited.
  function settle() {
    if (awaited.size || !answered.size) return;
    var waiting = Array.from(answered);
    answered.clear();
    waiting.forEach(function (then) { then(); });
  }
  function forgetOld(now) {
    for (var [call, made] of awaited) {
      if (now - made < ANSWER_WAIT) break;
      awaited.delete(call);
    }
  }
  function callMade() {
    var now = performance.now();
    forgetOld(now);
    awaited.set(++calls, now);
    return calls;
  }
  function callAnswered(call) {
    if (awaited.delete(call)) settle();
  }

  function method(name) {
    var native = internal[name];
    if (NO_REPLY[name]) {
      return function () {
        native.apply(null, arguments);
      };
    }
    return function () {
      var args = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve, reject) {
        var call = callMade();
        var done = function () { callAnswered(call); resolve(Array.prototype.slice.call(arguments)); };
        if (WITH_PROGRESS[name]) {
          var progress = args.length ? args.pop() : undefined;
          args.push(done, progress);
        } else {
          args.push(done);
        }
        try {
          native.apply(null, args);
        } catch (e) {
          callAnswered(call);
          reject(e);
        }
      });
    };
  }

  // Until when the page's drawings wait for the answers to its latest calls: the end of the
  // newest one's ANSWER_WAIT, or 0 when no answer is awaited. `then` runs once the last of them
  // came (a drawing that waited is drawn then).
  api.answersDue = function (then) {
    forgetOld(performance.now());
    settle();
    if (!awaited.size) return 0;
    if (then) answered.add(then);
    return Array.from(awaited.values()).pop() + ANSWER_WAIT;
  };

  Object.keys(internal).forEach(function (name) {
    if (!OWN[name]) api[name] = method(name);
  });

  api.on = function (eventName, listener) {
    internal.on(eventName, listener);
  };

  // Connections: status events are matched to the handler id this call made.
  var pendingConnects = {};
  internal.on('connectStatusChangeEvent', function (event) {
    if (!event) return;
    var key = String(event.sc_handler_id);
    var pending = pendingConnects[key];
    if (!pending) return;
    if (event.new_status === 4) {
      delete pendingConnects[key];
      pending.resolve(event.sc_handler_id);
    } else if (event.new_status === 0) {
      delete pendingConnects[key];
      var error = new Error('Connection failed with error ' + event.error);
      error.code = event.error;
      error.handlerId = event.sc_handler_id;
      pending.reject(error);
    }
  });

  api.connect = function (address, options) {
    return api.spawnNewServerConnectionHandler().then(function (reply) {
      if (reply[0] !== 0) {
        var spawnError = new Error('Could not create a server connection handler: error ' + reply[0]);
        spawnError.code = reply[0];
        throw spawnError;
      }
      var handlerId = reply[1];
      var parameters = {};
      Object.keys(options || {}).forEach(function (k) { parameters[k] = options[k]; });
      parameters.address = address;
      return new Promise(function (resolve, reject) {
        pendingConnects[String(handlerId)] = { resolve: resolve, reject: reject };
        try {
          internal.startConnection(handlerId, parameters);
        } catch (e) {
          delete pendingConnects[String(handlerId)];
          reject(e);
        }
      });
    });
  };

  // The pump.
  var pumpScheduled = false;
  function pump() {
    pumpScheduled = false;
    internal.pump_messages();
  }
  internal.on('message_pump_restart', function () {
    if (pumpScheduled) return;
    pumpScheduled = true;
    setTimeout(pump, 0);
  });
  internal.pump_messages();

  Object.freeze(api);
  Object.defineProperty(global, 'CVClient', { value: api, writable: false, enumerable: true, configurable: false });
})(this);
