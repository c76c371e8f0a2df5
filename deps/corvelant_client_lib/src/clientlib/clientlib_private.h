// ClientLibPrivate: the voice client library, once per process. Holds what every server
// connection shares: copies of the UI callback tables, the log sinks, the crypto provider, the
// I/O service, the background-action registry and the handler map with the next handler id
// (1 after construction, only ever incremented, so an id is never handed out twice).
//
// The singleton pointer is set by cv3client_initClientLib and cleared by cv3client_destroyClientLib;
// the caller initialises before and destroys after all other calls. The handler map lock guards
// only the map and the id counter; handler operations run under the handler's own locks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clientlib_api/cv3client_ui_functions.h"
#include "schandler/voice_transport.h"

class CaptureManager;
class CaptureManagerLink;
class Cryptlib;
class FileManager;
class LogConsole;
class LogFile;
class LogUser;
class PlaybackManager;
class PlaybackManagerLink;
class ServerConnectionHandler;
class SoundDeviceManager;
class UDPClient;
namespace boost::asio {
class io_context;
}
namespace com::corvelant3::cv_common {
class Background_Action_Observer;
class IGet_Revocation_List;
class IO_Service_Handler;
struct Revoke_Lists;
}  // namespace com::corvelant3::cv_common

// Makes the downloader of one revocation list (its full URL) on the library's I/O context.
using RevocationFetcherFactory = std::function<std::unique_ptr<com::corvelant3::cv_common::IGet_Revocation_List>(
    boost::asio::io_context& io, const std::string& url)>;

// The CRITICAL log text for a failed crypto registration at library start: which registration
// failed and the registry's code.
std::string cryptoRegistrationFailureText(int code);

class ClientLibPrivate {
public:
    ClientLibPrivate(const ClientUIFunctions* functions, const ClientUIFunctionsRare* functionsRare, int usedLogTypes,
                     const char* logFileFolder, const char* resourcesFolder);
    ~ClientLibPrivate();
    ClientLibPrivate(const ClientLibPrivate&) = delete;
    ClientLibPrivate& operator=(const ClientLibPrivate&) = delete;

    // The initialised library, or null.
    static ClientLibPrivate* instance();
    static void setInstance(ClientLibPrivate* library);
    // Ends the library: unregisters it at once and destroys it, on a thread of its own when called
    // on one of the library's threads (from a callback); then it finishes once that callback has
    // returned. A later initialisation waits for such an end first.
    static void destroy(ClientLibPrivate* library);
    static void waitForPendingDestruction();

    // Where new handlers get their transport (the packet handler over the library's UDP client by
    // default). Set before the library is initialised; tests put an in-process transport here.
    static void setTransportFactory(VoiceTransportFactory factory);
    // The timing of the default transport (its defaults when never set). Set before the library
    // is initialised; tests shorten the connect time-outs.
    static void setTransportTiming(const TransportTiming& timing);
    // How long a "second" of the integration retries lasts for handlers made from now on (one
    // second by default); tests shorten it.
    static void setIntegrationRetryUnit(std::chrono::steady_clock::duration unit);
    // The calendar clock (seconds since 1970) of handlers made from now on; null: the system's.
    // Tests step it to cross a second.
    static void setUnixClock(int64_t (*clock)());

    // The revocation-list service: its base URL (scheme and host, "https://revocation.corvelant.com"
    // by default) and how a list is downloaded (verified HTTPS under the root key record by
    // default). Set before the library is initialised; an empty factory restores the default.
    static void setRevocationListBaseUrl(std::string baseUrl);
    static void setRevocationFetcherFactory(RevocationFetcherFactory factory);

    // 0 and the handler, or 1799 and none. No log entry.
    [[nodiscard]] uint32_t getServerConnectionHandler(uint64_t id, std::shared_ptr<ServerConnectionHandler>& out);
    // 0 and the new id, or the handler's construction error (the id is used up all the same).
    [[nodiscard]] uint32_t spawnServerConnectionHandler(int port, uint64_t& id);
    [[nodiscard]] uint32_t destroyServerConnectionHandler(uint64_t id);
    std::vector<uint64_t> handlerIds();
    // Every handler, in id order, as the map held them at the call; used without the map lock.
    std::vector<std::shared_ptr<ServerConnectionHandler>> handlers();

    // The serialized library cache block; the caller owns the buffer (freed with free()).
    void exportCache(uint8_t*& bytes, int32_t& size);
    // Restores the account-id list from a cache block (true when the block parsed), then lets
    // the list download at once if it is due.
    [[nodiscard]] bool loadCache(const uint8_t* bytes, int size);
    // After every download attempt of the account-id list (on the I/O service's thread).
    void onAccountIdListFinished(bool success, uint32_t failures);

    const ClientUIFunctions& uiFunctions() const { return m_ui; }
    SoundDeviceManager& soundDeviceManager() { return *m_soundDeviceManager; }
    CaptureManager& captureManager() { return *m_captureManager; }
    PlaybackManager& playbackManager() { return *m_playbackManager; }
    // The owner of all file transfers; every handler registers with it.
    FileManager* fileManager() { return m_fileManager.get(); }

private:
    void createAccountIdList();

    std::shared_ptr<Cryptlib> m_crypto;
    ClientUIFunctions m_ui{};
    ClientUIFunctionsRare m_uiRare{};
    ClientUIFunctionsHidden m_uiHidden{};
    std::unique_ptr<LogFile> m_logFile;
    std::unique_ptr<LogConsole> m_logConsole;
    std::unique_ptr<LogUser> m_logUser;
    std::unique_ptr<com::corvelant3::cv_common::Background_Action_Observer> m_observer;
    // Also published process-wide for the account side's revocation queries.
    std::shared_ptr<com::corvelant3::cv_common::Revoke_Lists> m_revokeLists;
    std::unique_ptr<com::corvelant3::cv_common::IO_Service_Handler> m_ioService;
    std::unique_ptr<UDPClient> m_udpClient;
    // The sound managers, shared by every connection; the links are the device manager's view of
    // the two managers. Destroyed explicitly, last, in the order device manager, capture, playback.
    std::unique_ptr<PlaybackManager> m_playbackManager;
    std::unique_ptr<CaptureManager> m_captureManager;
    std::unique_ptr<CaptureManagerLink> m_captureLink;
    std::unique_ptr<PlaybackManagerLink> m_playbackLink;
    std::unique_ptr<SoundDeviceManager> m_soundDeviceManager;
    std::unique_ptr<FileManager> m_fileManager;
    VoiceTransportFactory m_transportFactory;
    // Handlers made and not yet destroyed (a released one may still be finishing elsewhere); the
    // library waits for none to be left before it takes down what they use.
    struct LiveHandlers {
        std::mutex lock;
        std::condition_variable none;  // also: one of them was destroyed
        int count = 0;
        std::set<uint64_t> ids;
    };
    std::shared_ptr<LiveHandlers> m_liveHandlers = std::make_shared<LiveHandlers>();
    std::recursive_mutex m_handlerMapLock;
    uint64_t m_nextHandlerId = 1;
    std::map<uint64_t, std::shared_ptr<ServerConnectionHandler>> m_ServerConnectionHandlerMap;
    std::set<std::string, std::less<>> m_notificationNames;
};
