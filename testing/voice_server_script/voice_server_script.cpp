#include "voice_server_script/voice_server_script.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "packet/handshake_transcript.h"
#include "packet/outgoing_packet.h"
#include "corvelant_common_lib/src/time/time_text.h"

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

uint64_t steadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
chain_issuer::Chain_Issuer issuerOf(const Faults& f) {
    return f.rootSeed.empty() ? chain_issuer::Chain_Issuer()
                              : chain_issuer::Chain_Issuer(f.rootSeed, chain_issuer::Chain_Issuer::Seeded_Root{});
}
}  // namespace

ServerScript::ServerScript(Faults faults) : m_faults(faults), m_issuer(issuerOf(m_faults)), m_clock(steadyMs) {
    m_chain = hostChain(m_issuer, m_faults);
    cert::setRootKeyRecord(m_issuer.root());
    m_serverKey = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    m_omega = m_serverKey->getKeyText();
    if (m_faults.substituteOmega) m_substituteKey = std::make_unique<KeyManager>(RandomNumber::threadInstance());
}

ServerScript::~ServerScript() = default;

uint16_t ServerScript::clientId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(m_latest);
    return member == m_members.end() ? 7 : member->second.clientId;
}

std::optional<uint16_t> ServerScript::clientIdOf(SessionId session) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return std::nullopt;
    return member->second.clientId;
}

std::optional<uint64_t> ServerScript::channelOf(SessionId session) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return std::nullopt;
    return member->second.channelId;
}

std::vector<RelayClient> ServerScript::relayTable() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<RelayClient> out;
    for (const auto& [session, member] : m_members) out.push_back({session, member.clientId, member.channelId});
    return out;
}

std::vector<ServerScript::SessionId> ServerScript::sessionsInChannel(uint64_t channelId, SessionId except) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<SessionId> out;
    for (const auto& [session, member] : m_members)
        if (session != except && member.channelId == channelId) out.push_back(session);
    return out;
}

std::vector<uint8_t> ServerScript::sharedSecret() const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto h = m_handshakes.find(m_latest);
    return h == m_handshakes.end() ? std::vector<uint8_t>() : h->second.secret;
}

std::vector<uint8_t> ServerScript::sharedSecret(SessionId session) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto h = m_handshakes.find(session);
    return h == m_handshakes.end() ? std::vector<uint8_t>() : h->second.secret;
}

bool ServerScript::clientProofValid() const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto h = m_handshakes.find(m_latest);
    return h != m_handshakes.end() && h->second.clientProofValid;
}

const std::string& ServerScript::lastClientInit() const {
    static const std::string kNone;
    std::lock_guard<std::mutex> guard(m_lock);
    auto h = m_handshakes.find(m_latest);
    return h == m_handshakes.end() ? kNone : h->second.clientInit;
}

std::string ServerScript::lastClientUniqueId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(m_latest);
    return member == m_members.end() ? std::string() : member->second.uniqueId;
}

std::array<uint8_t, 64> ServerScript::sharedIv() const {
    SessionId latest;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        latest = m_latest;
    }
    return sharedIv(latest);
}

std::array<uint8_t, 64> ServerScript::sharedIv(SessionId session) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::array<uint8_t, 64> iv{};
    auto it = m_handshakes.find(session);
    if (it == m_handshakes.end()) return iv;
    const Handshake& h = it->second;
    std::copy_n(h.alpha.begin(), std::min<size_t>(h.alpha.size(), 10), iv.begin());
    std::copy_n(h.beta.begin(), std::min<size_t>(h.beta.size(), 54), iv.begin() + 10);
    return iv;
}

std::array<uint8_t, 32> ServerScript::transcriptOf(const Handshake& h) const {
    cvtransport::HandshakeTranscript t;
    t.alpha = h.alpha;
    t.beta = h.beta;
    t.chain = h.sentChain;
    t.clientOmega = h.clientOmega;
    t.serverOmega = m_omega;  // its own key, whatever the client was shown
    t.ek = h.ek;
    return cvtransport::transcriptDigest(t);
}

