// The General section of the settings: the log file's detail, the updates (their state in words,
// a check now, the restart that installs a downloaded update) and the account (sign in, create,
// sign out, change the password, the backup key). Texts from the client are inserted as text,
// never as markup; passwords and keys never go to the log.
import {CVClient} from '../core/client.js';
import {CVFreshness} from '../core/freshness.js';
import {CVUI} from '../core/ui.js';
import {tableSentence, writeError} from '../errors/words.js';
import * as Account from '../account/store.js';
function first(reply) { return Array.isArray(reply) ? reply[0] : reply; }
function setText(id, text) { document.getElementById(id).textContent = String(text); }
function byId(id) { return document.getElementById(id); }
var fresh = new CVFreshness();  // keys 'log-level', 'update'

function logLevel() {
  var select = byId('general-log-level');
  // A level the person chose before the stored one came stays.
  fresh.latest('log-level', function () { return CVClient.getLogLevel(); }, function (reply) { select.value = String(first(reply)); });
  select.addEventListener('change', function () {
    fresh.touch('log-level');
    CVClient.setLogLevel(Number(select.value));
  });
}

// --- Updates ---------------------------------------------------------------------------------
var updateCheck = {asked: false, timer: 0};
// The newest build the update service announced, from its release record; 0 when unknown.
function newestBuild(state) {
  try { return Number(JSON.parse(String(state.latest_info_json || '{}')).timestamp) || 0; } catch (e) { return 0; }
}
// The update state in words; `brief` for the status bar, which says nothing of updates that
// this installation does not get.
function updateText(state, brief) {
  state = state || {};
  var phase = String(state.phase || 'unknown');
  if (state.update_ready || phase === 'finished') return brief ? 'Update ready: restart to install it' : 'An update is ready: restart the program to install it.';
  if (phase === 'download') return 'Downloading an update\u2026';
  if (phase === 'validate') return 'Checking the downloaded update\u2026';
  if (phase === 'disabled') return brief ? '' : 'This installation is not updated by the program.';
  // Up to date only once the update service has answered (its release record came).
  var answered = String(state.latest_info_json || '') !== '';
  if (brief) return phase !== 'idle' ? '' : state.check_failed ? 'Update check failed' : answered ? 'Up to date' : '';
  if (phase === 'idle') {
    if (updateCheck.asked) return 'Looking for updates\u2026';
    if (state.check_failed)
      return 'The last check for updates failed: the update service could not be reached or gave no valid answer. ' +
             'The program tries again ' + nextCheck(state) + '.';
    if (!answered) return 'The update service has not answered yet.';
    var newest = newestBuild(state);
    return newest ? 'Up to date (the newest build is ' + newest + ').' : 'Up to date.';
  }
  return 'The state of the updates is not known.';
}
// When the updater looks again, in words.
function nextCheck(state) {
  var at = Number(state.next_check_unix) || 0;
  if (at * 1000 <= Date.now()) return 'shortly';
  var date = new Date(at * 1000);
  return 'at ' + CVUI.clock(date) + (date.toDateString() === new Date().toDateString() ? '' : ' on ' + date.toLocaleDateString());
}
function showUpdate(state) {
  setText('update-text-settings', updateText(state));
  var phase = String((state || {}).phase || 'unknown');
  byId('update-check').disabled = phase === 'disabled' || phase === 'download' || phase === 'validate';
  byId('update-restart').hidden = !(state && (state.update_ready || phase === 'finished'));
}
// Key 'update': only the state asked for last is drawn.
function refreshUpdate() {
  return fresh.latest('update', function () { return CVClient.getUpdateState(); }, function (reply) { showUpdate(reply[0] || {}); });
}
function updates() {
  if (!byId('update-check')) return;
  // A change that leaves the state idle ends no check the user asked for: the section goes on
  // saying it looks until something moves or the wait below ends.
  CVClient.on('updateStateChanged', function () {
    fresh.latest('update', function () { return CVClient.getUpdateState(); }, function (reply) {
      var state = reply[0] || {};
      if (String(state.phase || 'unknown') !== 'idle' || state.update_ready || state.check_failed) {
        updateCheck.asked = false;
        clearTimeout(updateCheck.timer);
      }
      showUpdate(state);
    });
  });
  byId('update-check').addEventListener('click', function () {
    updateCheck.asked = true;
    clearTimeout(updateCheck.timer);
    // A check that finds nothing new and a service that does not answer both leave the state as
    // it was; after a while the section stops saying it looks.
    updateCheck.timer = setTimeout(function () {
      updateCheck.asked = false;
      refreshUpdate().then(function () {
        if (byId('update-text-settings').textContent.indexOf('Up to date') === 0)
          setText('update-text-settings', 'No newer build was found. The program looks again every hour.');
      });
    }, 20000);
    setText('update-text-settings', 'Looking for updates\u2026');
    CVClient.checkForUpdate().then(refreshUpdate);
  });
  byId('update-restart').addEventListener('click', function () {
    setText('update-text-settings', 'Restarting to install the update\u2026');
    // The patcher waits for the program to end, installs the update and starts it again.
    CVClient.runUpdate().then(function () { window.close(); });
  });
  byId('settings-dialog').addEventListener('cv-open', refreshUpdate);
  refreshUpdate();
}

