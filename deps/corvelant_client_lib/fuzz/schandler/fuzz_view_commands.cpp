// Feeds command texts (one per line) to the dispatch of a connected handler that holds a tree of
// three channels with the own client 7 and clients 5 and 6, as a hostile server would send them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "corvelog/log.h"
#include "schandler/server_connection_handler.h"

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScHandlerContext context;
    context.ui = &g_ui;
    context.uiRare = &g_rare;
    context.uiHidden = &g_hidden;
    context.transportFactory = [](std::weak_ptr<SCBody>, int) { return std::make_unique<NullTransport>(); };
    uint32_t error = 0;
    auto handler = ServerConnectionHandler::create(1, context, error);
    if (error) return 0;
    ServerConnectionHandlerFuzzPeer::connect(*handler);
    for (const char* text : kSetUp) handler->dispatchCommandText(text, nullptr, 0, 0);

    std::string_view input(reinterpret_cast<const char*>(data), size);
    int commands = 0;
    while (!input.empty() && commands++ < 64) {
        const size_t end = input.find('\n');
        handler->dispatchCommandText(input.substr(0, end), nullptr, 0, 0);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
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
    return 0;
}
