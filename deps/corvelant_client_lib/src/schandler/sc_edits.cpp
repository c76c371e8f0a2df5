// Channel and server edits with their flushes, the recording flag and the two account-id
// commands. The own client's setters and flush live with command sending (sc_commands.cpp).
#include "chanclients/chanclients.h"
#include "chanclients/command_builder.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/secret_wipe.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
// Creation and update use the same mask, so both send the same set of channel properties.
constexpr uint32_t kChannelEditMask = varflags::channelEditMask;
constexpr uint32_t kServerEditMask = varflags::allMask;
}  // namespace

// Collects channel changes locally until a flush sends them. The first setter opens the edit and
// ties it to its channel id, with 0 standing for a channel still to be created. There is one edit
// per handler, so setters for different channels cannot be interleaved. The edit stays open even
// if the first store fails, so a rejected value still leaves the handler tied to that channel.
uint32_t ServerConnectionHandler::storeChannelEdit(uint64_t channelId,
                                                   const std::function<uint16_t(Variables&)>& store) {
    Lock handler(m_handlerLock);
    if (!m_channelEditVariables) {
        m_editedChannelID = channelId;
        m_channelEditVariables = std::make_unique<Variables>(channelVariableTable());
    }
    // With an edit open for channel 5, a setter for channel 7 is refused and the values collected
    // for 5 remain.
    if (channelId != m_editedChannelID) {
        log("Invalid channel edit, did you forget to flush()?", LogLevel_WARNING);
        return cverr::invalid_channel_id;
    }
    return store(*m_channelEditVariables);
}

// Capturing by reference is fine in these setters because storeChannelEdit runs the function
// before it returns and does not keep it.
uint32_t ServerConnectionHandler::setChannelVariableAsInt(uint64_t channelId, size_t index, int32_t value) {
    return storeChannelEdit(channelId, [&](Variables& v) { return v.setVariableAsInt(index, value); });
}
uint32_t ServerConnectionHandler::setChannelVariableAsUInt64(uint64_t channelId, size_t index, uint64_t value) {
    return storeChannelEdit(channelId, [&](Variables& v) { return v.setVariableAsUInt64(index, value); });
}
uint32_t ServerConnectionHandler::setChannelVariableAsString(uint64_t channelId, size_t index,
                                                             const std::string& value) {
    return storeChannelEdit(channelId, [&](Variables& v) { return v.setVariableAsString(index, value); });
}

// Sends the edit collected under channel id 0 as a new channel below parentId. An edit of an
// existing channel is refused and left open, so it can still be flushed with flushChannelUpdates.
uint32_t ServerConnectionHandler::flushChannelCreation(uint64_t parentId, const char* returnCode) {
    Lock handler(m_handlerLock);
    if (!m_channelEditVariables) {
        log("Invalid create channel, did you edit it first?", LogLevel_WARNING);
        return cverr::invalid_channel_id;
    }
    if (m_editedChannelID != 0) {
        log("Invalid create channel, annother channel is being edited", LogLevel_WARNING);
        return cverr::invalid_channel_id;
    }
    // The name keeps its trailing blank: the server sees two blanks before "cpid".
    CommandBuilder command("channelcreate ");
    command.addParamU64("cpid", parentId);
    // A new channel has no earlier state to compare with, so every property that was set goes out.
    command.appendWord(m_channelEditVariables->diffToCommand(kChannelEditMask, /*onlyMarked=*/true));
    // The edit is dropped before the send, whatever its result: after a failed send the caller has
    // to set all values again. The text must already be in the command at this point.
    m_channelEditVariables.reset();
    return sendCommand(command, returnCode, nullptr, false, false);
}

