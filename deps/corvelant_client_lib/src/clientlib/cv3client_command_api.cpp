// The flat API's channel, client, message and token commands. Most are one row of the table
// below; the client move, the whisper list, the client variables and the channel subscription
// add a step of their own around it.
#include <cstdint>
#include <string>
#include <vector>

#include "chanclients/command_builder.h"
#include "clientlib/api_frame.h"
#include "clientlib/command_rows.h"
#include "clientlib_api/cv3client.h"

using clientlib_frame::onHandler;
using command_rows::Column;
using command_rows::Lead;
using command_rows::Priority;
using command_rows::Row;
using command_rows::send;
using command_rows::sendOn;

namespace {
using Handler = ServerConnectionHandler;

constexpr Lead kId = Lead::Id;
constexpr Lead kLow16 = Lead::Low16;
constexpr Lead kText = Lead::Text;

const Row kBanClient{"banclient", {{"clid", kLow16}, {"time", Lead::NonZeroId}, {"banreason", Lead::OptionalText}}, {}};
const Row kTokenList{"tokenlist", {}, {}};
const Row kTokenUse{"tokenuse", {{"token", kText}}, {}};
// Unlike the group deletions, "force" is written only when forced.
const Row kChannelDelete{"channeldelete", {{"cid", kId}, {"force", Lead::ForcedOne}}, {}};
const Row kChannelDescription{"channelgetdescription", {{"cid", kId}}, {}};
const Row kChannelMove{"channelmove", {{"cid", kId}, {"cpid", kId}, {"order", kId}}, {}};
const Row kChannelSubscribe{"channelsubscribe", {}, {{"cid", Column::Id}}};
const Row kChannelSubscribeAll{"channelsubscribeall", {}, {}};
const Row kClientSetDescription{"clientedit", {{"clid", kLow16}, {"client_description", kText}}, {}};
const Row kClientSetIsTalker{"clientedit", {{"clid", kLow16}, {"client_is_talker", kLow16}}, {}};
const Row kClientPoke{"clientpoke", {{"clid", kLow16}, {"msg", kText}}, {}, Priority::Low};
const Row kClientVariables{"clientgetvariables", {{"clid", kLow16}}, {}};
const Row kIsTalker{"clientupdate", {{"client_talk_request", kLow16}, {"client_talk_request_msg", kText}}, {}};
// Channel (2) and server (3) messages name no target: the server takes the sender's channel.
const Row kTextMessage{"sendtextmessage", {{"targetmode", kLow16}, {"msg", kText}}, {}};
const Row kPrivateTextMessage{"sendtextmessage", {{"targetmode", kLow16}, {"msg", kText}, {"target", kLow16}}, {}};
const Row kServerConnectionInfo{"serverrequestconnectioninfo", {}, {}};
const Row kServerVariables{"servergetvariables", {}, {}};

constexpr int kTargetPrivate = 1;
constexpr int kTargetChannel = 2;
constexpr int kTargetServer = 3;
// Ids in a whisper list that the server keeps for another client, per kind.
constexpr size_t kMaxServerWhisperIds = 255;
// One more than the own whisper targets take: enough for the setter to refuse the list.
constexpr size_t kOwnWhisperIdsRead = 65;

// A text message's own first test, before the library's: 0, 1538 for none, 1541 for an empty one.
unsigned int checkMessage(const char* message) {
    if (!message) return cverr::invalid_parameter;
    if (message[0] == '\0') return cverr::invalid_parameter_size;
    return cverr::ok;
}

// The entries before the terminating 0, at most `limit` of them.
template <typename Id>
std::vector<Id> entriesOf(const Id* list, size_t limit) {
    std::vector<Id> out;
    for (const Id* id = list; id && *id != 0 && out.size() < limit; ++id) out.push_back(*id);
    return out;
}

// "setwhisperlist" for another client: its channels, then its clients, as items of "id".
unsigned int sendServerWhisperList(Handler& handler, uint16_t clientId, const uint64_t* channels,
                                   const uint16_t* clients, const char* returnCode) {
    const std::vector<uint64_t> channelIds = entriesOf(channels, kMaxServerWhisperIds + 1);
    const std::vector<uint16_t> clientIds = entriesOf(clients, kMaxServerWhisperIds + 1);
    if (channelIds.size() > kMaxServerWhisperIds || clientIds.size() > kMaxServerWhisperIds)
        return cverr::invalid_parameter_size;
    CommandBuilder items;
    for (uint64_t id : channelIds) {
        items.addParamU64("id", id);
        items.newItem();
    }
    for (uint16_t id : clientIds) {
        items.addParamU16("id", id);
        items.newItem();
    }
    CommandBuilder command("setwhisperlist");
    command.addParamU16("clid", clientId);
    command.addParamU64("cidc", channelIds.size());
    command.addParamU64("clidc", clientIds.size());
    command.appendWord(items.toString());
    return handler.sendClientCommandWithTarget(command, returnCode);
}
}  // namespace

