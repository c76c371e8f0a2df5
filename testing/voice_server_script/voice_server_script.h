// A scripted voice server for tests: an in-process transport (ScriptTransport) that hands every
// command a connection handler sends to a ServerScript on a receiving thread of its own, and
// delivers the script's answers back to the handler as received command packets, the way the
// real transport's receiving thread does.
//
// The script plays the server side of the handshake under a chain signed by a test root (it sets
// the process-wide root key record), answers "clientinit" with "initserver", a two-channel
// "channellist", the own client's "notifycliententerview" (into channel 1) and
// "channellistfinished", echoes every return code in an "error" answer and
// answers "clientdisconnect" with the own client leaving. Faults make it answer wrongly.
//
// Several clients: each session (a connection of the loopback peer; the in-process transport
// always uses session 0) has its own handshake state and, from its "clientinit" on, its own
// client id (7 for the first, then the lowest id not in use) and channel. A newcomer receives the
// enter views of the clients already in the view before its "channellistfinished", and they
// receive its enter view; its "clientdisconnect", or the loss of its session, reaches them as
// "notifyclientleftview" (reason 8 with its message, or reason 3). An accepted "clientmove" of a
// client's own id (or 0) updates its channel, so "the other clients of a channel" is one lookup.
// Mutes are kept per client: a muted client's leave reaches those that muted it as
// "notifymutedclientdisconnected" after its leave view.
// Text messages are relayed: to the other clients of the sender's channel (target mode 2) or to
// the named client (mode 1), with the sender as invoker. A "channelcreate" makes a channel (ids
// from 100) that every client hears of, a "serveredit", a "channeledit" and a "channeldelete" (of
// a channel without clients; 772 otherwise) are told to every client, a "clientpoke" to the
// poked client, "getconnectioninfo" of another client is answered with its statistics (made-up,
// plausible values), and a "clientmove"
// into a channel with a password needs that password (781 otherwise).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chain_issuer/chain_issuer.h"
#include "schandler/voice_transport.h"
#include "voice_server_script/voice_relay.h"

class KeyManager;
class ParameterParser;

namespace voice_script {

struct Faults {
    bool oldServer = false;           // answer "initivexpand" instead of "initivexpand2"
    int ot = 1;
    int64_t timeOffsetSeconds = 0;    // added to the server's clock
    int64_t fixedTime = 0;            // when not 0, the server's clock before the offset
    bool chainFromOtherRoot = false;  // "l" signed by a root the client does not trust
    bool emptyChain = false;          // "l" holds no block (its version byte only)
    bool proofOverOtherChain = false; // "proof" signs the digest of another chain
    size_t betaSize = 54;
    bool silentAfterInit = false;     // no "initserver" after "clientinit"
    // The host block of "l" (kind, name, window as offsets from the server's clock); by default
    // a host block for "127.0.0.1" valid from a day before to a day after.
    uint8_t chainKind = com::corvelant3::cv3cert::BLOCK_KIND_HOST;
    std::string chainName = "127.0.0.1";
    int64_t chainFromOffset = -86400;
    int64_t chainUntilOffset = 86400;
    // "omega" and "proof" come from another key than the one the server mixes into its session
    // (a relay that put its own key in the client's view).
    bool substituteOmega = false;
    // The server never derives the agreed keys (on the loopback peer: no key switch), as a peer
    // replaying a captured "initivexpand2" would.
    bool keyless = false;
    // On the loopback peer: "clientinit" is answered from another address (after the key switch,
    // so under the agreed keys), as a server that moved would.
    bool moveBeforeInitServer = false;
    bool initServerFirst = false;     // answer "clientinitiv" with "initserver", skipping the key agreement
    std::string serverVersion = "3.0.0 [Build: 1600000000]";  // "virtualserver_version" of "initserver"
    std::string integrationRequestData;  // "integrationrequestdata" of "initserver" when not empty
    std::string priorityDimm = "-18.0000";  // "virtualserver_priority_speaker_dimm_modificator" of "initserver"
    // When not empty, the root the server's chains are issued under comes from this seed (the
    // local services sign account data under the same root); otherwise a random one.
    std::string rootSeed;
};

struct SentCommand {
    std::string text;
    bool lowPriority = false;
    bool handshake = false;
    bool final = false;
};

// A voice packet as the handler asked the transport to send it.
struct SentVoice {
    std::vector<uint8_t> data;
    uint16_t ownClientId = 0;
    uint16_t voicePacketId = 0;
    uint8_t codec = 0;
    int frames = 0;
    bool unencrypted = false;
    uint8_t quality = 255;  // 255: none
    int whisper = 0;        // 0 voice, 1 whisper to lists, 2 group whisper
    VoiceWhisperLists lists;
    VoiceGroupWhisper group;
    // The packet as it goes on the wire behind the client header: its type, header flags and
    // payload, built by the transport's own packet types.
    uint8_t packetType = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
};

// Files the script's server offers (one store for every channel): "ftinitdownload" of a known
// name is answered with "notifystartdownload" naming the TCP file endpoint (its key and size),
// "ftgetfilelist" of a folder with what lies directly in it: its files, and as folders (type 0)
// the first level below it of every deeper file and of every named folder.
struct ScriptFile {
    uint64_t size = 0;
    std::string ftkey;
    uint64_t datetime = 1600000000;  // seconds since 1970
};
struct FileStorage {
    std::string ip = "127.0.0.1";
    uint32_t port = 0;
    std::map<std::string, ScriptFile> files;  // by remote path, e.g. "/docs/a.bin"
    std::set<std::string> folders;            // folders listed though empty, e.g. "/empty"
};
// The entries directly in `folder` ("/" or "/docs", a trailing "/" ignored): name -> the file,
// or nullopt for a folder.
std::map<std::string, std::optional<ScriptFile>> listFolder(const FileStorage& storage, std::string folder);

class ServerScript {
public:
    using SessionId = uint32_t;
    // What one client command makes the server send: to its sender, and to other sessions.
    struct Replies {
        std::vector<std::string> toSender;
        std::vector<std::pair<SessionId, std::string>> toOthers;
    };

