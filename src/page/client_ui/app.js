// The window: its routes ("#/loading" until the client answers, then "#/main"), the title bar's
// buttons, the toolbar, the tree's context menus and joins, the banners of what the start found,
// and the first start (the connect dialog opens by itself when nothing connects). Routes change
// with history.replaceState, so the window's one history entry stays and window.close() works.
import {CVBookmarks} from './bookmarks/bookmarks.js';
import {CVChat} from './chat/chat.js';
import {CVConnectDialog} from './connect/dialog.js';
import {CVClient} from './core/client.js';
import {CVFreshness} from './core/freshness.js';
import {CVUI} from './core/ui.js';
import {errorText} from './errors/words.js';
import {CVInfo} from './info/info.js';
import {CVMessengerView} from './messenger/messenger.js';
import {CVServers} from './servers/servers.js';
import {CVGeneralPanel} from './settings/general.js';
import {CVFiles} from './files/files.js';
import {CVPermissions} from './permissions/permissions.js';
import {ProtoWire} from './core/protowire.js';
import {CVTalk} from './talk/talk.js';
import {CVChannels, CVTreeMenu} from './tree/menu.js';
import {CVTree} from './tree/tree.js';
// Views that start themselves: the settings, the hotkeys, the sound modes' report.
import './settings/settings.js';
import './settings/hotkeys.js';
import './talk/audio.js';
var el = CVUI.el, byId = CVUI.byId, S = CVServers, C = S.C;
var fresh = new CVFreshness();  // key 'volume': the volume dialog's value

// Handles on the views for the program's own tests and the console; no module reads them.
Object.assign(window, {CVUI: CVUI, CVServers: CVServers, CVTree: CVTree, CVInfo: CVInfo, CVChat: CVChat, CVTalk: CVTalk,
  CVBookmarks: CVBookmarks, CVFiles: CVFiles, CVPermissions: CVPermissions, CVGeneralPanel: CVGeneralPanel,
  CVMessengerView: CVMessengerView, CVConnectDialog: CVConnectDialog, ProtoWire: ProtoWire});
var routes = ['#/loading', '#/main'];

function showRoute(route) {
  if (routes.indexOf(route) < 0) route = '#/loading';
  if (location.hash !== route) history.replaceState(null, '', route);
  document.querySelectorAll('.route').forEach(function (section) {
    section.hidden = section.getAttribute('data-route') !== route;
  });
  document.title = 'Corvelant ' + route;
  console.log('cv-route ' + route);
}

// The main route shows, and the views start, once the first answer has come and every script
// of the document has run: views loaded later would otherwise never start.
var answered = false;
function firstAnswer() {
  if (answered) return;
  answered = true;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', showMain);
  else showMain();
}
function showMain() {
  showRoute('#/main');
  S.start({openConnect: CVConnectDialog.open, capturing: CVTalk.capturing});
  CVConnectDialog.start();
  CVTree.start({menu: CVTreeMenu.open, join: join, chat: function (m, id) { CVChat.openPrivate(m, id, true); },
                open: function () { CVInfo.render(); }});
  CVInfo.start();
  CVChat.start();
  CVTalk.start();
  CVChannels.init({join: join, volume: clientVolume});
  CVGeneralPanel.start();
  CVMessengerView.start();
  firstStart();
  console.log('cv-first-answer');
}

// --- What the start found, told again after every reload (hotReload) --------------------------
// `kind` tags a notice that a later event can take back (unbanner). Each notice shows once a
// run: one the user closed stays closed after a reload of the page.
function banner(text, kind) {
  var box = byId('start-notice');
  var closed = JSON.parse(sessionStorage.getItem('cv-closed-notices') || '[]');
  if (box.textContent.indexOf(text) >= 0 || closed.indexOf(text) >= 0) return;
  box.hidden = false;
  var line = el('p', {text: text, 'data-notice': kind});
  box.appendChild(line);
  box.appendChild(el('button', {type: 'button', class: 'banner__close', 'aria-label': 'Close the notice', text: '\u2715',
    'data-notice': kind,
    onclick: function (click) {
      closed.push(text);
      sessionStorage.setItem('cv-closed-notices', JSON.stringify(closed));
      click.currentTarget.remove();
      line.remove();
      box.hidden = !box.children.length;
    }}));
  console.log('cv-start-notice ' + text);
}
function unbanner(kind) {
  var box = byId('start-notice');
  Array.prototype.slice.call(box.querySelectorAll('[data-notice="' + kind + '"]')).forEach(function (node) {
    box.removeChild(node);
  });
  box.hidden = !box.children.length;
  console.log('cv-start-notice-cleared ' + kind);
}

