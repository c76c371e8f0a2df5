// The one rendering helper every view uses: elements built from text (never from markup), icons,
// dialogs (Enter confirms, Escape closes, focus comes back where it was), menus, error sentences
// from the client's own messages, times, and the chat markup turned into elements.
import {CVClient} from './client.js';
import {CVRoving} from './roving.js';
import {markup, shownAddress} from '../chat/markup.js';
import {nameKey, sameNames, shownName, shownText} from '../chat/names.js';
import {errorMessage, showError} from '../errors/words.js';
// el('button', {class: 'x', onclick: f, 'aria-label': 'y'}, ['text', otherElement])
function el(tag, attrs, children) {
  var node = document.createElement(tag);
  Object.keys(attrs || {}).forEach(function (key) {
    var value = attrs[key];
    if (value === undefined || value === null || value === false) return;
    if (key.slice(0, 2) === 'on' && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'class') node.className = value;
    else if (key === 'style') Object.keys(value).forEach(function (name) { node.style[name] = value[name]; });
    else node.setAttribute(key, value === true ? '' : String(value));
  });
  (children || []).forEach(function (child) {
    if (child === null || child === undefined || child === false) return;
    node.appendChild(typeof child === 'object' ? child : document.createTextNode(String(child)));
  });
  return node;
}

function byId(id) { return document.getElementById(id); }
// Makes `nodes` the element children of `parent`, in that order, moving only what is out of place
// (a node kept in place keeps its focus, its scroll and its state for assistive technology).
function place(parent, nodes) {
  var wanted = new Set(nodes);
  Array.prototype.slice.call(parent.children).forEach(function (child) { if (!wanted.has(child)) parent.removeChild(child); });
  var at = parent.firstElementChild;
  nodes.forEach(function (node) {
    if (node === at) { at = at.nextElementSibling; return; }
    parent.insertBefore(node, at);
  });
}
// Sets a property (textContent, hidden, disabled, title, ...) only when it differs: writing a
// value again still redraws and tells assistive technology of a change.
function set(node, property, value) {
  if (node && node[property] !== value) node[property] = value;
  return node;
}
// The page's one scheduler of drawings: a drawing function asked for by many reports is drawn
// once for all of them, at most once per animation frame, so that a flood costs one drawing a
// frame and what else the page does (a call's answer) runs between frames. A window that draws no
// frames (hidden, minimised) still draws within a tenth of a second. Returns the function that
// asks for a drawing.
//
// how: a number is the gap; else {gap, soon}.
// - gap (ms): a drawing follows the last one no sooner than that: one ask after a quiet moment is
//   drawn at the next frame, a flood `1000 / gap` times a second (each drawing of a big window
//   costs the engine a restyle and layout whatever it changes, so fewer, larger ones leave the page
//   free for its calls' answers between them).
// - soon: an ask after a quiet moment (a frame without a drawing) is drawn at the end of the task
//   that made it, with the other reports of its batch (what the person did shows at once); asks
//   that follow within a frame wait for the next frame.
//
// A drawing at a frame gives way to the answers of the page's latest calls (CVClient.answersDue):
// an answer that comes while the engine lays out and paints a frame of a big window waits for all
// of it, so the frame waits for the answer instead, up to GIVE_WAY ms all told. A drawing soon
// (what the person did) waits for nothing.
var GIVE_WAY = 40, QUIET = 16;
function perFrame(draw, how) {
  var gap = typeof how === 'number' ? how : (how && how.gap) || 0, soon = !!(how && how.soon);
  var asked = false, last = -Infinity, plans = 0, gaveWay = 0;
  // Draws after `wait` ms, at the next frame (a later plan replaces this one).
  function plan(wait) {
    var mine = ++plans;
    var go = function () { if (mine === plans) run(soon); };
    var inFrame = function () {
      if (mine !== plans) return;
      requestAnimationFrame(go);
      setTimeout(go, 100);
    };
    if (wait > 0) setTimeout(inFrame, wait); else inFrame();
  }
  function run(atOnce) {
    ++plans;  // the frame's and the timeout's calls: one draws
    if (!asked) return;
    var now = performance.now();
    var answers = !atOnce && CVClient && CVClient.answersDue ? CVClient.answersDue(answered) : 0;
    if (answers > now && (!gaveWay || now - gaveWay < GIVE_WAY)) {
      if (!gaveWay) gaveWay = now;
      plan(Math.min(answers, gaveWay + GIVE_WAY) - now);
      return;
    }
    asked = false;
    gaveWay = 0;
    try { draw(); } finally { last = performance.now(); }
  }
  function answered() { if (asked && gaveWay) plan(0); }
  return function () {
    if (asked) return;
    asked = true;
    var since = performance.now() - last;
    if (soon && since >= Math.max(QUIET, gap)) { ++plans; Promise.resolve().then(function () { run(true); }); return; }
    plan(gap ? gap - since : 0);
  };
}
// The views that draw soon (see perFrame).
function coalesce(draw) { return perFrame(draw, {soon: true}); }
function setAttr(node, name, value) {
  if (node && node.getAttribute(name) !== value) node.setAttribute(name, value);
  return node;
}

