#include "clientlib/clientlib_private.h"

#include "corvelant_client_lib/src/filetransfer/file_manager.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "accountcallbacks/hideous_callbacks.h"
#include "client_lib_cache.pb.h"
#include "capture/capturemanager.h"
#include "corvelog/log.h"
#include "devicejoin/manager_links.h"
#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/version_data.h"
#include "net/udp_client.h"
#include "os/os_description.h"
#include "revocation/get_revocation_list_http.h"
#include "revocation/revocation_native_http.h"
#include "revocation/revoke_lists.h"
#include "schandler/packet_handler_transport.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"
#include "sounddevices/sounddevicemanager.h"
#include "threads/async_callbacks.h"
#include "threads/background_action.h"
#include "threads/io_service_handler.h"
#include "threads/library_thread.h"
#include "corvelant_common_lib/src/time/time_text.h"
#include "corvelant_common_lib/src/time/timer_thread.h"

using com::corvelant3::cv_common::AsyncCallbackWorker;
using com::corvelant3::cv_common::Background_Action_Observer;
using com::corvelant3::cv_common::IO_Service_Handler;
using com::corvelant3::cv_common::Revoke_List;
using com::corvelant3::cv_common::Revoke_Lists;

namespace {
std::atomic<ClientLibPrivate*> g_instance{nullptr};

std::mutex& factoryLock() {
    static std::mutex lock;
    return lock;
}
VoiceTransportFactory& configuredFactory() {
    static VoiceTransportFactory factory;
    return factory;
}
TransportTiming& configuredTiming() {
    static TransportTiming timing;
    return timing;
}
std::atomic<std::chrono::steady_clock::rep> g_integrationRetryUnit{
    std::chrono::steady_clock::duration(std::chrono::seconds(1)).count()};
std::atomic<int64_t (*)()> g_unixClock{nullptr};

struct RevocationSettings {
    std::mutex lock;
    std::string baseUrl = "https://revocation.corvelant.com";
    RevocationFetcherFactory factory;
};
RevocationSettings& revocationSettings() {
    static RevocationSettings settings;
    return settings;
}

constexpr std::chrono::seconds kRevocationDefaultRefresh{3600};
constexpr std::chrono::seconds kRevocationMaxInterval{2592000};

constexpr int kLogFile = 1;
constexpr int kLogConsole = 2;
constexpr int kLogUser = 4;

const char* const kNotificationNames[] = {
    "notifymessage", "notifymessagelist", "notifycomplainlist", "notifybanlist", "notifyclientmoved",
    "notifyclientleftview", "notifycliententerview", "notifyclientpoke", "notifyclientchatclosed",
    "notifyclientchatcomposing", "notifyclientupdated", "notifyclientids", "notifyclientdbidfromuid",
    "notifyclientdblist", "notifyclientnamefromuid", "notifyclientnamefromdbid", "notifyclientuidfromclid",
    "notifyconnectioninfo", "notifychannelcreated", "notifychanneledited", "notifychanneldeleted",
    "notifychannelmoved", "notifychannelclientpermlist", "notifyserveredited", "notifyserverupdated", "channellist",
    "channellistfinished", "notifytextmessage", "notifychanneldescriptionchanged", "notifychannelpasswordchanged",
    "notifychannelsubscribed", "notifychannelunsubscribed", "notifymutedclientdisconnected", "notifystartupload",
    "notifystartdownload", "notifystatusfiletransfer", "notifyfiletransferlist", "notifyfilelist",
    "notifyfilelistfinished", "notifyfileinfo", "notifyservergrouplist", "notifyservergroupsbyclientid",
    "notifyservergrouppermlist", "notifyservergroupclientlist", "notifychannelgrouplist",
    "notifychannelgrouppermlist", "notifychannelpermlist", "notifypermissionlist", "notifyclientpermlist",
    "notifyclientchannelgroupchanged", "notifyservergroupclientadded", "notifyservergroupclientdeleted",
    "notifypermoverview", "notifyclientneededpermissions", "notifytokenadd", "notifytokenlist",
    "notifychannelgroupclientlist",
};
static_assert(sizeof kNotificationNames / sizeof kNotificationNames[0] == 57);
}  // namespace

