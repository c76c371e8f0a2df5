// The identities view: the identities with their security level, an improvement of one of them to
// a target level with its progress and a stop, identities imported from ini files, and the
// connect form's choice of identity. Texts from the client are inserted as text, never as markup.
(function () {
  'use strict';

  var improving = '';  // the uuid being improved, or ''

  function byId(id) { return document.getElementById(id); }
  function show(id, text) { byId(id).textContent = String(text); }

  function targetLevel() {
    var level = Number(byId('identity-target').value);
    return isFinite(level) && level > 0 ? Math.floor(level) : 0;
  }

  function improve(uuid) {
    var target = targetLevel();
    if (!target) {
      show('identity-status', 'choose a target level');
      return;
    }
    improving = uuid;
    byId('identity-stop').disabled = false;
    show('identity-progress', 'improving\u2026');
    CVClient.improveIdentity(uuid, target).then(function (reply) {
      var code = reply[0];
      var text = code === 0 ? 'improved' : code === 1796 ? 'another improvement is running' :
        code === 1 ? 'stopped or not stored' : 'not improved (' + code + ')';
      if (code !== 1796) {
        improving = '';
        byId('identity-stop').disabled = true;
      }
      show('identity-status', text);
      console.log('cv-identity-improve ' + code);
      refresh();
    });
  }

  function row(identity) {
    var level = document.createElement('span');
    level.className = 'muted';
    level.textContent = ' level ?';
    CVClient.getIdentityQuality(identity.uuid).then(function (reply) {
      level.textContent = reply[0] === 0 ? ' level ' + reply[1] : ' level unknown';
    });
    var button = CVRows.button('Improve', function () { improve(identity.uuid); });
    button.setAttribute('data-identity', identity.uuid);
    return CVRows.row(identity.name + ' \u2013 ' + identity.nickname + (identity.is_default ? ' (default)' : ''), '',
                      [level, button]);
  }

  // The connect form's identity choice: the default, then every identity by name. A choice whose
  // identity is gone falls back to the default.
  function fillConnectChoice(identities) {
    var select = byId('connect-identity');
    if (!select) return;
    var choices = [['', 'Default']];
    identities.forEach(function (identity) {
      if (typeof identity.uuid !== 'string' || !identity.uuid) return;
      choices.push([identity.uuid, String(identity.name) + (identity.is_default ? ' (default)' : '')]);
    });
    CVRows.fillChoice(select, choices);
  }

  function render(identities) {
    var list = byId('identity-list');
    list.textContent = '';
    identities.forEach(function (identity) { list.appendChild(row(identity)); });
    byId('identity-empty').hidden = identities.length > 0;
    fillConnectChoice(identities);
    console.log('cv-identities ' + identities.length);
  }

  function refresh() {
    CVClient.getIdentities().then(function (reply) {
      if (reply[0] === 0) render(reply[1] || []);
    });
  }

  byId('identity-stop').addEventListener('click', function () {
    CVClient.abortImproveIdentity().then(function (reply) {
      show('identity-status', 'stopped (' + reply[0] + ')');
    });
  });
  byId('identity-import').addEventListener('click', function () {
    CVClient.importIdentities().then(function (reply) {
      var added = reply[1] || [];
      show('identity-status', added.length + ' identities imported');
      console.log('cv-identity-import ' + reply[0] + ' ' + added.length);
      refresh();
    });
  });
  byId('identity-refresh').addEventListener('click', refresh);

  CVClient.on('identityQualityImproveProgressEvent', function (uuid, level) {
    if (String(uuid) !== improving) return;
    show('identity-progress', 'reached level ' + level);
    console.log('cv-identity-progress ' + level);
  });
  CVClient.on('identitiesChangedEvent', function () { refresh(); });

  CVClient.getIdentityImproving().then(function (reply) {
    improving = reply[0] || '';
    byId('identity-stop').disabled = !improving;
  });
  refresh();
})();