// Sends only what differs from the channel in the tree. A wrong id or a missing connection leaves
// the edit open for another attempt; a vanished channel, an edit without differences and a send
// all close it, so the next setter can start on any channel.
uint32_t ServerConnectionHandler::flushChannelUpdates(uint64_t channelId, const char* returnCode) {
    Lock handler(m_handlerLock);
    if (!m_channelEditVariables) {
        log("Invalid channel flush, did you edit it first?", LogLevel_WARNING);
        return cverr::invalid_channel_id;
    }
    if (channelId != m_editedChannelID) {
        log("Invalid channelID passed to flush", LogLevel_WARNING);
        return cverr::invalid_channel_id;
    }
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    // A tree missing at status 3 or more is handled like a channel that is gone.
    const Channel* channel = m_pChanClients ? m_pChanClients->findChannel(channelId) : nullptr;
    if (!channel) {
        log("Channel not found, unable to edit", LogLevel_WARNING);
        m_channelEditVariables.reset();
        return cverr::invalid_channel_id;
    }
    // Setting a property to the value the tree already holds produces no difference. The
    // comparison has to come before the reset, which destroys one of its two sides.
    const std::string changes = Variables::diff(channel->variables(), *m_channelEditVariables, kChannelEditMask);
    m_channelEditVariables.reset();
    // An edit that changes nothing is reported as unchanged and causes no traffic.
    if (changes.empty()) return cverr::unchanged;
    CommandBuilder command("channeledit");
    command.addParamU64("cid", channelId);
    command.appendWord(changes);
    return sendCommand(command, returnCode, nullptr, false, false);
}

// Works like storeChannelEdit, with its own buffer and id, so a server edit and a channel edit can
// be open at the same time.
uint32_t ServerConnectionHandler::storeServerEdit(uint64_t serverId, const std::function<uint16_t(Variables&)>& store) {
    Lock handler(m_handlerLock);
    if (!m_serverEditVariables) {
        m_editedServerID = serverId;
        m_serverEditVariables = std::make_unique<Variables>(virtualServerVariableTable());
    }
    if (serverId != m_editedServerID) {
        log("Invalid server edit, did you forget to flush()?", LogLevel_WARNING);
        return cverr::invalid_server_id;
    }
    return store(*m_serverEditVariables);
}

uint32_t ServerConnectionHandler::setServerVariableAsInt(uint64_t serverId, size_t index, int32_t value) {
    return storeServerEdit(serverId, [&](Variables& v) { return v.setVariableAsInt(index, value); });
}
uint32_t ServerConnectionHandler::setServerVariableAsUInt64(uint64_t serverId, size_t index, uint64_t value) {
    return storeServerEdit(serverId, [&](Variables& v) { return v.setVariableAsUInt64(index, value); });
}
uint32_t ServerConnectionHandler::setServerVariableAsDouble(uint64_t serverId, size_t index, double value) {
    return storeServerEdit(serverId, [&](Variables& v) { return v.setVariableAsDouble(index, value); });
}
uint32_t ServerConnectionHandler::setServerVariableAsString(uint64_t serverId, size_t index,
                                                            const std::string& value) {
    return storeServerEdit(serverId, [&](Variables& v) { return v.setVariableAsString(index, value); });
}

// Sends the open server edit. If it concerns the server whose variables the handler holds, the
// properties that differ go out; for any other server id there is nothing to compare with, so all
// properties that were set go out. A missing edit or a wrong id returns early and changes nothing.
uint32_t ServerConnectionHandler::flushServerUpdates(uint64_t serverId, const char* returnCode) {
    Lock handler(m_handlerLock);
    if (!m_serverEditVariables) {
        log("Invalid server flush, did you edit it first?", LogLevel_WARNING);
        return cverr::invalid_server_id;
    }
    if (serverId != m_editedServerID) {
        log("Invalid serverID passed to flush", LogLevel_WARNING);
        return cverr::invalid_server_id;
    }
    const Variables& edit = *m_serverEditVariables;
    // Without a local copy of the server's variables this is false, which also protects the
    // dereference in the diff below.
    const bool current =
        m_pcurServerVariables && serverId == m_pcurServerVariables->getVariableAsUInt64(prop::VIRTUALSERVER_ID);
    CommandBuilder command("serveredit");
    command.addParamU64("sid", serverId);
    command.appendWord(current ? Variables::diff(*m_pcurServerVariables, edit, kServerEditMask)
                               : edit.diffToCommand(kServerEditMask, /*onlyMarked=*/true));
    // A password set to what the server's copy holds (often the empty text) still goes out.
    if (current && edit.checkIsValidItem(prop::VIRTUALSERVER_PASSWORD))
        command.addParam("virtualserver_password", edit.getVariableAsString(prop::VIRTUALSERVER_PASSWORD));
    // There is no shortcut for an empty difference as in flushChannelUpdates: the command is sent
    // with its sid even then.
    const uint32_t rc = sendCommand(command, returnCode, nullptr, false, false);
    // The reference edit points into this object, so the reset has to follow its last use. The
    // edit is closed whether or not the send succeeded.
    m_serverEditVariables.reset();
    return rc;
}

