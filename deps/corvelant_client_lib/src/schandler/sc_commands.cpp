// Command sending with return codes, the "error" answer, the own-client flush, and the status
// steps of the channel list.
#include "chanclients/chanclients.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/prop_variables.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "decoding/decodemanager.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/sc_parsing.h"
#include "schandler/secret_wipe.h"
#include "schandler/server_connection_handler.h"
#include "corvelant_common_lib/src/time/time_text.h"

using Lock = std::lock_guard<std::recursive_mutex>;

bool ServerConnectionHandler::refusedReturnCode(std::string_view code) const {
    if (code.substr(0, 2) != "__") return false;
    log("Invalid return code \"" + std::string(code) + "\", return codes may not begin with the sequence \"__\"",
        LogLevel_ERROR);
    return true;
}

uint32_t ServerConnectionHandler::sendCommand(const CommandBuilder& command, const char* returnCode,
                                              const char* internalNumber, bool allowWhileConnecting,
                                              bool finalCommand) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < (allowWhileConnecting ? STATUS_CONNECTING : STATUS_CONNECTED) || !m_transport)
        return cverr::not_connected;
    std::string text = command.toString();
    std::string internal;
    if (internalNumber) internal = "__" + CommandBuilder::escape(internalNumber) + "_";
    if (returnCode) {
        std::string_view code(returnCode);
        if (refusedReturnCode(code)) return cverr::invalid_parameter;
        std::string escaped = CommandBuilder::escape(code);
        if (internalNumber) internal += escaped;
        text += " return_code=" + escaped;
    }
    if (internalNumber) text += " return_code=" + internal;
    m_transport->sendCommand(std::move(text), m_clientID, /*lowPriority=*/false, allowWhileConnecting, finalCommand);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::sendClientCommandWithTarget(const CommandBuilder& command, const char* returnCode) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED || !m_transport) return cverr::not_connected;
    // Refused here too: the server's answer would otherwise complete a pending own-client update.
    if (returnCode && refusedReturnCode(returnCode)) return cverr::invalid_parameter;
    std::string text = command.toString();
    if (returnCode) text += " return_code=" + CommandBuilder::escape(returnCode);
    m_transport->sendCommand(std::move(text), m_clientID, /*lowPriority=*/true, false, false);
    return cverr::ok;
}

void ServerConnectionHandler::requestServerVariables() {
    Lock handler(m_handlerLock);
    if (m_serverVariablesPending) {
        m_serverVariablesAgain = true;
        return;
    }
    CommandBuilder command("servergetvariables");
    if (sendCommand(command, nullptr, nullptr, false, false) != cverr::ok) return;
    m_serverVariablesPending = true;
    m_serverVariablesAgain = false;
    m_serverVariablesSentTick = m_timerTicks;
}

void ServerConnectionHandler::serverVariablesAnswered() {
    Lock handler(m_handlerLock);
    if (!m_serverVariablesPending) return;
    m_serverVariablesPending = false;
    if (m_serverVariablesAgain) requestServerVariables();
}