std::array<uint8_t, 32> ServerScript::transcript() const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto h = m_handshakes.find(m_latest);
    return transcriptOf(h == m_handshakes.end() ? Handshake() : h->second);
}

std::array<uint8_t, 32> ServerScript::transcript(SessionId session) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto h = m_handshakes.find(session);
    return transcriptOf(h == m_handshakes.end() ? Handshake() : h->second);
}

std::string ServerScript::initIvExpand2(Handshake& h) {
    h.beta = randomBytes(m_faults.betaSize);
    std::vector<uint8_t> chainBytes = m_chain.bytes;
    if (m_faults.chainFromOtherRoot) {
        chain_issuer::Chain_Issuer stranger;
        chainBytes = hostChain(stranger, m_faults).bytes;
    }
    if (m_faults.emptyChain) chainBytes.resize(1);
    h.sentChain = chainBytes;
    std::vector<uint8_t> signedBytes = chainBytes;
    if (m_faults.proofOverOtherChain && !signedBytes.empty()) signedBytes.back() ^= 1;
    const KeyManager& shownKey = m_substituteKey ? *m_substituteKey : *m_serverKey;
    std::vector<uint8_t> proof = shownKey.sign(signedBytes.data(), signedBytes.size(), RandomNumber::threadInstance());
    const int64_t now = serverClock(m_faults);
    CommandBuilder command("initivexpand2");
    command.addParam("l", crypto::base64_encode(chainBytes));
    command.addParam("beta", crypto::base64_encode(h.beta));
    command.addParam("omega", shownKey.getKeyText());
    command.addParamU32("ot", static_cast<uint32_t>(m_faults.ot));
    command.addParam("proof", crypto::base64_encode(proof));
    command.addParam("time", std::to_string(now));
    return command.toString();
}

std::string ServerScript::initServer(const std::string& nickname, uint16_t clientId) const {
    CommandBuilder init("initserver");
    init.addParam("virtualserver_name", "Loopback Server");
    if (!m_announcedUniqueId.empty()) init.addParam("virtualserver_unique_identifier", m_announcedUniqueId);
    init.addParam("virtualserver_version", m_faults.serverVersion);
    init.addParam("virtualserver_priority_speaker_dimm_modificator", m_faults.priorityDimm);
    init.addParam("acn", nickname);
    init.addParamU16("aclid", clientId);
    init.addParamU16("pv", 6);
    init.addParamU32("client_talk_power", 75);
    if (!m_faults.integrationRequestData.empty())
        init.addParam("integrationrequestdata", m_faults.integrationRequestData);
    return init.toString();
}

std::string ServerScript::enterView(const Member& m) const {
    CommandBuilder enter("notifycliententerview");
    enter.addParamU64("cfid", 0);
    enter.addParamU64("ctid", m.channelId);
    enter.addParamU32("reasonid", 0);
    enter.addParamU16("clid", m.clientId);
    enter.addParam("client_nickname", m.nickname);
    enter.addParamU32("client_talk_power", 75);
    if (m_announceUniqueIds && !m.uniqueId.empty()) enter.addParam("client_unique_identifier", m.uniqueId);
    if (m_announceGroups) {
        enter.addParamU64("client_database_id", 1000u + m.clientId);
        enter.addParam("client_servergroups", "8");
        enter.addParamU64("client_channel_group_id", 8);
    }
    for (const auto& [key, value] : m.properties) enter.addParam(key, CommandBuilder::unescape(value));
    return enter.toString();
}

std::string ServerScript::leftView(const Member& m, uint32_t reasonId, const std::string& reasonMsg) const {
    CommandBuilder left("notifyclientleftview");
    left.addParamU64("cfid", m.channelId);
    left.addParamU64("ctid", 0);
    left.addParamU32("reasonid", reasonId);
    left.addParam("reasonmsg", reasonMsg);
    left.addParamU16("clid", m.clientId);
    return left.toString();
}

