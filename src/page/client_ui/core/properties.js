// The voice library's property ids that the page reads and sets, each under the page's name and
// the library's own (a test holds every entry against the library's property table). The page
// uses these names only, never a number: P for clients, C for channels, S for the server, N for a
// connection's measures.

// page name: [library name, id]
var tables = {
  P: {prefix: 'CLIENT_', entries: {
    UID: ['UNIQUE_IDENTIFIER', 0], NICKNAME: ['NICKNAME', 1], VERSION: ['VERSION', 2], PLATFORM: ['PLATFORM', 3],
    TALKING: ['FLAG_TALKING', 4], INPUT_MUTED: ['INPUT_MUTED', 5], OUTPUT_MUTED: ['OUTPUT_MUTED', 6],
    INPUT_HARDWARE: ['INPUT_HARDWARE', 8], OUTPUT_HARDWARE: ['OUTPUT_HARDWARE', 9],
    INPUT_DEACTIVATED: ['INPUT_DEACTIVATED', 10], IDLE_TIME: ['IDLE_TIME', 11], IS_MUTED: ['IS_MUTED', 16],
    DATABASE_ID: ['DATABASE_ID', 32], CHANNEL_GROUP: ['CHANNEL_GROUP_ID', 33], SERVER_GROUPS: ['SERVERGROUPS', 34],
    CREATED: ['CREATED', 35], AWAY: ['AWAY', 38], AWAY_MESSAGE: ['AWAY_MESSAGE', 39], TYPE: ['TYPE', 40],
    TALK_POWER: ['TALK_POWER', 42], DESCRIPTION: ['DESCRIPTION', 45], PRIORITY_SPEAKER: ['IS_PRIORITY_SPEAKER', 51],
    COMMANDER: ['IS_CHANNEL_COMMANDER', 57], COUNTRY: ['COUNTRY', 58]}},
  C: {prefix: 'CHANNEL_', entries: {
    NAME: ['NAME', 0], TOPIC: ['TOPIC', 1], DESCRIPTION: ['DESCRIPTION', 2], CODEC: ['CODEC', 4],
    QUALITY: ['CODEC_QUALITY', 5], MAXCLIENTS: ['MAXCLIENTS', 6], ORDER: ['ORDER', 8], PERMANENT: ['FLAG_PERMANENT', 9],
    SEMI: ['FLAG_SEMI_PERMANENT', 10], DEFAULT: ['FLAG_DEFAULT', 11], PASSWORD: ['FLAG_PASSWORD', 12],
    UNLIMITED: ['FLAG_MAXCLIENTS_UNLIMITED', 23], NEEDED_TALK_POWER: ['NEEDED_TALK_POWER', 28]}},
  S: {prefix: 'VIRTUALSERVER_', entries: {
    NAME: ['NAME', 1], WELCOME: ['WELCOMEMESSAGE', 2], PLATFORM: ['PLATFORM', 3], VERSION: ['VERSION', 4],
    MAXCLIENTS: ['MAXCLIENTS', 5], CLIENTSONLINE: ['CLIENTSONLINE', 7], CHANNELSONLINE: ['CHANNELSONLINE', 8],
    CREATED: ['CREATED', 9], UPTIME: ['UPTIME', 10], ID: ['ID', 39]}},
  N: {prefix: 'CONNECTION_', entries: {
    PING: ['PING', 0], CONNECTED_TIME: ['CONNECTED_TIME', 2], IDLE_TIME: ['IDLE_TIME', 3],
    PACKETLOSS_TOTAL: ['PACKETLOSS_TOTAL', 27]}}
};

// The page's tables: name -> the id as the text the page's property maps are keyed by.
var Properties = {tables: tables};
Object.keys(tables).forEach(function (table) {
  var ids = Properties[table] = {};
  Object.keys(tables[table].entries).forEach(function (name) { ids[name] = String(tables[table].entries[name][1]); });
  Object.freeze(ids);
});

export const CVProperties = Properties;
