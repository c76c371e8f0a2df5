// The store's reducers: one connection's model from the client's reports and the page's reads.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import * as Model from '../client_ui/servers/model.js';
import {CVProperties} from '../client_ui/core/properties.js';
const P = CVProperties.P;

function tree(m) {
  return Object.fromEntries(Object.entries(m.children).map(([k, v]) => [k, v.join(',')]));
}

test('the tree from the channel infos: each channel once, under its parent, in order', () => {
  const cases = [
    [null, {'0': ''}],
    [{root_channels: [{id: 1}, {id: 2}]}, {'0': '1,2'}],
    [{root_channels: [{id: 1}], sub_channels: {1: [{id: 3}, {id: 4}], 3: [{id: 5}]}}, {'0': '1', '1': '3,4', '3': '5'}],
    // a channel listed twice, and one listed under itself, are taken once
    [{root_channels: [{id: 1}, {id: 1}], sub_channels: {1: [{id: 1}, {id: 2}]}}, {'0': '1', '1': '2'}],
    // sub-channels of a channel nobody lists are not shown
    [{root_channels: [{id: 1}], sub_channels: {9: [{id: 10}]}}, {'0': '1'}],
  ];
  for (const [infos, expected] of cases) {
    const m = Model.newModel(1);
    Model.takeTree(m, infos);
    assert.deepEqual(tree(m), expected, JSON.stringify(infos));
    assert.equal(m.channelCount, Object.keys(m.channels).length, 'the count of channels: ' + JSON.stringify(infos));
  }
});

// A server may list a chain of sub-channels of any depth: each is taken, in order, and a channel
// listed after the chain is there too (a walk that recursed lost thousands of them to the stack).
test('a chain of 100,000 sub-channels is taken whole, and walked in order', () => {
  const depth = 100000;
  const sub = {};
  for (let k = 1; k < depth; k++) sub[k] = [{id: k + 1}];
  sub[1].push({id: depth + 2});  // a second child of the first channel, after the chain
  const m = Model.newModel(1);
  Model.takeTree(m, {root_channels: [{id: 1}, {id: depth + 1, variables: {}}], sub_channels: sub});
  assert.equal(m.channelCount, depth + 2);
  assert.equal(Object.keys(m.channels).length, depth + 2);
  assert.deepEqual(m.children['0'], ['1', String(depth + 1)]);
  assert.deepEqual(m.children['1'], ['2', String(depth + 2)]);
  assert.equal(m.channels[String(depth)].parent, String(depth - 1));
  // In tree order: the chain, then the first channel's second child, then the second top channel.
  const order = Model.channelsInOrder(m, Infinity);
  assert.equal(order.length, depth + 2);
  assert.deepEqual(order.slice(0, 2), [{id: '1', depth: 0}, {id: '2', depth: 1}]);
  assert.deepEqual(order.slice(depth - 1), [{id: String(depth), depth: depth - 1}, {id: String(depth + 2), depth: 1},
    {id: String(depth + 1), depth: 0}]);
  // Bounded, and without a channel and all under it.
  assert.equal(Model.channelsInOrder(m, 10).length, 10);
  assert.deepEqual(Model.channelsInOrder(m, Infinity, '2').map((c) => c.id), ['1', String(depth + 2), String(depth + 1)]);
  // What is no list is no channel.
  const odd = Model.newModel(2);
  Model.takeTree(odd, {root_channels: [{id: 1}], sub_channels: {1: 'x', x: [{id: 2}]}});
  assert.deepEqual(Object.keys(odd.channels), ['1']);
});

