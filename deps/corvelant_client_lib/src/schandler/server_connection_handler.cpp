// Construction, destruction, the command table and the dispatch of received packets.
#include "schandler/server_connection_handler.h"

#include "corvelant_client_lib/src/filetransfer/file_manager.h"

#include "chanclients/chanclients.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/background_subscriptions.h"
#include "schandler/reply_poster.h"
#include "schandler/secret_wipe.h"
#include "threads/background_action.h"
#include "threads/library_thread.h"

namespace {
// Log channel that log() passes to writeLogEntry together with the handler id, so entries of
// several connections can be told apart.
const std::string kChannel = "SCHandler";
}

// Single source for the names and handlers: the lookup map in dispatchCommandText and the list
// from commandNames() are both built from it, so a new command needs a row here and nothing else.
// The result of a handler decides over the connection: anything but cverr::ok makes the dispatcher
// end it.
const std::vector<ServerConnectionHandler::CommandEntry>& ServerConnectionHandler::commandTable() {
    using S = ServerConnectionHandler;
    // A function-local static is initialised once even when several connections make the first
    // call at the same moment.
    static const std::vector<CommandEntry>& table = *new std::vector<CommandEntry>{
        {"initivexpand", &S::onInitIvExpand},
        {"initivexpand2", &S::onInitIvExpand2},
        {"initserver", &S::onInitServer},
        {"channellist", &S::onChannelList},
        {"channellistfinished", &S::onChannelListFinished},
        {"notifyclientmoved", &S::onClientMoved},
        {"notifycliententerview", &S::onClientEnterView},
        {"notifyclientleftview", &S::onNotifyClientLeftView},
        {"notifyclientupdated", &S::processClientUpdate},
        {"notifyclientids", &S::onNotifyClientIds},
        {"notifyserveredited", &S::onServerEdited},
        {"notifyserverupdated", &S::onServerUpdated},
        {"error", &S::onError},
        {"notifychannelcreated", &S::onChannelCreated},
        {"notifychanneledited", &S::onChannelEdited},
        {"notifychanneldeleted", &S::onChannelDeleted},
        {"notifychannelmoved", &S::onChannelMoved},
        {"notifytextmessage", &S::onTextMessage},
        {"notifyconnectioninfo", &S::onNotifyConnectionInfo},
        {"notifyconnectioninforequest", &S::onNotifyConnectionInfoRequest},
        {"notifyclientpoke", &S::onClientPoke},
        {"notifychanneldescriptionchanged", &S::onChannelDescriptionChanged},
        {"notifychannelpasswordchanged", &S::onChannelPasswordChanged},
        {"notifychannelsubscribed", &S::onChannelSubscribed},
        {"notifychannelunsubscribed", &S::onChannelUnsubscribed},
        {"setwhisperlist", &S::acceptAndIgnore},
        {"notifyserverconnectioninfo", &S::onServerConnectionInfo},
        {"notifymutedclientdisconnected", &S::onMutedClientDisconnected},
        {"notifystartupload", &S::onNotifyStartUpload},
        {"notifystartdownload", &S::onNotifyStartDownload},
        {"notifystatusfiletransfer", &S::onNotifyStatusFileTransfer},
        {"notifyfilelist", &S::onNotifyFileList},
        {"notifyfilelistfinished", &S::onNotifyFileListFinished},
        {"notifyfileinfo", &S::onNotifyFileInfo},
        {"notifychannelprivatecreated", &S::onChannelPrivateCreated},
        {"notifyservergrouplist", &S::onServerGroupList},
        {"notifyservergroupsbyclientid", &S::onServerGroupsByClientId},
        {"notifyservergrouppermlist", &S::onServerGroupPermList},
        {"notifychannelgrouplist", &S::onChannelGroupList},
        {"notifychannelgroupclientlist", &S::onChannelGroupClientList},
        {"notifychannelgrouppermlist", &S::onChannelGroupPermList},
        {"notifychannelpermlist", &S::onChannelPermList},
        {"notifyclientpermlist", &S::onClientPermList},
        {"notifychannelclientpermlist", &S::onChannelClientPermList},
        {"notifypermissionlist", &S::onPermissionList},
        {"notifyservergroupclientlist", &S::onServerGroupClientList},
        {"notifyclientchannelgroupchanged", &S::onClientChannelGroupChanged},
        {"notifypermoverview", &S::onPermOverview},
        {"notifyservergroupclientadded", &S::onServerGroupClientAdded},
        {"notifyservergroupclientdeleted", &S::onServerGroupClientDeleted},
        {"notifyclientneededpermissions", &S::onClientNeededPermissions},
        {"notifyclientchatclosed", &S::onClientChatClosed},
        {"notifyclientchatcomposing", &S::onClientChatComposing},
        {"notifyserverlog", &S::onServerLog},
        {"notifymessage", &S::onMessage},
        {"notifymessagelist", &S::onMessageList},
        {"notifyclientdbidfromuid", &S::onClientDbIdFromUid},
        {"notifyclientnamefromuid", &S::onClientNameFromUid},
        {"notifyclientnamefromdbid", &S::onClientNameFromDbId},
        {"notifyclientuidfromclid", &S::onClientUidFromClid},
        {"notifybanlist", &S::onBanList},
        {"notifycomplainlist", &S::onComplainList},
        {"notifyclientserverqueryloginpassword", &S::onServerQueryLoginPassword},
        {"notifyplugincmd", &S::onPluginCmd},
        {"notifytokenadd", &S::onTokenAdd},
        {"notifytokenlist", &S::onTokenList},
        {"notifyclientdblist", &S::onClientDbList},
        {"notifyclientdbfind", &S::onClientDbFind},
        {"rd", &S::onRd},
        {"notifyservertemppasswordlist", &S::onServerTempPasswordList},
        {"notifyintegrationadd", &S::onIntegrationAdd},
        {"notifyintegrationdel", &S::onIntegrationDel},
        {"notifyintegrationlist", &S::onIntegrationList},
        {"notifyintegrationactionlist", &S::onIntegrationActionList},
        {"notifyintegrationactionadd", &S::onIntegrationActionAdd},
        {"notifynewintegrationrequestdata", &S::onNewIntegrationRequestData},
        {"notifyclientpermhints", &S::onClientPermHints},
        {"notifychannelpermhints", &S::onChannelPermHints},
        {"dummy_connectionlost", &S::onDummyConnectionLost},
        {"dummy_connectfailed", &S::onDummyConnectFailed},
        {"dummy_newip", &S::onDummyNewIp},
        {"dummy_timerevent", &S::onDummyTimerEvent},
    };
    return table;
}