std::string cryptoRegistrationFailureText(int code) {
    const std::string suffix = " failed (" + std::to_string(code) + ")";
    switch (code) {
        case cryptlib_error::cipher_registration:
            return "Received Error (13): registering the cipher \"rijndael\"" + suffix;
        case cryptlib_error::hash_registration:
            return "Received Error (14): registering the hashes \"sha256\", \"sha512\" and \"sha1\"" + suffix;
        case cryptlib_error::prng_registration:
            return "Received Error (16): registering the random generator \"yarrow\"" + suffix;
        default:
            return "Received Error (13): crypto registration" + suffix;
    }
}

ClientLibPrivate* ClientLibPrivate::instance() { return g_instance.load(std::memory_order_acquire); }
void ClientLibPrivate::setInstance(ClientLibPrivate* library) { g_instance.store(library, std::memory_order_release); }

void ClientLibPrivate::destroy(ClientLibPrivate* library) {
    if (!library) return;
    if (instance() == library) setInstance(nullptr);
    if (library_thread::onLibraryThread())
        library_thread::runDetached([library] { delete library; });
    else
        delete library;
}

void ClientLibPrivate::waitForPendingDestruction() {
    if (!library_thread::onLibraryThread()) library_thread::waitForDetached();
}

void ClientLibPrivate::setIntegrationRetryUnit(std::chrono::steady_clock::duration unit) {
    g_integrationRetryUnit = unit.count();
}

void ClientLibPrivate::setUnixClock(int64_t (*clock)()) { g_unixClock = clock; }

void ClientLibPrivate::setTransportTiming(const TransportTiming& timing) {
    std::lock_guard<std::mutex> guard(factoryLock());
    configuredTiming() = timing;
}

void ClientLibPrivate::setTransportFactory(VoiceTransportFactory factory) {
    std::lock_guard<std::mutex> guard(factoryLock());
    configuredFactory() = std::move(factory);
}

void ClientLibPrivate::setRevocationListBaseUrl(std::string baseUrl) {
    std::lock_guard<std::mutex> guard(revocationSettings().lock);
    revocationSettings().baseUrl = std::move(baseUrl);
}

void ClientLibPrivate::setRevocationFetcherFactory(RevocationFetcherFactory factory) {
    std::lock_guard<std::mutex> guard(revocationSettings().lock);
    revocationSettings().factory = std::move(factory);
}

