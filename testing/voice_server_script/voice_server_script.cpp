#include "voice_server_script/voice_server_script.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "encryption/base64.h"
#include "encryption/cert_chain.h"
#include "encryption/cryptlib.h"
#include "encryption/ed25519.h"
#include "encryption/key_manager.h"
#include "encryption/sha.h"
#include "packet/handshake_transcript.h"
#include "packet/outgoing_packet.h"

namespace voice_script {
namespace crypto = corvenative_crypto;
namespace cert = com::corvelant3::cv3cert;

namespace {
std::vector<uint8_t> randomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    RandomNumber::threadInstance().fill(out.data(), n);
    return out;
}
int64_t serverClock(const Faults& f) {
    return (f.fixedTime ? f.fixedTime : static_cast<int64_t>(std::time(nullptr))) + f.timeOffsetSeconds;
}
chain_issuer::Issued_Chain hostChain(chain_issuer::Chain_Issuer& issuer, const Faults& f) {
    const int64_t now = serverClock(f);
    return issuer.issue({{f.chainKind, f.chainName, static_cast<uint64_t>(now + f.chainFromOffset),
                          static_cast<uint64_t>(now + f.chainUntilOffset)}});
}
}  // namespace

ServerScript::ServerScript(Faults faults) : m_faults(faults) {
    m_chain = hostChain(m_issuer, m_faults);
    cert::setRootKeyRecord(m_issuer.root());
    m_serverKey = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    m_omega = m_serverKey->getKeyText();
    if (m_faults.substituteOmega) m_substituteKey = std::make_unique<KeyManager>(RandomNumber::threadInstance());
}

ServerScript::~ServerScript() = default;

std::vector<uint8_t> ServerScript::sharedSecret() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_secret;
}

std::array<uint8_t, 64> ServerScript::sharedIv() const {
    std::array<uint8_t, 64> iv{};
    std::copy_n(m_alpha.begin(), std::min<size_t>(m_alpha.size(), 10), iv.begin());
    std::copy_n(m_beta.begin(), std::min<size_t>(m_beta.size(), 54), iv.begin() + 10);
    return iv;
}

std::array<uint8_t, 32> ServerScript::transcript() const {
    cvtransport::HandshakeTranscript t;
    t.alpha = m_alpha;
    t.beta = m_beta;
    t.chain = m_sentChain;
    t.clientOmega = m_clientOmega;
    t.serverOmega = m_omega;  // its own key, whatever the client was shown
    t.ek = m_ek;
    return cvtransport::transcriptDigest(t);
}

std::string ServerScript::initIvExpand2() {
    m_beta = randomBytes(m_faults.betaSize);
    std::vector<uint8_t> chainBytes = m_chain.bytes;
    if (m_faults.chainFromOtherRoot) {
        chain_issuer::Chain_Issuer stranger;
        chainBytes = hostChain(stranger, m_faults).bytes;
    }
    m_sentChain = chainBytes;
    std::vector<uint8_t> signedBytes = chainBytes;
    if (m_faults.proofOverOtherChain && !signedBytes.empty()) signedBytes.back() ^= 1;
    const KeyManager& shownKey = m_substituteKey ? *m_substituteKey : *m_serverKey;
    std::vector<uint8_t> proof = shownKey.sign(signedBytes.data(), signedBytes.size(), RandomNumber::threadInstance());
    const int64_t now = serverClock(m_faults);
    CommandBuilder command("initivexpand2");
    command.addParam("l", crypto::base64_encode(chainBytes));
    command.addParam("beta", crypto::base64_encode(m_beta));
    command.addParam("omega", shownKey.getKeyText());
    command.addParamU32("ot", static_cast<uint32_t>(m_faults.ot));
    command.addParam("proof", crypto::base64_encode(proof));
    command.addParam("time", std::to_string(now));
    return command.toString();
}

std::string ServerScript::initServer(const std::string& nickname) const {
    CommandBuilder init("initserver");
    init.addParam("virtualserver_name", "Loopback Server");
    init.addParam("virtualserver_version", m_faults.serverVersion);
    init.addParam("virtualserver_priority_speaker_dimm_modificator", "-18.0000");
    init.addParam("acn", nickname);
    init.addParamU16("aclid", clientId());
    init.addParamU16("pv", 6);
    init.addParamU32("client_talk_power", 75);
    if (!m_faults.integrationRequestData.empty())
        init.addParam("integrationrequestdata", m_faults.integrationRequestData);
    return init.toString();
}

void ServerScript::setChannelView(std::vector<std::string> commands) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_channelView = std::move(commands);
}