test('a client list merges with the reports that came while it was on its way', () => {
  const cases = [
    // reports after the ask -> the clients after the answer ({id: nickname})
    {reports: [], clients: {'5': 'list-name', '6': 'six'}},
    {reports: [['update', 5, 'renamed']], clients: {'5': 'renamed', '6': 'six'}},
    {reports: [['leave', 6]], clients: {'5': 'list-name'}},
    {reports: [['leave', 6], ['join', 6, 'back']], clients: {'5': 'list-name', '6': 'back'}},
    {reports: [['join', 7, 'new']], clients: {'5': 'list-name', '6': 'six', '7': 'new'}},
  ];
  for (const {reports, clients} of cases) {
    const m = Model.newModel(1);
    const asked = Model.listAsked(m);
    for (const [kind, id, name] of reports) {
      if (kind === 'update') Model.updateClient(m, id, {[P.NICKNAME]: name});
      if (kind === 'leave') Model.moveClient(m, {client_id: id, new_channel_id: 0});
      if (kind === 'join') Model.moveClient(m, {client_id: id, new_channel_id: 2, properties: {[P.NICKNAME]: name}});
    }
    Model.takeClients(m, [
      {id: 5, channel_id: 1, properties: {[P.NICKNAME]: 'list-name'}},
      {id: 6, channel_id: 1, properties: {[P.NICKNAME]: 'six'}},
    ], asked);
    Model.listDone(m);
    const shown = Object.fromEntries(Object.values(m.clients).map((c) => [c.id, c.props[P.NICKNAME]]));
    assert.deepEqual(shown, clients, JSON.stringify(reports));
    assert.equal(m.clientCount, Object.keys(clients).length, 'the count of clients: ' + JSON.stringify(reports));
    assert.deepEqual([m.clientNews, m.clientGone, m.clientAsks], [{}, {}, 0], 'the notes go with the last list');
  }
});

test('reports with no list on its way are not noted, and a list entry without a channel is not a client', () => {
  const m = Model.newModel(1);
  Model.moveClient(m, {client_id: 3, new_channel_id: 1, properties: {[P.NICKNAME]: 'Ann'}});
  Model.updateClient(m, 3, {[P.NICKNAME]: 'Ann B'});
  assert.deepEqual([m.clientNews, m.clientGone], [{}, {}]);
  const asked = Model.listAsked(m);
  Model.takeClients(m, [{id: 4, properties: {}}], asked);
  assert.deepEqual(Object.keys(m.clients), ['3']);
});

test('a move returns the name as known; a leave the last one; an update of an unknown client is nothing', () => {
  const m = Model.newModel(1);
  assert.equal(Model.moveClient(m, {client_id: 8, new_channel_id: 2, properties: {[P.NICKNAME]: 'Bo'}}), 'Bo');
  assert.equal(m.clients['8'].channel, '2');
  assert.equal(Model.moveClient(m, {client_id: 8, new_channel_id: 3}), 'Bo');
  assert.equal(m.clients['8'].channel, '3');
  assert.equal(Model.moveClient(m, {client_id: 8, new_channel_id: 0}), 'Bo');
  assert.equal(m.clients['8'], undefined);
  assert.equal(Model.moveClient(m, {client_id: 9, new_channel_id: 0}), 'Client 9');
  assert.equal(Model.updateClient(m, 9, {[P.NICKNAME]: 'x'}), null);
  assert.equal(m.clientCount, 0, 'a leave of a client never seen counts nothing');
});

test('an ended connection keeps nothing of the server', () => {
  const m = Model.newModel(1);
  Model.takeTree(m, {root_channels: [{id: 1}]});
  Model.moveClient(m, {client_id: 2, new_channel_id: 1});
  assert.deepEqual([m.channelCount, m.clientCount], [1, 1]);
  Model.ended(m, 1541);
  assert.deepEqual([m.channels, m.children, m.clients, m.error], [{}, {'0': []}, {}, 1541]);
  assert.deepEqual([m.channelCount, m.clientCount], [0, 0]);
});

test("a channel's edit tells the values that differ from the ones it replaces", () => {
  const cases = [
    [{'0': 'Lobby', '1': 'topic'}, {'0': 'Lobby', '1': 'topic'}, []],
    [{'0': 'Lobby', '1': 'topic'}, {'0': 'Hall', '1': 'topic'}, ['0']],
    // the same value in another type is no change
    [{'8': '1', '12': true}, {'8': 1, '12': true}, []],
    [{'12': false}, {'12': true}, ['12']],
    // a value it no longer holds, and one it holds anew
    [{'0': 'Lobby', '1': 'topic'}, {'0': 'Lobby', '2': 'text'}, ['2', '1']],
    [{}, {'0': 'Lobby'}, ['0']],
    [{'0': 'Lobby'}, null, []],
  ];
  for (const [before, after, keys] of cases) {
    assert.deepEqual(Model.changedKeys(before, after), keys, JSON.stringify([before, after]));
  }
});