const std::vector<std::string>& ServerConnectionHandler::commandNames() {
    // An ordinary static with its own copies of the names, destroyed at exit unlike the table; the
    // dispatcher therefore works from commandTable() and not from this list.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& entry : commandTable()) out.emplace_back(entry.name);
        return out;
    }();
    return names;
}

// Builds in two steps: the constructor sets up the members, then bindTransport() opens the network
// once a shared_ptr owns the object. A handler is returned even when the bind failed, so the
// caller has to look at error and not at the pointer.
std::shared_ptr<ServerConnectionHandler> ServerConnectionHandler::create(uint64_t scHandlerID,
                                                                         const ScHandlerContext& context,
                                                                         uint32_t& error, std::function<void()> released) {
    // The destruction joins library threads (the transport's, the sound devices'); on such a
    // thread it moves to a thread of its own.
    auto release = [released = std::move(released)](ServerConnectionHandler* handler) {
        // The handler is deleted before released runs, so the callback can count on the destructor
        // having finished and must not touch the handler.
        auto finish = [handler, released] {
            delete handler;
            if (released) released();
        };
        // On a library thread the drop of the last reference returns before the handler is gone;
        // on any other thread the destruction and released have run by the time the drop returns.
        // Whoever needs to know the end must use released.
        if (library_thread::onLibraryThread())
            library_thread::runDetached(std::move(finish));
        else
            finish();
    };
    // Plain new instead of make_shared, because the constructor is private and make_shared takes
    // no custom deleter.
    std::shared_ptr<ServerConnectionHandler> handler(new ServerConnectionHandler(scHandlerID, context), release);
    // Not part of the constructor: weak_from_this() gives an empty pointer until a shared_ptr owns
    // the object, and the transport would then have no handler to deliver to.
    error = handler->bindTransport();
    return handler;
}