std::vector<std::string> ServerScript::answer(const std::string& text) {
    ParameterParser p(text);
    if (!p.ok()) return {};
    std::string_view name = p.commandName();
    std::vector<std::string> out;
    if (name == "clientinitiv") {
        m_clientOmega = p.getString("omega");
        m_alpha = crypto::base64_decode(p.getString("alpha"));
        if (m_faults.oldServer) return {"initivexpand alpha=AAAA omega=AAAA"};
        if (m_faults.initServerFirst) return {initServer("Mallory")};
        return {initIvExpand2()};
    }
    if (name == "clientek") {
        std::vector<uint8_t> ek = crypto::base64_decode(p.getString("ek"));
        m_ek = ek;
        std::vector<uint8_t> proof = crypto::base64_decode(p.getString("proof"));
        std::vector<uint8_t> clientKey = crypto::base64_decode(m_clientOmega);
        std::unique_ptr<EccPublicKey> key;
        if (ek.size() == 32 && EccPublicKey::import(clientKey.data(), clientKey.size(), key) == 0) {
            std::vector<uint8_t> message(ek);
            message.insert(message.end(), m_beta.begin(), m_beta.end());
            uint8_t digest[32];
            crypto::Sha<256> sha;
            sha.update(message.data(), message.size());
            sha.finish(digest);
            bool valid = false;
            m_clientProofValid = key->verify(proof.data(), proof.size(), digest, valid) == 0 && valid;
            std::vector<uint8_t> secret(64);
            if (ed25519_key_agreement(secret.data(), m_chain.blocks.back().derived_private.data(), ek.data()) == 0) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_secret = secret;
            }
        }
        return {};
    }
    if (name == "clientinit") {
        m_clientInit = text;
        if (m_faults.silentAfterInit) return {};
        out.push_back(initServer(p.getString("client_nickname")));
        std::vector<std::string> view;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            view = m_channelView;
        }
        if (view.empty())
            out.push_back("channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 "
                          "channel_flag_default=1|cid=2 cpid=0 channel_name=Other channel_order=1 "
                          "channel_flag_permanent=1");
        else
            out.insert(out.end(), view.begin(), view.end());
        // The own client enters the view before the list ends; its leave needs it in the tree.
        CommandBuilder enter("notifycliententerview");
        enter.addParamU64("cfid", 0);
        enter.addParamU64("ctid", 1);
        enter.addParamU32("reasonid", 0);
        enter.addParamU16("clid", clientId());
        enter.addParam("client_nickname", p.getString("client_nickname"));
        enter.addParamU32("client_talk_power", 75);
        out.push_back(enter.toString());
        out.push_back("channellistfinished");
        return out;
    }
    if (name == "clientdisconnect") {
        CommandBuilder left("notifyclientleftview");
        left.addParamU64("cfid", 1);
        left.addParamU64("ctid", 0);
        left.addParamU32("reasonid", 8);
        left.addParam("reasonmsg", p.getString("reasonmsg"));
        left.addParamU16("clid", clientId());
        return {left.toString()};
    }
    if (name == "ftinitdownload" || name == "ftgetfilelist") fileAnswers(p, text, out);
    // Every other command: echo its last return code in an "error" answer.
    std::string code;
    for (const CommandParameter& param : p)
        if (param.key() == "return_code") code = CommandBuilder::unescape(param.value());
    if (!code.empty()) {
        CommandBuilder error("error");
        error.addParamU32("id", 0);
        error.addParam("msg", "ok");
        error.addParam("return_code", code);
        out.push_back(error.toString());
    }
    return out;
}

void ServerScript::setFileStorage(FileStorage storage) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_files = std::move(storage);
}

std::string ServerScript::lastFileRequest() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastFileRequest;
}

void ServerScript::fileAnswers(ParameterParser& p, const std::string& text, std::vector<std::string>& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (p.commandName() == "ftinitdownload") {
        m_lastFileRequest = text;
        if (!m_files) return;
        const uint16_t clientTransferId = p.getUInt16("clientftfid");
        const auto file = m_files->files.find(p.getString("name"));
        if (file == m_files->files.end()) return;
        CommandBuilder start("notifystartdownload");
        start.addParamU16("clientftfid", clientTransferId);
        start.addParamU16("serverftfid", m_nextServerTransferId++);
        start.addParam("ftkey", file->second.ftkey);
        start.addParamU32("port", m_files->port);
        start.addParam("ip", m_files->ip);
        start.addParamU64("size", file->second.size);
        start.addParamU32("proto", 1);
        out.push_back(start.toString());
        return;
    }
    if (!m_files) return;
    const uint64_t channelId = p.getUInt64("cid");
    const std::string path = p.getString("path");
    CommandBuilder list("notifyfilelist");
    list.addParamU64("cid", channelId);
    list.addParam("path", path);
    bool first = true;
    for (const auto& [name, file] : m_files->files) {
        if (!first) list.newItem();
        first = false;
        list.addParam("name", name.substr(name.rfind('/') + 1));
        list.addParamU64("size", file.size);
        list.addParamU64("datetime", 1600000000);
        list.addParamU32("type", 1);
    }
    if (!first) out.push_back(list.toString());
    CommandBuilder finished("notifyfilelistfinished");
    finished.addParamU64("cid", channelId);
    finished.addParam("path", path);
    out.push_back(finished.toString());
}