function icon(name, label) {
  return el('img', {class: 'icon', src: 'images/icons/' + name + '.svg', alt: label || '', 'aria-hidden': label ? null : 'true'});
}
// An icon drawn by its style (app.css: "icon--<name>"), for views that show thousands of them: a
// picture named by `label`, or hidden from assistive technology without one.
function glyph(name, label) {
  var node = document.createElement('span');
  setGlyph(node, name, label);
  return node;
}
function setGlyph(node, name, label) {
  node.className = 'icon icon--' + name;
  if (label) {
    node.setAttribute('role', 'img');
    node.setAttribute('aria-label', label);
    node.removeAttribute('aria-hidden');
  } else {
    node.removeAttribute('role');
    node.removeAttribute('aria-label');
    node.setAttribute('aria-hidden', 'true');
  }
  return node;
}

function two(n) { return (n < 10 ? '0' : '') + n; }
function clock(date) { return two(date.getHours()) + ':' + two(date.getMinutes()); }
function duration(seconds) {
  seconds = Math.max(0, Math.floor(Number(seconds) || 0));
  var d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24, m = Math.floor(seconds / 60) % 60;
  if (d) return d + ' d ' + h + ' h';
  if (h) return h + ' h ' + m + ' min';
  if (m) return m + ' min';
  return seconds + ' s';
}

// --- Dialogs ---------------------------------------------------------------------------------
// A dialog is an element of class "dialog" with role "dialog"; opening it shows the backdrop,
// focuses its first field, and Escape or its close buttons hide it again.
var openDialogs = [];
// Everything but the top dialog is inert while one is open: Tab stays inside it, and neither a
// click nor Enter reaches the window behind (nor a dialog below it).
var shut = new Set();
function shutBehind() {
  var top = openDialogs[openDialogs.length - 1] || null;
  Array.prototype.forEach.call(document.body.children, function (node) {
    var behind = top !== null && node !== top && !node.classList.contains('menu') && node.tagName !== 'SCRIPT';
    if (behind && !node.hasAttribute('inert')) { node.setAttribute('inert', ''); shut.add(node); }
    if (!behind && shut.has(node)) { node.removeAttribute('inert'); shut.delete(node); }
  });
  if (!top) { shut.forEach(function (node) { node.removeAttribute('inert'); }); shut.clear(); }
}
// Focus that reaches what is behind the top dialog anyway (a script's focus call, an engine
// that lets it) goes back into the dialog.
document.addEventListener('focusin', function (event) {
  var top = openDialogs[openDialogs.length - 1];
  if (!top || top.contains(event.target) || (menu && menu.contains(event.target))) return;
  var inside = top.querySelector('input:not([type=hidden]):not([disabled]):not([hidden]), select:not([disabled]),' +
                                 ' textarea:not([disabled]), button:not([disabled])');
  if (inside) inside.focus(); else if (event.target.blur) event.target.blur();
});
function openDialog(id) {
  var dialog = byId(id);
  if (!dialog || openDialogs.indexOf(dialog) >= 0) return dialog;
  dialog.cvReturnFocus = document.activeElement;
  dialog.hidden = false;
  openDialogs.push(dialog);
  byId('backdrop').hidden = false;
  shutBehind();
  // Its first field as it shows once opened (what shows may depend on the state it opens in).
  setTimeout(function () {
    if (openDialogs.indexOf(dialog) < 0 || dialog.contains(document.activeElement)) return;
    var stops = tabStops(dialog);
    var first = dialog.querySelector('[autofocus]') ||
      stops.filter(function (node) { return !node.classList.contains('dialog__close'); })[0] || stops[0];
    if (first) first.focus();
  }, 0);
  dialog.dispatchEvent(new CustomEvent('cv-open'));
  return dialog;
}
function closeDialog(id) {
  var dialog = typeof id === 'string' ? byId(id) : id;
  var at = openDialogs.indexOf(dialog);
  if (at < 0) return;
  openDialogs.splice(at, 1);
  dialog.hidden = true;
  byId('backdrop').hidden = openDialogs.length === 0;
  shutBehind();
  dialog.dispatchEvent(new CustomEvent('cv-close'));
  if (dialog.cvReturnFocus && dialog.cvReturnFocus.focus) dialog.cvReturnFocus.focus();
  // Where nothing had the focus before (the first start's dialog) or what had it is gone or
  // hidden now, the focus would stay on nothing and Tab reach nothing: it goes to the first
  // control of the dialog still open, else of the window's toolbar.
  if (!focusIsShown()) {
    var under = topDialog();
    var stops = tabStops(under || document.querySelector('.toolbar') || document.body);
    if (stops[0]) stops[0].focus();
  }
}
function focusIsShown() {
  var active = document.activeElement;
  return !!active && active !== document.body && active.isConnected && !active.closest('[hidden], [inert]') &&
    active.getClientRects().length > 0;
}
function topDialog() { return openDialogs[openDialogs.length - 1] || null; }

