// ServerConnectionHandler: the library's object for one voice-server connection. It runs the
// connect sequence and the crypto handshake over its transport, dispatches every received command
// through its command table, keeps the connect status and the own client's property sets, sends
// client commands with return codes and reports every change through the UI callback tables.
//
// Connect status: 0 disconnected -> 1 connecting (start) -> 2 connected ("initserver") -> 3
// establishing (first "channellist") -> 4 established ("channellistfinished"); any status -> 0 on
// resetToDisconnected, reported with its error code.
//
// It is also the sound side's view of the connection (SoundConnection): the capture side hands it
// encoded voice, the decode manager and the playback engine ask it about talkers and report talk
// starts and ends.
//
// Threads: API calls on any thread; received commands and voice on the transport's receiving
// thread; the SoundConnection calls on the capture and playback threads. Locks (the handler's are
// recursive), always taken in this order: the sound device manager's backend lock, the capture
// manager's processing lock, m_outerLock, m_codecLock, m_handlerLock. UI callbacks run on the
// thread of the operation, often with these locks held. The connect status and the graceful-stop
// time are atomics as well, so that the playback thread reads them without a handler lock while
// it holds its own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chanclients/prop_variables.h"
#include "chanclients/vector3d.h"
#include "clientlib_api/cv3client_ui_functions.h"
#include "schandler/internal_alive_check.h"
#include "schandler/sc_address.h"
#include "schandler/sc_server_name.h"
#include "schandler/voice_transport.h"
#include "soundlinks/sound_connection.h"

namespace boost::asio {
class io_context;
}
namespace com::corvelant3::cv_common {
class Background_Action_Observer;
}
class ChanClients;
class CommandBuilder;
class KeyManager;
class Client;
class ParameterParser;
class FileManager;
class TransferStatisticsSource;
class ParameterView;
class ReplyPoster;
namespace corvelant3::integrations {
class Background_Subscriptions;
}
class CaptureManager;
class DecodeManager;
class EncodeBase;
class PlaybackManager;
class SoundDeviceManager;
namespace com::corvelant::audio {
class PreProcessBase;
namespace playback {
class GenericPlayback;
}
}  // namespace com::corvelant::audio

// A host name lookup for the connect: `ok` and the first usable address, `empty` when the name has
// no usable record, `failed` (with a text) for any other failure. May block; called without any
// handler lock held.
enum class ResolveOutcome { ok, empty, failed };
using HostResolver = std::function<ResolveOutcome(const std::string& host, uint16_t port, ScSocketAddress& out,
                                                  std::string& errorText)>;

// The library's shared objects a handler is built with. Pointers may be null where noted.
struct ScHandlerContext {
    const ClientUIFunctions* ui = nullptr;                 // required
    const ClientUIFunctionsRare* uiRare = nullptr;         // required
    const ClientUIFunctionsHidden* uiHidden = nullptr;     // required
    const std::set<std::string, std::less<>>* notificationNames = nullptr;  // may be null: no raw hook
    boost::asio::io_context* io = nullptr;                 // may be null: no integration subscriptions
    com::corvelant3::cv_common::Background_Action_Observer* observer = nullptr;  // may be null
    // The library's sound managers; each may be null (handler-only tests): the steps that need one
    // are skipped.
    CaptureManager* captureManager = nullptr;
    PlaybackManager* playbackManager = nullptr;
    SoundDeviceManager* soundDeviceManager = nullptr;
    VoiceTransportFactory transportFactory;                // required
    int localPort = 0;                                     // local UDP port, 0 for any
    // Seconds since 1970; tests move it to check the server time window.
    int64_t (*unixClock)() = nullptr;
    // Empty: the system's resolver.
    HostResolver resolver;
    // The library's file-transfer manager; may be null (no transfers: their notifications return 1).
    FileManager* fileManager = nullptr;
    // How long a "second" of the integration retry lasts; tests shorten it.
    std::chrono::steady_clock::duration integrationRetryUnit = std::chrono::seconds(1);
    // Where the connection statistics read file-transfer figures; null: the file-transfer manager.
    TransferStatisticsSource* transferStatistics = nullptr;
};

// What "clientinit" proves about the user's account (from the own client's account id data).
// Its private key is wiped when the credentials go.
struct AccountIdCredentials {
    ~AccountIdCredentials();
    std::string accountId;
    uint64_t creationTime = 0;
    std::vector<uint8_t> userPublicKey;   // 32 bytes
    std::vector<uint8_t> userPrivateKey;  // 32 bytes; a secret
    std::vector<uint8_t> publicSignature; // 64 bytes
    std::vector<uint8_t> signatureCertificate;
};