// The context is copied, so the caller's struct may go after this call, but the objects its
// pointers name have to outlive the handler.
ServerConnectionHandler::ServerConnectionHandler(uint64_t scHandlerID, const ScHandlerContext& context)
    : m_handlerID(scHandlerID),
      m_context(context),
      m_pCaptureManager(context.captureManager),
      m_pPlaybackManager(context.playbackManager),
      m_pSoundDeviceManager(context.soundDeviceManager) {
    resetVariables();
    // Done before the transport is bound; the destructor undoes it also for a handler whose bind
    // failed.
    if (m_context.fileManager) m_context.fileManager->registerConnection(scHandlerID);
}

// Opens the UDP transport and, given an I/O context, the helpers for integrations. On failure
// m_transport and both helpers stay null, which is why the code using them tests for null.
uint32_t ServerConnectionHandler::bindTransport() {
    // The handler owns the transport, so the transport gets a weak reference; a strong one kept
    // there would form a cycle and neither would ever be destroyed.
    m_transport = m_context.transportFactory ? m_context.transportFactory(weak_from_this(), m_context.localPort)
                                             : nullptr;
    if (m_transport) m_udpSockets = m_transport->boundFamilies();
    // A transport that exists but bound no address family counts as a failure too. One family is
    // enough: with IPv4 alone m_udpSockets has one entry and the connection can be used.
    if (!m_transport || m_udpSockets.empty()) {
        m_transport.reset();
        return cverr::unable_to_bind_network_port;
    }
    if (m_context.io) {
        const auto unit = m_context.integrationRetryUnit;
        if (m_context.observer) {
            m_integrationSubscriptions =
                m_context.observer->create_and_register<corvelant3::integrations::Background_Subscriptions>(
                    *m_context.io, unit);
        } else {
            m_integrationSubscriptions =
                std::make_shared<corvelant3::integrations::Background_Subscriptions>(*m_context.io, unit);
        }
        m_integrationReplies = std::make_shared<ReplyPoster>(*m_context.io);
    }
    return cverr::ok;
}

// Runs when no shared_ptr is left, so weak references no longer lock. The order matters: first the
// sources of new work are shut, then the status is cleared, then the transport goes, and the
// playback side follows.
ServerConnectionHandler::~ServerConnectionHandler() {
    // Answers of the account side that come from now on are dropped: the I/O context may go once
    // this handler has.
    if (m_integrationReplies) m_integrationReplies->close();
    // Called before any handler lock is taken, since the documented order puts the sound backend
    // and capture locks ahead of them. With capture closed, no more voice comes in to be sent over
    // the transport.
    closeCaptureDevice();
    {
        // Outer lock before handler lock, as everywhere. The block releases both before the
        // transport is reset: that reset joins the receiving thread, and joining a thread that
        // waits for one of these locks would hang.
        std::lock_guard<std::recursive_mutex> outer(m_outerLock);
        std::lock_guard<std::recursive_mutex> handler(m_handlerLock);
        // From here dispatchCommandText drops server commands that still arrive; transport events
        // pass in every status.
        m_connectStatus = STATUS_DISCONNECTED;
    }
    // The transport goes before the playback device so that no packet reaches a decoder that is
    // being released, nor a half-destroyed handler.
    m_transport.reset();
    // The connection's transfers end with 2067.
    if (m_context.fileManager) m_context.fileManager->unregisterConnection(m_handlerID);
    // Freeing a string leaves its bytes in memory, so they are overwritten first. An empty string
    // is left as it is.
    wipeSecret(m_accountIdData);
    closePlaybackDevice();
    // reset() gives up this one reference only; stop() comes first so that work kept alive by
    // another reference ends as well.
    if (m_integrationSubscriptions) m_integrationSubscriptions->stop();
    m_integrationSubscriptions.reset();
}

// The status is atomic, yet the lock is taken so that a caller waits for a change in progress that
// covers more fields than the status. The lock is recursive, so a UI callback may call this while
// its own thread holds it.
int32_t ServerConnectionHandler::getConnectStatus() const {
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    return m_connectStatus;
}

uint16_t ServerConnectionHandler::getClientID() const {
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    return m_clientID;
}

// The property set is used without a null test, so whoever replaces it must do so under the
// handler lock and leave a set in place.
std::string ServerConnectionHandler::getClientSelfVariableAsString(size_t index) const {
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    return m_clientSelfVariables->getVariableAsString(index);
}