// What Tab reaches inside `dialog`, in the order it reaches them: shown, enabled, in the tab
// order, and of a group of radio buttons only the one Tab stops at (the checked one, else the
// first).
function tabStops(dialog) {
  var groups = {};
  return Array.prototype.filter.call(dialog.querySelectorAll(
    'a[href], button, input:not([type=hidden]), select, textarea, [tabindex], [contenteditable=true]'), function (node) {
    if (node.disabled || node.tabIndex < 0 || node.closest('[hidden], [inert]') || !node.getClientRects().length) return false;
    if (node.type !== 'radio' || !node.name) return true;
    var group = dialog.querySelectorAll('input[type=radio][name="' + CSS.escape(node.name) + '"]');
    var stop = Array.prototype.filter.call(group, function (r) { return r.checked; })[0] || group[0];
    if (groups[node.name]) return false;
    groups[node.name] = node === stop;
    return node === stop;
  }).sort(function (a, b) {
    // Positive tab indexes come first, in their order; the rest in document order.
    var ta = a.tabIndex > 0 ? a.tabIndex : Infinity, tb = b.tabIndex > 0 ? b.tabIndex : Infinity;
    return ta === tb ? 0 : ta < tb ? -1 : 1;
  });
}
var isTab = CVRoving.isTab;
// Tab from the last stop of the top dialog (or of the window) goes to its first, Shift+Tab from
// the first to the last: the focus never leaves an open dialog for the window behind, nor the
// window for the browser around it.
function keepTabInside(key, dialog) {
  var stops = tabStops(dialog);
  if (!stops.length) { key.preventDefault(); return; }
  var active = document.activeElement;
  var at = stops.indexOf(active);
  // A radio button of a group stands where its group's stop stands.
  if (at < 0 && active && active.type === 'radio' && active.name) {
    at = stops.findIndex(function (s) { return s.type === 'radio' && s.name === active.name && s.form === active.form; });
  }
  var inside = dialog.contains(active);
  var wrap = key.shiftKey ? (!inside || at === 0) : (!inside || at === stops.length - 1);
  if (!wrap) return;
  key.preventDefault();
  stops[key.shiftKey ? stops.length - 1 : 0].focus();
}