// --- Account ---------------------------------------------------------------------------------
var STATES = {0: 'Not signed in.', 1: 'Signing in\u2026', 3: 'The account key is being updated\u2026'};
var UNREACHABLE = 'The account service cannot be reached. Check the network connection, or that the local ' +
                  'services are running, and try again in a moment.';
// Answers of a sign-in. The program answers 6 for a service it could not reach (no answer, or one
// that said it is offline) and for the few answers it does not tell apart.
var LOGIN = {
  2: UNREACHABLE,
  3: 'The e-mail address or the password is wrong.',
  4: 'Confirm your e-mail address first: follow the link in the mail from the account service, then sign in.',
  6: UNREACHABLE,
  7: 'The password is not valid.',
  8: 'A sign-in is under way already.'
};
// Answers of a request the account service was not sent (an account to create). A new account the
// service answered is told by VERDICT plus the service's code (the MANAGE table's).
var VERDICT = 100;
var NOT_SENT = {
  1: 'The account service is not ready yet. Try again in a moment.',
  2: UNREACHABLE,
  3: 'The details were not accepted: check the e-mail address and the user name.',
  4: 'The details were not accepted: check the e-mail address and the user name.',
  5: 'Fill in the e-mail address, the user name and the password.',
  6: 'The details were not accepted: check the e-mail address and the user name.',
  7: 'The password is too short: use at least 8 characters.',
  8: 'Another account request is under way.'
};
// Answers of the account service to a change, a backup key and the like.
var MANAGE = {
  0: UNREACHABLE,
  1: 'The account service refused the request.',
  3: 'An account with this e-mail address exists already.',
  5: 'The change did not go through. Try again later.',
  6: 'The password is wrong.',
  7: 'The account service could not make the account. Try again.',
  8: 'This backup key does not open the account\u2019s data.',
  10: 'The account\u2019s data could not be restored.',
  11: 'The e-mail address is not valid.',
  12: 'Your account may not do this.',
  13: 'The account service is not available right now. Try again later.',
  14: 'This user name is taken already.',
  15: 'This user name is not valid.',
  16: 'The current password is wrong.',
  17: 'You are not signed in.',
  20: 'The account service answered with an error.'
};
// Verdicts on a new password.
var NEW_PASSWORD = {1: 'The new password is too short.', 5: 'The new password is too long.',
                    7: 'The new password holds a character that cannot be used.'};

// `node` gets the sentence of `code` from `table`, the code in small print.
function sayCode(node, table, code) {
  writeError(node, '', tableSentence(table, code, 'The account service gave an unexpected answer.'), code);
}

// created: the words for a new account not yet signed in to, kept over the state's own words (a
// state read before the account was made may answer after it).
var account = {mode: 'signin', busy: false, created: ''};

