// The channel file browser, opened from a channel's menu: the folders and files of one channel
// (name, size, date; sorted by a click on a column header, folders first), a path bar to go up, a
// folder entered with a double-click or Enter, and downloads into the download folder, each with
// its progress bar, speed and end in words. Server texts are set as text, never as markup.
import {CVClient} from '../core/client.js';
import {DOWNLOAD_WORDS} from '../errors/words.js';
import {CVFreshness} from '../core/freshness.js';
import {CVKeyed} from '../core/keyed.js';
import {CVRoving} from '../core/roving.js';
import {CVUI} from '../core/ui.js';
import {CVServers} from '../servers/servers.js';
import * as Transfers from './transfers.js';
var U = CVUI;
var byId = U.byId, el = U.el;

// What the dialog shows. Only the answer to the latest list request is drawn: an older one
// (the user moved on to another folder or channel) draws nothing.
var view = {connection: null, channel: null, path: '/', entries: [], sortKey: 'name', ascending: true,
  selected: null, connected: false};
var fresh = new CVFreshness();
var LISTING = 'files:listing';
// Downloads by "connection:channel:path", kept while the dialog lives so a reopened dialog
// shows how they went.

var UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB'];
function sizeText(bytes) {
  bytes = Number(bytes) || 0;
  if (bytes < 1024) return bytes + (bytes === 1 ? ' byte' : ' bytes');
  var unit = 0;
  while (bytes >= 1024 && unit < UNITS.length - 1) { bytes /= 1024; ++unit; }
  return (bytes >= 100 ? bytes.toFixed(0) : bytes.toFixed(1)) + ' ' + UNITS[unit];
}
function two(n) { return (n < 10 ? '0' : '') + n; }
function dateText(seconds) {
  var date = new Date(Number(seconds) * 1000);
  if (!seconds || isNaN(date.getTime())) return '';
  return date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate()) + ' ' + U.clock(date);
}

function joinPath(folder, name) { return (folder === '/' ? '' : folder) + '/' + name; }
function parentOf(folder) {
  var at = folder.lastIndexOf('/');
  return at <= 0 ? '/' : folder.slice(0, at);
}

function say(text) { byId('files-status').textContent = text; }
function channelLabel() {
  var m = CVServers.get(view.connection);
  return m ? CVServers.channelName(m, view.channel) : 'Channel';
}

// --- The list ----------------------------------------------------------------------------------
function sorted(entries) {
  var key = view.sortKey, sign = view.ascending ? 1 : -1;
  return entries.slice().sort(function (a, b) {
    if (a.folder !== b.folder) return a.folder ? -1 : 1;
    var by = 0;
    if (key === 'size') by = a.size - b.size;
    else if (key === 'date') by = a.datetime - b.datetime;
    if (by === 0) by = a.name.localeCompare(b.name, undefined, {numeric: true, sensitivity: 'base'});
    return by * sign;
  });
}

function renderPathBar() {
  var bar = byId('files-path-bar');
  bar.textContent = '';
  var parts = view.path === '/' ? [] : view.path.slice(1).split('/');
  var crumbs = [{text: channelLabel(), path: '/'}];
  parts.forEach(function (part, at) { crumbs.push({text: part, path: '/' + parts.slice(0, at + 1).join('/')}); });
  crumbs.forEach(function (crumb, at) {
    if (at > 0) bar.appendChild(el('span', {class: 'files__separator', 'aria-hidden': 'true', text: '/'}));
    var last = at === crumbs.length - 1;
    bar.appendChild(el('button', {type: 'button', class: 'files__crumb', text: crumb.text,
      'aria-current': last ? 'location' : null, onclick: function () { if (!last) open(crumb.path); }}));
  });
  bar.scrollLeft = bar.scrollWidth;  // a long path shows its end, the folder we are in
  byId('files-up').disabled = view.path === '/';
}

function renderHeaders() {
  Array.prototype.forEach.call(byId('files-table').querySelectorAll('th[data-sort]'), function (th) {
    var mine = th.getAttribute('data-sort') === view.sortKey;
    th.setAttribute('aria-sort', mine ? (view.ascending ? 'ascending' : 'descending') : 'none');
  });
}