    explicit ServerScript(Faults faults = {});
    ~ServerScript();

    // The answers to one client command of session 0, in order.
    std::vector<std::string> answer(const std::string& clientCommand);
    Replies answerFrom(SessionId session, const std::string& clientCommand);
    // The session's connection was lost: what the other sessions are told (nothing when the
    // client was not in the view, e.g. after its own disconnect).
    std::vector<std::pair<SessionId, std::string>> sessionLost(SessionId session);
    // Sessions whose client is in the view in `channelId`, but `except`'s, in order of session.
    std::vector<SessionId> sessionsInChannel(uint64_t channelId, SessionId except) const;
    // The channel of the session's client; nullopt when it is not in the view.
    std::optional<uint64_t> channelOf(SessionId session) const;
    std::optional<uint16_t> clientIdOf(SessionId session) const;
    // Every client in the view: (session, client id, channel), for the voice relay.
    std::vector<RelayClient> relayTable() const;

    // Commands sent in place of the two-channel list after "initserver" (each a channel list or
    // enter views); the tree must hold channel 1, which the own client then enters. Set before
    // the connect.
    void setChannelView(std::vector<std::string> commands);

    // The client id of the latest session to start a handshake (7 before any).
    uint16_t clientId() const;
    // Without a session: of the latest session to start a handshake.
    // The shared secret the server side computed from "clientek" (empty before).
    std::vector<uint8_t> sharedSecret() const;
    std::vector<uint8_t> sharedSecret(SessionId session) const;
    bool clientProofValid() const;
    // alpha (from "clientinitiv") followed by beta (sent in "initivexpand2").
    std::array<uint8_t, 64> sharedIv() const;
    std::array<uint8_t, 64> sharedIv(SessionId session) const;
    const std::string& serverKeyText() const { return m_omega; }
    // The unique identifier of that key: what a client that went through the handshake knows the
    // server by.
    std::string serverUniqueId() const;
    // The transcript digest of the handshake as the server sees it (after "clientek").
    std::array<uint8_t, 32> transcript() const;
    std::array<uint8_t, 32> transcript(SessionId session) const;
    const Faults& faults() const { return m_faults; }
    // Valid as long as the script; read it while no handshake of that session runs.
    const std::string& lastClientInit() const;
    // The unique identifier of the key the latest session to start a handshake showed in it, once
    // that session sent "clientinit" (empty before).
    std::string lastClientUniqueId() const;
    // A channel's password: a "clientmove" into it must carry it (as the client sends passwords:
    // base64 of its SHA-1) or is answered 781. An empty password removes it. Any time.
    void setChannelPassword(uint64_t channelId, const std::string& password);
    void setFileStorage(FileStorage storage);
    // Enter views name each client's "client_unique_identifier" (off by default). Set before the
    // clients connect.
    void setAnnounceUniqueIds(bool announce);
    // The server names itself by `uniqueId` (not empty: as a server that claims another's
    // identity would): in "initserver" and in a "notifyserverupdated" right after it, before the
    // channel list. Set before the connect.
    void setAnnouncedUniqueId(std::string uniqueId);
    // Enter views carry a database id (the client id plus 1000) and the groups "Guest" (server
    // group 8, channel group 8).
    void setAnnounceGroups(bool announce);
    // Commands named `name` that carry a return code are answered with `error` naming
    // `failedPermission` (a catalogue number), as a denied permission is, and have no effect.
    void refuseCommand(const std::string& name, uint32_t error, uint32_t failedPermission);