extern "C" {

unsigned int cv3client_banClient(uint64_t id, uint16_t clientID, uint64_t timeInSeconds, const char* banReason,
                                 const char* returnCode) {
    return send(kBanClient, id, returnCode, {clientID, timeInSeconds, banReason});
}
unsigned int cv3client_requestTokenList(uint64_t id, const char* returnCode) {
    return send(kTokenList, id, returnCode, {});
}
unsigned int cv3client_requestTokenUse(uint64_t id, const char* token, const char* returnCode) {
    return send(kTokenUse, id, returnCode, {token});
}
unsigned int cv3client_requestChannelDelete(uint64_t id, uint64_t channelID, int force, const char* returnCode) {
    return send(kChannelDelete, id, returnCode, {channelID, force});
}
unsigned int cv3client_requestChannelDescription(uint64_t id, uint64_t channelID, const char* returnCode) {
    return send(kChannelDescription, id, returnCode, {channelID});
}
unsigned int cv3client_requestChannelMove(uint64_t id, uint64_t channelID, uint64_t newChannelParentID,
                                          uint64_t newChannelOrder, const char* returnCode) {
    return send(kChannelMove, id, returnCode, {channelID, newChannelParentID, newChannelOrder});
}
unsigned int cv3client_requestChannelSubscribe(uint64_t id, const uint64_t* channelIDArray, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!channelIDArray) {
            writeLogEntry(assertionText("channelIDArray != 0", __FILE__, __LINE__, ""), LogLevel_ERROR, "ClientLib", id);
            return cverr::invalid_parameter;
        }
        int count = 0;
        while (channelIDArray[count] != 0) ++count;
        return sendOn(handler, kChannelSubscribe, returnCode, {}, {channelIDArray}, count);
    });
}
unsigned int cv3client_requestChannelSubscribeAll(uint64_t id, const char* returnCode) {
    return send(kChannelSubscribeAll, id, returnCode, {});
}
unsigned int cv3client_requestClientSetDescription(uint64_t id, uint16_t clientID, const char* clientDescription,
                                                   const char* returnCode) {
    return send(kClientSetDescription, id, returnCode, {clientID, clientDescription});
}
unsigned int cv3client_requestClientSetIsTalker(uint64_t id, uint16_t clientID, int isTalker, const char* returnCode) {
    return send(kClientSetIsTalker, id, returnCode, {clientID, isTalker});
}

unsigned int cv3client_requestClientMove(uint64_t id, const uint16_t* clientIDArray, uint64_t newChannelID,
                                         const char* password, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!clientIDArray || !password) return cverr::invalid_parameter;
        CommandBuilder command("clientmove");
        command.addParamU64("cid", newChannelID);
        command.addParam("cpw", handler.encryptPassword(password));
        // The server knows the own client as 0 here.
        for (const uint16_t* client = clientIDArray; *client != 0; ++client) {
            command.addParamU16("clid", *client == handler.getClientID() ? 0 : *client);
            command.newItem();
        }
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

unsigned int cv3client_requestClientPoke(uint64_t id, uint16_t clientID, const char* message, const char* returnCode) {
    return send(kClientPoke, id, returnCode, {clientID, message});
}

unsigned int cv3client_requestClientSetWhisperList(uint64_t id, uint16_t clientID, const uint64_t* targetChannelIDArray,
                                                   const uint16_t* targetClientIDArray, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (clientID != 0 && clientID != handler.getClientID())
            return sendServerWhisperList(handler, clientID, targetChannelIDArray, targetClientIDArray, returnCode);
        // The own targets; the return code has no use here, nothing is sent.
        const std::vector<uint64_t> channels = entriesOf(targetChannelIDArray, kOwnWhisperIdsRead);
        const std::vector<uint16_t> clients = entriesOf(targetClientIDArray, kOwnWhisperIdsRead);
        const bool active = targetChannelIDArray || targetClientIDArray;
        return handler.setWhisperList(channels.data(), static_cast<int>(channels.size()), clients.data(),
                                      static_cast<int>(clients.size()), active);
    });
}

unsigned int cv3client_requestClientVariables(uint64_t id, uint16_t clientID, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        // Marked before the send: a failed send still holds back a second request this second.
        if (uint32_t rc = handler.markClientVariablesRequest(clientID)) return rc;
        return sendOn(handler, kClientVariables, returnCode, {clientID});
    });
}

unsigned int cv3client_requestIsTalker(uint64_t id, int isTalkerRequest, const char* isTalkerRequestMessage,
                                       const char* returnCode) {
    return send(kIsTalker, id, returnCode, {isTalkerRequest, isTalkerRequestMessage});
}

unsigned int cv3client_requestSendChannelTextMsg(uint64_t id, const char* message, uint64_t /*targetChannelID*/,
                                                 const char* returnCode) {
    if (unsigned int rc = checkMessage(message)) return rc;
    return send(kTextMessage, id, returnCode, {kTargetChannel, message});
}
unsigned int cv3client_requestSendPrivateTextMsg(uint64_t id, const char* message, uint16_t targetClientID,
                                                 const char* returnCode) {
    if (unsigned int rc = checkMessage(message)) return rc;
    return send(kPrivateTextMessage, id, returnCode, {kTargetPrivate, message, targetClientID});
}
unsigned int cv3client_requestSendServerTextMsg(uint64_t id, const char* message, const char* returnCode) {
    if (unsigned int rc = checkMessage(message)) return rc;
    return send(kTextMessage, id, returnCode, {kTargetServer, message});
}

unsigned int cv3client_requestServerConnectionInfo(uint64_t id, const char* returnCode) {
    return send(kServerConnectionInfo, id, returnCode, {});
}
unsigned int cv3client_requestServerVariables(uint64_t id) { return send(kServerVariables, id, nullptr, {}); }

}  // extern "C"