void ServerScript::setChannelView(std::vector<std::string> commands) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_channelView = std::move(commands);
}

std::vector<std::pair<ServerScript::SessionId, std::string>> ServerScript::leaveLocked(SessionId session,
                                                                                       const std::string& text) {
    std::vector<std::pair<SessionId, std::string>> out;
    auto leaving = m_members.find(session);
    if (leaving == m_members.end()) return out;
    const uint16_t clientId = leaving->second.clientId;
    m_members.erase(leaving);
    for (auto& [other, member] : m_members) {
        out.emplace_back(other, text);
        // A client that muted the leaving one forgets that mute: the id may come back as someone else.
        if (member.muted.erase(clientId)) {
            CommandBuilder gone("notifymutedclientdisconnected");
            gone.addParamU16("clid", clientId);
            out.emplace_back(other, gone.toString());
        }
    }
    return out;
}

std::vector<std::pair<ServerScript::SessionId, std::string>> ServerScript::sessionLost(SessionId session) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return {};
    return leaveLocked(session, leftView(member->second, 3, "connection lost"));
}

std::vector<std::string> ServerScript::answer(const std::string& text) { return answerFrom(0, text).toSender; }

ServerScript::Replies ServerScript::answerFrom(SessionId session, const std::string& text) {
    ParameterParser p(text);
    if (!p.ok()) return {};
    std::string_view name = p.commandName();
    Replies replies;
    std::vector<std::string>& out = replies.toSender;
    // What a person does ends the client's idle time.
    if (name == "sendtextmessage" || name == "clientpoke" || name == "clientmove" || name == "clientupdate") {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto member = m_members.find(session); member != m_members.end()) member->second.activeMs = m_clock();
    }
    if (name == "clientinitiv") {
        std::lock_guard<std::mutex> guard(m_lock);
        m_latest = session;
        Handshake& h = m_handshakes[session];
        h = Handshake();
        h.clientOmega = p.getString("omega");
        h.alpha = crypto::base64_decode(p.getString("alpha"));
        if (m_faults.oldServer) return {{"initivexpand alpha=AAAA omega=AAAA"}, {}};
        if (m_faults.initServerFirst) return {{initServer("Mallory", 7)}, {}};
        return {{initIvExpand2(h)}, {}};
    }
    if (name == "clientek") {
        std::lock_guard<std::mutex> guard(m_lock);
        Handshake& h = m_handshakes[session];
        std::vector<uint8_t> ek = crypto::base64_decode(p.getString("ek"));
        h.ek = ek;
        std::vector<uint8_t> proof = crypto::base64_decode(p.getString("proof"));
        std::vector<uint8_t> clientKey = crypto::base64_decode(h.clientOmega);
        std::unique_ptr<EccPublicKey> key;
        if (ek.size() == 32 && EccPublicKey::import(clientKey.data(), clientKey.size(), key) == 0) {
            std::vector<uint8_t> message(ek);
            message.insert(message.end(), h.beta.begin(), h.beta.end());
            uint8_t digest[32];
            crypto::Sha<256> sha;
            sha.update(message.data(), message.size());
            sha.finish(digest);
            bool valid = false;
            h.clientProofValid = key->verify(proof.data(), proof.size(), digest, valid) == 0 && valid;
            std::vector<uint8_t> secret(64);
            if (ed25519_key_agreement(secret.data(), m_chain.blocks.back().derived_private.data(), ek.data()) == 0)
                h.secret = secret;
        }
        return {};
    }
    if (name == "clientinit") {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handshakes[session].clientInit = text;
        if (m_faults.silentAfterInit) return {};
        // A client id of its own: the one it had (a repeated "clientinit"), else 7 for the first
        // and then the lowest one free.
        Member self;
        self.nickname = p.getString("client_nickname");
        self.uniqueId = identity_level::uniqueIdentifier(m_handshakes[session].clientOmega);
        self.joinedMs = self.activeMs = m_clock();
        if (auto known = m_members.find(session); known != m_members.end()) {
            self.clientId = known->second.clientId;
        } else {
            self.clientId = 7;
            for (bool taken = true; taken;) {
                taken = false;
                for (const auto& [other, member] : m_members)
                    if (member.clientId == self.clientId) taken = true;
                if (taken) ++self.clientId;
            }
        }
        out.push_back(initServer(self.nickname, self.clientId));
        if (!m_announcedUniqueId.empty()) {
            CommandBuilder claim("notifyserverupdated");
            claim.addParam("virtualserver_unique_identifier", m_announcedUniqueId);
            out.push_back(claim.toString());
        }
        if (m_channelView.empty())
            out.push_back("channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 "
                          "channel_flag_default=1|cid=2 cpid=0 channel_name=Other channel_order=1 "
                          "channel_flag_permanent=1");
        else
            out.insert(out.end(), m_channelView.begin(), m_channelView.end());
        // The others in the view, then the own client, all before the list ends: the own leave
        // needs it in the tree. The others hear of the newcomer.
        m_members.erase(session);
        for (const auto& [other, member] : m_members) {
            out.push_back(enterView(member));
            replies.toOthers.emplace_back(other, enterView(self));
        }
        out.push_back(enterView(self));
        out.push_back("channellistfinished");
        if (auto needed = neededPermissions()) out.push_back(*needed);
        m_members[session] = self;
        return replies;
    }
    if (name == "clientdisconnect") {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_commandCounts[std::string(name)];
        Member self;
        self.clientId = 7;
        if (auto known = m_members.find(session); known != m_members.end()) self = known->second;
        const std::string left = leftView(self, 8, p.getString("reasonmsg"));
        replies.toOthers = leaveLocked(session, left);
        out.push_back(left);
        return replies;
    }
    if (name == "clientmove") {
        // Only the own client moves here; the answer stays the return code's echo below.
        std::lock_guard<std::mutex> guard(m_lock);
        ParameterParser target(text);
        if (auto locked = m_channelPasswords.find(target.getUInt64("cid")); locked != m_channelPasswords.end()) {
            std::string sent;
            for (const CommandParameter& param : target)
                if (param.key() == "cpw") sent = CommandBuilder::unescape(param.value());
            if (sent != locked->second) {
                std::string code;
                for (const CommandParameter& param : target)
                    if (param.key() == "return_code") code = CommandBuilder::unescape(param.value());
                CommandBuilder error("error");
                error.addParamU32("id", 781);
                error.addParam("msg", "invalid channel password");
                if (!code.empty()) error.addParam("return_code", code);
                out.push_back(error.toString());
                return replies;
            }
        }
        const uint64_t channelId = p.getUInt64("cid");
        const bool haveChannel = p.error() == 0;
        uint16_t mover = p.getUInt16("clid");
        auto member = m_members.find(session);
        // A client names itself as 0.
        if (mover == 0 && member != m_members.end()) mover = member->second.clientId;
        if (haveChannel && p.error() == 0 && channelId != 0 && member != m_members.end() &&
            member->second.clientId == mover && member->second.channelId != channelId) {
            member->second.channelId = channelId;
            // Every view, the mover's own too, follows the move.
            CommandBuilder moved("notifyclientmoved");
            moved.addParamU64("ctid", channelId);
            moved.addParamU32("reasonid", 0);
            moved.addParamU16("clid", mover);
            out.push_back(moved.toString());
            for (const auto& [other, m] : m_members)
                if (other != session) replies.toOthers.emplace_back(other, moved.toString());
        }
    }
    if (name == "clientupdate") {
        // The own client's properties reach every client's view.
        std::lock_guard<std::mutex> guard(m_lock);
        auto member = m_members.find(session);
        if (member != m_members.end()) {
            CommandBuilder updated("notifyclientupdated");
            updated.addParamU16("clid", member->second.clientId);
            bool any = false;
            for (const CommandParameter& param : p) {
                const std::string key(param.key());
                if (key == "return_code" || key.rfind("client_", 0) != 0) continue;
                member->second.properties[key] = std::string(param.value());
                updated.addParam(key, CommandBuilder::unescape(param.value()));
                any = true;
            }
            // Every client's view hears of it, the sender's own too, as a real server tells them.
            if (any) {
                for (const auto& [other, m] : m_members)
                    if (other != session) replies.toOthers.emplace_back(other, updated.toString());
            }
        }
    }
    if (name == "clientmute" || name == "clientunmute") {
        std::lock_guard<std::mutex> guard(m_lock);
        auto member = m_members.find(session);
        MultiParamData items(p);
        while (auto item = items.next()) {
            if (member == m_members.end() || !item->hasParam("clid")) continue;
            const uint16_t target = item->getUInt16("clid");
            if (item->error() != 0) continue;
            if (name == "clientmute")
                member->second.muted.insert(target);
            else
                member->second.muted.erase(target);
        }
    }
    if (auto refusal = refusalOf(name); refusal && p.hasParam("return_code")) {
        // Refused as a server refuses what a permission denies: nothing else happens.
        CommandBuilder error("error");
        error.addParamU32("id", refusal->first);
        error.addParam("msg", "insufficient client permissions");
        error.addParamU32("failed_permid", refusal->second);
        error.addParam("return_code", p.getString("return_code"));
        out.push_back(error.toString());
        return replies;
    }
    if (name == "sendtextmessage") relayTextMessage(session, p, replies);
    if (name == "channelcreate") relayChannelCreate(session, p, replies);
    if (name == "serveredit") relayServerEdit(session, p, replies);
    if (name == "channeledit") relayChannelEdit(session, p, replies);
    if (name == "clientpoke") relayClientPoke(session, p, replies);
    if (name == "channeldelete" && !relayChannelDelete(session, p, replies)) {
        CommandBuilder error("error");
        error.addParamU32("id", 772);
        error.addParam("msg", "channel not empty");
        error.addParam("return_code", p.getString("return_code"));
        out.push_back(error.toString());
        return replies;
    }
    if (name == "ftinitdownload" || name == "ftgetfilelist") fileAnswers(p, text, out);
    if (name == "getconnectioninfo") {
        connectionInfoAnswer(session, p, out);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_connectionInfoSilent) return {};
    }
    // Every other command: echo its last return code in an "error" answer.
    std::string code;
    for (const CommandParameter& param : p)
        if (param.key() == "return_code") code = CommandBuilder::unescape(param.value());
    if (permissionAnswers(session, p, name, code, out)) return replies;
    if (!code.empty()) {
        CommandBuilder error("error");
        error.addParamU32("id", 0);
        error.addParam("msg", "ok");
        error.addParam("return_code", code);
        out.push_back(error.toString());
    }
    return replies;
}