    // Groups, permissions, the catalogue and privilege keys (permission_answers.cpp): two server
    // groups (6 "Server Admin", 8 "Guest"), two channel groups (5 "Channel Admin", 8 "Guest"),
    // the permissions of each server group (changed by "servergroupaddperm" and
    // "servergroupdelperm"), a catalogue of `catalogueSize` permissions after its 26 group end ids
    // and one privilege key. While held, "tokenlist" answers (with their return code's echo) wait
    // for releaseTokenLists.
    void setCatalogueSize(size_t size);
    // Names for the catalogue's first permissions in place of the made-up ones, and the own
    // client's granted permissions (by catalogue number) that "notifyclientneededpermissions"
    // tells after the channel list (nothing while empty). Set before the connect.
    void setPermissionNames(std::vector<std::string> names);
    void setNeededPermissions(std::vector<std::pair<uint32_t, int32_t>> values);
    void holdTokenLists(bool hold);
    std::vector<std::pair<SessionId, std::string>> releaseTokenLists();
    // How many commands named `name` the script received (the permission commands,
    // "getconnectioninfo" and "clientdisconnect").
    size_t commandCount(const std::string& name) const;
    // How many "getconnectioninfo" asked for the statistics of client `clientId`.
    size_t connectionInfoAsks(uint16_t clientId) const;
    // The clock of a client's connected and idle times, in milliseconds (by default the monotonic
    // clock). Set before the clients connect.
    void setClock(std::function<uint64_t()> nowMs);
    // While set, "getconnectioninfo" is answered with nothing at all, not even its return code.
    void setConnectionInfoSilent(bool silent);
    // The session's client sent voice: it is not idle.
    void noteVoice(SessionId session);
    // The last "ftinitdownload" text the client sent (empty before).
    std::string lastFileRequest() const;

private:
    // The handshake of one session, as the server side sees it.
    struct Handshake {
        std::string clientOmega;
        std::vector<uint8_t> sentChain;
        std::vector<uint8_t> ek;
        std::vector<uint8_t> beta;
        std::vector<uint8_t> alpha;
        std::vector<uint8_t> secret;
        bool clientProofValid = false;
        std::string clientInit;
    };
    // A client in the view (from its "clientinit" until it leaves).
    struct Member {
        uint16_t clientId = 0;
        std::string nickname;
        std::string uniqueId;  // of the key it showed in its handshake
        uint64_t channelId = 1;
        // What its "clientupdate"s set (raw parameters), shown to the others and to newcomers.
        std::map<std::string, std::string> properties;
        // The clients it muted ("clientmute" until "clientunmute"); when one of them leaves, it is
        // told with "notifymutedclientdisconnected".
        std::set<uint16_t> muted;
        // On m_clock: when it entered, and when it last talked, wrote, poked, moved or changed
        // its values.
        uint64_t joinedMs = 0;
        uint64_t activeMs = 0;
    };
    std::string initIvExpand2(Handshake& h);
    std::string initServer(const std::string& nickname, uint16_t clientId) const;
    std::string enterView(const Member& m) const;
    std::string leftView(const Member& m, uint32_t reasonId, const std::string& reasonMsg) const;
    std::array<uint8_t, 32> transcriptOf(const Handshake& h) const;
    // Under m_lock: the member's leave, told to every other member.
    std::vector<std::pair<SessionId, std::string>> leaveLocked(SessionId session, const std::string& text);
    void fileAnswers(ParameterParser& p, const std::string& text, std::vector<std::string>& out);
    // "sendtextmessage" as "notifytextmessage": mode 2 to the others in the sender's channel, mode 1
    // to the named client only; other modes reach no one.
    void relayTextMessage(SessionId session, ParameterParser& p, Replies& replies);
    // The answers of the permission commands, the return code's echo included; false for any other
    // command. A held "tokenlist" answers nothing now.
    bool permissionAnswers(SessionId session, ParameterParser& p, std::string_view name, const std::string& code,
                           std::vector<std::string>& out);
    struct PermissionValue {
        int32_t value = 0;
        bool negated = false, skip = false;
    };
    Faults m_faults;
    bool m_announceUniqueIds = false;
    std::string m_announcedUniqueId;  // under m_lock
    bool m_announceGroups = false;  // under m_lock
    std::map<std::string, std::pair<uint32_t, uint32_t>> m_refusals;  // under m_lock
    std::optional<std::pair<uint32_t, uint32_t>> refusalOf(std::string_view name) const;
    chain_issuer::Chain_Issuer m_issuer;
    chain_issuer::Issued_Chain m_chain;
    std::unique_ptr<KeyManager> m_serverKey;
    std::string m_omega;
    std::unique_ptr<KeyManager> m_substituteKey;
    mutable std::mutex m_lock;
    std::map<SessionId, Handshake> m_handshakes;  // under m_lock
    SessionId m_latest = 0;                       // under m_lock
    std::map<SessionId, Member> m_members;        // under m_lock
    std::optional<FileStorage> m_files;  // under m_lock
    std::string m_lastFileRequest;       // under m_lock
    uint16_t m_nextServerTransferId = 1;
    std::vector<std::string> m_channelView;
    std::map<uint64_t, std::string> m_channelPasswords;  // as sent; under m_lock
    uint64_t m_nextChannelId = 100;                       // under m_lock
    std::set<uint64_t> m_deletedChannels;                 // under m_lock
    // "channelcreate" as "notifychannelcreated" to every client, the creator as invoker;
    // "serveredit" as "notifyserveredited" with the edited values.
    void relayChannelCreate(SessionId session, ParameterParser& p, Replies& replies);
    // "getconnectioninfo" of another client in the view: its statistics as "notifyconnectioninfo"
    // (counted; the return code's echo follows as for every command).
    void connectionInfoAnswer(SessionId session, ParameterParser& p, std::vector<std::string>& out);
    void relayServerEdit(SessionId session, ParameterParser& p, Replies& replies);
    void relayChannelEdit(SessionId session, ParameterParser& p, Replies& replies);
    void relayClientPoke(SessionId session, ParameterParser& p, Replies& replies);
    // false: refused, as the channel has clients.
    bool relayChannelDelete(SessionId session, ParameterParser& p, Replies& replies);
    // "notifyclientneededpermissions" of the set values; nothing while none is set. Under m_lock.
    std::optional<std::string> neededPermissions() const;
    std::map<uint64_t, std::map<uint32_t, PermissionValue>> m_serverGroupPermissions;  // under m_lock
    size_t m_catalogueSize = 30;                                                      // under m_lock
    std::vector<std::string> m_permissionNames;                                       // under m_lock
    std::vector<std::pair<uint32_t, int32_t>> m_neededPermissions;                    // under m_lock
    bool m_holdTokens = false;                                                        // under m_lock
    std::vector<std::pair<SessionId, std::string>> m_heldTokens;                      // under m_lock
    std::map<std::string, size_t, std::less<>> m_commandCounts;                       // under m_lock
    std::map<uint16_t, size_t> m_connectionInfoAsks;                                  // under m_lock
    std::function<uint64_t()> m_clock;                                                // under m_lock
    bool m_connectionInfoSilent = false;                                              // under m_lock
};

// The transport of one handler, bound to both families; answers come from the script on the
// transport's own receiving thread. Without a script, commands are only recorded.
class ScriptTransport final : public VoiceTransport {
public:
    // The body is locked for each delivery; it may destroy this transport from inside one.
    ScriptTransport(std::weak_ptr<SCBody> body, std::shared_ptr<ServerScript> script);
    ~ScriptTransport() override;

