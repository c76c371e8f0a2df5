// The settings, account and attachment panel: the log level, the terms page's version hash, the
// account state (defaults while no account exists) and an "attach" button whose chosen file is
// previewed through "cvif". Texts from the client are inserted as text, never as markup.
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

  window.CVGeneralPanel = {
    start: function () {
      logLevel();
      terms();
      account();
      attach();
    }
  };
})();