class ServerConnectionHandler final : public SCBody,
                                      public SoundConnection,
                                      public Internal_Alive_Check,
                                      public std::enable_shared_from_this<ServerConnectionHandler> {
public:
    enum Status : int32_t {
        STATUS_DISCONNECTED = 0,
        STATUS_CONNECTING = 1,
        STATUS_CONNECTED = 2,
        STATUS_CONNECTION_ESTABLISHING = 3,
        STATUS_CONNECTION_ESTABLISHED = 4,
    };
    // Transport ticks from the start of a connect to status 4 before it fails with 1797: the
    // transport's INIT1 and handshake allowances (20 s each) added up, at its 100 ms tick.
    static constexpr uint32_t kConnectDeadlineTicks = 400;

    // Makes a handler and its transport. Sets `error` to 0, or 257 when no local UDP socket could be
    // bound (the handler is then of no use and is discarded by its creator). The handler may be
    // released on any thread, also from inside one of its own callbacks: released on a library
    // thread, it is destroyed on a thread of its own once the last reference goes. `released`
    // (may be empty) runs after the destruction.
    static std::shared_ptr<ServerConnectionHandler> create(uint64_t scHandlerID, const ScHandlerContext& context,
                                                           uint32_t& error, std::function<void()> released = {});
    ~ServerConnectionHandler() override;
    ServerConnectionHandler(const ServerConnectionHandler&) = delete;
    ServerConnectionHandler& operator=(const ServerConnectionHandler&) = delete;

    using GenericPlayback = com::corvelant::audio::playback::GenericPlayback;

    uint64_t getServerConnectionHandlerID() const override { return m_handlerID; }
    int32_t getConnectStatus() const;
    uint16_t getClientID() const override;
    std::string getClientSelfVariableAsString(size_t index) const;
    std::string getServerVariableAsString(size_t index) const;
    uint64_t serverBuild() const;
    size_t pendingReturnCodeCount() const;

    // Connect sequence. Takes ownership of the identity key. `metaData` null keeps the current one.
    [[nodiscard]] uint32_t startConnection(std::unique_ptr<KeyManager> identity, uint64_t keyOffset,
                                           const std::string& address, uint16_t port,
                                           const std::string& enteredAddress, const std::string& nickname,
                                           const std::string& defaultChannel, const std::string& defaultChannelPassword,
                                           const std::string& serverPassword, const std::string& hardwareId,
                                           const std::string* metaData);
    [[nodiscard]] uint32_t stopConnection(const std::string& reason);
    // The unique identifier the server must have; empty for none. With it, a server reached by a
    // numeric address whose chain does not name that address is accepted when its identifier
    // is this one. Kept for later connections.
    void setServerIdentifierPin(const std::string& uniqueIdentifier);
    void closeConnection();
    void resetToDisconnected(uint32_t error);

    // Sends a client command; `returnCode` (caller's, may be null) must not begin with "__";
    // `internalNumber` (decimal text, may be null) makes an internal return code. 0, 1794, 1538.
    [[nodiscard]] uint32_t sendCommand(const CommandBuilder& command, const char* returnCode,
                                       const char* internalNumber, bool allowWhileConnecting, bool finalCommand);
    // As sendCommand, as a low-priority command without internal code: 0, 1794, 1538.
    [[nodiscard]] uint32_t sendClientCommandWithTarget(const CommandBuilder& command, const char* returnCode);
    // Sends "servergetvariables" unless one is waiting for its answer ("notifyserverupdated"); then
    // one more goes when the answer comes (or the wait of kServerVariablesAnswerTicks ends), so a
    // stream of server edits costs one request in flight, not one each.
    void requestServerVariables();
    // "clientkick" for the ids up to a terminating 0 (none: the command without items), reason id
    // 4 from the channel or 5 from the server. Result of sendCommand.
    [[nodiscard]] uint32_t kickClient(const uint16_t* clientIds, const std::string& reasonMessage, int reasonId,
                                      const char* returnCode);
    // Lifts the local mute of the listed clients that are muted (ids up to a 0), reports each to
    // the UI and tells the server with "clientunmute". 1794 below status 3; 0 and nothing sent
    // when none of them was muted.
    [[nodiscard]] uint32_t unmuteClients(const uint16_t* clientIds, const char* returnCode);
    [[nodiscard]] uint32_t requestConnectionInfo(uint16_t clientId, const char* returnCode);

    // Own-client edits in their first form: a changed text property is reported to the UI, and a
    // flush sends the difference to the last request as "clientupdate" under an internal code.
    // The account-id data (client_mycorvelant_id as the UI sets it, which carries the decrypted
    // account key) is a secret: it is kept apart, never reported or logged, and wiped when
    // replaced, when the next start takes it (also when that start fails) and with the handler.
    [[nodiscard]] uint32_t setClientSelfVariableAsString(size_t index, const std::string& value);
    [[nodiscard]] uint32_t flushClientSelfUpdates(const char* returnCode);
    // The password as sent: the UI's hook when set, else base64 of its SHA-1 digest; empty stays empty.
    std::string encryptPassword(const std::string& password) const;

    // SCBody: packets and connection events from the transport's receiving thread.
    void onWhisperPacket(std::unique_ptr<IncomingPacket> packet) override;
    void onVoicePacket(std::unique_ptr<IncomingPacket> packet) override;
    void reservedSlot3() override {}
    void onCommandPacket(std::unique_ptr<IncomingPacket> packet) override;
    bool reservedQuerySlot5() override { return false; }
    void reservedSlot6() override {}
    void reservedSlot7() override {}
    void onTransportEvent(std::unique_ptr<IncomingPacket> packet) override;

    // What opening the playback device gives the connection: the playback engine and the decode
    // manager that received voice goes to (both null: closed). Replaces what was attached before.
    void attachPlayback(GenericPlayback* playback, DecodeManager* decodeManager);
    // What opening the capture device gives the connection: its preprocessor and encoder, owned by
    // the capture manager (both null: closed).
    void attachCapture(com::corvelant::audio::PreProcessBase* preprocessor, EncodeBase* encoder);
    // Releases the connection's devices through the sound device manager; nothing when none is open.
    void closeCaptureDevice();
    void closePlaybackDevice();

    // --- the connection's sound devices, values, wave files and 3D (sc_sound_devices.cpp,
    // sc_wave_3d.cpp). Locks as documented above: the backends, the capture processing lock, then
    // the handler's own. Codes are voice error codes.
    // Opens the mode's device (empty id: its default) for this connection; a busy device is tried
    // four times in all, with a pause between the attempts that holds no lock. The capture encoder
    // takes the own channel's codec and quality (4 and 10 without one). On success the hardware
    // flag becomes 1 and is sent when connected. 0, 2321, 2310/2311, 2312, 2326, ...
    [[nodiscard]] uint32_t openCaptureDevice(const std::string& mode, const std::string& deviceId);
    [[nodiscard]] uint32_t openPlaybackDevice(const std::string& mode, const std::string& deviceId);
    // The pause between busy attempts (default: 100 ms of sleep); set before devices are opened.
    void setDeviceRetryPause(std::function<void()> pause);
    // Plays what the connection's talkers said to the end, then closes the playback device and
    // reports onPlaybackShutdownFinishedEvent (at once when nothing is left to play). Nothing
    // without a playback device or while a shutdown runs.
    void beginGracefulPlaybackShutdown();
    [[nodiscard]] uint32_t setPreProcessorConfigValue(const std::string& ident, const std::string& value);
    [[nodiscard]] uint32_t getPreProcessorConfigValue(const std::string& ident, std::string& value);
    [[nodiscard]] uint32_t getPreProcessorInfoValue(const std::string& ident, float& value);
    [[nodiscard]] uint32_t getEncodeConfigValue(const std::string& ident, std::string& value);
    [[nodiscard]] uint32_t getPlaybackConfigValueAsFloat(const std::string& ident, float& value);
    [[nodiscard]] uint32_t setPlaybackConfigValue(const std::string& ident, const std::string& value);
    // Lets the playback device pick up a changed device-wide setting ("comfort_noise_enabled",
    // "comfort_noise_volume_db"); any other identifier is ignored.
    void reapplyPlaybackDeviceSetting(const std::string& ident);
    // `isDefault` true when the device was opened without an id. 0 or 2308 / 2309.
    [[nodiscard]] uint32_t getCurrentCaptureDevice(std::string& deviceId, bool& isDefault);
    [[nodiscard]] uint32_t getCurrentPlaybackDevice(std::string& deviceId, bool& isDefault);
    [[nodiscard]] uint32_t getCurrentCaptureMode(std::string& mode);
    [[nodiscard]] uint32_t getCurrentPlaybackMode(std::string& mode);
    // 0 off, 1 local loopback only, 2 loopback and server, 3 neither; the caller checks the range.
    void setLocalTestMode(int32_t mode);
    // Wave files on the playback device: 2309 without one; a null handle pointer 1542; no handle
    // and 0 while the own output hardware flag is 0.
    [[nodiscard]] uint32_t playWaveFile(const std::string& path);
    [[nodiscard]] uint32_t playWaveFileHandle(const std::string& path, bool loop, uint64_t* handle);
    [[nodiscard]] uint32_t pauseWaveFileHandle(uint64_t handle, bool pause);
    [[nodiscard]] uint32_t closeWaveFileHandle(uint64_t handle);
    [[nodiscard]] uint32_t set3DWaveAttributes(uint64_t handle, const Vector3D* position);
    // Stores the client's position in the tree (null: keeps it), then updates the playback.
    // 1794 below status 3 or without a tree, 512 unknown client, 2309 without a playback device.
    [[nodiscard]] uint32_t set3DClientAttributes(uint16_t clientId, const Vector3D* position);
    // Clamped to -30..30 dB (not a number: 30), stored in the tree, then given to the playback.
    // 1794 below status 3 or without a tree, 512 unknown client.
    [[nodiscard]] uint32_t setClientVolumeModifier(uint16_t clientId, float modifierDb);
    // The clamp of setClientVolumeModifier.
    static float clampVolumeModifier(float modifierDb);
    friend class ServerConnectionHandlerSoundPeer;  // tests take the tree away

    // --- talking (sc_voice_send.cpp). The own whisper targets change the pending talk settings;
    // the next talk decision puts them in force, or, while voice is being sent, the next packet.
    // More than 64 channel or client ids: 1541, nothing changes; a null list with a count: 1538.
    // `active` false sends normal voice again (the lists are kept).
    [[nodiscard]] uint32_t setWhisperList(const uint64_t* channelIds, int channelCount, const uint16_t* clientIds,
                                          int clientCount, bool active);
    [[nodiscard]] uint32_t setGroupWhisperTarget(uint8_t groupType, uint8_t targetMode, uint64_t targetId);
    // The pressed hotkeys changed: the capture preprocessor re-checks its transmit keys. 2308
    // without capture.
    [[nodiscard]] uint32_t onHotkeyStateChanged();
    // Whose whispers are played: id 0 stands for every client. Removing an id that is not on the
    // list gives 512.
    [[nodiscard]] uint32_t allowWhispersFrom(uint16_t clientId);
    [[nodiscard]] uint32_t removeFromAllowedWhispersFrom(uint16_t clientId);
    // 3D listener and settings of the playback engine: 2309 without a playback device.
    [[nodiscard]] uint32_t set3DListenerAttributes(const Vector3D* position, const Vector3D* forward,
                                                   const Vector3D* up);
    [[nodiscard]] uint32_t set3DSettings(float distanceFactor, float rolloffScale);

    // SoundConnection: what the capture and playback side ask of this connection.
    uint16_t sendVoicePacket(const uint8_t* data, uint32_t length, int codec) override;
    SoundCaptureState getCaptureState(bool transmitting) override;
    void captureDeviceLost() override;
    void setCaptureTalkState(int32_t state) override;
    [[nodiscard]] uint16_t getClientVariableAsInt(uint16_t clientId, const std::string& property,
                                                  int& value) const override;
    [[nodiscard]] uint16_t getClientVariableAsString(uint16_t clientId, const std::string& property,
                                                     std::string& value) const override;
    [[nodiscard]] uint16_t getConnectionVariableAsDouble(uint16_t clientId, const std::string& property,
                                                         double& value) const override;
    bool isLocalTestOnly() const override;
    uint64_t getConnectionInfoValue() const override;
    void finishGracefulStop() override;
    [[nodiscard]] uint16_t getConnectStatus(int& status) const override;
    void getInfos3D(SoundPosition3D& position, uint16_t clientId) const override;
    void onTalkStarted(uint16_t clientId, bool whisper) override;
    void onTalkStatusChanged(uint16_t clientId, bool whisper) override;
    void setClientSelfVariableAsInt(const std::string& property, int value) override;
    void flushClientSelfUpdates() override;
    uint16_t activateCaptureDevice() override;
    uint16_t playbackDeviceLost() override;
    uint16_t playbackDeviceRestored() override;

    // Who made a dispatched text: the server (received over the wire) or the transport itself.
    // Only the transport makes "dummy_" events; a server's "dummy_" command is dropped.
    enum class CommandOrigin { Server, Transport };
    // Dispatches one command text as if it had arrived from `source` (null: no address check).
    // While connecting only texts from the address being connected to are taken, and before the
    // key agreement only the handshake commands and "error".
    void dispatchCommandText(std::string_view text, const ScSocketAddress* source, uint16_t packetId,
                             uint32_t generation, CommandOrigin origin = CommandOrigin::Server);

    // The 82 command names of the table, in table order.
    static const std::vector<std::string>& commandNames();

    // The client that caused a notification; id 0 is the server, whose unique id stays empty.
    struct InvokerData {
        uint16_t invokerID = 0;
        std::string name;
        std::string uniqueID;
    };
    // Reads "invokerid", "invokername" and, for a non-zero id, "invokeruid": 0, 1539 or 1540.
    [[nodiscard]] static uint32_t readInvokerData(ParameterView& command, InvokerData& invoker);

    // How a client move changes what the client sees of another client.
    enum Visibility : int { ENTER_VISIBILITY = 0, RETAIN_VISIBILITY = 1, LEAVE_VISIBILITY = 2 };

    // Mutes the clients locally (ids up to a terminating 0) and tells the server with "clientmute";
    // the own client and clients muted already are skipped. 0, 1794 or a send error.
    [[nodiscard]] uint32_t muteClients(const uint16_t* clientIds, const char* returnCode);
    // 0 when a variable request for the client may go out now (and marks it), 1794 without a tree,
    // 512 for an unknown client, 1796 when one went out in this calendar second.
    [[nodiscard]] uint32_t markClientVariablesRequest(uint16_t clientId);
    // Integrations (sc_integrations.cpp). The account side's answers are posted to the I/O
    // context and run there without any foreign lock; a connection made without one asks nothing.
    // Both requests take the registry's lock, so they may be made with the handler locks held
    // (order: m_outerLock, m_handlerLock, the registry's lock), never the reverse.
    //
    // Asks the account side for the user's integration types and sends them to the server as
    // "newintegrationrequestdata" (after the server confirmed the own client's account id).
    void check_integration_status();
    // Hands the server's request data to the account side; the answer sets and sends
    // "client_active_integrations_info" and may schedule a retry. False when nothing was asked.
    // Answers and retries belong to the connection they were asked on: after a reconnect they
    // are dropped.
    bool request_user_subscription_info(const std::string& requestData);

    // --- Edits, connection statistics and data-model queries (sc_edits.cpp,
    // sc_connection_info.cpp, sc_queries.cpp) ---
    // Channel and server edits collect changed properties of one channel (0: one to create) or
    // server until their flush; a set for another one is refused (768 / 1024) and leaves the open
    // edit. Setters return the store's code (1538 beyond the table, 1540 for a text no number).
    [[nodiscard]] uint32_t setChannelVariableAsInt(uint64_t channelId, size_t index, int32_t value);
    [[nodiscard]] uint32_t setChannelVariableAsUInt64(uint64_t channelId, size_t index, uint64_t value);
    [[nodiscard]] uint32_t setChannelVariableAsString(uint64_t channelId, size_t index, const std::string& value);
    [[nodiscard]] uint32_t flushChannelCreation(uint64_t parentId, const char* returnCode);
    [[nodiscard]] uint32_t flushChannelUpdates(uint64_t channelId, const char* returnCode);
    [[nodiscard]] uint32_t setServerVariableAsInt(uint64_t serverId, size_t index, int32_t value);
    [[nodiscard]] uint32_t setServerVariableAsUInt64(uint64_t serverId, size_t index, uint64_t value);
    [[nodiscard]] uint32_t setServerVariableAsDouble(uint64_t serverId, size_t index, double value);
    [[nodiscard]] uint32_t setServerVariableAsString(uint64_t serverId, size_t index, const std::string& value);
    [[nodiscard]] uint32_t flushServerUpdates(uint64_t serverId, const char* returnCode);
    [[nodiscard]] uint32_t setClientSelfVariableAsInt(size_t index, int32_t value);
    [[nodiscard]] uint32_t setRecordingStatus(bool recording);
    // Bit 0 of `flags` sends the badges even when empty, bit 1 the avatar. Sent once the keys of
    // the connection are agreed: before that (below status 2) the latest update is held and goes
    // out when the server's "initserver" arrives. Always 0.
    uint32_t updateMyCorvelantData(const std::string& certificate, const std::string& signedBadges,
                                   const std::string& avatar, int flags);
    // Sends the held "updatemycvdata", if any, once connected.
    void sendPendingAccountData();
    // Empty data deletes the account id on the server. 0, 4608 (data does not parse) or 1794.
    [[nodiscard]] uint32_t updateMyCorvelantId(const std::string& accountIdData);

    // Connection statistics by connection_* index; client id 0 or the own id ask for the own
    // connection, others for the values the server sent about them. Out values are written 0
    // first (numbers); 1538 for an index the form does not answer.
    [[nodiscard]] uint32_t getConnectionVariableAsDouble(uint16_t clientId, size_t index, double& value) const;
    [[nodiscard]] uint32_t getConnectionVariableAsUInt64(uint16_t clientId, size_t index, uint64_t& value) const;
    [[nodiscard]] uint32_t getConnectionVariableAsString(uint16_t clientId, size_t index, std::string& value) const;
    // The ping deviation of a client's connection (0: the own one), handed to the decode manager
    // with a talker's voice; none while it is not known.
    std::optional<double> pingDeviationMs(uint16_t clientId) const;
    // The own connection's, as a talker's buffering counts it: 0 in the local test.
    std::optional<double> ownPingDeviationForVoice() const;
    // 512 when nothing is cached for the client, else 0 after dropping its values.
    [[nodiscard]] uint32_t cleanupConnectionInfo(uint16_t clientId);

    // Data-model queries for the function API; lists are appended in ascending order.
    [[nodiscard]] uint32_t getChannelList(std::vector<uint64_t>& list) const;
    [[nodiscard]] uint32_t getChannelClientList(uint64_t channelId, std::vector<uint16_t>& list) const;
    [[nodiscard]] uint32_t getClientList(std::vector<uint16_t>& list) const;
    [[nodiscard]] uint32_t getChannelOfClient(uint16_t clientId, uint64_t& channelId) const;
    [[nodiscard]] uint32_t getParentChannelOfChannel(uint64_t channelId, uint64_t& parentId) const;
    [[nodiscard]] uint32_t getChannelVariableAsInt(uint64_t channelId, size_t index, int32_t& value) const;
    [[nodiscard]] uint32_t getChannelVariableAsUInt64(uint64_t channelId, size_t index, uint64_t& value) const;
    [[nodiscard]] uint32_t getChannelVariableAsString(uint64_t channelId, size_t index, std::string& value) const;
    [[nodiscard]] uint32_t getClientSelfVariableAsInt(size_t index, int32_t& value) const;
    [[nodiscard]] uint32_t getClientSelfVariableAsString(size_t index, std::string& value) const;
    [[nodiscard]] uint32_t getClientVariableAsInt(uint16_t clientId, size_t index, int32_t& value) const;
    [[nodiscard]] uint32_t getClientVariableAsUInt64(uint16_t clientId, size_t index, uint64_t& value) const;
    [[nodiscard]] uint32_t getClientVariableAsString(uint16_t clientId, size_t index, std::string& value) const;
    [[nodiscard]] uint32_t getServerVariableAsInt(size_t index, int32_t& value) const;
    [[nodiscard]] uint32_t getServerVariableAsUInt64(size_t index, uint64_t& value) const;
    [[nodiscard]] uint32_t getServerVariableAsString(size_t index, std::string& value) const;
    [[nodiscard]] uint32_t getServerConnectionVariableAsFloat(size_t index, float& value) const;
    [[nodiscard]] uint32_t getServerConnectionVariableAsUInt64(size_t index, uint64_t& value) const;
    // Under the handler lock: the whisper setters and the client view change the list.
    void getWhisperAllowList(std::vector<uint16_t>& list) const;
    bool isInWhisperAllowList(uint16_t clientId) const;

private:
    friend class ServerConnectionHandlerTestPeer;  // tests place clients in the tree
    friend class ServerConnectionHandlerViewPeer;  // tests read the tree
    friend class ServerConnectionHandlerFuzzPeer;  // the fuzz target starts at status 2
    friend class ServerConnectionHandlerTalkPeer;  // tests set the status and read the allow list
    friend class ServerConnectionHandlerCommandPeer;  // tests read the pending whisper targets

    ServerConnectionHandler(uint64_t scHandlerID, const ScHandlerContext& context);
    uint32_t bindTransport();

    using CommandHandler = uint32_t (ServerConnectionHandler::*)(ParameterParser&);
    struct CommandEntry {
        const char* name;
        CommandHandler handler;
    };
    static const std::vector<CommandEntry>& commandTable();

    uint32_t onInitIvExpand(ParameterParser& p);
    uint32_t onInitIvExpand2(ParameterParser& p);
    uint32_t initIvExpand2Locked(ParameterParser& p);
    uint32_t onInitServer(ParameterParser& p);
    uint32_t onChannelList(ParameterParser& p);
    uint32_t onChannelListFinished(ParameterParser& p);
    uint32_t onNotifyClientLeftView(ParameterParser& p);
    uint32_t onError(ParameterParser& p);
    uint32_t onDummyConnectFailed(ParameterParser& p);
    uint32_t onDummyConnectionLost(ParameterParser& p);
    uint32_t onDummyNewIp(ParameterParser& p);
    uint32_t onDummyTimerEvent(ParameterParser& p);
    uint32_t acceptAndIgnore(ParameterParser& p);
    // File storage notifications.
    uint32_t onNotifyFileList(ParameterParser& p);
    uint32_t onNotifyFileListFinished(ParameterParser& p);
    uint32_t onNotifyFileInfo(ParameterParser& p);
    uint32_t onNotifyStartDownload(ParameterParser& p);
    uint32_t onNotifyStartUpload(ParameterParser& p);
    uint32_t onNotifyStartTransfer(ParameterParser& p, bool download);
    uint32_t onNotifyStatusFileTransfer(ParameterParser& p);

    // Channel tree, channel and server notifications (sc_channels.cpp).
    uint32_t reportChannelEdit(uint64_t channelId, ParameterParser& p);
    uint32_t onChannelCreated(ParameterParser& p);
    uint32_t onChannelDeleted(ParameterParser& p);
    uint32_t onChannelDescriptionChanged(ParameterParser& p);
    uint32_t onChannelEdited(ParameterParser& p);
    uint32_t onChannelMoved(ParameterParser& p);
    uint32_t onChannelPasswordChanged(ParameterParser& p);
    uint32_t onChannelSubscribed(ParameterParser& p);
    uint32_t onChannelUnsubscribed(ParameterParser& p);
    uint32_t onChannelPrivateCreated(ParameterParser& p);
    uint32_t onServerEdited(ParameterParser& p);
    uint32_t onServerUpdated(ParameterParser& p);
    uint32_t onServerConnectionInfo(ParameterParser& p);
    // True, with an error log, when the status calls for a tree that is not there.
    bool treeMissing(const char* command) const;
    // Fills a property set from a server command (every property the tables know); a text cut to
    // its limit is warned about once per connection.
    [[nodiscard]] uint16_t fillFromServer(Variables& set, const ParameterView& command);

    // Client view (sc_clients.cpp).
    uint32_t processClientMove(Visibility visibility, ParameterParser& p);
    uint32_t processClientUpdate(ParameterParser& p);
    uint32_t onClientEnterView(ParameterParser& p) { return processClientMove(ENTER_VISIBILITY, p); }
    uint32_t onClientMoved(ParameterParser& p) { return processClientMove(RETAIN_VISIBILITY, p); }
    uint32_t onNotifyClientIds(ParameterParser& p);
    uint32_t onClientChatComposing(ParameterParser& p);
    uint32_t onClientChatClosed(ParameterParser& p);
    uint32_t onClientPoke(ParameterParser& p);
    uint32_t onClientChannelGroupChanged(ParameterParser& p);
    // Under the capture manager's processing lock and the codec lock (no other handler lock held):
    // stores the own channel's latency factor and unencrypted flag when given, and tunes the
    // encoder to the channel's codec; without an encoder one is made only when `createMissing`.
    void retuneEncoder(int codec, unsigned quality, bool createMissing, const uint32_t* latencyFactor = nullptr,
                       const bool* unencrypted = nullptr);
    // Ends the voice streams of the clients whose updated state rules out talking.
    void endStreamIfSilenced(const Client& client);

    // Group and permission notifications (sc_permissions.cpp).
    uint32_t onServerGroupList(ParameterParser& p);
    uint32_t onChannelGroupList(ParameterParser& p);
    uint32_t onChannelGroupClientList(ParameterParser& p);
    uint32_t onServerGroupsByClientId(ParameterParser& p);
    uint32_t onClientNeededPermissions(ParameterParser& p);
    uint32_t onServerGroupClientAdded(ParameterParser& p);
    uint32_t onServerGroupClientDeleted(ParameterParser& p);
    uint32_t onServerGroupPermList(ParameterParser& p);
    uint32_t onChannelGroupPermList(ParameterParser& p);
    uint32_t onChannelPermList(ParameterParser& p);
    uint32_t onClientPermList(ParameterParser& p);
    uint32_t onChannelClientPermList(ParameterParser& p);
    uint32_t onServerGroupClientList(ParameterParser& p);
    uint32_t onPermOverview(ParameterParser& p);
    uint32_t onPermissionList(ParameterParser& p);
    uint32_t onChannelPermHints(ParameterParser& p);
    uint32_t onClientPermHints(ParameterParser& p);

    // Database, moderation, message and token notifications (sc_server_answers.cpp).
    uint32_t onClientDbIdFromUid(ParameterParser& p);
    uint32_t onClientNameFromUid(ParameterParser& p);
    uint32_t onClientNameFromDbId(ParameterParser& p);
    uint32_t onClientUidFromClid(ParameterParser& p);
    uint32_t onServerQueryLoginPassword(ParameterParser& p);
    uint32_t onTokenAdd(ParameterParser& p);
    uint32_t onMessage(ParameterParser& p);
    uint32_t onPluginCmd(ParameterParser& p);
    uint32_t onRd(ParameterParser& p);
    uint32_t onTextMessage(ParameterParser& p);
    uint32_t onMutedClientDisconnected(ParameterParser& p);
    uint32_t onClientDbList(ParameterParser& p);
    uint32_t onClientDbFind(ParameterParser& p);
    uint32_t onBanList(ParameterParser& p);
    uint32_t onComplainList(ParameterParser& p);
    uint32_t onServerTempPasswordList(ParameterParser& p);
    uint32_t onTokenList(ParameterParser& p);
    uint32_t onMessageList(ParameterParser& p);
    uint32_t onServerLog(ParameterParser& p);
    uint32_t notHandledYet(ParameterParser& p);

    // Integration notifications and the account side's answers (sc_integrations.cpp).
    using IntegrationActionEvent = void (*)(cv3_scHandlerID, const char*, int, int, const char*, uint64_t, uint64_t,
                                            const char*);
    uint32_t onNewIntegrationRequestData(ParameterParser& p);
    uint32_t onIntegrationAdd(ParameterParser& p);
    uint32_t onIntegrationDel(ParameterParser& p);
    uint32_t onIntegrationList(ParameterParser& p);
    uint32_t onIntegrationActionAdd(ParameterParser& p);
    uint32_t onIntegrationActionList(ParameterParser& p);
    // One action of `source` (which holds `parameterCount` parameters besides a command name);
    // an action of kind 1 goes to `event` with `returnCode`. 0, 1539 or 1540.
    [[nodiscard]] uint32_t parseIntegrationAction(ParameterView& source, size_t parameterCount,
                                                  IntegrationActionEvent event, const std::string& returnCode,
                                                  int32_t& action);
    void onIntegrationTypes(const std::shared_ptr<Internal_Alive_Check::Entry>& entry, uint64_t attempt,
                            const std::string& types);
    void onSubscriptionInfo(const std::shared_ptr<Internal_Alive_Check::Entry>& entry, uint64_t attempt,
                            const std::string& requestData, const std::string& info, uint32_t retryDelaySeconds);
    bool requestSubscriptionInfo(const std::string& requestData, uint64_t attempt);
    // The connection attempt now current (counted per start), and whether `attempt` still is it.
    uint64_t currentAttempt() const;
    bool stillAttempt(uint64_t attempt, const char* what) const;
    // Edits and connection statistics (sc_edits.cpp, sc_connection_info.cpp).
    uint32_t storeChannelEdit(uint64_t channelId, const std::function<uint16_t(Variables&)>& store);
    uint32_t storeServerEdit(uint64_t serverId, const std::function<uint16_t(Variables&)>& store);
    // The six account-id proof parameters of "clientinit" and "updatemycvid", signed with keys of
    // the transport's connection; false (nothing added) without its crypto state.
    bool addAccountIdProof(CommandBuilder& command, const AccountIdCredentials& credentials) const;
    uint32_t onNotifyConnectionInfo(ParameterParser& p);
    uint32_t onNotifyConnectionInfoRequest(ParameterParser& p);
    uint32_t ownConnectionValue(size_t index, int form, double* number, uint64_t* whole, std::string* text) const;
    uint32_t cachedConnectionValue(uint16_t clientId, size_t index, int form, double* number, uint64_t* whole,
                                   std::string* text) const;
    std::unique_ptr<Variables> m_channelEditVariables;
    uint64_t m_editedChannelID = 0;
    std::unique_ptr<Variables> m_serverEditVariables;
    uint64_t m_editedServerID = 0;
    std::map<uint16_t, std::unique_ptr<Variables>> m_clientConnectionInfo;

    void resetVariables();
    void buildOwnClientVariables();
    uint32_t parseAccountIdCredentials(const std::string& base64Text);
    void reportStatus(int32_t status, uint32_t error);
    void log(const std::string& message, int level) const;
    // True (and logged) for a caller's return code that begins with "__", the mark of internal ones.
    bool refusedReturnCode(std::string_view code) const;
    // The client's property set for a sound-side query: 0 and the set, or 1794 / 512.
    uint16_t soundClientVariables(uint16_t clientId, const Variables*& out) const;
    void storeOwnHardwareFlag(size_t index);
    // Sets the own input or output hardware flag and tells the server; takes only the outer and
    // handler locks, as it reports the change to the user interface.
    void markOwnHardware(size_t index);
    // Asks the playback manager to re-derive "comfort_noise_enabled" for this connection's device.
    void reapplyComfortNoise();

    // Voice sending (sc_voice_send.cpp), all under m_handlerLock.
    struct TalkSettings {
        int32_t talkTarget = 0;  // 0 normal voice, 1 whisper to the lists, 2 group whisper
        std::vector<uint64_t> channelIds;
        std::vector<uint16_t> clientIds;
        uint8_t groupType = 0;
        uint8_t groupTargetMode = 0;
        uint64_t groupTargetId = 0;
    };
    // Hands one packet of `frames` frames to the transport with the current talk target and
    // counts the frames in the voice packet id.
    void sendVoiceData(const uint8_t* data, uint32_t size, uint8_t codec, int frames);
    void flushVoiceBuffer();
    void emptyVoiceBuffer();
    TalkSettings m_currentTalkSettings;
    TalkSettings m_pendingTalkSettings;
    bool m_talkSettingsChanged = false;
    bool m_applyTalkSettingsAfterPacket = false;
    static constexpr size_t kVoiceBufferSize = 483;  // what one voice packet carries
    std::array<uint8_t, kVoiceBufferSize> m_voiceDataBuffer{};
    uint32_t m_voiceDataBufferSize = 0;  // bytes buffered
    uint32_t m_voiceChunkSize = 0;       // size of each buffered frame
    uint32_t m_voiceChunkCount = 0;
    uint8_t m_voiceDataCodec = 0;
    uint16_t m_localTestPacketID = 1;
    uint32_t m_talkBurstPacketCount = 0;
    uint64_t m_oversizeLoggedAtMs = 0;  // monotonic; 0: never
    uint32_t m_oversizeSuppressed = 0;

    struct TalkStatus {
        int32_t m_TalkingNormally = 0;
        int32_t m_Whispering = 0;
    };
    std::map<uint16_t, TalkStatus> m_clientTalkStatus;
    const uint64_t m_handlerID;
    const ScHandlerContext m_context;
    CaptureManager* const m_pCaptureManager;
    PlaybackManager* const m_pPlaybackManager;
    GenericPlayback* m_pPlayBack = nullptr;
    DecodeManager* m_pDecodeManager = nullptr;
    com::corvelant::audio::PreProcessBase* m_pPreProcessor = nullptr;
    EncodeBase* m_pEncoder = nullptr;

    std::unique_ptr<KeyManager> m_identity;
    std::unique_ptr<ChanClients> m_pChanClients;
    bool m_textCutWarned = false;  // this connection has warned of a text cut to its limit
    std::unique_ptr<VoiceTransport> m_transport;
    std::vector<ScFamily> m_udpSockets;
    uint16_t m_clientID = 0;
    uint64_t m_ownChannelID = 0;
    uint32_t m_codecLatencyFactor = 1;
    bool m_codecIsUnencrypted = false;
    std::atomic<int32_t> m_connectStatus{STATUS_DISCONNECTED};
    ScSocketAddress m_serverAddress;
    std::unique_ptr<Variables> m_clientSelfVariables;
    std::unique_ptr<Variables> m_clientSelfVariablesRequested;
    std::unique_ptr<Variables> m_clientSelfVariablesConfirmed;
    std::unique_ptr<Variables> m_pcurServerVariables;
    std::unique_ptr<Variables> m_connectionInfoVariables;
    int32_t m_localTestMode = 0;
    uint16_t m_voicePacketID = 1;
    // Set once the agreed keys are in use for this attempt ("initivexpand2" went through).
    bool m_cryptoStarted = false;
    // Counts connect attempts; a step that ran without the lock goes on only while its attempt is
    // still the current one.
    uint64_t m_connectAttempt = 0;
    int32_t m_serverProtocolVersion = -1;
    uint64_t m_serverBuild = ~uint64_t{0};
    bool m_nicknameChanged = false;
    bool m_channelCommanderChanged = false;
    std::string m_hwid;
    // The handshake's own inputs: alpha as sent in "clientinitiv", the name the server's chain
    // must carry, and the caller's pinned server identifier.
    std::vector<uint8_t> m_handshakeAlpha;
    ExpectedServerName m_expectedServerName;
    std::string m_serverIdentifierPin;
    std::shared_ptr<corvelant3::integrations::Background_Subscriptions> m_integrationSubscriptions;
    std::shared_ptr<ReplyPoster> m_integrationReplies;  // null without an I/O context
    std::unique_ptr<AccountIdCredentials> m_accountIdCredentials;
    std::string m_accountIdData;  // the secret the UI set; see setClientSelfVariableAsString
    std::string m_pendingAccountData;  // "updatemycvdata" waiting for the agreed keys; empty: none
    std::atomic<uint64_t> m_gracefulShutdownStart{0};
    std::set<uint16_t> m_mutedClients;
    std::set<uint16_t> m_allowedWhisperers;
    bool m_allowAllWhispers = false;
    std::map<uint16_t, uint64_t> m_ignoredWhisperReports;  // talker -> monotonic ms of its last report
    std::map<uint16_t, std::string> m_pendingReturnCodes;
    uint16_t m_lastReturnCodeNumber = 0;
    uint32_t m_timerTicks = 0;
    // The tick at which the current connect started: past kConnectDeadlineTicks without status 4
    // the connect fails (1797).
    uint32_t m_connectStartTick = 0;
    static constexpr uint32_t kServerVariablesAnswerTicks = 100;
    bool m_serverVariablesPending = false;  // a "servergetvariables" waits for its answer
    bool m_serverVariablesAgain = false;    // asked for again meanwhile
    uint32_t m_serverVariablesSentTick = 0;
    // Ends a wait for the server's variables that is answered or past its time; sends the request
    // asked for meanwhile.
    void serverVariablesAnswered();

    mutable std::recursive_mutex m_handlerLock;
    mutable std::recursive_mutex m_outerLock;
    mutable std::recursive_mutex m_codecLock;
    SoundDeviceManager* const m_pSoundDeviceManager;
    std::atomic<bool> m_playbackShutdownDone{false};
    std::function<void()> m_deviceRetryPause;  // empty: 100 ms of sleep
};