ScriptTransport::ScriptTransport(std::weak_ptr<SCBody> body, std::shared_ptr<ServerScript> script)
    : m_body(std::move(body)), m_script(std::move(script)), m_thread([this] { run(); }) {}

ScriptTransport::~ScriptTransport() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Released from inside a delivery: the thread ends on its own and touches nothing
            // of this object any more.
            *m_destroyedFromRun = true;
            m_thread.detach();
            return;
        }
    }
    m_changed.notify_all();
    m_thread.join();
}

bool ScriptTransport::createConnection(const ScSocketAddress& server) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_server = server;
    m_closed = false;
    return true;
}

bool ScriptTransport::hasConnection() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_server.has_value() && !m_closed;
}

bool ScriptTransport::copySharedIv(const uint8_t* bytes, size_t offset, size_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_server || offset + length > m_iv.size()) return false;
    std::memcpy(m_iv.data() + offset, bytes, length);
    return true;
}

bool ScriptTransport::setSharedSecretType(int) { return hasConnection(); }
void ScriptTransport::startInit1(const std::string&, uint32_t) {}
void ScriptTransport::endInit1() {}

void ScriptTransport::startCrypto(const uint8_t sharedSecret[64], const std::string& serverKeyText,
                                  const uint8_t transcript[32]) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_secret.assign(sharedSecret, sharedSecret + 64);
    std::copy(transcript, transcript + 32, m_transcript.begin());
    m_serverKeyText = serverKeyText;
}

std::string ScriptTransport::serverKeyText() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_serverKeyText;
}

bool ScriptTransport::packetKeyNonce(int, uint16_t, uint8_t, uint32_t, uint8_t key[16], uint8_t nonce[16]) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_secret.empty()) return false;
    std::memcpy(key, m_secret.data(), 16);
    std::memcpy(nonce, m_secret.data() + 16, 16);
    return true;
}

uint32_t ScriptTransport::connectionEstablished(uint16_t, bool keepVoiceExtraByte, bool compressLargeCommands) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_server || m_closed) return 1793;
    m_establishedOptions = std::make_pair(keepVoiceExtraByte, compressLargeCommands);
    return 0;
}

std::optional<std::pair<bool, bool>> ScriptTransport::establishedOptions() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_establishedOptions;
}
void ScriptTransport::setCommandFloor(uint16_t packetId, uint32_t generation) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commandFloor = std::make_pair(packetId, generation);
}

std::optional<std::pair<uint16_t, uint32_t>> ScriptTransport::commandFloor() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commandFloor;
}

void ScriptTransport::sendCommand(std::string text, uint16_t, bool lowPriority, bool handshake, bool final) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent.push_back({text, lowPriority, handshake, final});
        if (m_closed || !m_script) return;
        m_jobs.push_back({true, std::move(text)});
    }
    m_changed.notify_all();
}

void ScriptTransport::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
}

std::string ScriptTransport::peerAddressText() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_server ? addressText(*m_server) : std::string();
}

void ScriptTransport::inject(std::string text) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_jobs.push_back({false, std::move(text)});
    }
    m_changed.notify_all();
}

void ScriptTransport::injectTransportEvent(std::string text) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_jobs.push_back({false, std::move(text), /*transportEvent=*/true});
    }
    m_changed.notify_all();
}

void ScriptTransport::drain() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_jobs.empty() && !m_busy; });
}

std::vector<SentCommand> ScriptTransport::sent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sent;
}

namespace {
SentVoice recordVoice(const OutgoingPacket& packet, const uint8_t* data, size_t size, uint16_t ownClientId,
                      uint16_t voicePacketId, uint8_t codec, int frames, bool unencrypted, uint8_t quality) {
    SentVoice voice;
    if (data) voice.data.assign(data, data + size);
    voice.ownClientId = ownClientId;
    voice.voicePacketId = voicePacketId;
    voice.codec = codec;
    voice.frames = frames;
    voice.unencrypted = unencrypted;
    voice.quality = quality;
    voice.packetType = static_cast<uint8_t>(packet.getType());
    voice.flags = packet.getFlags();
    voice.payload = packet.getPayload();
    return voice;
}
}  // namespace