// The rows, kept by name and changed in place: a listing read again (Refresh, a file that changed)
// leaves the rows that stay as they are, with the focus and the scroll on them. The focus on a
// row that goes goes to the selected row.
var EMPTY = {empty: true};
var rowList = null;
function rowsList() {
  if (rowList) return rowList;
  rowList = CVKeyed.list(byId('files-rows'), {
    key: function (entry) { return entry.empty ? 'empty' : 'name:' + entry.name; },
    make: function (entry) {
      if (entry.empty) return {node: el('tr', {class: 'files__empty'}, [el('td', {colspan: '3', text: 'This folder is empty.'})])};
      var r = {icon: U.icon('file'), name: U.outside(entry.name), size: el('td', {class: 'files__size'}),
               date: el('td', {class: 'files__date'})};
      r.node = el('tr', {'data-name': entry.name}, [el('td', {class: 'files__name'}, [r.icon, r.name]), r.size, r.date]);
      return r;
    },
    update: function (r, entry) {
      if (entry.empty) return;
      var chosen = entry.name === view.selected, kind = entry.folder ? 'folder' : 'file';
      U.set(r.node, 'className', 'files__row' + (chosen ? ' files__row--selected' : ''));
      U.set(r.node, 'tabIndex', chosen ? 0 : -1);
      U.setAttr(r.node, 'aria-selected', String(chosen));
      if (r.node.getAttribute('data-kind') !== kind) {
        r.node.setAttribute('data-kind', kind);
        r.icon.src = 'images/icons/' + kind + '.svg';
      }
      U.set(r.size, 'textContent', entry.folder ? '' : sizeText(entry.size));
      U.set(r.date, 'textContent', dateText(entry.datetime));
    },
    focusGone: function () {
      var row = view.selected !== null ? rowList.row('name:' + view.selected) : null;
      return row ? row.node : byId('files-table-box');
    }
  });
  return rowList;
}
function renderRows() {
  var body = byId('files-rows');
  var hadFocus = body.contains(document.activeElement) || document.activeElement === byId('files-table-box');
  var entries = sorted(view.entries);
  if (view.selected && !entries.some(function (e) { return e.name === view.selected; })) view.selected = null;
  if (!view.selected && entries.length) view.selected = entries[0].name;
  rowsList().draw(entries.length ? entries : [EMPTY]);
  renderHeaders();
  updateButtons();
  if (hadFocus && !body.contains(document.activeElement)) focusSelected();
}

function selectedEntry() {
  for (var i = 0; i < view.entries.length; ++i) if (view.entries[i].name === view.selected) return view.entries[i];
  return null;
}
function focusSelected() {
  var row = byId('files-rows').querySelector('.files__row[tabindex="0"]');
  if (row) row.focus();
}
function select(name, focus) {
  view.selected = name;
  var all = byId('files-rows').querySelectorAll('.files__row'), chosen = null;
  Array.prototype.forEach.call(all, function (row) {
    var on = row.getAttribute('data-name') === name;
    row.classList.toggle('files__row--selected', on);
    if (on) chosen = row;
  });
  CVRoving.mark(all, chosen);
  if (chosen && focus) { chosen.focus(); chosen.scrollIntoView({block: 'nearest'}); }
  updateButtons();
}
function updateButtons() {
  var entry = selectedEntry();
  var button = byId('files-download');
  button.textContent = entry && entry.folder ? 'Open' : 'Download';
  button.disabled = !view.connected || !entry;
  byId('files-refresh').disabled = !view.connected;
}