// A question with buttons; resolves with the chosen value (null for Escape). `field`: a line to
// type into ({label, value, password}), or to copy from ({label, value, readOnly}: shown selected,
// and a button {copy: true} copies it, the dialog staying open).
function ask(title, text, buttons, field) {
  return new Promise(function (resolve) {
    var dialog = byId('ask-dialog');
    byId('ask-title').textContent = title;
    var words = byId('ask-text');
    words.textContent = '';
    words.appendChild(typeof text === 'object' && text ? text : document.createTextNode(String(text)));
    var input = byId('ask-input');
    input.hidden = !field;
    input.type = field && field.password ? 'password' : 'text';
    input.value = field && field.value ? field.value : '';
    input.setAttribute('aria-label', field && field.label ? field.label : title);
    input.readOnly = !!(field && field.readOnly);
    var status = byId('ask-status');
    status.textContent = '';
    var row = byId('ask-buttons');
    row.textContent = '';
    var done = false;
    function finish(value) {
      if (done) return;
      done = true;
      dialog.removeEventListener('cv-close', onClose);
      closeDialog(dialog);
      resolve(value === null ? null : {value: value, text: input.value});
    }
    function onClose() { finish(null); }
    dialog.addEventListener('cv-close', onClose);
    buttons.forEach(function (button, index) {
      row.appendChild(el('button', {type: 'button', class: index === 0 ? 'primary' : '', text: button.text, id: button.id || null,
        'data-default': index === 0 ? 'true' : null, onclick: function () {
          if (button.copy) { copyField(input, status); return; }
          finish(button.value);
          // Run within the click: what it opens is the user's doing.
          if (button.action) button.action();
        }}));
    });
    openDialog('ask-dialog');
    if (field) setTimeout(function () { input.focus(); input.select(); }, 0);
  });
}
// Copies what the field holds to the clipboard (within the click that asked: a page may copy
// only for its user) and says whether it could.
function copyField(input, status) {
  input.focus();
  input.select();
  var copied = false;
  try { copied = document.execCommand('copy'); } catch (e) { copied = false; }
  status.textContent = copied ? 'Copied.' : 'It could not be copied: it is selected, press Ctrl+C.';
}

// --- Menus -----------------------------------------------------------------------------------
// items: [{text, action, disabled, checked}] or '-' for a separator. Arrow keys move, Enter
// chooses, Escape closes.
var menu = null;
// The focus goes round its items but the greyed-out ones.
var MENU_KEYS = {axis: 'vertical', wrap: true, tab: true, enabled: function (item) { return !item.hasAttribute('aria-disabled'); }};
function closeMenu() {
  if (!menu) return;
  var m = menu;
  menu = null;
  m.remove();
  if (m.cvShield) m.cvShield.remove();
  if (m.cvReturnFocus && m.cvReturnFocus.focus) m.cvReturnFocus.focus();
}
function openMenu(items, x, y, label) {
  closeMenu();
  var list = el('ul', {class: 'menu', role: 'menu', 'aria-label': label || 'Menu'});
  list.cvReturnFocus = document.activeElement;
  items.forEach(function (item) {
    if (item === '-') { list.appendChild(el('li', {class: 'menu__separator', role: 'separator'})); return; }
    var entry = el('li', {role: item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem', tabindex: '-1',
      class: 'menu__item', 'aria-disabled': item.disabled ? 'true' : null,
      'aria-checked': item.checked !== undefined ? String(!!item.checked) : null, text: item.text});
    if (item.id) entry.id = item.id;
    entry.addEventListener('click', function (click) {
      click.stopPropagation();
      if (item.disabled) return;
      closeMenu();
      item.action();
    });
    list.appendChild(entry);
  });
  list.addEventListener('keydown', function (key) {
    var active = document.activeElement;
    var chosen = active && active.parentNode === list && active.classList.contains('menu__item') && MENU_KEYS.enabled(active) ? active : null;
    // Tab stays in the menu as the arrow keys do: after the last item the first, and back.
    var next = CVRoving.target(key, list.querySelectorAll('.menu__item'), chosen, MENU_KEYS);
    if (next !== undefined) { if (next) next.focus(); key.preventDefault(); }
    else if (key.key === 'Enter' || key.key === ' ') { if (chosen) chosen.click(); key.preventDefault(); }
    else if (key.key === 'Escape') { closeMenu(); key.preventDefault(); }
    key.stopPropagation();
  });
  // While the menu is open the rest of the window lies under a clear shield, as behind a
  // desktop's menu: the pointer finds no button there, so no tooltip shows over the menu (nor
  // the tooltip of the button that opened it), and a click there only closes the menu.
  list.cvShield = el('div', {class: 'menu-shield', 'aria-hidden': 'true'});
  document.body.appendChild(list.cvShield);
  document.body.appendChild(list);
  var width = list.offsetWidth, height = list.offsetHeight;
  list.style.left = Math.max(0, Math.min(x, window.innerWidth - width - 4)) + 'px';
  list.style.top = Math.max(0, Math.min(y, window.innerHeight - height - 4)) + 'px';
  menu = list;
  var first = list.querySelector('.menu__item:not([aria-disabled])');
  if (first) first.focus();
  return list;
}
function menuBelow(button, items, label) {
  var box = button.getBoundingClientRect();
  return openMenu(items, box.left, box.bottom + 2, label);
}