// Tells the server whether the own client is recording. Before the connection is complete nothing
// is sent or remembered here, and the result is ok all the same.
uint32_t ServerConnectionHandler::setRecordingStatus(bool recording) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED) return cverr::ok;
    CommandBuilder command("clientupdate");
    command.addParam("client_is_recording", recording ? "1" : "0");
    return sendCommand(command, nullptr, nullptr, false, false);
}

// Sends the account data; the certificate is part of every command. An empty badge or avatar is
// normally left out, and its bit in flags forces it in: flags 1 sends an empty badge, 2 an empty
// avatar, 3 both. The command is built before the lock is taken because it depends on the
// arguments alone.
uint32_t ServerConnectionHandler::updateMyCorvelantData(const std::string& certificate,
                                                        const std::string& signedBadges, const std::string& avatar,
                                                        int flags) {
    CommandBuilder command("updatemycvdata");
    command.addParam("mycv_certificate", certificate);
    if (!signedBadges.empty() || (flags & 1)) command.addParam("mycv_signed_badge", signedBadges);
    if (!avatar.empty() || (flags & 2)) command.addParam("mycv_avatar", avatar);
    Lock handler(m_handlerLock);
    // Before the connection's keys are agreed the command would go under the public default
    // keys: it waits (the latest one replaces an earlier) and goes out with "initserver".
    if (m_connectStatus < STATUS_CONNECTED) {
        m_pendingAccountData = command.toString();
        return cverr::ok;
    }
    if (m_transport) m_transport->sendCommand(command.toString(), m_clientID, false, false, false);
    return cverr::ok;
}

// Sends the command that updateMyCorvelantData put aside. The status must already be
// STATUS_CONNECTED when this is called; earlier calls leave the text waiting.
void ServerConnectionHandler::sendPendingAccountData() {
    Lock handler(m_handlerLock);
    if (m_pendingAccountData.empty() || m_connectStatus < STATUS_CONNECTED) return;
    std::string text;
    // The swap empties the member before the send, so a second call finds nothing and the command
    // is not repeated.
    text.swap(m_pendingAccountData);
    if (m_transport) m_transport->sendCommand(std::move(text), m_clientID, false, false, false);
}

// Sets or removes the account id on a running connection. Non-empty data is parsed and sent with a
// proof; empty data asks the server to remove the id. The command goes straight to the transport,
// so no return code is attached.
uint32_t ServerConnectionHandler::updateMyCorvelantId(const std::string& accountIdData) {
    Lock handler(m_handlerLock);
    CommandBuilder command("updatemycvid");
    const Client* own = m_pChanClients ? m_pChanClients->findClient(m_clientID) : nullptr;
    if (!own) {
        log("updatemycvid: the own client is not in the channel tree", LogLevel_ERROR);
        return cverr::not_connected;
    }
    if (!accountIdData.empty()) {
        // The parse stores into the member the next connect start reads; keep that one apart.
        std::unique_ptr<AccountIdCredentials> pendingStart = std::move(m_accountIdCredentials);
        const uint32_t rc = parseAccountIdCredentials(accountIdData);
        std::unique_ptr<AccountIdCredentials> credentials = std::move(m_accountIdCredentials);
        // The credentials of the pending start are put back before rc is examined, so they survive
        // a failed parse as well.
        m_accountIdCredentials = std::move(pendingStart);
        if (rc != cverr::ok) return rc;
        if (!m_transport || !m_transport->hasConnection()) return cverr::not_connected;
        if (!addAccountIdProof(command, *credentials)) return cverr::not_connected;
    } else {
        // With no id set on the own client there is nothing to remove, and the call ends as a
        // success without a command.
        if (own->variables().getVariableText(prop::CLIENT_MYCORVELANT_ID).empty()) {
            log("try to delete mycvid while no valid mycvid is set - abort", LogLevel_INFO);
            return cverr::ok;
        }
        command.addParam("myCorvelantId", "");
        if (!m_transport) return cverr::not_connected;
    }
    // Both branches have already returned if the transport is missing, so it can be used here
    // without another check.
    m_transport->sendCommand(command.toString(), m_clientID, false, false, false);
    return cverr::ok;
}