uint32_t ServerConnectionHandler::setClientSelfVariableAsString(size_t index, const std::string& value) {
    Lock handler(m_handlerLock);
    if (index == prop::CLIENT_MYCORVELANT_ID) {
        wipeSecret(m_accountIdData);
        m_accountIdData = value;
        return cverr::ok;
    }
    std::string before = m_clientSelfVariables->getVariableAsString(index);
    if (uint16_t rc = m_clientSelfVariables->setVariableAsString(index, value)) return rc;
    // These two go out with the next flush whenever they were set, changed or not.
    if (index == prop::CLIENT_NICKNAME) m_nicknameChanged = true;
    if (index == prop::CLIENT_IS_CHANNEL_COMMANDER) m_channelCommanderChanged = true;
    std::string after = m_clientSelfVariables->getVariableAsString(index);
    if (before != after && m_context.uiRare->onClientSelfVariableUpdateEvent)
        m_context.uiRare->onClientSelfVariableUpdateEvent(m_handlerID, static_cast<int>(index), before.c_str(),
                                                          after.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::setClientSelfVariableAsInt(size_t index, int32_t value) {
    (void)setClientSelfVariableAsString(index, std::to_string(value));
    return cverr::ok;
}

uint32_t ServerConnectionHandler::flushClientSelfUpdates(const char* returnCode) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED || !m_clientSelfVariablesRequested) return cverr::ok;
    Variables& self = *m_clientSelfVariables;
    Variables& requested = *m_clientSelfVariablesRequested;
    const bool outputMuting = (self.getVariableAsBool(prop::CLIENT_OUTPUT_MUTED) &&
                               !requested.getVariableAsBool(prop::CLIENT_OUTPUT_MUTED)) ||
                              (self.getVariableAsBool(prop::CLIENT_OUTPUTONLY_MUTED) &&
                               !requested.getVariableAsBool(prop::CLIENT_OUTPUTONLY_MUTED));
    if (outputMuting && m_pDecodeManager) m_pDecodeManager->clear_clients(m_handlerID);
    if (m_nicknameChanged) {
        (void)requested.setVariableAsString(prop::CLIENT_NICKNAME, "");
        m_nicknameChanged = false;
    } else {
        (void)requested.setVariableAsString(prop::CLIENT_NICKNAME, self.getVariableText(prop::CLIENT_NICKNAME));
    }
    if (m_channelCommanderChanged) {
        (void)requested.setVariableAsInt(prop::CLIENT_IS_CHANNEL_COMMANDER, -1);
        m_channelCommanderChanged = false;
    } else {
        (void)requested.setVariableAsUInt(prop::CLIENT_IS_CHANNEL_COMMANDER,
                                          self.getVariableAsUInt(prop::CLIENT_IS_CHANNEL_COMMANDER));
    }
    std::string changes = Variables::diff(requested, self, varflags::ownClientEditMask);
    if (changes.empty()) return cverr::unchanged;
    const uint16_t start = m_lastReturnCodeNumber;
    do {
        m_lastReturnCodeNumber = static_cast<uint16_t>(m_lastReturnCodeNumber + 1);
        if (m_lastReturnCodeNumber == start) return cverr::currently_not_possible;
    } while (m_pendingReturnCodes.count(m_lastReturnCodeNumber));
    const uint16_t number = m_lastReturnCodeNumber;
    CommandBuilder command("clientupdate");
    command.appendWord(changes);
    const uint32_t rc = sendCommand(command, returnCode, std::to_string(number).c_str(), false, false);
    // A command that never went out gets no answer: its entry would wait for ever.
    if (rc != cverr::ok) return rc;
    m_pendingReturnCodes[number] = changes;
    return requested.fillFromCommand(changes, varflags::allMask);
}