// --- Joining and a client's volume (the tree's menus are tree/menu.js's) ----------------------
function join(m, channelId) {
  var me = S.own(m);
  var c = m.channels[channelId];
  if (!me || !c || me.channel === channelId) return;
  var move = function (password) {
    CVClient.requestClientMove(m.id, [Number(me.id)], channelId, password || '', false).then(function (reply) {
      console.log('cv-join ' + channelId + ' ' + String(reply[0]));
      if (reply[0] !== 0) errorText('Could not join ' + S.channelName(m, channelId) + ': ', reply[0]).then(function (text) { CVChat.notice(text, m); });
    });
  };
  if (!S.truthy(c.props[C.PASSWORD])) { move(''); return; }
  CVUI.ask('Join ' + CVUI.outsideWords(S.channelName(m, channelId)), 'This channel has a password.',
           [{text: 'Join', value: 'join'}, {text: 'Cancel', value: null}], {label: 'Channel password', password: true})
    .then(function (answer) { if (answer && answer.value === 'join') move(answer.text); });
}

function clientVolume(m, clientId) {
  var dialog = byId('volume-dialog');
  byId('volume-title').textContent = 'Volume of ' + CVUI.outsideWords(S.clientName(m, clientId));
  var slider = byId('volume-slider');
  // The volume the client holds is drawn unless the slider was moved (or the dialog opened for
  // another client) before it came.
  fresh.latest('volume', function () { return CVClient.getClientVolumeModifier(m.id, Number(clientId)); }, function (reply) {
    slider.value = reply[0] === 0 ? String(Math.round(Number(reply[1]))) : '0';
    byId('volume-value').textContent = slider.value + ' dB';
  });
  slider.oninput = function () {
    fresh.touch('volume');
    byId('volume-value').textContent = slider.value + ' dB';
    CVClient.setClientVolumeModifier(m.id, Number(clientId), Number(slider.value), true);
  };
  dialog.hidden = true;
  CVUI.openDialog('volume-dialog');
}

// --- Toolbar ---------------------------------------------------------------------------------
function bookmarkMenu() {
  var items = [];
  var tree = CVBookmarks.levels();
  if (tree) {
    (function walk(parent, depth) {
      (tree[parent] || []).forEach(function (item) {
        var pad = new Array(depth + 1).join('\u2003');
        if (item.folder) {
          items.push({text: pad + item.name + ' \u25B8', disabled: true, action: function () {}});
          walk(item.uuid, depth + 1);
        } else items.push({text: pad + item.name, action: function () { CVBookmarks.connect(item.uuid); }});
      });
    })('', 0);
  }
  if (!items.length) items.push({text: 'No bookmarks yet', disabled: true, action: function () {}});
  items.push('-');
  var m = S.current();
  // The bookmark's editor, filled from the server shown, is what adds it: its nickname and the
  // rest are seen (an empty nickname among them) before anything is saved.
  items.push({text: 'Add the current server\u2026', disabled: !(m && m.address), action: function () {
    CVUI.openDialog('bookmarks-dialog');
    byId('bookmark-add-current').click();
  }});
  items.push({text: 'Manage bookmarks\u2026', id: 'bookmarks-menu-manage', action: function () { CVUI.openDialog('bookmarks-dialog'); }});
  CVUI.menuBelow(byId('toolbar-bookmarks'), items, 'Bookmarks');
}

function firstStart() {
  // Nothing connects by itself: the connect dialog opens, with a nickname asked for and the
  // local voice server the start script left filled in. It opens once the answers say that
  // nothing connects: no connection from before a reload, no bookmark that connects at start.
  // The default identity is made when there is none: with the name given in that dialog
  // (before its connection starts, which would make one of its own), at once when no dialog asks.
  var local = CVClient.getJsonBlob('local_voice_server').then(function (reply) {
    try {
      var server = reply[0] === 0 && reply[1] ? JSON.parse(reply[1]) : null;
      return server && typeof server.address === 'string' && server.address ? server : null;
    } catch (e) { return null; }
  }, function () { return null; });
  var account = CVClient.getAccountState().then(function (reply) { return reply[0] === 0; });
  var atStart = CVClient.getBookmarks().then(function (reply) {
    return reply[0] === 0 && ((reply[1] || {}).bookmarks || []).some(function (b) { return b && b.autoconnect === true; });
  });
  var fresh = false, made = null;
  function makeDefault(nickname) {
    if (!fresh) return Promise.resolve();
    if (!made) {
      made = CVClient.setupOfflineAccount(nickname).then(function (r) { console.log('cv-default-identity ' + String(r[0])); },
        function (error) { console.error('cv-error setupOfflineAccount ' + (error && error.message)); });
    }
    return made;
  }
  // The bookmarks that connect at start do so once a fresh profile has its default identity:
  // making it ends the handlers of connections started before it.
  CVBookmarks.startAfter(Promise.all([account, atStart]).then(function (answers) {
    fresh = answers[0];
    return answers[1] || CVBookmarks.connectsAtStart() ? makeDefault('') : null;
  }));
  Promise.all([account, atStart, S.takenOver(), local]).then(function (answers) {
    fresh = answers[0];
    if (answers[1] || S.connecting() || CVUI.topDialog() || CVBookmarks.connectsAtStart()) {
      makeDefault('');
      return;
    }
    firstDialog(fresh, answers[3], makeDefault);
  }, function (error) {
    // Without the answers the user is not left without a way to connect.
    console.error('cv-error the first start: ' + (error && error.message));
    if (!S.connecting() && !CVUI.topDialog()) CVConnectDialog.open({});
  });
}
function firstDialog(fresh, server, makeDefault) {
  CVConnectDialog.open(server ? {address: server.address, port: String(Number(server.port) || 9987)} : {});
  byId('connect-first').hidden = !fresh;
  if (!fresh) return;
  if (server) byId('connect-first').textContent = 'Welcome! The local voice server is filled in below: choose the nickname others will see, then connect.';
  var form = byId('connect-form');
  // The first submit waits for the identity, then goes on to the dialog's own handler.
  function beforeConnect(submit) {
    if (submit.target !== form) return;
    submit.preventDefault();
    submit.stopImmediatePropagation();
    document.removeEventListener('submit', beforeConnect, true);
    makeDefault(byId('connect-nickname').value.trim()).then(function () { form.requestSubmit(); });
  }
  document.addEventListener('submit', beforeConnect, true);
  byId('connect-dialog').addEventListener('cv-close', function () { makeDefault(byId('connect-nickname').value.trim()); }, {once: true});
  setTimeout(function () { byId('connect-nickname').focus(); }, 20);
}

