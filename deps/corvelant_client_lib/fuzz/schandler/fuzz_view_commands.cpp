// Feeds command texts (one per line) to the dispatch of a connected handler that holds a tree of
// three channels with the own client 7 and clients 5 and 6, as a hostile server would send them.
// A line "voice <client>" or "whisper <client>" delivers a voice packet of that client instead.
// The handler has a real playback engine, so that the server's sound values reach the mixer when
// someone talks, and the file-transfer manager, which holds a live download of another connection
// whose id a hostile server may name.
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvelog/log.h"
#include "decoding/decodemanagerclient.h"
#include "corvelant_client_lib/src/filetransfer/file_manager.h"
#include "packet/incoming_packet.h"
#include "playback/genericplayback.h"
#include "schandler/server_connection_handler.h"
#include "soundprims/speakerchannelinfo.h"

// Puts a fresh handler where a finished key agreement and "initserver" leave it.
class ServerConnectionHandlerFuzzPeer {
public:
    static void connect(ServerConnectionHandler& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        h.m_cryptoStarted = true;
        h.m_clientID = 7;
        h.m_connectStatus = ServerConnectionHandler::STATUS_CONNECTED;
    }
};

namespace {
class NullTransport final : public VoiceTransport {
public:
    std::vector<ScFamily> boundFamilies() const override { return {ScFamily::IPv4}; }
    bool createConnection(const ScSocketAddress&) override { return true; }
    bool hasConnection() const override { return true; }
    bool copySharedIv(const uint8_t*, size_t, size_t) override { return true; }
    bool setSharedSecretType(int) override { return true; }
    void startInit1(const std::string&, uint32_t) override {}
    void endInit1() override {}
    void startCrypto(const uint8_t*, const std::string&, const uint8_t*) override {}
    std::string serverKeyText() const override { return {}; }
    bool packetKeyNonce(int, uint16_t, uint8_t, uint32_t, uint8_t*, uint8_t*) const override { return false; }
    uint32_t connectionEstablished(uint16_t, bool, bool) override { return 0; }
    void setCommandFloor(uint16_t, uint32_t) override {}
    void sendCommand(std::string, uint16_t, bool, bool, bool) override {}
    void sendVoice(const uint8_t*, size_t, uint16_t, uint16_t, uint8_t, int, bool, uint8_t) override {}
    void sendVoice(const uint8_t*, size_t, uint16_t, uint16_t, uint8_t, int, bool, uint8_t,
                   const VoiceWhisperLists&) override {}
    void sendVoice(const uint8_t*, size_t, uint16_t, uint16_t, uint8_t, int, bool, uint8_t,
                   const VoiceGroupWhisper&) override {}
    void close() override {}
    std::string peerAddressText() const override { return "127.0.0.1"; }
    bool applyConnectionInfo(ParameterView&, uint32_t& error) override {
        error = 0;
        return true;
    }
    bool connectionInfoText(std::string& out) const override {
        out = "connection_packets_sent_speech=0";
        return true;
    }
    bool connectionStatistics(ConnectionStatistics& out) const override {
        out = {};
        return true;
    }
};

// Every slot reads its texts, so that a text handed over past its life shows.
size_t g_sink = 0;
void text(const char* t) {
    if (t) g_sink += std::string_view(t).size();
}

void textOf(const char* t, int length) {
    for (int i = 0; t && i < length; ++i) g_sink += static_cast<unsigned char>(t[i]);
}

ClientUIFunctions uiFunctions() {
    ClientUIFunctions ui{};
    ui.onClientMoveEvent = [](uint64_t, uint16_t, uint64_t, uint64_t, int, const char* m) { text(m); };
    ui.onTextMessageEvent = [](uint64_t, uint16_t, uint16_t, uint16_t, const char* n, const char* u, const char* m) {
        text(n);
        text(u);
        text(m);
    };
    ui.onChannelEditedEvent = [](uint64_t, uint64_t, uint16_t, const char* n, const char* u) {
        text(n);
        text(u);
    };
    return ui;
}

ClientUIFunctionsRare rareFunctions() {
    ClientUIFunctionsRare rare{};
    rare.onRawServerCommandEvent = [](uint64_t, const char* c) { text(c); };
    rare.onPermissionListEvent = [](uint64_t, unsigned, const char* n, const char* d) {
        text(n);
        text(d);
    };
    rare.onBanListEvent = [](uint64_t, uint64_t, const char* ip, const char* name, const char* uid, const char* id,
                             uint64_t, uint64_t, const char* in, uint64_t, const char* iu, const char* r, int,
                             const char* last) {
        for (const char* t : {ip, name, uid, id, in, iu, r, last}) text(t);
    };
    // Texts with a length: every byte the length names must be readable.
    rare.onIntegrationListEvent = [](uint64_t, int, const char* id, int idLength, const char* info, int infoLength,
                                     const char* code) {
        textOf(id, idLength);
        textOf(info, infoLength);
        text(code);
    };
    rare.onIntegrationAddEvent = [](uint64_t, int, const char* id, int idLength, const char* key, int keyLength,
                                    const char* sig, int sigLength, uint64_t, const char* server, const char* code) {
        textOf(id, idLength);
        textOf(key, keyLength);
        textOf(sig, sigLength);
        text(server);
        text(code);
    };
    rare.onIntegrationActionListEvent = [](uint64_t, const char* id, int idLength, int, const char* value, uint64_t,
                                           uint64_t, const char* code) {
        textOf(id, idLength);
        text(value);
        text(code);
    };
    rare.onIntegrationActionAddEvent = rare.onIntegrationActionListEvent;
    return rare;
}

const ClientUIFunctions g_ui = uiFunctions();
const ClientUIFunctionsRare g_rare = rareFunctions();
const ClientUIFunctionsHidden g_hidden{};

// A voice datagram of `talker` as the transport delivers it: server header, voice header, data.
std::unique_ptr<IncomingPacket> voicePacket(uint16_t talker, bool whisper) {
    std::vector<uint8_t> bytes(8, 0);
    bytes.insert(bytes.end(), {0, 1, static_cast<uint8_t>(whisper ? 1 : 0), 0, 7});
    bytes.push_back(static_cast<uint8_t>(talker >> 8));
    bytes.push_back(static_cast<uint8_t>(talker));
    bytes.push_back(4);  // the channels' default codec
    bytes.insert(bytes.end(), {1, 2, 3});
    return std::make_unique<IncomingPacket>(std::move(bytes), SourceEndpoint{}, 0);
}

// The line's client for "voice <client>" / "whisper <client>"; false for a command.
bool voiceLine(std::string_view line, uint16_t& talker, bool& whisper) {
    for (std::string_view prefix : {std::string_view("voice "), std::string_view("whisper ")}) {
        if (line.substr(0, prefix.size()) != prefix) continue;
        const std::string_view number = line.substr(prefix.size());
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), talker);
        whisper = prefix[0] == 'w';
        return ec == std::errc() && end == number.data() + number.size();
    }
    return false;
}