uint32_t ServerConnectionHandler::onError(ParameterParser& p) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    uint32_t error = p.getUInt32("id");
    if (p.error()) return p.error();
    std::string message = p.getString("msg");
    if (p.error()) return p.error();
    // A server's texts reach the page as its property texts do: within the long-text limit.
    message.resize(textlimits::cutLength(message, textlimits::longTextBytes));
    std::optional<std::string> returnCode;
    if (p.hasParam("return_code")) returnCode = p.getString("return_code");

    if (returnCode && returnCode->size() >= 2 && returnCode->compare(0, 2, "__") == 0) {
        auto internal = parseInternalReturnCode(*returnCode);
        if (!internal) return cverr::invalid_parameter;
        auto entry = m_pendingReturnCodes.find(internal->number);
        if (entry == m_pendingReturnCodes.end()) return cverr::invalid_parameter;
        if (error != 0) {
            ParameterParser changed(entry->second);
            if (!changed.ok()) return cverr::invalid_parameter;
            for (const CommandParameter& param : changed) {
                int index = m_clientSelfVariablesConfirmed->indexOf(param.key());
                if (index < 0) continue;
                std::string confirmed = m_clientSelfVariablesConfirmed->getVariableAsString(static_cast<size_t>(index));
                if (uint16_t rc = m_clientSelfVariablesRequested->setVariableAsString(static_cast<size_t>(index),
                                                                                      confirmed))
                    return rc;
            }
        } else if (uint16_t rc = m_clientSelfVariablesConfirmed->fillFromCommand(entry->second, varflags::allMask)) {
            return rc;
        }
        std::string callerCode(internal->callerCode);
        m_pendingReturnCodes.erase(entry);
        if (!callerCode.empty()) {
            returnCode = callerCode;
        } else if (error == 0) {
            return cverr::ok;
        } else {
            returnCode.reset();
        }
    }

    const char* code = returnCode ? returnCode->c_str() : nullptr;
    if (p.hasParam("extra_msg")) {
        std::string extra = p.getString("extra_msg");
        extra.resize(textlimits::cutLength(extra, textlimits::longTextBytes));
        if (m_context.ui->onServerErrorEvent)
            m_context.ui->onServerErrorEvent(m_handlerID, message.c_str(), error, code, extra.c_str());
    } else if (p.hasParam("failed_permid")) {
        uint32_t permission = p.getUInt32("failed_permid");
        if (m_context.uiRare->onServerPermissionErrorEvent)
            m_context.uiRare->onServerPermissionErrorEvent(m_handlerID, message.c_str(), error, code, permission);
    } else if (error != cverr::command_not_found && m_context.ui->onServerErrorEvent) {
        m_context.ui->onServerErrorEvent(m_handlerID, message.c_str(), error, code, nullptr);
    }

    if (m_connectStatus == STATUS_CONNECTING) closeConnection();
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onChannelList(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const uint64_t now = get_monotonic_milliseconds();
    const int32_t entryStatus = m_connectStatus;
    if (entryStatus != STATUS_CONNECTED && entryStatus != STATUS_CONNECTION_ESTABLISHING) {
        // A channel list belongs after "initserver"; before it the tree has no place to go.
        log("Received a channel list outside the connect sequence, ignored", LogLevel_ERROR);
        return cverr::ok;
    }
    m_connectStatus = STATUS_CONNECTION_ESTABLISHING;
    MultiParamData items(p);
    while (auto item = items.next()) {
        Variables channel(channelVariableTable());
        uint64_t cid = item->getUInt64("cid");
        if (item->error()) return item->error();
        uint64_t cpid = item->getUInt64("cpid");
        if (item->error()) return item->error();
        if (uint16_t rc = fillFromServer(channel, *item)) {
            log(std::string("Error parsing parameter when processing channel list: ") + getErrorText(rc),
                LogLevel_ERROR);
            return rc;
        }
        uint64_t emptySince = 0;
        if (item->hasParam("es")) {
            int32_t es = item->getInt32("es");
            if (item->error()) return item->error();
            int64_t since = static_cast<int64_t>(now) - static_cast<int64_t>(es) * 1000;
            emptySince = since > 0 ? static_cast<uint64_t>(since) : 0;
        }
        if (!m_pChanClients) m_pChanClients = std::make_unique<ChanClients>(m_handlerID);
        if (entryStatus == STATUS_CONNECTED) (void)channel.setVariableAsUInt64(prop::CHANNEL_ORDER, 0);
        uint16_t error = 0;
        if (m_pChanClients->addChannel(cid, cpid, std::move(channel), error, emptySince) == 0) {
            log(std::string("Error from ChanClients: ") + getErrorText(error), LogLevel_ERROR);
            return error;
        }
        if (m_context.ui->onNewChannelEvent) m_context.ui->onNewChannelEvent(m_handlerID, cid, cpid);
    }
    if (!m_pChanClients) {
        log("We got no valid tree structure from the server", LogLevel_ERROR);
        return cverr::invalid_parameter;
    }
    if (entryStatus == STATUS_CONNECTED) reportStatus(STATUS_CONNECTION_ESTABLISHING, 0);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onChannelListFinished(ParameterParser&) {
    {
        Lock handler(m_handlerLock);
        if (m_connectStatus != STATUS_CONNECTION_ESTABLISHING || !m_pChanClients) {
            log("Received the end of a channel list without a channel list, ignored", LogLevel_ERROR);
            return cverr::ok;
        }
        if (Client* own = m_pChanClients->findClient(m_clientID)) {
            (void)own->variables().setVariableAsString(
                prop::CLIENT_MYCORVELANT_ID, m_clientSelfVariables->getVariableAsString(prop::CLIENT_MYCORVELANT_ID));
        }
        m_connectStatus = STATUS_CONNECTION_ESTABLISHED;
    }
    reportStatus(STATUS_CONNECTION_ESTABLISHED, 0);
    requestServerVariables();
    return cverr::ok;
}