std::string ServerConnectionHandler::getServerVariableAsString(size_t index) const {
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    return m_pcurServerVariables->getVariableAsString(index);
}

uint64_t ServerConnectionHandler::serverBuild() const {
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    return m_serverBuild;
}

size_t ServerConnectionHandler::pendingReturnCodeCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    return m_pendingReturnCodes.size();
}

// Takes no lock and reads just the constant handler id, so it can be called with or without the
// handler locks held.
void ServerConnectionHandler::log(const std::string& message, int level) const {
    writeLogEntry(message, level, kChannel, m_handlerID);
}

// Tells the UI and nothing more: m_connectStatus is not changed here, so the caller sets it
// itself. The ui table is required, while a single callback in it may be null and is then skipped.
void ServerConnectionHandler::reportStatus(int32_t status, uint32_t error) {
    if (m_context.ui->onConnectStatusChangeEvent)
        m_context.ui->onConnectStatusChangeEvent(m_handlerID, status, error);
}

// Nothing but the packet is handed on, so any difference between whisper and normal voice has to
// be read from the packet itself.
void ServerConnectionHandler::onWhisperPacket(std::unique_ptr<IncomingPacket> packet) {
    onVoicePacket(std::move(packet));
}

// The packet stays owned here until the dispatch returns, so the command text and the source
// address remain valid while the handler runs.
void ServerConnectionHandler::onCommandPacket(std::unique_ptr<IncomingPacket> packet) {
    if (!packet) return;
    const ScSocketAddress source = fromSourceEndpoint(packet->getSource());
    dispatchCommandText(packet->getCommandText(), &source, packet->getPacketId(), packet->getGeneration(),
                        CommandOrigin::Server);
}

void ServerConnectionHandler::onTransportEvent(std::unique_ptr<IncomingPacket> packet) {
    if (!packet) return;
    // Compared with the whole text, so an event carrying parameters would not match.
    if (packet->getCommandText() == "dummy_newip") {
        // The transport moves to a new server address only for a packet under the agreed keys and
        // says so before that packet's contents: from then on the server is heard there.
        std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
        // While connecting, dispatchCommandText compares the sender with this address; left at the
        // old value, it would drop the server's commands from the new one. The lock ends with this
        // block, before the dispatch.
        m_serverAddress = fromSourceEndpoint(packet->getSource());
    }
    // A null source switches off the address check and the command floor, so the zero packet id
    // and generation are never read.
    dispatchCommandText(packet->getCommandText(), nullptr, 0, 0, CommandOrigin::Transport);
}

namespace {
// What may arrive before the key agreement: the handshake itself and the server's refusals.
// "initserver" is among them only to be refused by its handler, which ends the attempt.
bool allowedBeforeKeyAgreement(std::string_view name) {
    // Whole names are compared, so "notifytextmessage", for example, is refused until the keys are
    // agreed.
    return name == "initivexpand" || name == "initivexpand2" || name == "initserver" || name == "error";
}
}  // namespace