document.addEventListener('mousedown', function (down) {
  if (menu && !menu.contains(down.target)) closeMenu();
}, true);
window.addEventListener('blur', closeMenu);
window.addEventListener('resize', closeMenu);

document.addEventListener('keydown', function (key) {
  var dialog = topDialog();
  // No dialog open: Tab goes round the window's own controls, as it goes round a dialog's (past
  // the last there is nothing else: the page is the whole window).
  if (!dialog) {
    if (isTab(key) && !key.altKey && !key.ctrlKey && !key.metaKey && !key.defaultPrevented) keepTabInside(key, document.body);
    return;
  }
  if (key.key === 'Escape') {
    key.preventDefault();
    closeDialog(dialog);
  } else if (isTab(key) && !key.altKey && !key.ctrlKey && !key.metaKey && !key.defaultPrevented) {
    keepTabInside(key, dialog);
  } else if (key.key === 'Enter' && key.target && key.target.tagName === 'INPUT' && !key.target.closest('form')) {
    var main = dialog.querySelector('[data-default]');
    if (main && !main.disabled) { key.preventDefault(); main.click(); }
  }
});
document.addEventListener('click', function (click) {
  var close = click.target.closest && click.target.closest('[data-close]');
  if (close) closeDialog(close.closest('.dialog'));
  var opener = click.target.closest && click.target.closest('[data-open]');
  if (opener) openDialog(opener.getAttribute('data-open'));
});

// --- Chat markup -----------------------------------------------------------------------------
// chat/markup.js reads the markup into runs (bold, italic, underline, strike-through, colour,
// links); this draws them.
// Names and outside texts as they may be shown (chat/names.js).
var names = {shownName: shownName, shownText: shownText, sameNames: sameNames, nameKey: nameKey};
var STYLED_RUNS = 300;  // runs of a text drawn with their style (and link); the rest is plain
// What a server or another client wrote (a name, a topic, a file's name, a message), drawn: an
// element of its own, isolated for direction, with the characters that steer the text or draw
// nothing shown as visible marks. `asText` keeps tabs and line breaks (a message), else the value
// is read as a name. Every view draws outside values through it.
function outside(value, attrs, asText) {
  var node = el('bdi', attrs);
  node.textContent = asText ? names.shownText(value) : names.shownName(value);
  return node;
}
// The same for a place that takes only a string (a title, a label, an element's whole text):
// marks shown, and a value with right-to-left letters isolated by the isolate characters
// themselves (the page's own words are left-to-right: nothing else can reorder them).
var RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]|\ud802[\udc00-\udfff]|\ud803[\udc00-\ude7f]|\ud83a[\udc00-\udfff]|\ud83b[\udc00-\udeff]/;
function outsideWords(value) {
  var shown = names.shownName(value);
  return RIGHT_TO_LEFT.test(shown) ? '\u2068' + shown + '\u2069' : shown;
}
// {node: a fragment of `text` drawn up to `limit` characters, more: whether the rest was left out}.
function drawMarkup(text, limit) {
  var root = document.createDocumentFragment();
  var read = markup(text, limit);
  var anchor = null, anchorIndex = -1;
  // Past so many runs the rest is one plain text: tens of thousands of styled pieces in one line
  // would hold the window for minutes at each layout.
  var runs = 0, tail = null;
  read.runs.forEach(function (run) {
    if (tail) { tail.push(run.br ? '\n'.repeat(run.br) : run.text); return; }
    if (++runs > STYLED_RUNS) { tail = [run.br ? '\n'.repeat(run.br) : run.text]; return; }
    if (run.br) { anchor = null; anchorIndex = -1; for (var n = 0; n < run.br; n++) root.appendChild(el('br')); return; }
    var node = document.createTextNode(run.text);
    if (run.s) node = el('s', {}, [node]);
    if (run.u) node = el('u', {}, [node]);
    if (run.i) node = el('em', {}, [node]);
    if (run.b) node = el('strong', {}, [node]);
    if (run.color) node = el('span', {style: {color: run.color}}, [node]);
    if (run.link < 0) { anchor = null; anchorIndex = -1; root.appendChild(node); return; }
    // Shown and opened by its parsed address: what is read is what opens.
    var shown = run.link === anchorIndex ? null : shownAddress(read.links[run.link]);
    if (run.link !== anchorIndex && !shown) { anchor = null; anchorIndex = -1; root.appendChild(node); return; }
    if (run.link !== anchorIndex) {
      anchor = el('a', {href: shown.href, target: '_blank', rel: 'noopener noreferrer', title: shown.href, class: 'chat-link'});
      anchorIndex = run.link;
      root.appendChild(anchor);
    }
    anchor.appendChild(node);
  });
  if (tail) root.appendChild(el('span', {class: 'markup-plain', style: {whiteSpace: 'pre-line'}}, [tail.join('')]));
  return {node: root, more: read.more};
}
// The whole of `text` as a fragment (view texts, bounded where they are read).
function renderMarkup(text) { return drawMarkup(text).node; }

