// The channel tree of the shown connection: the server at the root, channels nested and
// collapsible, clients under their channel with their marks, the own client highlighted. One
// item is selected (the info pane shows it); arrow keys move, Enter or a double-click on a
// channel joins it, the context menu key or a right click opens the item's menu.
(function (global) {
  'use strict';

  var el = CVUI.el, byId = CVUI.byId, S = CVServers;
  var P = S.P, C = S.C;

  var selected = {};   // handler id -> 'server' | 'channel:<id>' | 'client:<id>'
  var collapsed = {};  // handler id + channel id -> true
  var hooks = {menu: null, join: null, open: null};

  function selection(m) { return m ? selected[String(m.id)] || 'server' : null; }
  function choose(m, key, focus) {
    selected[String(m.id)] = key;
    render();
    if (focus) {
      var node = byId('channel-tree').querySelector('[data-key="' + key + '"]');
      if (node) node.focus();
    }
    if (hooks.open) hooks.open(m, key);
  }

  function clientMarks(m, c) {
    var p = c.props, marks = [];
    var away = S.truthy(p[P.AWAY]);
    var inputOff = S.truthy(p[P.INPUT_MUTED]) || (p[P.INPUT_HARDWARE] !== undefined && !S.truthy(p[P.INPUT_HARDWARE]));
    var outputOff = S.truthy(p[P.OUTPUT_MUTED]) || (p[P.OUTPUT_HARDWARE] !== undefined && !S.truthy(p[P.OUTPUT_HARDWARE]));
    if (S.truthy(p[P.COMMANDER])) marks.push(['commander', 'channel commander']);
    if (S.truthy(p[P.PRIORITY_SPEAKER])) marks.push(['priority', 'priority speaker']);
    if (S.truthy(p[P.INPUT_MUTED])) marks.push(['input_muted', 'microphone muted']);
    else if (inputOff) marks.push(['input_off', 'no microphone']);
    if (S.truthy(p[P.OUTPUT_MUTED])) marks.push(['output_muted', 'speakers muted']);
    else if (outputOff) marks.push(['output_off', 'no speakers']);
    if (away) marks.push(['client_away', 'away' + (p[P.AWAY_MESSAGE] ? ': ' + p[P.AWAY_MESSAGE] : '')]);
    return marks;
  }

  function clientState(m, c) {
    if (c.talking) return c.whisper ? 'whisper' : 'client_talking';
    if (S.truthy(c.props[P.AWAY])) return 'client_away';
    return 'client';
  }

  function clientsIn(m, channel) {
    return Object.keys(m.clients).map(function (id) { return m.clients[id]; })
      .filter(function (c) { return c.channel === channel; })
      .sort(function (a, b) {
        // Higher talk power first, then by name, as servers list them.
        var pa = Number(a.props[P.TALK_POWER] || 0), pb = Number(b.props[P.TALK_POWER] || 0);
        var na = S.clientName(m, a.id).toLowerCase(), nb = S.clientName(m, b.id).toLowerCase();
        return pb - pa || (na < nb ? -1 : na > nb ? 1 : a.arrival - b.arrival);
      });
  }

  function row(m, key, depth, iconName, iconLabel, name, extra, attrs) {
    var chosen = selection(m) === key;
    var item = el('li', Object.assign({role: 'treeitem', class: 'tree__item', 'data-key': key, tabindex: chosen ? '0' : '-1',
      'aria-selected': String(chosen), 'aria-level': String(depth + 1)}, attrs || {}));
    var line = el('div', {class: 'tree__row' + (chosen ? ' tree__row--selected' : ''), style: {paddingLeft: (depth * 16 + 4) + 'px'}});
    line.appendChild(attrs && attrs['aria-expanded'] !== undefined
      ? el('span', {class: 'tree__twisty', 'aria-hidden': 'true', text: attrs['aria-expanded'] === 'true' ? '\u25BE' : '\u25B8',
        onclick: function (click) { click.stopPropagation(); toggle(m, key); }})
      : el('span', {class: 'tree__twisty', 'aria-hidden': 'true'}));
    line.appendChild(CVUI.icon(iconName, iconLabel));
    line.appendChild(el('bdi', {class: 'tree__name', text: CVUI.names.shownName(name)}));
    (extra || []).forEach(function (part) { line.appendChild(part); });
    item.appendChild(line);
    return item;
  }

  function toggle(m, key) {
    var id = key.split(':')[1];
    var k = m.id + ':' + id;
    if (collapsed[k]) delete collapsed[k]; else collapsed[k] = true;
    render();
  }

  function render() {
    var root = byId('channel-tree');
    var m = S.current();
    var focused = root.contains(document.activeElement) ? document.activeElement.getAttribute('data-key') : null;
    var scroll = root.parentNode.scrollTop;
    root.textContent = '';
    if (!m || m.status === 0 && !Object.keys(m.channels).length) {
      root.appendChild(el('li', {class: 'tree__empty', role: 'none',
        text: m ? (m.status === 0 ? 'Not connected.' : 'Connecting\u2026') : 'Not connected. Use Connect to join a server.'}));
      return;
    }
    var serverItem = row(m, 'server', 0, 'server', 'server', S.label(m), [], {'aria-expanded': 'true'});
    var group = el('ul', {role: 'group'});
    serverItem.appendChild(group);
    root.appendChild(serverItem);
    var guard = 0;
    // Clients whose shown names are equal carry the short form of their unique ids.
    var same = CVUI.names.sameNames(Object.keys(m.clients).map(function (id) {
      return {id: id, name: S.clientName(m, id), uid: String(m.clients[id].props[P.UID] || '')};
    }));
    (function channels(parent, list, depth) {
      (m.children[parent] || []).forEach(function (id) {
        if (++guard > 50000) return;
        var c = m.channels[id];
        var p = c.props;
        var marks = [];
        if (S.truthy(p[C.DEFAULT])) marks.push(CVUI.icon('default', 'default channel'));
        if (S.truthy(p[C.PASSWORD])) marks.push(CVUI.icon('channel_locked', 'password'));
        var members = clientsIn(m, id);
        var max = Number(p[C.MAXCLIENTS]);
        // A limit of 0 is what a server that never sent one leaves: no limit.
        var full = !S.truthy(p[C.UNLIMITED]) && max > 0 && members.length >= max;
        if (full) marks.push(el('span', {class: 'tree__tag', text: 'full'}));
        var open = !collapsed[m.id + ':' + id];
        var hasChildren = members.length || (m.children[id] || []).length;
        var attrs = {'data-channel': id};
        if (hasChildren) attrs['aria-expanded'] = String(open);
        var item = row(m, 'channel:' + id, depth, full ? 'channel_full' : S.truthy(p[C.PASSWORD]) ? 'channel_locked' : 'channel',
                       'channel', S.channelName(m, id), marks, attrs);
        if (own(m) && own(m).channel === id) item.classList.add('tree__item--own-channel');
        list.appendChild(item);
        if (!open || !hasChildren) return;
        var inner = el('ul', {role: 'group'});
        item.appendChild(inner);
        members.forEach(function (client) {
          var marksOf = clientMarks(m, client).map(function (mark) { return CVUI.icon(mark[0], mark[1]); });
          var isOwn = String(client.id) === String(m.ownId);
          var away = S.truthy(client.props[P.AWAY]) && client.props[P.AWAY_MESSAGE]
            ? el('bdi', {class: 'tree__away', text: '[' + CVUI.names.shownText(client.props[P.AWAY_MESSAGE]) + ']'}) : null;
          if (away) marksOf.unshift(away);
          if (same.has(String(client.id))) {
            marksOf.unshift(el('small', {class: 'name-mark', title: 'Unique id ' + String(client.props[P.UID] || ''),
              text: same.get(String(client.id))}));
          }
          var state = clientState(m, client);
          var node = row(m, 'client:' + client.id, depth + 1, state, client.talking ? 'talking' : '',
                         S.clientName(m, client.id), marksOf,
                         {'data-client': client.id, 'data-talking': client.talking ? '1' : '0'});
          node.classList.add('tree__client');
          if (client.talking) node.classList.add('tree__client--talking');
          if (isOwn) { node.classList.add('tree__client--own'); node.setAttribute('aria-label', CVUI.names.shownName(S.clientName(m, client.id)) + ' (you)'); }
          inner.appendChild(node);
        });
        channels(id, inner, depth + 1);
      });
    })('0', group, 1);
    if (focused) {
      var again = root.querySelector('[data-key="' + focused + '"]');
      if (again) again.focus();
    }
    root.parentNode.scrollTop = scroll;
  }
  function own(m) { return S.own(m); }

  function keyOf(node) { var item = node && node.closest ? node.closest('.tree__item') : null; return item ? item.getAttribute('data-key') : null; }

  function visibleItems() { return Array.prototype.slice.call(byId('channel-tree').querySelectorAll('.tree__item')); }

  function start(options) {
    hooks = options;
    var root = byId('channel-tree');
    root.addEventListener('click', function (click) {
      var key = keyOf(click.target);
      var m = S.current();
      if (key && m) choose(m, key, true);
    });
    root.addEventListener('dblclick', function (click) {
      var key = keyOf(click.target);
      var m = S.current();
      if (!key || !m) return;
      if (key.indexOf('channel:') === 0 && hooks.join) hooks.join(m, key.slice(8));
      if (key.indexOf('client:') === 0 && hooks.chat) hooks.chat(m, key.slice(7));
    });
    root.addEventListener('contextmenu', function (click) {
      var key = keyOf(click.target);
      var m = S.current();
      if (!key || !m) return;
      click.preventDefault();
      choose(m, key, true);
      if (hooks.menu) hooks.menu(m, key, click.clientX, click.clientY);
    });
    root.addEventListener('keydown', function (key) {
      var m = S.current();
      if (!m) return;
      var items = visibleItems();
      var at = items.indexOf(document.activeElement && document.activeElement.closest('.tree__item'));
      var current = items[at];
      var k = current ? current.getAttribute('data-key') : null;
      if (key.key === 'ArrowDown' && items[at + 1]) choose(m, items[at + 1].getAttribute('data-key'), true);
      else if (key.key === 'ArrowUp' && at > 0) choose(m, items[at - 1].getAttribute('data-key'), true);
      else if (key.key === 'Home' && items[0]) choose(m, items[0].getAttribute('data-key'), true);
      else if (key.key === 'End' && items.length) choose(m, items[items.length - 1].getAttribute('data-key'), true);
      else if (key.key === 'ArrowLeft' && current) {
        if (current.getAttribute('aria-expanded') === 'true' && k !== 'server') toggle(m, k);
        else { var up = current.parentNode.closest('.tree__item'); if (up) choose(m, up.getAttribute('data-key'), true); }
      } else if (key.key === 'ArrowRight' && current && current.getAttribute('aria-expanded') === 'false') toggle(m, k);
      else if (key.key === 'Enter' && k) {
        if (k.indexOf('channel:') === 0 && hooks.join) hooks.join(m, k.slice(8));
        if (k.indexOf('client:') === 0 && hooks.chat) hooks.chat(m, k.slice(7));
      } else if ((key.key === 'ContextMenu' || (key.shiftKey && key.key === 'F10')) && current && hooks.menu) {
        var box = current.getBoundingClientRect();
        hooks.menu(m, k, box.left + 24, box.top + 18);
      } else return;
      key.preventDefault();
    });
    S.listen(function (kind, m) {
      if (kind === 'move' || kind === 'channel') return;
      if (kind === 'current' || !m || m === S.current()) render();
    });
    render();
  }

  global.CVTree = {start: start, render: render, selection: function () { return selection(S.current()); },
    choose: function (key) { var m = S.current(); if (m) choose(m, key, false); }};
})(window);