ClientLibPrivate::ClientLibPrivate(const ClientUIFunctions* functions, const ClientUIFunctionsRare* functionsRare,
                                   int usedLogTypes, const char* logFileFolder, const char* resourcesFolder)
    : m_crypto(std::make_shared<Cryptlib>()) {
    if (functions) m_ui = *functions;
    if (functionsRare) m_uiRare = *functionsRare;
    m_observer = std::make_unique<Background_Action_Observer>();
    m_revokeLists = std::make_shared<Revoke_Lists>();
    com::corvelant3::cv_common::publish_revoke_lists(m_revokeLists);
    m_ioService = std::make_unique<IO_Service_Handler>();
    m_uiHidden.onChannelPrivateCreatedEvent = nullptr;

    chaincrypto_install_hash(m_crypto);
    AsyncCallbackWorker::instance().start();

    if (usedLogTypes & kLogConsole) m_logConsole = std::make_unique<LogConsole>();
    if (usedLogTypes & kLogFile) {
        std::string folder = logFileFolder ? logFileFolder : "logs";
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec) && !std::filesystem::create_directories(folder, ec))
            writeLogEntry("Failed to create \"" + folder + "\" directory", LogLevel_ERROR, "", 0);
        m_logFile = std::make_unique<LogFile>();
        (void)m_logFile->open(folder + "/cv3client_" + localTimeFileNameText() + ".log");
    }
    if (usedLogTypes & kLogUser) {
        if (auto* callback = m_ui.onUserLoggingMessageEvent) {
            m_logUser = std::make_unique<LogUser>([callback](const char* message, int level, const char* channel,
                                                             uint64_t id, const char* time, const char* line) {
                callback(message, level, channel, id, time, line);
            });
        } else {
            writeLogEntry("User-Logging enabled but onUserLoggingMessageEvent callback is NULL. No User-Logging will "
                          "take place",
                          LogLevel_WARNING, "", 0);
        }
    }

    writeLogEntry("Corvelant Client " + builtInVersionData().version, LogLevel_INFO, "", 0);
    writeLogEntry(osDescriptionText(), LogLevel_INFO, "", 0);
    if (corvenative_crypto::aes_ni::cpu_has_aes_ni()) writeLogEntry("Using hardware aes", LogLevel_INFO, "", 0);
    if (const int status = cryptlib_register(); status != 0)
        writeLogEntry(cryptoRegistrationFailureText(status), LogLevel_CRITICAL, "", 0);

    createAccountIdList();
    TimerThread::shared().start();

    UDPClient::Hook receiveHook, sendHook;
    if (auto* incoming = m_ui.onIncomingDatagramEvent) {
        receiveHook = [incoming](const uint8_t** data, size_t* length) {
            auto** text = reinterpret_cast<const char**>(data);
            unsigned int size = static_cast<unsigned int>(*length);
            incoming(text, &size);
            *length = size;
        };
    }
    if (auto* outgoing = m_ui.onOutgoingDatagramEvent) {
        sendHook = [outgoing](const uint8_t** data, size_t* length) {
            auto** text = reinterpret_cast<const char**>(data);
            unsigned int size = static_cast<unsigned int>(*length);
            outgoing(text, &size);
            *length = size;
        };
    }
    m_udpClient = std::make_unique<UDPClient>(2, std::move(receiveHook), std::move(sendHook));

    m_captureManager = std::make_unique<CaptureManager>(m_ui.soundCallback37, m_ui.soundCallback38);
    PlaybackManager::Callbacks playbackCallbacks;
    playbackCallbacks.talkerVoiceEdit = m_ui.soundCallback34;
    playbackCallbacks.talkerPostProcess = m_ui.soundCallback35;
    playbackCallbacks.mixedVoiceEdit = m_ui.soundCallback36;
    playbackCallbacks.client3DRolloff = m_ui.soundCallback39;
    playbackCallbacks.wave3DRolloff = m_ui.soundCallback40;
    m_playbackManager = std::make_unique<PlaybackManager>(playbackCallbacks);
    m_captureLink = std::make_unique<CaptureManagerLink>(*m_captureManager);
    m_playbackLink = std::make_unique<PlaybackManagerLink>(*m_playbackManager);
    m_soundDeviceManager = std::make_unique<SoundDeviceManager>(
        m_captureLink.get(), m_playbackLink.get(), m_ui.onSoundDeviceListChangedEvent, resourcesFolder);

    TransportTiming timing;
    {
        std::lock_guard<std::mutex> guard(factoryLock());
        m_transportFactory = configuredFactory();
        timing = configuredTiming();
    }
    if (!m_transportFactory) {
        UDPClient* client = m_udpClient.get();
        m_transportFactory = [client, timing](std::weak_ptr<SCBody> body, int port) {
            return makePacketHandlerTransport(*client, std::move(body), port, &timing);
        };
    }
    for (const char* name : kNotificationNames) m_notificationNames.emplace(name);

    // Slot 47 is read per report: the table is the library's copy, fixed after construction.
    m_fileManager = std::make_unique<FileManager>(
        [ui = &m_ui](uint16_t transferId, uint32_t code, const char* text, uint64_t remoteSize, uint64_t handlerId) {
            if (ui->onFileTransferStatusEvent) ui->onFileTransferStatusEvent(transferId, code, text, remoteSize, handlerId);
        });
}