void ServerScript::relayTextMessage(SessionId session, ParameterParser& p, Replies& replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto sender = m_members.find(session);
    const uint16_t mode = p.getUInt16("targetmode");
    const std::string message = p.getString("msg");
    const uint16_t target = mode == 1 ? p.getUInt16("target") : 0;
    if (p.error() || sender == m_members.end()) return;
    CommandBuilder notice("notifytextmessage");
    notice.addParamU16("targetmode", mode);
    notice.addParam("msg", message);
    if (mode == 1) notice.addParamU16("target", target);
    notice.addParamU16("invokerid", sender->second.clientId);
    notice.addParam("invokername", sender->second.nickname);
    notice.addParam("invokeruid", sender->second.uniqueId);
    for (const auto& [other, member] : m_members) {
        const bool reaches = mode == 2 ? other != session && member.channelId == sender->second.channelId
                                       : mode == 1 && member.clientId == target;
        if (!reaches) continue;
        if (other == session)
            replies.toSender.push_back(notice.toString());
        else
            replies.toOthers.emplace_back(other, notice.toString());
    }
}

void ServerScript::setFileStorage(FileStorage storage) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_files = std::move(storage);
}

void ServerScript::setAnnounceUniqueIds(bool announce) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_announceUniqueIds = announce;
}