// Shared by every run: the playback engine (driven by the runs, no thread of its own) and the
// file-transfer manager with connection 2's live download. Each run has a decode manager of its own.
using com::corvelant::audio::playback::GenericPlayback;
GenericPlayback* g_playback = nullptr;
FileManager* g_files = nullptr;
std::string g_downloads;
constexpr uint64_t kOtherConnection = 2;

// Connection 2 keeps one download waiting for its server; a run that ended it gets a new one.
void keepOtherDownload() {
    static uint16_t id = 0;
    FileManager::Progress progress;
    if (id != 0 && g_files->getTransferProgress(id, progress) == 0) return;
    id = 0;
    (void)g_files->requestDownload(g_downloads, "other.bin", "/", kOtherConnection, /*overwrite=*/true,
                                   /*resume=*/false, &id, {});
}

const char* const kSetUp[] = {
    "channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_default=1|cid=2 cpid=0 "
    "channel_name=Other channel_order=1|cid=3 cpid=2 channel_name=Sub channel_order=0",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=Own|clid=5 client_nickname=Bob "
    "client_input_hardware=1|clid=6 client_nickname=Carol",
    "channellistfinished",
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogThreshold(LogLevel_CRITICAL);  // refused input logs errors; they only slow the run
    GenericPlayback::Options options;
    options.startThread = false;
    g_playback = new GenericPlayback({}, {}, options);
    char folder[] = "/tmp/fuzz_view_commands.XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    g_downloads = std::string(folder) + "/";
    g_files = new FileManager([](uint16_t, uint32_t, const char*, uint64_t, uint64_t) {});
    g_files->registerConnection(kOtherConnection);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScHandlerContext context;
    context.ui = &g_ui;
    context.uiRare = &g_rare;
    context.uiHidden = &g_hidden;
    context.transportFactory = [](std::weak_ptr<SCBody>, int) { return std::make_unique<NullTransport>(); };
    context.fileManager = g_files;
    keepOtherDownload();
    DecodeManagerClient decoder(g_playback);
    g_playback->setDecodeManager(&decoder);
    uint32_t error = 0;
    auto handler = ServerConnectionHandler::create(1, context, error);
    if (error) return 0;
    if (g_playback->registerDevice(handler.get()) != 0) return 0;
    handler->attachPlayback(g_playback, &decoder);
    ServerConnectionHandlerFuzzPeer::connect(*handler);
    for (const char* text : kSetUp) handler->dispatchCommandText(text, nullptr, 0, 0);

    std::string_view input(reinterpret_cast<const char*>(data), size);
    int commands = 0;
    while (!input.empty() && commands++ < 64) {
        const size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        uint16_t talker = 0;
        bool whisper = false;
        if (voiceLine(line, talker, whisper))
            handler->onVoicePacket(voicePacket(talker, whisper));
        else
            handler->dispatchCommandText(line, nullptr, 0, 0);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    // Whatever the talkers and the server's values left is mixed once.
    static const SpeakerChannelInfo stereo(speaker::MASK_STEREO);
    std::vector<int16_t> out(2 * 480);
    uint32_t mask = 0;
    (void)g_playback->fillConnection(handler.get(), out.data(), 480, 2, nullptr, &mask, &stereo);
    g_playback->runCycle();
    // Whatever the commands left in the cached connection figures reads back without harm.
    for (uint16_t clientId : {0, 5, 6, 9}) {
        for (size_t index = 0; index <= 66; ++index) {
            double number = 0;
            uint64_t whole = 0;
            std::string text;
            (void)handler->getConnectionVariableAsDouble(clientId, index, number);
            (void)handler->getConnectionVariableAsUInt64(clientId, index, whole);
            (void)handler->getConnectionVariableAsString(clientId, index, text);
            g_sink += text.size();
        }
    }
    handler->attachPlayback(nullptr, nullptr);
    decoder.clear_clients(1);
    (void)g_playback->unregisterDevice(handler.get());
    g_playback->runCycle();
    return 0;
}