// Passes a text through a row of checks and then to its handler. There are two ways to fail: a
// command that is out of place or unknown is logged and dropped and the connection goes on, while
// a malformed text or an error from the handler closes the transport and resets to disconnected.
void ServerConnectionHandler::dispatchCommandText(std::string_view text, const ScSocketAddress* source,
                                                  uint16_t packetId, uint32_t generation, CommandOrigin origin) {
    const bool transportEvent = origin == CommandOrigin::Transport;
    // Copied under the lock and used after its release. The handler runs without a lock from here,
    // so the state may have changed by then and it must take its own locks and check again.
    bool cryptoStarted;
    {
        std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
        // The transport's own events (among them its 100 ms tick) reach their handlers in every
        // status; only server commands are dropped while disconnected.
        if (m_connectStatus < STATUS_CONNECTING && !transportEvent) {
            log("Got command data while disconnected, dropping", LogLevel_WARNING);
            return;
        }
        // Applies to status 1 alone; in later statuses this function does not compare the sender.
        if (m_connectStatus == STATUS_CONNECTING && source && !(*source == m_serverAddress)) {
            log("Dropped command data from an unexpected IP/Port while connecting", LogLevel_WARNING);
            log("Expected answer from: " + addressText(m_serverAddress) + " " + std::to_string(m_serverAddress.port) +
                    ", but received answer from: " + addressText(*source) + " " + std::to_string(source->port),
                LogLevel_INFO);
            return;
        }
        cryptoStarted = m_cryptoStarted;
    }

    ParameterParser parser(text);
    // An empty name is treated like a parse failure, so an empty text ends the connection instead
    // of counting as an unknown command.
    if (!parser.ok() || parser.commandName().empty()) {
        log("Invalid command packet structure", LogLevel_ERROR);
        // The transport is null when the bind failed, hence the test.
        if (m_transport) m_transport->close();
        resetToDisconnected(cverr::invalid_parameter);
        return;
    }
    // Examples for the test below: "dummy_timerevent" from the transport passes, "dummy_newip"
    // from the server is dropped, and "error" from the transport is dropped as well. A name
    // shorter than six characters, such as "rd", is simply compared whole.
    std::string_view name = parser.commandName();
    // Only the transport makes "dummy_" events; the same command from the server would let it fake
    // a lost connection or a failed connect with a code of its choosing.
    if ((name.substr(0, 6) == "dummy_") != transportEvent) {
        log(std::string(transportEvent ? "Dropped a transport event that is none: "
                                       : "Dropped a transport event received from the server: ") +
                std::string(name),
            LogLevel_WARNING);
        return;
    }
    // Dropping keeps the attempt alive; the handshake can still complete afterwards.
    if (!transportEvent && !cryptoStarted && !allowedBeforeKeyAgreement(name)) {
        log("Dropped \"" + std::string(name) + "\" received before the key agreement", LogLevel_WARNING);
        return;
    }

    // Runs before the lookup, so the UI sees the raw text before the handler acts on it, and also
    // for a listed name that has no handler.
    if (m_context.uiRare->onRawServerCommandEvent && m_context.notificationNames &&
        m_context.notificationNames->count(name)) {
        // A string_view need not end in a zero byte, which the C callback relies on. The copy
        // lives until the callback returns, so the UI must copy what it wants to keep.
        std::string whole(text);
        m_context.uiRare->onRawServerCommandEvent(m_handlerID, whole.c_str());
    }

    // Set before the handler runs, and just for packets that came over the wire, as the floor is
    // computed from their packet id.
    if ((name == "initivexpand2" || name == "initivexpand") && source && m_transport && m_transport->hasConnection()) {
        // The floor is the packet after this one; after id 65535 that is id 0 of the next generation.
        if (packetId == 0xffff)
            m_transport->setCommandFloor(0, generation + 1);
        else
            m_transport->setCommandFloor(static_cast<uint16_t>(packetId + 1), generation);
    }

    // Never destroyed, nor is the table it points into: a connection's network thread may still
    // dispatch a command while the process's static objects are being destroyed at exit.
    static const std::map<std::string_view, CommandHandler>& byName = *new std::map<std::string_view, CommandHandler>([] {
        std::map<std::string_view, CommandHandler> out;
        // emplace does not replace, so of two rows with the same name the first would win.
        for (const auto& entry : commandTable()) out.emplace(entry.name, entry.handler);
        return out;
    }());
    auto found = byName.find(name);
    // A missing name and a row with a null handler end up in the same branch.
    CommandHandler handler = found == byName.end() ? nullptr : found->second;
    if (!handler) {
        log("Received unknown packet", LogLevel_WARNING);
        return;
    }
    // No handler lock is held by this function during the call.
    uint32_t result = (this->*handler)(parser);
    // Every error is final for the connection, so a handler that wants to skip a bad or untimely
    // command must return cverr::ok.
    if (result != cverr::ok) {
        log(std::string("Error while parsing packet: ") + getErrorText(result), LogLevel_WARNING);
        if (m_transport) m_transport->close();
        // The handler's own code is passed on and becomes the error reported with the disconnect.
        resetToDisconnected(result);
    }
}

// Gives an expected command an entry in the table, so that it is not logged as an unknown packet.
uint32_t ServerConnectionHandler::acceptAndIgnore(ParameterParser&) { return cverr::ok; }

uint32_t ServerConnectionHandler::notHandledYet(ParameterParser& p) {
    log("Command not handled yet, ignored: " + std::string(p.commandName()), LogLevel_DEBUG);
    return cverr::ok;
}