std::string ServerScript::serverUniqueId() const { return identity_level::uniqueIdentifier(m_omega); }

void ServerScript::setAnnouncedUniqueId(std::string uniqueId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_announcedUniqueId = std::move(uniqueId);
}

void ServerScript::refuseCommand(const std::string& name, uint32_t error, uint32_t failedPermission) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refusals[name] = {error, failedPermission};
}

std::optional<std::pair<uint32_t, uint32_t>> ServerScript::refusalOf(std::string_view name) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_refusals.find(std::string(name));
    if (found == m_refusals.end()) return std::nullopt;
    return found->second;
}

void ServerScript::setAnnounceGroups(bool announce) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_announceGroups = announce;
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
    for (const auto& [name, file] : listFolder(*m_files, path)) {
        if (!first) list.newItem();
        first = false;
        list.addParam("name", name);
        list.addParamU64("size", file ? file->size : 0);
        list.addParamU64("datetime", file ? file->datetime : 1600000000);
        list.addParamU32("type", file ? 1 : 0);
    }
    if (!first) out.push_back(list.toString());
    CommandBuilder finished("notifyfilelistfinished");
    finished.addParamU64("cid", channelId);
    finished.addParam("path", path);
    out.push_back(finished.toString());
}

std::map<std::string, std::optional<ScriptFile>> listFolder(const FileStorage& storage, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) folder = "/";
    const std::string prefix = folder == "/" ? folder : folder + "/";
    std::map<std::string, std::optional<ScriptFile>> entries;
    // `path` below the folder: its first part, and whether that part is the whole rest.
    auto below = [&](const std::string& path, const std::optional<ScriptFile>& file) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return;
        const std::string rest = path.substr(prefix.size());
        const size_t slash = rest.find('/');
        if (slash == 0) return;
        if (slash == std::string::npos)
            entries[rest] = file;
        else
            entries.emplace(rest.substr(0, slash), std::nullopt);
    };
    for (const auto& [path, file] : storage.files) below(path, file);
    for (const auto& path : storage.folders) below(path, std::nullopt);
    return entries;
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