    std::vector<ScFamily> boundFamilies() const override { return m_families; }
    bool createConnection(const ScSocketAddress& server) override;
    bool hasConnection() const override;
    bool copySharedIv(const uint8_t* bytes, size_t offset, size_t length) override;
    bool setSharedSecretType(int type) override;
    void startInit1(const std::string& clientInitIvText, uint32_t random) override;
    void endInit1() override;
    void startCrypto(const uint8_t sharedSecret[64], const std::string& serverKeyText,
                     const uint8_t transcript[32]) override;
    std::string serverKeyText() const override;
    bool packetKeyNonce(int selector, uint16_t packetId, uint8_t packetType, uint32_t generation, uint8_t key[16],
                        uint8_t nonce[16]) const override;
    uint32_t connectionEstablished(uint16_t ownClientId, bool keepVoiceExtraByte, bool compressLargeCommands) override;
    void setCommandFloor(uint16_t packetId, uint32_t generation) override;
    void sendCommand(std::string text, uint16_t ownClientId, bool lowPriority, bool handshake, bool final) override;
    void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId, uint8_t codec,
                   int frames, bool unencrypted, uint8_t quality) override;
    void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId, uint8_t codec,
                   int frames, bool unencrypted, uint8_t quality, const VoiceWhisperLists& targets) override;
    void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId, uint8_t codec,
                   int frames, bool unencrypted, uint8_t quality, const VoiceGroupWhisper& target) override;
    void close() override;
    std::string peerAddressText() const override;
    // Statistics come from a snapshot the test sets; "notifyconnectioninfo" for the own client is
    // read into it in the connection's order and stamped with the monotonic clock.
    bool applyConnectionInfo(ParameterView& command, uint32_t& error) override;
    bool connectionInfoText(std::string& out) const override;
    bool connectionStatistics(ConnectionStatistics& out) const override;
    // The snapshot answered from now on; `reportTimeMs` (get_monotonic_milliseconds' clock) is
    // when the server's report arrived, its age is taken when asked.
    void setStatistics(const ConnectionStatistics& statistics, uint64_t reportTimeMs);

    // Hands a command text to the handler from the receiving thread, as if the server sent it.
    void inject(std::string text);
    // Hands a transport event ("dummy_...") to the handler from the receiving thread, as the real
    // transport makes them.
    void injectTransportEvent(std::string text);
    // Waits until every queued command was handled and every answer delivered.
    void drain();

    // The options of the last connectionEstablished call: (keep the voice extra byte, compress).
    std::optional<std::pair<bool, bool>> establishedOptions() const;
    // The last command floor the handler set: (packet id, generation).
    std::optional<std::pair<uint16_t, uint32_t>> commandFloor() const;
    std::vector<SentCommand> sent() const;
    std::vector<SentVoice> sentVoice() const;
    std::vector<uint8_t> sharedSecret() const;
    std::array<uint8_t, 64> sharedIv() const;
    std::array<uint8_t, 32> transcript() const;
    bool closed() const;
    std::vector<ScFamily> m_families{ScFamily::IPv4, ScFamily::IPv6};