// A link of the chat shows its address in the status bar while pointed at or focused, and one
// whose text is not its address asks before it opens.
function linkTextIsAddress(text, address) {
  text = text.trim();
  if (!/^[\x21-\x7e]+$/.test(text)) return false;
  var shown = shownAddress(text) || shownAddress('mailto:' + text);
  return !!shown && shown.href === address && !shown.userinfo;
}
function linkOver(link) {
  var line = byId('status-link');
  if (!line) {
    var status = byId('status-text');
    if (!status) return;
    line = el('span', {id: 'status-link', class: 'status-bar__text status-bar__link'});
    status.parentNode.insertBefore(line, status.nextSibling);
  }
  line.textContent = '';
  if (link) line.appendChild(el('bdi', {dir: 'ltr', text: link.getAttribute('href')}));
  line.hidden = !link;
  byId('status-text').hidden = !!link;
}
function chatLink(target) { return target && target.closest ? target.closest('a.chat-link') : null; }
document.addEventListener('mouseover', function (over) { var link = chatLink(over.target); if (link) linkOver(link); });
document.addEventListener('mouseout', function (out) { if (chatLink(out.target) && !chatLink(out.relatedTarget)) linkOver(null); });
document.addEventListener('focusin', function (focus) { var link = chatLink(focus.target); if (link) linkOver(link); });
document.addEventListener('focusout', function (focus) { if (chatLink(focus.target)) linkOver(null); });
function guardLink(click) {
  if (click.type === 'auxclick' && click.button !== 1) return;
  var link = chatLink(click.target);
  if (!link || link.cvApproved) return;
  var address = link.getAttribute('href');
  if (linkTextIsAddress(link.textContent, address)) return;
  click.preventDefault();
  var shown = link.textContent.length > 200 ? link.textContent.slice(0, 200) + '\u2026' : link.textContent;
  var parsed = shownAddress(address);
  if (!parsed) return;  // no address that opens
  // The site on a line of its own, and a name written before it (as in "bank.example@evil.example")
  // called what it is.
  var text = el('span', {}, [
    'The link \u201c', outside(shown, {}, true), '\u201d leads to ', el('bdi', {dir: 'ltr', text: address}),
    el('br'), 'Site: ', el('bdi', {dir: 'ltr', class: 'ask-link-host', text: parsed.host || '(none)'}),
    parsed.userinfo ? el('br') : null,
    parsed.userinfo ? 'Careful: the part before \u201c@\u201d is only a name; the site is ' + parsed.host + '.' : null]);
  // Enter keeps it closed: opening takes a choice of its own.
  ask('Open this link?', text,
      [{text: 'Cancel', value: null}, {text: 'Open', value: 'open', action: function () {
        link.cvApproved = true;
        try { link.click(); } finally { link.cvApproved = false; }
      }}]);
}
// A middle click opens a link as well.
document.addEventListener('click', guardLink, true);
document.addEventListener('auxclick', guardLink, true);

export const CVUI = {
  el: el, byId: byId, set: set, place: place, setAttr: setAttr, coalesce: coalesce, perFrame: perFrame, icon: icon, glyph: glyph, setGlyph: setGlyph, errorMessage: errorMessage, showError: showError, clock: clock,
  duration: duration, openDialog: openDialog, closeDialog: closeDialog, topDialog: topDialog, ask: ask,
  openMenu: openMenu, menuBelow: menuBelow, closeMenu: closeMenu, renderMarkup: renderMarkup, drawMarkup: drawMarkup, names: names,
  outside: outside, outsideWords: outsideWords
};