bool ScriptTransport::applyConnectionInfo(ParameterView& command, uint32_t& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_server || m_closed) return false;
    error = 0;
    ConnectionStatistics& s = m_statistics;
    s.clientAddress = command.getString("connection_client_ip");
    if ((error = command.error())) return true;
    const uint32_t port = command.getUInt32("connection_client_port");
    if ((error = command.error())) return true;
    s.clientPort = port;
    std::array<float, 4> loss{};
    static const char* const kKinds[] = {"speech", "keepalive", "control", "total"};
    for (int k = 0; k < 4; ++k) {
        loss[k] = float(command.getDouble(std::string("connection_client2server_packetloss_") + kKinds[k]));
        if ((error = command.error())) return true;
    }
    s.clientToServerLoss = loss;
    const uint64_t idle = command.getUInt64("connection_idle_time");
    if ((error = command.error())) return true;
    s.idleTimeMs = idle;
    s.haveReport = true;
    m_reportTimeMs = get_monotonic_milliseconds();
    return true;
}

bool ScriptTransport::connectionInfoText(std::string& out) const {
    ConnectionStatistics s;
    if (!connectionStatistics(s)) return false;
    out = ::connectionInfoText(s);
    return true;
}

bool ScriptTransport::connectionStatistics(ConnectionStatistics& out) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_server || m_closed) return false;
    out = m_statistics;
    const uint64_t now = get_monotonic_milliseconds();
    out.reportAgeMs = now >= m_reportTimeMs ? now - m_reportTimeMs : 0;
    return true;
}