// Failures of the page's own scripts (a thrown error, a rejection nobody handled): one console
// error each, which the program writes to its log, with where it came from, bounded to a few a
// minute (a failure in a loop would flood the log otherwise); the lines left out are counted in
// one line when the minute is over. The engine's own report of the same failure is held back.
var ERRORS_PER_MINUTE = 10;
var errorsSeen = {since: 0, told: 0, leftOut: 0};
function pageError(kind, text) {
  var now = Date.now();
  if (now - errorsSeen.since >= 60000) {
    if (errorsSeen.leftOut) console.error('cv-error ' + errorsSeen.leftOut + ' more page errors were left out');
    errorsSeen = {since: now, told: 0, leftOut: 0};
  }
  if (++errorsSeen.told > ERRORS_PER_MINUTE) { errorsSeen.leftOut++; return; }
  console.error('cv-error ' + kind + ': ' + String(text).replace(/[\u0000-\u001f]+/g, ' ').slice(0, 300));
}
window.addEventListener('error', function (event) {
  event.preventDefault();
  pageError('error', (event.message || 'unknown') + (event.filename ? ' at ' + event.filename.split('/').pop() + ':' + event.lineno : ''));
});
window.addEventListener('unhandledrejection', function (event) {
  event.preventDefault();
  var reason = event.reason;
  var where = reason && reason.stack ? String(reason.stack).split('\n')[0] : '';
  pageError('unhandled rejection', String(reason) + (where ? ' at ' + where.split('/').pop() : ''));
});

function start() {
  byId('window-minimize').addEventListener('click', function () { if (typeof window.minimize === 'function') window.minimize(); });
  byId('window-maximize').addEventListener('click', function () { if (typeof window.maximize === 'function') window.maximize(); });
  byId('window-close').addEventListener('click', function () { window.close(); });
  byId('toolbar-connect').addEventListener('click', function () { CVConnectDialog.open({}); });
  byId('toolbar-disconnect').addEventListener('click', function () { S.disconnect(S.current()); });
  byId('toolbar-bookmarks').addEventListener('click', bookmarkMenu);
  byId('toolbar-info').addEventListener('click', function () { document.body.classList.toggle('show-info'); });
  window.addEventListener('hashchange', function () { showRoute(location.hash); });
  showRoute(answered ? '#/main' : '#/loading');
  if (!CVClient) { console.error('cv-error the client interface is missing'); return; }
  CVClient.on('unexpected_shutdown', function () { banner('The last run ended unexpectedly.'); });
  CVClient.on('settings_database_replaced', function (kept) {
    banner('The settings file was damaged: it was kept as ' + String(kept) + ' and the settings start afresh.');
  });
  CVClient.on('settings_not_saved', function (reason) {
    banner('Settings cannot be saved: ' + String(reason || 'the data folder cannot be written') +
           '. Changes last until the program closes.');
  });
  CVClient.on('items_not_saved', function (reason) {
    var text = String(reason || 'the item store cannot be written');
    // The last run's loss is news of that run: this run's changes are saved.
    if (text.indexOf('the last run\'s changes') === 0) {
      banner('The last run\'s changes to bookmarks, identities and hotkeys are lost: they' + text.slice('the last run\'s changes'.length) + '.', 'items');
    } else {
      banner('Changes to bookmarks, identities and hotkeys are not saved this run: ' + text + '.', 'items');
    }
  });
  CVClient.on('items_saved', function () { unbanner('items'); });
  CVClient.on('recovery_key_not_saved', function () { banner('The new recovery key could not be saved; write it down now, it will not be offered again.'); });
  CVClient.on('updateStateChanged', refreshUpdateState);
  refreshUpdateState();
}

function refreshUpdateState() {
  CVClient.getUpdateState().then(function (reply) {
    var phase = String((reply[0] || {}).phase || 'unknown');
    byId('update-phase').textContent = phase;
    byId('update-text').textContent = CVGeneralPanel.updateText(reply[0], /*brief=*/true);
    firstAnswer();
  }, function (error) { console.error('cv-error getUpdateState ' + error.message); });
}

start();
