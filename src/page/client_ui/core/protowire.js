// A small codec of the protobuf wire format for the messenger's web messages. A message type is a
// field table {number: [name, kind, type?, repeated?]}; kinds: 'string', 'bytes' (Uint8Array),
// 'bool', 'int32', 'int64', 'uint32', 'enum' (numbers; int64 as a Number, exact up to 2^53) and
// 'message' (type: another table). Decoding skips unknown fields, keeps the last value of a
// singular field sent twice, and throws an Error on anything malformed:
// a truncated varint or length, a length past the end, a group or an unknown wire type. Base64 is
// the standard alphabet with padding.

var encoder = new TextEncoder();
var decoder = new TextDecoder('utf-8', { fatal: false });

function Writer() { this.bytes = []; }
Writer.prototype.varint = function (value) {
  // Negative numbers are ten bytes of two's complement, as int32 and int64 require.
  var big = BigInt.asUintN(64, BigInt(value));
  do {
    var low = Number(big & 0x7fn);
    big >>= 7n;
    this.bytes.push(big ? low | 0x80 : low);
  } while (big);
};
Writer.prototype.tag = function (number, wire) { this.varint(number * 8 + wire); };
Writer.prototype.chunk = function (data) {
  this.varint(data.length);
  for (var i = 0; i < data.length; ++i) this.bytes.push(data[i]);
};

function encodeValue(writer, number, kind, type, value) {
  switch (kind) {
    case 'string': writer.tag(number, 2); writer.chunk(encoder.encode(String(value))); break;
    case 'bytes': writer.tag(number, 2); writer.chunk(value); break;
    case 'bool': writer.tag(number, 0); writer.varint(value ? 1 : 0); break;
    case 'message': writer.tag(number, 2); writer.chunk(encode(type, value)); break;
    default: writer.tag(number, 0); writer.varint(Math.trunc(Number(value))); break;
  }
}

function isDefault(kind, value) {
  if (value === undefined || value === null) return true;
  if (kind === 'message') return false;
  if (kind === 'string' || kind === 'bytes') return value.length === 0;
  return !value;
}

// Fields at their default are left out, as proto3 does; a present message is always written.
function encode(table, object) {
  var writer = new Writer();
  Object.keys(table).map(Number).sort(function (a, b) { return a - b; }).forEach(function (number) {
    var field = table[number];
    var value = object ? object[field[0]] : undefined;
    if (field[3]) {
      (value || []).forEach(function (item) { encodeValue(writer, number, field[1], field[2], item); });
    } else if (!isDefault(field[1], value)) {
      encodeValue(writer, number, field[1], field[2], value);
    }
  });
  return Uint8Array.from(writer.bytes);
}