private:
    struct Job {
        bool fromClient;
        std::string text;
        bool transportEvent = false;
    };
    void run();

    std::weak_ptr<SCBody> m_body;
    std::shared_ptr<ServerScript> m_script;
    // Set by the destructor when it runs on the receiving thread itself (inside a delivery).
    bool* m_destroyedFromRun = nullptr;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::optional<ScSocketAddress> m_server;
    std::array<uint8_t, 64> m_iv{};
    std::vector<uint8_t> m_secret;
    std::array<uint8_t, 32> m_transcript{};
    std::string m_serverKeyText;
    std::vector<SentCommand> m_sent;
    std::vector<SentVoice> m_sentVoice;
    bool m_closed = false;
    std::optional<std::pair<uint16_t, uint32_t>> m_commandFloor;
    std::optional<std::pair<bool, bool>> m_establishedOptions;
    ConnectionStatistics m_statistics;
    uint64_t m_reportTimeMs = 0;
    uint16_t m_nextPacketId = 0;
    std::thread m_thread;
};

// A factory that makes ScriptTransports over the given script and remembers the last one made.
struct ScriptTransportFactory {
    std::shared_ptr<ServerScript> script;
    std::vector<ScFamily> families{ScFamily::IPv4, ScFamily::IPv6};
    std::shared_ptr<ScriptTransport*> last = std::make_shared<ScriptTransport*>(nullptr);
    VoiceTransportFactory make() const;
};

}  // namespace voice_script
