// The groups of each connection: kept from the server's group lists, asked once a connection is
// open (never while a view draws), forgotten when it ends. The info pane draws a client's groups
// from them, on a small stand-in document.
import {test} from 'node:test';
import assert from 'node:assert/strict';

// A document just big enough for the info pane: elements with children, attributes and text.
function text(data) {
  return {nodeType: 3, nodeName: '#text', data, childNodes: [], get textContent() { return this.data; }};
}
function escape(s) { return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;'); }
function element(tag) {
  const node = {
    nodeType: 1, nodeName: tag.toUpperCase(), childNodes: [], attributes: [], style: {}, scrollTop: 0,
    setAttribute(name, value) {
      const at = this.attributes.find((a) => a.name === name);
      if (at) at.value = String(value); else this.attributes.push({name, value: String(value)});
    },
    getAttribute(name) { const at = this.attributes.find((a) => a.name === name); return at ? at.value : null; },
    addEventListener() {},
    contains() { return false; },
    focus() {},
    querySelector() { return null; },
    querySelectorAll() { return []; },
    classList: {add() {}, remove() {}, toggle() {}, contains() { return false; }},
    appendChild(child) {
      if (child.parentNode) child.parentNode.childNodes.splice(child.parentNode.childNodes.indexOf(child), 1);
      child.parentNode = this;
      this.childNodes.push(child);
      return child;
    },
    insertBefore(child, anchor) {
      if (child.parentNode) child.parentNode.childNodes.splice(child.parentNode.childNodes.indexOf(child), 1);
      child.parentNode = this;
      const at = anchor ? this.childNodes.indexOf(anchor) : -1;
      if (at < 0) this.childNodes.push(child); else this.childNodes.splice(at, 0, child);
      return child;
    },
    removeChild(child) { this.childNodes.splice(this.childNodes.indexOf(child), 1); child.parentNode = null; return child; },
    remove() { if (this.parentNode) this.parentNode.removeChild(this); },
    get firstChild() { return this.childNodes[0] || null; },
    set className(value) { this.setAttribute('class', value); },
    set id(value) { this.setAttribute('id', value); },
    set textContent(value) { this.childNodes = value === '' ? [] : [text(String(value))]; },
    get textContent() { return this.childNodes.map((c) => c.textContent).join(''); },
    get innerHTML() {
      return this.childNodes.map((c) => c.nodeType === 3 ? escape(c.data)
        : '<' + c.nodeName + c.attributes.map((a) => ' ' + a.name + '="' + escape(a.value) + '"').join('') + '>' +
          c.innerHTML + '</' + c.nodeName + '>').join('');
    },
  };
  return node;
}
const elements = {};
globalThis.Node = {TEXT_NODE: 3, ELEMENT_NODE: 1};
globalThis.document = {
  hidden: false,
  addEventListener() {},
  removeEventListener() {},
  querySelectorAll() { return []; },
  createTextNode: text,
  createElement: element,
  getElementById(id) { return elements[id] = elements[id] || element('div'); },
};
const pane = document.getElementById('info-pane');
globalThis.window = {addEventListener() {}};
globalThis.location = {hash: ''};
// The statistics of a shown client are polled: not here.
globalThis.setInterval = () => 0;
globalThis.sessionStorage = {getItem() { return null; }, setItem() {}, removeItem() {}};
globalThis.requestAnimationFrame = () => 0;

// The program's script object: events kept by name; the group-list requests counted; every other
// call is never answered, so nothing else fills a model.
const events = {};
const asked = [];
const own = {
  on(name, fn) { (events[name] = events[name] || []).push(fn); },
  requestServerGroupList(h) { asked.push('server ' + h); },
  requestChannelGroupList(h) { asked.push('channel ' + h); },
};
globalThis.CVClient = new Proxy(own, {
  get(target, name) { return name in target ? target[name] : () => new Promise(() => {}); },
});
function emit(name, e) { (events[name] || []).forEach((fn) => fn(e)); }
function status(h, s) { emit('connectStatusChangeEvent', {sc_handler_id: h, new_status: s, error: 0, info: {}}); }
function groups(h, kind, data) { emit('groupInfoEvent', {sc_handler_id: h, group_type: kind, data}); }

const {CVGroups} = await import('../client_ui/permissions/groups.js');
const {CVServers} = await import('../client_ui/servers/servers.js');
const Model = await import('../client_ui/servers/model.js');
const {CVInfo} = await import('../client_ui/info/info.js');
const {CVTree} = await import('../client_ui/tree/tree.js');

// Runs what waits for a turn (the drawings after a status, the redraws of the pane).
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

test('the info pane draws a client\'s groups from the lists, and drawing asks the server nothing', async () => {
  status(1, 4);
  await turn();
  asked.length = 0;
  const m = CVServers.get(1);
  Model.takeClients(m, [{id: 5, channel_id: 0, properties: {34: '6,7', 33: '8'}}],
                    Model.listAsked(m));
  CVServers.select(1);
  CVTree.choose('client:5');
  groups(1, 0, [{id: '7', name: 'Guest', sort_id: '20'}, {id: '6', name: 'Server Admin', sort_id: '10'}]);
  groups(1, 1, [{id: '8', name: 'Channel Guest', sort_id: '8'}]);
  CVInfo.render();
  await turn();
  assert.match(pane.textContent, /Server groupsServer Admin, Guest/);
  assert.match(pane.textContent, /Channel groupChannel Guest/);
  for (let i = 0; i < 3; i++) { CVInfo.render(); await turn(); }
  assert.deepEqual(asked, [], 'the pane\'s drawing asked for group lists');
});

test('the lists: filled from the server\'s, asked once per opening, dropped at the end, nothing from elsewhere', async () => {
  const heard = [];
  const end = CVGroups.listen((h) => heard.push(String(h)));
  for (const s of [1, 2, 3]) status(2, s);
  assert.deepEqual(asked.splice(0), [], 'asked before the connection is open');
  status(2, 4);
  status(2, 4);  // a replayed status: no second ask
  assert.deepEqual(asked.splice(0), ['server 2', 'channel 2']);

  // The server's order, kept whole; each list replaces the one before, also when sent again.
  const many = Array.from({length: 20000}, (_, i) => ({id: String(i + 1), name: 'g' + (i + 1), sort_id: String(20000 - i)}));
  for (let i = 0; i < 3; i++) groups(2, 0, many);
  groups(2, 1, [{id: '3', name: 'Op', sort_id: '1'}, null, 'junk']);
  assert.equal(CVGroups.list(2, 0).length, 20000);
  assert.equal(CVGroups.list(2, 0)[0].name, 'g20000');
  assert.deepEqual(CVGroups.list(2, 1).map((g) => g.name), ['Op']);
  assert.equal(CVGroups.name(2, 0, 17), 'g17');
  assert.equal(CVGroups.name(2, 1, 99), null);
  assert.deepEqual(heard, ['2', '2', '2', '2']);
  assert.deepEqual(asked, [], 'a read asked the server');

  // Unknown connections and kinds fill nothing.
  groups(9, 0, many);
  groups(2, 2, many);
  emit('groupInfoEvent', null);
  assert.deepEqual(CVGroups.list(9, 0), []);
  assert.deepEqual(heard, ['2', '2', '2', '2']);

  // The end forgets them; a list coming after it is not kept; the next opening asks again.
  status(2, 0);
  assert.deepEqual(CVGroups.list(2, 0), []);
  groups(2, 0, many);
  assert.deepEqual(CVGroups.list(2, 0), []);
  status(2, 1);
  status(2, 4);
  assert.deepEqual(asked.splice(0), ['server 2', 'channel 2']);
  end();
  await turn();
});
