// File storage notifications: listings straight to the user interface, transfer announcements
// and statuses through the library's file-transfer manager.
#include <mutex>
#include <string>

#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "corvelant_client_lib/src/filetransfer/file_manager.h"
#include "schandler/sc_address.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

// Passes a listing to the user interface, one call per file. Channel, path and return code are
// read from the first item and apply to the whole list. No handler lock is taken, as nothing in
// the handler is changed.
uint32_t ServerConnectionHandler::onNotifyFileList(ParameterParser& p) {
    MultiParamData items(p);
    auto first = items.next();
    if (!first) return cverr::parameter_not_found;
    const uint64_t channelId = first->getUInt64("cid");
    if (first->error()) return first->error();
    const std::string path = first->getString("path");
    if (first->error()) return first->error();
    const std::string returnCode = first->hasParam("return_code") ? first->getString("return_code") : std::string();
    auto* callback = m_context.ui->onFileListEvent;
    // Starts with the first item again, since it carries a file of its own besides the shared
    // fields. Items are delivered as they are read: if the third is malformed, the first two have
    // already been reported when the error is returned.
    for (auto item = first; item; item = items.next()) {
        const std::string name = item->getString("name");
        if (item->error()) return item->error();
        const uint64_t size = item->getUInt64("size");
        if (item->error()) return item->error();
        const uint64_t datetime = item->getUInt64("datetime");
        if (item->error()) return item->error();
        // Just the low byte is passed on below, so a value of 257 would arrive as 1.
        const int32_t type = item->getInt32("type");
        if (item->error()) return item->error();
        // Optional field; a file without it is reported with an incomplete size of 0.
        uint64_t incomplete = 0;
        if (item->hasParam("incompletesize")) {
            incomplete = item->getUInt64("incompletesize");
            if (item->error()) return item->error();
        }
        // Tested per item, after parsing, so malformed input gives the same error with or without
        // a registered callback.
        if (callback)
            callback(m_handlerID, channelId, path.c_str(), name.c_str(), size, datetime, type & 0xff, incomplete,
                     returnCode.c_str());
    }
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onNotifyFileListFinished(ParameterParser& p) {
    const uint64_t channelId = p.getUInt64("cid");
    if (p.error()) return p.error();
    const std::string path = p.getString("path");
    if (p.error()) return p.error();
    if (auto* callback = m_context.ui->onFileListFinishedEvent)
        callback(m_handlerID, channelId, path.c_str());
    return cverr::ok;
}

// Unlike a file listing, every item here names its own channel, so cid is read again each time.
uint32_t ServerConnectionHandler::onNotifyFileInfo(ParameterParser& p) {
    MultiParamData items(p);
    auto item = items.next();
    if (!item) return cverr::parameter_not_found;
    auto* callback = m_context.ui->onFileInfoEvent;
    for (; item; item = items.next()) {
        const uint64_t channelId = item->getUInt64("cid");
        if (item->error()) return item->error();
        const std::string name = item->getString("name");
        if (item->error()) return item->error();
        const uint64_t size = item->getUInt64("size");
        if (item->error()) return item->error();
        const uint64_t datetime = item->getUInt64("datetime");
        if (item->error()) return item->error();
        if (callback) callback(m_handlerID, channelId, name.c_str(), size, datetime);
    }
    return cverr::ok;
}

// Common path for both directions. It reads the announcement, then hands it to the file manager,
// which matches it to a transfer by handler id and clientftfid. Mandatory fields end the call with
// their error before the manager is involved; ip and proto have defaults.
uint32_t ServerConnectionHandler::onNotifyStartTransfer(ParameterParser& p, bool download) {
    FileManager* files = m_context.fileManager;
    if (!files) return cverr::undefined;
    const uint16_t clientId = p.getUInt16("clientftfid");
    if (p.error()) return p.error();
    const uint16_t serverId = p.getUInt16("serverftfid");
    if (p.error()) return p.error();
    const std::string key = p.getString("ftkey");
    if (p.error()) return p.error();
    const uint32_t port = p.getUInt32("port");
    if (p.error()) return p.error();
    std::string ip = "0.0.0.0";
    if (p.hasParam("ip")) {
        ip = p.getString("ip");
        if (p.error()) return p.error();
    }
    // The one field that depends on direction: a download learns the size of the file, an upload
    // the position to continue from.
    const uint64_t sizeOrSeek = p.getUInt64(download ? "size" : "seekpos");
    if (p.error()) return p.error();
    uint32_t proto = 0;
    if (p.hasParam("proto")) {
        proto = p.getUInt32("proto");
        if (p.error()) return p.error();
    }
    std::string serverIp;
    {
        // The lock covers just the copy of the server address and is released before the manager
        // is called, so the handler is not blocked during that call.
        Lock handler(m_handlerLock);
        if (m_connectStatus >= STATUS_CONNECTING) serverIp = addressText(m_serverAddress);
    }
    // The announced address is checked against the voice server's own (the unspecified forms
    // stand for it) by the manager; a refused one ends the transfer with 2059. Only this
    // connection's own transfers can be started: another's id is refused with 2053.
    const auto result =
        download ? files->startDownload(m_handlerID, clientId, sizeOrSeek, serverId, key, ip, port, proto, serverIp)
                 : files->startUpload(m_handlerID, clientId, sizeOrSeek, serverId, key, ip, port, proto, serverIp);
    // A server id of 0 leaves nothing the server could be told to stop. Other outcomes of the
    // start are not passed back: the notification itself was handled, so the result is ok.
    if (result.halted_by_user && serverId != 0) {
        // The user halted before the server knew its id: the stop goes out now.
        CommandBuilder stop("ftstop");
        stop.addParamU16("serverftfid", serverId);
        stop.addParamU16("clientftfid", clientId);
        // Carries over the choice made when the user halted: 1 also removes the file, 0 keeps it.
        stop.addParam("delete", result.delete_file ? "1" : "0");
        (void)sendCommand(stop, result.return_code ? result.return_code->c_str() : nullptr, nullptr, false, false);
    }
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onNotifyStartDownload(ParameterParser& p) { return onNotifyStartTransfer(p, true); }
uint32_t ServerConnectionHandler::onNotifyStartUpload(ParameterParser& p) { return onNotifyStartTransfer(p, false); }

// Forwards the server's final word on a transfer to the manager. All four fields must be present:
// msg is read for its error check although its text is not used, so a status without it is
// rejected before the manager hears of it.
uint32_t ServerConnectionHandler::onNotifyStatusFileTransfer(ParameterParser& p) {
    FileManager* files = m_context.fileManager;
    if (!files) return cverr::undefined;
    const uint16_t clientId = p.getUInt16("clientftfid");
    if (p.error()) return p.error();
    const uint32_t status = p.getUInt32("status");
    if (p.error()) return p.error();
    (void)p.getString("msg");
    if (p.error()) return p.error();
    const uint64_t size = p.getUInt64("size");
    if (p.error()) return p.error();
    // Ends only this connection's own transfer; another's id is refused (2053) and changes nothing.
    (void)files->onServerStatus(m_handlerID, clientId, size, status);
    return cverr::ok;
}