void ScriptTransport::sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId,
                                uint8_t codec, int frames, bool unencrypted, uint8_t quality) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed || !m_server) return;  // as the packet handler: dropped without a connection
    OutgoingVoicePacket packet(data, size, ownClientId, voicePacketId, codec, frames, unencrypted, quality);
    m_sentVoice.push_back(recordVoice(packet, data, size, ownClientId, voicePacketId, codec, frames, unencrypted, quality));
}

void ScriptTransport::sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId,
                                uint8_t codec, int frames, bool unencrypted, uint8_t quality,
                                const VoiceWhisperLists& targets) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed || !m_server) return;
    OutgoingVoiceWhisperPacket packet(data, size, ownClientId, voicePacketId, codec, frames, unencrypted, quality,
                                      static_cast<int>(targets.channelIds.size()),
                                      static_cast<int>(targets.clientIds.size()), targets.channelIds,
                                      targets.clientIds);
    SentVoice voice =
        recordVoice(packet, data, size, ownClientId, voicePacketId, codec, frames, unencrypted, quality);
    voice.whisper = 1;
    voice.lists = targets;
    m_sentVoice.push_back(std::move(voice));
}

void ScriptTransport::sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId,
                                uint8_t codec, int frames, bool unencrypted, uint8_t quality,
                                const VoiceGroupWhisper& target) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed || !m_server) return;
    OutgoingVoiceWhisperPacket packet(data, size, ownClientId, voicePacketId, codec, frames, unencrypted, quality,
                                      target.type, target.targetMode, target.targetId);
    SentVoice voice =
        recordVoice(packet, data, size, ownClientId, voicePacketId, codec, frames, unencrypted, quality);
    voice.whisper = 2;
    voice.group = target;
    m_sentVoice.push_back(std::move(voice));
}

bool ScriptTransport::voicePingDeviation(float& deviationMs) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed || !m_server || !m_pingDeviation) return false;
    deviationMs = *m_pingDeviation;
    return true;
}

void ScriptTransport::setPingDeviation(std::optional<float> deviationMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pingDeviation = deviationMs;
}

std::vector<SentVoice> ScriptTransport::sentVoice() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sentVoice;
}

std::vector<uint8_t> ScriptTransport::sharedSecret() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_secret;
}

std::array<uint8_t, 32> ScriptTransport::transcript() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_transcript;
}

std::array<uint8_t, 64> ScriptTransport::sharedIv() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_iv;
}

bool ScriptTransport::closed() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closed;
}

void ScriptTransport::run() {
    bool destroyed = false;
    std::unique_lock<std::mutex> guard(m_lock);
    m_destroyedFromRun = &destroyed;
    for (;;) {
        m_changed.wait(guard, [&] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        ScSocketAddress source = m_server.value_or(ScSocketAddress{});
        guard.unlock();
        std::shared_ptr<SCBody> body = m_body.lock();  // released last: the body may go with it
        std::vector<std::string> deliveries;
        if (!body) {
        } else if (job.fromClient) {
            deliveries = m_script->answer(job.text);
        } else {
            deliveries.push_back(std::move(job.text));
        }
        for (const std::string& text : deliveries) {
            std::vector<uint8_t> bytes(11, 0);
            bytes[10] = 2;  // command
            bytes.insert(bytes.end(), text.begin(), text.end());
            {
                std::lock_guard<std::mutex> relock(m_lock);
                if (m_closed && job.fromClient) break;
                bytes[8] = static_cast<uint8_t>(m_nextPacketId >> 8);
                bytes[9] = static_cast<uint8_t>(m_nextPacketId & 0xff);
                ++m_nextPacketId;
            }
            auto packet = std::make_unique<IncomingPacket>(std::move(bytes), toSourceEndpoint(source), 0);
            if (job.transportEvent)
                body->onTransportEvent(std::move(packet));
            else
                body->onCommandPacket(std::move(packet));
        }
        guard.lock();
        m_busy = false;
        m_changed.notify_all();
        guard.unlock();
        body.reset();
        if (destroyed) return;
        guard.lock();
    }
}

VoiceTransportFactory ScriptTransportFactory::make() const {
    auto script = this->script;
    auto families = this->families;
    auto last = this->last;
    return [script, families, last](std::weak_ptr<SCBody> body, int) -> std::unique_ptr<VoiceTransport> {
        auto transport = std::make_unique<ScriptTransport>(std::move(body), script);
        transport->m_families = families;
        *last = transport.get();
        return transport;
    };
}

}  // namespace voice_script