function Reader(bytes) { this.bytes = bytes; this.at = 0; }
Reader.prototype.varint = function () {
  var result = 0n;
  for (var shift = 0n; shift < 70n; shift += 7n) {
    if (this.at >= this.bytes.length) throw new Error('truncated varint');
    var byte = this.bytes[this.at++];
    result |= BigInt(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return BigInt.asUintN(64, result);
  }
  throw new Error('varint too long');
};
Reader.prototype.take = function (count) {
  if (count > this.bytes.length - this.at) throw new Error('length past the end');
  var out = this.bytes.subarray(this.at, this.at + count);
  this.at += count;
  return out;
};
Reader.prototype.skip = function (wire) {
  if (wire === 0) this.varint();
  else if (wire === 1) this.take(8);
  else if (wire === 2) this.take(Number(this.varint()));
  else if (wire === 5) this.take(4);
  else throw new Error('unsupported wire type ' + wire);
};

function scalar(kind, raw) {
  switch (kind) {
    case 'bool': return raw !== 0n;
    case 'uint32': return Number(BigInt.asUintN(32, raw));
    case 'int64': return Number(BigInt.asIntN(64, raw));
    default: return Number(BigInt.asIntN(32, raw));  // int32, enum
  }
}

function defaults(table) {
  var object = {};
  Object.keys(table).forEach(function (number) {
    var field = table[number];
    if (field[3]) object[field[0]] = [];
    else if (field[1] === 'string') object[field[0]] = '';
    else if (field[1] === 'bytes') object[field[0]] = new Uint8Array(0);
    else if (field[1] === 'bool') object[field[0]] = false;
    else if (field[1] === 'message') object[field[0]] = null;
    else object[field[0]] = 0;
  });
  return object;
}

function decode(table, bytes, depth) {
  depth = depth || 0;
  if (depth > 32) throw new Error('nested too deeply');
  var reader = new Reader(bytes);
  var object = defaults(table);
  while (reader.at < bytes.length) {
    var key = reader.varint();
    var number = Number(key >> 3n);
    var wire = Number(key & 7n);
    var field = table[number];
    if (number === 0) throw new Error('field number 0');
    if (!field) { reader.skip(wire); continue; }
    var kind = field[1];
    var values = [];
    if (kind === 'string' || kind === 'bytes' || kind === 'message') {
      if (wire !== 2) { reader.skip(wire); continue; }
      var data = reader.take(Number(reader.varint()));
      if (kind === 'string') values.push(decoder.decode(data));
      else if (kind === 'bytes') values.push(data.slice());
      else values.push(decode(field[2], data, depth + 1));
    } else if (wire === 0) {
      values.push(scalar(kind, reader.varint()));
    } else if (wire === 2) {  // packed
      var packed = new Reader(reader.take(Number(reader.varint())));
      while (packed.at < packed.bytes.length) values.push(scalar(kind, packed.varint()));
    } else {
      reader.skip(wire);
      continue;
    }
    if (field[3]) Array.prototype.push.apply(object[field[0]], values);
    else if (values.length) object[field[0]] = values[values.length - 1];
  }
  return object;
}

function toBase64(bytes) {
  var text = '';
  for (var i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
function fromBase64(text) {
  var binary = atob(text);  // throws on text that is not base64
  var out = new Uint8Array(binary.length);
  for (var i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
  return out;
}

// The messages of the web schema the messenger view speaks.
var T = {};
T.IdentityId = { 1: ['identity', 'string'], 2: ['datacenter', 'string'] };
T.ChatId = { 1: ['id', 'string'], 2: ['datacenter', 'string'] };
T.MessageId = { 1: ['message_id', 'string'] };
T.Timestamp = { 1: ['seconds', 'int64'], 2: ['nanos', 'int32'] };
T.Identity = { 1: ['identity_id', 'message', T.IdentityId], 2: ['display_name', 'string'], 3: ['alias', 'string'] };
T.FileId = { 1: ['id', 'string'] };
T.FileMessageExtraData = {
  1: ['url', 'string'], 2: ['content_type', 'string'], 3: ['content_size', 'int32'], 4: ['thumbnail', 'string'],
  5: ['content_width', 'int32'], 6: ['content_height', 'int32'], 7: ['content_extra', 'string']
};
T.ChatMessage = { 1: ['text', 'string'], 2: ['file', 'message', T.FileMessageExtraData] };
T.ChatEventMessage = {
  1: ['message', 'message', T.ChatMessage], 2: ['send_state', 'enum'], 3: ['receive_state', 'enum'],
  4: ['deleted', 'bool']
};
T.ChatEvent = {
  1: ['message_id', 'message', T.MessageId], 2: ['timestamp', 'message', T.Timestamp],
  3: ['from', 'message', T.IdentityId], 4: ['index', 'int64'], 5: ['message', 'message', T.ChatEventMessage]
};
T.ChatContact = {
  1: ['identity', 'message', T.Identity], 2: ['contact_state', 'enum'], 3: ['extra_data', 'string'],
  4: ['permission_group', 'int32']
};
T.Chat = {
  1: ['chat_id', 'message', T.ChatId], 2: ['display_name', 'string'], 3: ['identities', 'message', T.Identity, true],
  4: ['contacts', 'message', T.ChatContact, true], 6: ['chat_type', 'enum']
};
T.UnreadMessages = { 1: ['chat_id', 'message', T.ChatId], 2: ['unread_messages', 'uint32'] };
T.UiLoadedParams = { 1: ['no_autologin', 'bool'] };
T.UiLoadedReturn = { 1: ['error', 'int32'] };
T.GetChatParams = { 1: ['chat_ids', 'message', T.ChatId, true] };
T.GetChatReturn = { 1: ['error', 'int32'], 2: ['chats', 'message', T.Chat, true] };
T.GetChatEventsParams = { 1: ['chat_id', 'message', T.ChatId], 2: ['index', 'int64'], 3: ['offset', 'int64'] };
T.GetChatEventsReturn = {
  1: ['error', 'int32'], 2: ['chat_events', 'message', T.ChatEvent, true], 3: ['max_index', 'int64']
};
T.GetUnreadMessagesParams = {};
T.GetUnreadMessagesReturn = { 1: ['error', 'int32'], 2: ['unread_messages', 'message', T.UnreadMessages, true] };
T.SendMessageParams = {
  1: ['sending_identity', 'message', T.IdentityId], 2: ['to_chat_id', 'message', T.ChatId],
  3: ['message_to_send', 'message', T.ChatMessage]
};
T.SendMessageReturn = { 1: ['error', 'int32'] };
T.UploadFileParams = { 1: ['sending_identity', 'message', T.IdentityId], 2: ['source_name', 'string'] };
T.UploadFileReturn = { 1: ['error', 'int32'], 2: ['file_id', 'message', T.FileId] };
T.SendUploadMessageParams = {
  1: ['sending_identity', 'message', T.IdentityId], 2: ['to_chat_id', 'message', T.ChatId],
  3: ['file_id', 'message', T.FileId], 4: ['message_to_send', 'message', T.ChatMessage], 5: ['thumbnail', 'string'],
  6: ['content_width', 'int32'], 7: ['content_height', 'int32'], 8: ['content_extra', 'string']
};
T.SendUploadMessageReturn = { 1: ['error', 'int32'] };
T.OnUploadCompletedReturn = { 1: ['error', 'int32'], 2: ['file_id', 'message', T.FileId] };
T.OnUploadProgressUpdatedReturn = {
  1: ['file_id', 'message', T.FileId], 2: ['bytes_uploaded', 'int64'], 3: ['bytes_total', 'int64']
};
T.MarkAllMessagesAsReadParams = { 1: ['identity_that_read', 'message', T.IdentityId], 2: ['chat_id', 'message', T.ChatId] };
T.MarkAllMessagesAsReadReturn = { 1: ['error', 'int32'] };
T.OnLoginReturn = { 1: ['error', 'int32'], 2: ['domain', 'string'] };
T.OnLogoutReturn = { 1: ['error', 'int32'] };
T.OnPrivateIdentitiesUpdatedReturn = { 1: ['identities', 'message', T.Identity, true] };
T.KeptFile = { 1: ['name', 'string'], 2: ['size_bytes', 'int64'], 3: ['damaged', 'bool'], 4: ['kept_at', 'int64'] };
T.GetKeptFilesParams = {};
T.GetKeptFilesReturn = { 1: ['error', 'int32'], 2: ['files', 'message', T.KeptFile, true] };
T.RemoveKeptFileParams = { 1: ['name', 'string'] };
T.RemoveKeptFileReturn = { 1: ['error', 'int32'] };
T.OnUnsentMessagesNotCarriedReturn = { 1: ['kept_file', 'string'], 2: ['tried_again', 'bool'] };
T.OnChatsChangedReturn = { 1: ['chats', 'message', T.Chat, true], 2: ['removed_chats', 'message', T.ChatId, true] };
T.OnChatNewEventReturn = { 1: ['chat_id', 'message', T.ChatId], 2: ['event', 'message', T.ChatEvent] };
T.OnChatMessageSendStateChanged = {
  1: ['chat_id', 'message', T.ChatId], 2: ['subject_message', 'message', T.MessageId], 3: ['new_state', 'enum']
};

T.IdentityContactList = { 1: ['identity', 'message', T.Identity], 2: ['contacts', 'message', T.ChatContact, true] };
T.GetContactListForIdentityParams = { 1: ['identity', 'message', T.IdentityId, true] };
T.GetContactListForIdentityReturn = {
  1: ['error', 'int32'], 2: ['identity_contacts', 'message', T.IdentityContactList, true]
};
T.Presence = { 1: ['state', 'enum'], 2: ['custom_message', 'string'] };
T.ContactPresence = { 1: ['identity_id', 'message', T.IdentityId], 2: ['presence', 'message', T.Presence] };
T.GetPresenceOfAllContactsParams = { 1: ['identity_id', 'message', T.IdentityId] };
T.GetPresenceOfAllContactsReturn = {
  1: ['error', 'int32'], 2: ['contact_presence_list', 'message', T.ContactPresence, true]
};
T.OnPresenceChangedReturn = { 1: ['contact_presence', 'message', T.ContactPresence] };
T.OnContactsChangedReturn = {
  1: ['contacts', 'message', T.ChatContact, true], 2: ['added_contacts', 'message', T.IdentityId, true],
  3: ['removed_contacts', 'message', T.IdentityId, true]
};
T.PendingInvite = {
  1: ['chat_id', 'message', T.ChatId], 2: ['invited_identity', 'message', T.IdentityId],
  3: ['inviter_identity', 'message', T.IdentityId], 4: ['chat_name', 'string'], 5: ['invited_name', 'string'],
  6: ['inviter_name', 'string']
};
T.GetPendingInviteListParams = {};
T.GetPendingInviteListReturn = { 1: ['error', 'int32'], 2: ['pending_chat_invites', 'message', T.PendingInvite, true] };
T.OnChatInvitesChangedReturn = { 1: ['pending_chat_invites', 'message', T.PendingInvite, true] };
T.RespondChatInviteParams = {
  1: ['responding_identity', 'message', T.IdentityId], 2: ['chat_id', 'message', T.ChatId], 3: ['action', 'enum'],
  4: ['display_name', 'string']
};
T.RespondChatInviteReturn = { 1: ['error', 'int32'] };
T.RespondToContactInviteParams = {
  1: ['private_identity_id', 'message', T.IdentityId], 2: ['contact_identity_id', 'message', T.IdentityId],
  3: ['accept_reject', 'enum']
};
T.RespondToContactInviteReturn = { 1: ['error', 'int32'] };
T.CreateNewChatParams = {
  1: ['creating_identity', 'message', T.IdentityId], 2: ['name', 'string'], 3: ['expire_seconds', 'int32'],
  4: ['invitees', 'message', T.Identity, true]
};
T.CreateNewChatReturn = { 1: ['error', 'int32'], 2: ['chat_id', 'message', T.ChatId] };

export const ProtoWire = {
  encode: encode,
  decode: function (table, bytes) { return decode(table, bytes, 0); },
  toBase64: toBase64,
  fromBase64: fromBase64,
  types: T
};
