// Commands about other clients that the connection sends on the user's behalf: kicks, the lifting
// of local mutes, and the request for a client's connection figures.
#include <string>

#include "chanclients/command_builder.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;

// The reason id and text are added once, ahead of the clients, so one command carries the same
// reason for the whole list.
uint32_t ServerConnectionHandler::kickClient(const uint16_t* clientIds, const std::string& reasonMessage, int reasonId,
                                             const char* returnCode) {
    CommandBuilder command("clientkick");
    command.addParamU16("reasonid", static_cast<uint64_t>(static_cast<uint32_t>(reasonId)));
    command.addParam("reasonmsg", reasonMessage);
    // The list ends at the first 0; a null pointer counts as an empty list.
    for (const uint16_t* id = clientIds; id && *id != 0; ++id) {
        command.addParamU16("clid", *id);
        command.newItem();
    }
    return sendCommand(command, returnCode, nullptr, false, false);
}

// The handler lock covers both the check of the connection state and the change to the set of
// muted clients.
uint32_t ServerConnectionHandler::unmuteClients(const uint16_t* clientIds, const char* returnCode) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    CommandBuilder command("clientunmute");
    bool any = false;
    for (const uint16_t* id = clientIds; id && *id != 0; ++id) {
        // An id that is not muted here is passed over, and so is a repeat. With 5 and 8 muted, the
        // list 5, 5, 9, 8, 0 sends 5 and 8.
        if (m_mutedClients.erase(*id) == 0) continue;
        command.addParamU16("clid", *id);
        command.newItem();
        any = true;
        if (m_context.ui->onUpdateClientEvent) m_context.ui->onUpdateClientEvent(m_handlerID, *id, 0, nullptr, nullptr);
    }
    // With nothing lifted there is nothing to tell the server, so the call succeeds without
    // sending a command.
    if (!any) return cverr::ok;
    return sendCommand(command, returnCode, nullptr, false, false);
}

uint32_t ServerConnectionHandler::requestConnectionInfo(uint16_t clientId, const char* returnCode) {
    CommandBuilder command("getconnectioninfo");
    command.addParamU16("clid", clientId);
    return sendCommand(command, returnCode, nullptr, false, false);
}