void ScriptTransport::setStatistics(const ConnectionStatistics& statistics, uint64_t reportTimeMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_statistics = statistics;
    m_reportTimeMs = reportTimeMs;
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

namespace voice_script {

void ServerScript::setChannelPassword(uint64_t channelId, const std::string& password) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (password.empty()) {
        m_channelPasswords.erase(channelId);
        return;
    }
    const auto digest = crypto::sha1(password);
    m_channelPasswords[channelId] = crypto::base64_encode(digest.data(), digest.size());
}

void ServerScript::connectionInfoAnswer(SessionId session, ParameterParser& p, std::vector<std::string>& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_commandCounts["getconnectioninfo"];
    const uint16_t clientId = p.getUInt16("clid");
    if (p.error()) return;
    ++m_connectionInfoAsks[clientId];
    const auto asker = m_members.find(session);
    const bool known = std::any_of(m_members.begin(), m_members.end(),
                                   [&](const auto& member) { return member.second.clientId == clientId; });
    // The own client's statistics are its own measures; a client not in the view has none.
    if (!known || asker == m_members.end() || asker->second.clientId == clientId || m_connectionInfoSilent) return;
    const auto asked = std::find_if(m_members.begin(), m_members.end(),
                                    [&](const auto& member) { return member.second.clientId == clientId; });
    const uint64_t now = m_clock();
    const auto since = [&](uint64_t then) { return now > then ? now - then : 0; };
    // Its real connected and idle times, with a steady ping and a little loss: what a server
    // measures of a client on a good line.
    CommandBuilder info("notifyconnectioninfo");
    info.addParamU16("clid", clientId);
    info.addParam("connection_ping", "23.0000");
    info.addParam("connection_ping_deviation", "1.5000");
    info.addParamU64("connection_connected_time", since(asked->second.joinedMs));
    info.addParamU64("connection_idle_time", since(asked->second.activeMs));
    info.addParam("connection_client_ip", "127.0.0.1");
    info.addParamU64("connection_client_port", 50000 + clientId);
    info.addParam("connection_server2client_packetloss_speech", "0.0100");
    info.addParam("connection_server2client_packetloss_keepalive", "0.0100");
    info.addParam("connection_server2client_packetloss_control", "0.0100");
    info.addParam("connection_server2client_packetloss_total", "0.0100");
    out.push_back(info.toString());
}

void ServerScript::setClock(std::function<uint64_t()> nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = nowMs ? std::move(nowMs) : std::function<uint64_t()>(steadyMs);
}

void ServerScript::setConnectionInfoSilent(bool silent) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_connectionInfoSilent = silent;
}

void ServerScript::noteVoice(SessionId session) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (auto member = m_members.find(session); member != m_members.end()) member->second.activeMs = m_clock();
}

size_t ServerScript::connectionInfoAsks(uint16_t clientId) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_connectionInfoAsks.find(clientId);
    return found == m_connectionInfoAsks.end() ? 0 : found->second;
}

void ServerScript::relayChannelCreate(SessionId session, ParameterParser& p, Replies& replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return;
    CommandBuilder created("notifychannelcreated");
    created.addParamU64("cid", m_nextChannelId++);
    created.addParamU64("cpid", p.getUInt64("cpid"));
    bool ordered = false;
    for (const CommandParameter& param : p) {
        const std::string key(param.key());
        if (key.rfind("channel_", 0) == 0 && key != "channel_password")
            created.addParam(key, CommandBuilder::unescape(param.value()));
        if (key == "channel_order") ordered = true;
    }
    // Every channel has an order; without one the new channel goes first.
    if (!ordered) created.addParamU64("channel_order", 0);
    created.addParamU16("invokerid", member->second.clientId);
    created.addParam("invokername", member->second.nickname);
    created.addParam("invokeruid", member->second.uniqueId);
    replies.toSender.push_back(created.toString());
    for (const auto& [other, m] : m_members)
        if (other != session) replies.toOthers.emplace_back(other, created.toString());
}