ClientLibPrivate::~ClientLibPrivate() {
    AsyncCallbackWorker::instance().stop();
    std::map<uint64_t, std::shared_ptr<ServerConnectionHandler>> handlers;
    {
        // The file manager's thread may still look a handler up.
        std::lock_guard<std::recursive_mutex> guard(m_handlerMapLock);
        handlers.swap(m_ServerConnectionHandlerMap);
    }
    handlers.clear();
    // A handler that a delivery or an API call still holds goes when that returns; everything it
    // uses stays until then.
    {
        std::unique_lock<std::mutex> guard(m_liveHandlers->lock);
        m_liveHandlers->none.wait(guard, [&] { return m_liveHandlers->count == 0; });
    }
    // Transfers left (their handlers unregistered them) end with 2067 and are reported.
    if (m_fileManager) m_fileManager->stopAll();
    m_fileManager.reset();
    TimerThread::shared().stop();
    releaseUdpLayer();
    m_logFile.reset();
    m_logConsole.reset();
    m_logUser.reset();
    m_udpClient->stop();
    m_udpClient.reset();
    if (m_revokeLists->account_ids) m_revokeLists->account_ids->stop();
    // The lists go while their I/O context still exists: their timer and HTTP client live on it.
    com::corvelant3::cv_common::publish_revoke_lists(nullptr);
    m_revokeLists.reset();
    m_ioService.reset();
    chaincrypto_remove_hash();
    m_soundDeviceManager.reset();
    m_playbackLink.reset();
    m_captureLink.reset();
    m_captureManager.reset();
    m_playbackManager.reset();
}

uint32_t ClientLibPrivate::getServerConnectionHandler(uint64_t id, std::shared_ptr<ServerConnectionHandler>& out) {
    std::lock_guard<std::recursive_mutex> guard(m_handlerMapLock);
    auto it = m_ServerConnectionHandlerMap.find(id);
    if (it == m_ServerConnectionHandlerMap.end()) {
        out.reset();
        return cverr::invalid_handler_id;
    }
    out = it->second;
    return cverr::ok;
}

uint32_t ClientLibPrivate::spawnServerConnectionHandler(int port, uint64_t& id) {
    uint64_t newId;
    {
        std::lock_guard<std::recursive_mutex> guard(m_handlerMapLock);
        newId = m_nextHandlerId++;
    }
    ScHandlerContext context;
    context.ui = &m_ui;
    context.uiRare = &m_uiRare;
    context.uiHidden = &m_uiHidden;
    context.notificationNames = &m_notificationNames;
    context.io = &m_ioService->get_io_context();
    context.observer = m_observer.get();
    context.transportFactory = m_transportFactory;
    context.captureManager = m_captureManager.get();
    context.playbackManager = m_playbackManager.get();
    context.soundDeviceManager = m_soundDeviceManager.get();
    context.fileManager = m_fileManager.get();
    context.localPort = port;
    context.integrationRetryUnit = std::chrono::steady_clock::duration(g_integrationRetryUnit.load());
    context.unixClock = g_unixClock.load();
    uint32_t error = 0;
    {
        std::lock_guard<std::mutex> guard(m_liveHandlers->lock);
        ++m_liveHandlers->count;
        m_liveHandlers->ids.insert(newId);
    }
    auto released = [live = m_liveHandlers, newId] {
        std::lock_guard<std::mutex> guard(live->lock);
        --live->count;
        live->ids.erase(newId);
        live->none.notify_all();
    };
    auto handler = ServerConnectionHandler::create(newId, context, error, std::move(released));
    if (error != cverr::ok) return error;
    {
        std::lock_guard<std::recursive_mutex> guard(m_handlerMapLock);
        bool inserted = m_ServerConnectionHandlerMap.emplace(newId, std::move(handler)).second;
        CVLOG_ASSERT_CH(inserted, "handler id handed out twice", "ClientLib", newId);
    }
    id = newId;
    return cverr::ok;
}

uint32_t ClientLibPrivate::destroyServerConnectionHandler(uint64_t id) {
    std::shared_ptr<ServerConnectionHandler> keep;
    {
        std::lock_guard<std::recursive_mutex> guard(m_handlerMapLock);
        auto it = m_ServerConnectionHandlerMap.find(id);
        if (it == m_ServerConnectionHandlerMap.end()) return cverr::invalid_handler_id;
        keep = std::move(it->second);
        m_ServerConnectionHandlerMap.erase(it);
    }
    keep.reset();  // outside the map lock
    // Off the library's threads the call returns once the handler is gone (a delivery in progress
    // holds it until it returns). On them (from a callback) it returns at once; the handler then
    // goes when that callback has returned.
    if (!library_thread::onLibraryThread()) {
        std::unique_lock<std::mutex> guard(m_liveHandlers->lock);
        m_liveHandlers->none.wait(guard, [&] { return m_liveHandlers->ids.count(id) == 0; });
    }
    return cverr::ok;
}

