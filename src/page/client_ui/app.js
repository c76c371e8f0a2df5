// The page's routes and its first screen. "#/loading" shows until CVClient answers its first
// call; then "#/main" shows the connection list and the update phase. Routes change with
// history.replaceState, so the window's one history entry stays and window.close() is allowed.
// Texts that come from the client are inserted as text, never as markup.
(function () {
  'use strict';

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

  function setText(id, text) {
    document.getElementById(id).textContent = String(text);
  }

  function showConnections(ids) {
    var list = document.getElementById('connection-list');
    list.textContent = '';
    (ids || []).forEach(function (id) {
      var item = document.createElement('li');
      item.textContent = 'Connection ' + String(id);
      list.appendChild(item);
    });
    document.getElementById('connection-empty').hidden = list.children.length > 0;
  }

  var answered = false;
  function firstAnswer() {
    if (answered) return;
    answered = true;
    showRoute('#/main');
    console.log('cv-first-answer');
  }

  function refreshUpdateState() {
    CVClient.getUpdateState().then(function (reply) {
      var state = reply[0] || {};
      setText('update-phase', state.phase || 'unknown');
      firstAnswer();
    }, function (error) {
      console.log('cv-error getUpdateState ' + error.message);
    });
  }

  function refreshConnections() {
    CVClient.getServerConnectionHandlerList().then(function (reply) {
      if (reply[0] === 0) showConnections(reply[1]);
      firstAnswer();
    }, function (error) {
      console.log('cv-error getServerConnectionHandlerList ' + error.message);
    });
  }

  document.getElementById('window-minimize').addEventListener('click', function () {
    if (typeof window.minimize === 'function') window.minimize();
  });
  document.getElementById('window-maximize').addEventListener('click', function () {
    if (typeof window.maximize === 'function') window.maximize();
  });
  document.getElementById('window-close').addEventListener('click', function () {
    window.close();
  });
  window.addEventListener('hashchange', function () { showRoute(location.hash); });

  showRoute(answered ? '#/main' : '#/loading');
  if (!window.CVClient) {
    console.log('cv-error the client interface is missing');
    return;
  }
  CVClient.on('updateStateChanged', refreshUpdateState);
  refreshUpdateState();
  refreshConnections();
})();