// Asks the server for `path` of the channel; only the latest request's answer is drawn.
function open(path, keepSelection) {
  var token = fresh.ask(LISTING);
  var leaving = view.path;
  view.path = path;
  if (!keepSelection) {
    // Going up selects the folder we came from.
    view.selected = path.length < leaving.length && leaving.indexOf(path) === 0 ?
      leaving.slice(path === '/' ? 1 : path.length + 1).split('/')[0] : null;
    view.entries = [];
    // The focus stays in the list while its rows are replaced.
    var inList = byId('files-rows').contains(document.activeElement);
    if (inList) byId('files-table-box').focus();
    rowsList().draw([]);
  }
  renderPathBar();
  updateButtons();
  if (!view.connected) { say('Not connected to the server.'); return; }
  say('Loading\u2026');
  CVClient.requestFileList(view.connection, String(view.channel), '', path).then(function (reply) {
    if (!fresh.current(token)) return;
    var outcome = reply[0] || {};
    if (Number(outcome.error) !== 0) {
      view.entries = [];
      renderRows();
      U.showError(byId('files-status'), 'The folder could not be listed: ', outcome.error);
      return;
    }
    var list = reply[1] || {};
    view.entries = Object.keys(list).map(function (name) {
      var item = list[name] || {};
      return {name: name, folder: Number(item.type) === 0, size: Number(item.size) || 0,
        datetime: Number(item.datetime) || 0};
    });
    renderRows();
    var folders = view.entries.filter(function (e) { return e.folder; }).length;
    var files = view.entries.length - folders;
    say([folders ? count(folders, 'folder') : '', files ? count(files, 'file') : ''].filter(Boolean).join(', '));
  }, function (error) {
    if (!fresh.current(token)) return;
    say('The folder could not be listed: ' + (error && error.message ? error.message : String(error)));
  });
}
function count(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

function activate(entry) {
  if (!entry) return;
  if (entry.folder) open(joinPath(view.path, entry.name));
  else download(entry);
}

// --- Downloads ---------------------------------------------------------------------------------
// Each transfer's row: its bar and words, drawn from the store's entry.
var rows = new WeakMap();
function transferRow(transfer) {
  var bar = el('progress', {max: '1', value: '0', 'aria-label': 'Progress of ' + U.outsideWords(transfer.name)});
  var detail = el('span', {class: 'files__transfer-detail', text: 'Starting\u2026'});
  var row = el('li', {class: 'files__transfer', 'data-path': transfer.path}, [
    U.outside(transfer.name, {class: 'files__transfer-name', title: U.outsideWords(transfer.where)}), bar, detail]);
  rows.set(transfer, {row: row, bar: bar, detail: detail});
  return row;
}
function drawTransfer(transfer) {
  var r = rows.get(transfer);
  if (!r) return;
  if (transfer.state === 'running') {
    r.bar.max = Math.max(1, transfer.size);
    r.bar.value = transfer.done;
    var speed = speedText(transfer.done, transfer.at - transfer.start);
    r.detail.textContent = sizeText(transfer.done) + ' of ' + sizeText(transfer.size) + (speed ? ' \u00b7 ' + speed : '');
  } else if (transfer.state === 'done') {
    r.bar.max = Math.max(1, transfer.size);
    r.bar.value = r.bar.max;
    var took = transfer.start ? speedText(transfer.size, transfer.at - transfer.start) : '';
    r.detail.textContent = 'Done \u2014 saved in your download folder' + (took ? ' (' + took + ')' : '');
    r.row.classList.add('files__transfer--done');
  } else {
    r.row.classList.add('files__transfer--failed');
    if (transfer.error) r.detail.textContent = 'Failed: ' + transfer.error;
    else U.showError(r.detail, 'Failed: ', transfer.code, DOWNLOAD_WORDS);
  }
}
// A download refused because the file's size differs from the listing's: it changed since.
var FILE_CHANGED = 2057;
function speedText(bytes, ticks) {
  // Report times are 100-ns ticks.
  var seconds = ticks / 1e7;
  return seconds > 0 ? sizeText(bytes / seconds) + '/s' : '';
}

function download(entry) {
  if (!view.connected) return;
  var path = joinPath(view.path, entry.name);
  var key = Transfers.keyOf(view.connection, view.channel, path);
  var before = Transfers.get(key);
  var transfer = Transfers.begin(key, entry.name, path, channelLabel() + path);
  if (!transfer) { say(U.outsideWords(entry.name) + ' is already being downloaded.'); return; }
  var list = byId('files-transfers');
  if (before && rows.has(before)) rows.get(before).row.remove();
  list.insertBefore(transferRow(transfer), list.firstChild);
  byId('files-transfers-box').hidden = false;
  say('Downloading ' + U.outsideWords(entry.name) + '\u2026');
  var progress = function (size, done, start, at) {
    if (Transfers.progress(transfer, size, done, start, at)) drawTransfer(transfer);
  };
  var connection = view.connection, channel = view.channel;
  CVClient.downloadFile(view.connection, String(view.channel), path, progress).then(function (reply) {
    var status = Number(reply[0]);
    Transfers.end(transfer, status, reply[1], entry.size);
    drawTransfer(transfer);
    if (status === 0) {
      say(U.outsideWords(entry.name) + ' was downloaded.');
    } else {
      // The list shows the file as it was: the entry is listed anew (a second click would fail the same way).
      var changed = status === FILE_CHANGED && view.connection === connection && view.channel === channel &&
        joinPath(view.path, entry.name) === path;
      if (changed) open(view.path, true);
      else U.errorMessage(status).then(function (message) { say(U.outsideWords(entry.name) + ' was not downloaded: ' + message + '.'); });
    }
  }, function (error) {
    Transfers.end(transfer, 0, 0, 0, error && error.message ? error.message : String(error));
    drawTransfer(transfer);
  });
}

// --- Opening and events ------------------------------------------------------------------------
function openFor(m, channel) {
  var same = view.connection === m.id && String(view.channel) === String(channel);
  view.connection = m.id;
  view.channel = String(channel);
  view.connected = m.status === 4;
  byId('files-dialog-title').textContent = 'Files of \u201c' + U.outsideWords(CVServers.channelName(m, channel)) + '\u201d';
  U.openDialog('files-dialog');
  open(same ? view.path : '/', same);
}

function init() {
  var rows = byId('files-rows');
  rows.addEventListener('click', function (click) {
    var row = click.target.closest('.files__row');
    if (row) select(row.getAttribute('data-name'), true);
  });
  rows.addEventListener('dblclick', function (click) {
    var row = click.target.closest('.files__row');
    if (row) { select(row.getAttribute('data-name'), true); activate(selectedEntry()); }
  });
  // Keys on the list (also when it is empty, with the focus on its box); the column headers keep
  // their own.
  byId('files-table-box').addEventListener('keydown', function (key) {
    if (key.target.closest('thead')) return;
    var all = Array.prototype.slice.call(rows.querySelectorAll('.files__row'));
    var at = all.indexOf(key.target.closest('.files__row'));
    var to = CVRoving.moveTo(key, at, all.length, {axis: 'vertical', ends: true, page: 10});
    if (to !== null) {
      key.preventDefault();
      if (to >= 0 && to !== at) select(all[to].getAttribute('data-name'), true);
      return;
    }
    if (key.key === 'Enter') {
      if (all[at]) select(all[at].getAttribute('data-name'), false);
      activate(selectedEntry());
      key.preventDefault();
      return;
    } else if (key.key === 'Backspace' || (key.altKey && key.key === 'ArrowUp')) {
      if (view.path !== '/') open(parentOf(view.path));
      key.preventDefault();
      return;
    }
  });
  // A row that gets the focus (Tab, a click, a script) is the selected one.
  rows.addEventListener('focusin', function (focus) {
    var row = focus.target.closest('.files__row');
    if (row && row.getAttribute('data-name') !== view.selected) select(row.getAttribute('data-name'), false);
  });
  byId('files-table-box').addEventListener('focus', focusSelected);
  Array.prototype.forEach.call(byId('files-table').querySelectorAll('th[data-sort] button'), function (button) {
    button.addEventListener('click', function () {
      var key = button.parentNode.getAttribute('data-sort');
      if (view.sortKey === key) view.ascending = !view.ascending;
      else { view.sortKey = key; view.ascending = true; }
      renderRows();
    });
  });
  byId('files-up').addEventListener('click', function () { if (view.path !== '/') open(parentOf(view.path)); });
  byId('files-refresh').addEventListener('click', function () { open(view.path, true); });
  byId('files-download').addEventListener('click', function () { activate(selectedEntry()); });

  CVClient.on('connectStatusChangeEvent', function (event) {
    if (!event || String(event.sc_handler_id) !== String(view.connection)) return;
    var connected = event.new_status === 4;
    if (connected === view.connected) return;
    view.connected = connected;
    updateButtons();
    if (!byId('files-dialog').hidden) {
      if (connected) open(view.path, true);
      else say('The connection to the server has ended.');
    }
  });
}

// A closed tab's downloads are forgotten (their rows stay in the list until it is drawn anew).
CVServers.listen(function (kind, m) { if (kind === 'closed' && m) Transfers.dropConnection(m.id); });
init();
export const CVFiles = {open: openFor, sizeText: sizeText};