std::vector<uint64_t> ClientLibPrivate::handlerIds() {
    std::lock_guard<std::recursive_mutex> guard(m_handlerMapLock);
    std::vector<uint64_t> ids;
    ids.reserve(m_ServerConnectionHandlerMap.size());
    for (const auto& entry : m_ServerConnectionHandlerMap) ids.push_back(entry.first);
    return ids;
}

std::vector<std::shared_ptr<ServerConnectionHandler>> ClientLibPrivate::handlers() {
    std::lock_guard<std::recursive_mutex> guard(m_handlerMapLock);
    std::vector<std::shared_ptr<ServerConnectionHandler>> all;
    all.reserve(m_ServerConnectionHandlerMap.size());
    for (const auto& entry : m_ServerConnectionHandlerMap) all.push_back(entry.second);
    return all;
}

void ClientLibPrivate::createAccountIdList() {
    std::string url;
    RevocationFetcherFactory factory;
    {
        std::lock_guard<std::mutex> guard(revocationSettings().lock);
        url = revocationSettings().baseUrl + "/revocation-mycorvelantid";
        factory = revocationSettings().factory;
    }
    boost::asio::io_context& io = m_ioService->get_io_context();
    std::unique_ptr<com::corvelant3::cv_common::IGet_Revocation_List> fetcher;
    if (factory) {
        fetcher = factory(io, url);
    } else {
        fetcher = std::make_unique<com::corvelant3::cv_common::Get_Revocation_List_HTTP>(
            url, std::make_unique<com::corvelant3::cv_common::Revocation_List_HTTP_Get_Data_Corve_Native_Http>(io),
            com::corvelant3::cv3cert::getRootKeyRecord());
    }
    auto lists = std::make_shared<Revoke_Lists>();
    lists->account_ids = m_observer->create_and_register<Revoke_List>(
        io, std::move(fetcher), [this](bool success, uint32_t failures) { onAccountIdListFinished(success, failures); },
        kRevocationDefaultRefresh, kRevocationMaxInterval);
    m_revokeLists = lists;
    com::corvelant3::cv_common::publish_revoke_lists(std::move(lists));
}

void ClientLibPrivate::onAccountIdListFinished(bool success, uint32_t failures) {
    if (success) {
        writeLogEntry("successfully downloaded revocation list for mycorvelant id", LogLevel_INFO, "", 0);
        (void)com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance().check_account_id_data(0);
    } else {
        writeLogEntry("failed to download mycorvelant id revocation list - count: " + std::to_string(failures),
                      LogLevel_INFO, "", 0);
    }
}

bool ClientLibPrivate::loadCache(const uint8_t* bytes, int size) {
    bool loaded = false;
    if (bytes && size > 0) {
        com::corvelant::proto::client_cache::ClientLibCache cache;
        if (cache.ParseFromArray(bytes, size)) {
            m_revokeLists->account_ids->restore_from_cache(cache.revoke_list_cache_mycvid_data());
            loaded = true;
        } else {
            writeLogEntry("Failed to load client cache - request new information", LogLevel_INFO, "", 0);
        }
    }
    m_revokeLists->account_ids->check_refresh();
    return loaded;
}

void ClientLibPrivate::exportCache(uint8_t*& bytes, int32_t& size) {
    com::corvelant::proto::client_cache::ClientLibCache cache;
    *cache.mutable_revoke_list_cache_mycvid_data() = std::move(*m_revokeLists->account_ids->make_cache_record());
    std::string serialized = cache.SerializeAsString();
    size = static_cast<int32_t>(serialized.size());
    bytes = static_cast<uint8_t*>(std::malloc(serialized.size() + 1));
    if (bytes && !serialized.empty()) std::memcpy(bytes, serialized.data(), serialized.size());
}