function setMode(mode) {
  account.mode = mode;
  document.querySelectorAll('.account-create-only').forEach(function (node) { node.hidden = mode !== 'create'; });
  setText('account-submit', mode === 'create' ? 'Create account' : 'Sign in');
  setText('account-mode', mode === 'create' ? 'I have an account: sign in' : 'Create an account instead');
  byId('account-password').autocomplete = mode === 'create' ? 'new-password' : 'current-password';
}

function setBusy(busy) {
  account.busy = busy;
  ['account-submit', 'account-mode', 'account-sign-out', 'account-change-password', 'account-backup-key',
   'account-password-save'].forEach(function (id) { byId(id).disabled = busy; });
}

function refreshAccount() { return Account.refresh(); }
// The account as the store holds it.
function drawAccount(a) {
  var signedIn = Account.signedIn(a.state);
  byId('account-form').hidden = signedIn || a.state === 1;
  byId('account-signed-in').hidden = !signedIn;
  if (!signedIn) { setText('account-state', a.state === 0 && account.created ? account.created : STATES[a.state] || STATES[0]); return; }
  var text = 'Signed in as ' + (a.name || a.email) + (a.name && a.email ? ' (' + a.email + ')' : '') + '.';
  if (a.state === 3) text += ' ' + STATES[3];
  if (a.state === 4) text += ' The account service cannot be reached now; changes are kept until it can.';
  setText('account-state', text);
}

// Shows a backup key to write down; it is never logged.
// The key in a line of its own, selected to be copied, and a button that copies it.
var KEY_WORDS = 'Keep this key in a safe place: it restores your account\u2019s data on another computer.';
function keyField(key) { return {label: 'Backup key', value: key, readOnly: true}; }
var COPY = {text: 'Copy', copy: true, id: 'ask-copy'};
function showKey(title, key) {
  return CVUI.ask(title, KEY_WORDS, [{text: 'Done', value: 'done'}, COPY], keyField(key));
}

// A refused sign-in or new account: its words, and the state line back as the account was last
// known at once (a "Signing in…" beside a refusal says two things); the read after it corrects it.
function refused(node, table, code) {
  setBusy(false);
  sayCode(node, table, code);
  drawAccount(Account.current());
  return refreshAccount();
}

function signIn(email, password) {
  var error = byId('account-error');
  setBusy(true);
  account.created = '';
  setText('account-state', STATES[1]);
  CVClient.loginAccount(email, password).then(function (reply) {
    var code = Number(reply[0]), key = String(reply[1] || '');
    if (code !== 1) return refused(error, LOGIN, code);
    // The same answer stands for a service that was not ready: the state tells them apart.
    return CVClient.getMycvAccountState().then(function (state) {
      var s = Number(first(state));
      if (s !== 2 && s !== 3 && s !== 4) return refused(error, NOT_SENT, 1);
      setBusy(false);
      byId('account-password').value = '';
      error.textContent = '';
      console.log('cv-account signed in');
      refreshAccount();
      if (key) showKey('Your backup key', key);
    });
  }, function () { refused(error, LOGIN, 6); });
}

function create(email, name, password) {
  var error = byId('account-error');
  setBusy(true);
  setText('account-state', 'Making the account\u2026');
  CVClient.createAccount(email, name, password).then(function (reply) {
    var code = Number(reply[0]);
    if (code >= VERDICT) return refused(error, MANAGE, code - VERDICT);
    if (code !== 0) return refused(error, NOT_SENT, code);
    setBusy(false);
    error.textContent = '';
    setMode('signin');
    account.created = 'The account was made: sign in with it. If the account service sent you a mail, ' +
                      'confirm your address first.';
    Account.touch();  // a state read still on its way says nothing over it
    setText('account-state', account.created);
  }, function () { refused(error, NOT_SENT, 2); });
}

function submitAccount(submit) {
  submit.preventDefault();
  if (account.busy) return;
  var email = byId('account-email').value.trim(), password = byId('account-password').value;
  var name = byId('account-name').value.trim(), error = byId('account-error');
  if (!email || !password || (account.mode === 'create' && !name)) {
    error.textContent = account.mode === 'create' ? 'Fill in the e-mail address, the user name and the password.'
                                                  : 'Fill in the e-mail address and the password.';
    return;
  }
  if (account.mode === 'create') create(email, name, password); else signIn(email, password);
}