void ServerScript::relayServerEdit(SessionId session, ParameterParser& p, Replies& replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return;
    CommandBuilder edited("notifyserveredited");
    edited.addParamU16("invokerid", member->second.clientId);
    edited.addParam("invokername", member->second.nickname);
    edited.addParam("invokeruid", member->second.uniqueId);
    for (const CommandParameter& param : p) {
        const std::string key(param.key());
        if (key.rfind("virtualserver_", 0) == 0) edited.addParam(key, CommandBuilder::unescape(param.value()));
    }
    replies.toSender.push_back(edited.toString());
    for (const auto& [other, m] : m_members)
        if (other != session) replies.toOthers.emplace_back(other, edited.toString());
}

void ServerScript::relayChannelEdit(SessionId session, ParameterParser& p, Replies& replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return;
    CommandBuilder edited("notifychanneledited");
    edited.addParamU64("cid", p.getUInt64("cid"));
    edited.addParamU32("reasonid", 10);
    for (const CommandParameter& param : p) {
        const std::string key(param.key());
        if (key.rfind("channel_", 0) == 0 && key != "channel_password")
            edited.addParam(key, CommandBuilder::unescape(param.value()));
    }
    edited.addParamU16("invokerid", member->second.clientId);
    edited.addParam("invokername", member->second.nickname);
    edited.addParam("invokeruid", member->second.uniqueId);
    replies.toSender.push_back(edited.toString());
    for (const auto& [other, m] : m_members)
        if (other != session) replies.toOthers.emplace_back(other, edited.toString());
}

bool ServerScript::relayChannelDelete(SessionId session, ParameterParser& p, Replies& replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return true;
    const uint64_t channelId = p.getUInt64("cid");
    // Only a channel of this script's own view is deleted (the default list, or one a client
    // made): a request for any other is answered like every other command.
    const bool listed = m_channelView.empty() && (channelId == 1 || channelId == 2);
    const bool made = channelId >= 100 && channelId < m_nextChannelId;
    if ((!listed && !made) || m_deletedChannels.count(channelId)) return true;
    // Clients are never moved out here: a channel that has any is not deleted, forced or not.
    for (const auto& [other, m] : m_members)
        if (m.channelId == channelId) return false;
    m_deletedChannels.insert(channelId);
    CommandBuilder deleted("notifychanneldeleted");
    deleted.addParamU16("invokerid", member->second.clientId);
    deleted.addParam("invokername", member->second.nickname);
    deleted.addParam("invokeruid", member->second.uniqueId);
    deleted.addParamU64("cid", channelId);
    replies.toSender.push_back(deleted.toString());
    for (const auto& [other, m] : m_members)
        if (other != session) replies.toOthers.emplace_back(other, deleted.toString());
    return true;
}

void ServerScript::relayClientPoke(SessionId session, ParameterParser& p, Replies& replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto member = m_members.find(session);
    if (member == m_members.end()) return;
    const uint16_t target = p.getUInt16("clid");
    CommandBuilder poke("notifyclientpoke");
    poke.addParamU16("invokerid", member->second.clientId);
    poke.addParam("invokername", member->second.nickname);
    poke.addParam("invokeruid", member->second.uniqueId);
    poke.addParam("msg", p.getString("msg"));
    for (const auto& [other, m] : m_members)
        if (m.clientId == target && other != session) replies.toOthers.emplace_back(other, poke.toString());
}

}  // namespace voice_script