function changePassword(submit) {
  submit.preventDefault();
  var current = byId('account-password-current').value, next = byId('account-password-new').value;
  var message = byId('account-message');
  if (!current || !next) { message.textContent = 'Fill in both passwords.'; return; }
  setBusy(true);
  message.textContent = 'Changing the password\u2026';
  CVClient.changePassword(current, next).then(function (reply) {
    setBusy(false);
    var verdict = Number(reply[0]), code = Number(reply[1]);
    if (code === 4) {
      message.textContent = 'The password was changed.';
      byId('account-password-form').hidden = true;
      byId('account-password-current').value = byId('account-password-new').value = '';
      return;
    }
    if (NEW_PASSWORD[verdict] && code === 20) sayCode(message, NEW_PASSWORD, verdict);
    else sayCode(message, MANAGE, code);
  });
}

function backupKey() {
  var message = byId('account-message');
  CVClient.requestStoredBackupKey().then(function (reply) {
    var key = String(first(reply) || '');
    var buttons = [{text: 'Close', value: null}].concat(key ? [COPY] : [],
      [{text: 'Make a new key\u2026', value: 'new'}, {text: 'Enter a key\u2026', value: 'use'}]);
    return CVUI.ask('Backup key', key ? KEY_WORDS : 'No backup key is kept on this computer.', buttons,
                    key ? keyField(key) : null);
  }).then(function (answer) {
    if (!answer) return;
    if (answer.value === 'new') {
      return CVUI.ask('New backup key', 'A new key replaces the old one. Enter your password to make it.',
                      [{text: 'Make the key', value: 'make'}, {text: 'Cancel', value: null}],
                      {label: 'Password', password: true}).then(function (made) {
        if (!made || made.value !== 'make') return;
        message.textContent = 'Making a new backup key\u2026';
        return CVClient.requestNewBackupKey(made.text).then(function (r) {
          if (Number(r[0]) === 4 && r[1]) { message.textContent = 'A new backup key was made.'; return showKey('New backup key', String(r[1])); }
          sayCode(message, MANAGE, Number(r[0]));
        });
      });
    }
    return CVUI.ask('Enter a backup key', 'The key restores your account\u2019s data on this computer.',
                    [{text: 'Use the key', value: 'use'}, {text: 'Cancel', value: null}],
                    {label: 'Backup key'}).then(function (used) {
      if (!used || used.value !== 'use' || !used.text.trim()) return;
      message.textContent = 'Checking the key\u2026';
      return CVClient.useBackupKey(used.text.trim()).then(function (r) {
        if (Number(r[0]) === 9) message.textContent = 'The backup key was accepted.';
        else sayCode(message, MANAGE, Number(r[0]));
      });
    });
  });
}

function accountSection() {
  if (!byId('account-form')) return;
  setMode('signin');
  byId('account-form').addEventListener('submit', submitAccount);
  byId('account-mode').addEventListener('click', function () {
    setMode(account.mode === 'create' ? 'signin' : 'create');
    byId('account-error').textContent = '';
  });
  byId('account-sign-out').addEventListener('click', function () {
    setBusy(true);
    CVClient.logoutAccount().then(function (reply) {
      setBusy(false);
      setText('account-message', '');
      if (Number(reply[0]) !== 0) sayCode(byId('account-message'), MANAGE, Number(reply[0]));
      refreshAccount();
    });
  });
  byId('account-change-password').addEventListener('click', function () {
    byId('account-password-form').hidden = false;
    byId('account-password-current').focus();
  });
  byId('account-password-cancel').addEventListener('click', function () { byId('account-password-form').hidden = true; });
  byId('account-password-form').addEventListener('submit', changePassword);
  byId('account-backup-key').addEventListener('click', backupKey);
  Account.listen(drawAccount);
  byId('settings-dialog').addEventListener('cv-open', refreshAccount);
  refreshAccount();
}

export const CVGeneralPanel = {
  updateText: updateText,
  start: function () {
    if (byId('general-log-level')) logLevel();
    updates();
    accountSection();
  }
};
