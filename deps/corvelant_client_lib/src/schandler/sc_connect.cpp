// The connect sequence, the stop, the reset to disconnected and the transport's internal events.
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "chanclients/chanclients.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "corvelant_common_lib/src/encryption/version_data.h"
#include "mycorvelant_common.pb.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "decoding/decodemanager.h"
#include "playback/playbackmanager.h"
#include "schandler/secret_wipe.h"
#include "schandler/move_reasons.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// Resolves a host name on the spot: the port as service, only families with a configured local
// address, the first answer whatever its family.
using Resolve = ResolveOutcome;
Resolve resolveHost(const std::string& host, uint16_t port, ScSocketAddress& out, std::string& errorText) {
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
    if (rc != 0) {
        errorText = std::string("resolver:") + std::to_string(rc) + " " + gai_strerror(rc);
        return rc == EAI_NONAME || rc == EAI_NODATA ? Resolve::empty : Resolve::failed;
    }
    Resolve outcome = Resolve::empty;
    for (addrinfo* it = result; it; it = it->ai_next) {
        if (it->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
            out.family = ScFamily::IPv4;
            std::memcpy(out.bytes.data(), &sin->sin_addr, 4);
        } else if (it->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
            out.family = ScFamily::IPv6;
            std::memcpy(out.bytes.data(), &sin6->sin6_addr, 16);
            out.scopeId = sin6->sin6_scope_id;
        } else {
            continue;
        }
        out.port = port;
        outcome = Resolve::ok;
        break;
    }
    freeaddrinfo(result);
    return outcome;
}

}  // namespace

std::string ServerConnectionHandler::encryptPassword(const std::string& password) const {
    if (password.empty()) return {};
    if (m_context.ui->onClientPasswordEncrypt) {
        char buffer[128] = {};
        m_context.ui->onClientPasswordEncrypt(m_handlerID, password.c_str(), buffer, sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }
    auto digest = corvenative_crypto::sha1(password);
    return corvenative_crypto::base64_encode(digest.data(), digest.size());
}

void ServerConnectionHandler::buildOwnClientVariables() {
    if (!m_clientSelfVariables) m_clientSelfVariables = std::make_unique<Variables>(clientVariableTable());
    auto copy = std::make_unique<Variables>(*m_clientSelfVariables);
    Built_In_Version version = builtInVersionData();
    (void)copy->setVariableAsString(prop::CLIENT_VERSION, version.version);
    (void)copy->setVariableAsString(prop::CLIENT_VERSION_SIGN, version.signature);
    (void)copy->setVariableAsString(prop::CLIENT_PLATFORM, version.platform);
    (void)copy->setVariableAsBool(prop::CLIENT_FLAG_TALKING, false);
    (void)copy->setVariableAsString(prop::CLIENT_MYCORVELANT_ID, "");
    (void)copy->setVariableAsString(prop::CLIENT_ACTIVE_INTEGRATIONS_INFO, "");
    m_clientSelfVariables = std::move(copy);
}

void ServerConnectionHandler::resetVariables() {
    Lock handler(m_handlerLock);
    buildOwnClientVariables();
    m_pcurServerVariables = std::make_unique<Variables>(virtualServerVariableTable());
    m_connectionInfoVariables = std::make_unique<Variables>(connectionVariableTable());
}

AccountIdCredentials::~AccountIdCredentials() { wipeSecret(userPrivateKey); }

uint32_t ServerConnectionHandler::parseAccountIdCredentials(const std::string& base64Text) {
    std::vector<uint8_t> bytes;
    try {
        bytes = corvenative_crypto::base64_decode(base64Text);
    } catch (const std::exception&) {
        return cverr::account_id_invalid;
    }
    com::corvelant::mycorvelant::proto::MyCorvelantIdData data;
    // Both copies of the decoded data hold the private key.
    struct Wipe {
        std::vector<uint8_t>& bytes;
        com::corvelant::mycorvelant::proto::MyCorvelantIdData& data;
        ~Wipe() {
            wipeSecret(bytes);
            if (data.has_user_private_key())
                wipeSecret(*data.mutable_user_private_key()->mutable_decrypted_user_private_key());
        }
    } wipe{bytes, data};
    if (!data.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return cverr::account_id_invalid;
    const std::string& priv = data.user_private_key().decrypted_user_private_key();
    if (data.my_corvelant_id().empty() || data.account_creation_time() == 0 || data.user_public_key().size() != 32 ||
        priv.size() != 32 || data.public_signature().size() <= 64)
        return cverr::account_id_invalid;
    auto creds = std::make_unique<AccountIdCredentials>();
    creds->accountId = data.my_corvelant_id();
    creds->creationTime = data.account_creation_time();
    creds->userPublicKey.assign(data.user_public_key().begin(), data.user_public_key().end());
    creds->userPrivateKey.assign(priv.begin(), priv.end());
    const std::string& sig = data.public_signature();
    creds->publicSignature.assign(sig.begin(), sig.begin() + 64);
    creds->signatureCertificate.assign(sig.begin() + 64, sig.end());
    m_accountIdCredentials = std::move(creds);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::startConnection(std::unique_ptr<KeyManager> identity, uint64_t keyOffset,
                                                  const std::string& address, uint16_t port,
                                                  const std::string& enteredAddress, const std::string& nickname,
                                                  const std::string& defaultChannel,
                                                  const std::string& defaultChannelPassword,
                                                  const std::string& serverPassword, const std::string& hardwareId,
                                                  const std::string* metaData) {
    // Three steps run without the handler lock: the host lookup (it may take long) and the
    // registration of the connection (the socket's delivery path takes the handler lock). After
    // each, the attempt goes on only if it is still the current one; a stop meanwhile ended it.
    std::string oldNickname, oldDefaultChannel, oldUid, oldMeta, meta, uid, publicKeyText;
    std::string accountIdText;  // a secret: wiped on every way out
    SecretWipeGuard wipeAccountIdText(accountIdText);
    uint64_t attempt;
    std::optional<ScSocketAddress> server;
    {
        Lock handler(m_handlerLock);
        m_hwid = hardwareId;
        if (m_connectStatus != STATUS_DISCONNECTED) return cverr::failed_connection_initialization;
        // This start takes the account-id data, whatever becomes of it.
        accountIdText = m_accountIdData;
        wipeSecret(m_accountIdData);

        Variables& own = *m_clientSelfVariables;
        oldNickname = own.getVariableAsString(prop::CLIENT_NICKNAME);
        oldDefaultChannel = own.getVariableAsString(prop::CLIENT_DEFAULT_CHANNEL);
        oldUid = own.getVariableAsString(prop::CLIENT_UNIQUE_IDENTIFIER);
        oldMeta = own.getVariableAsString(prop::CLIENT_META_DATA);
        meta = metaData ? *metaData : oldMeta;

        m_identity = std::move(identity);
        m_connectStatus = STATUS_CONNECTING;
        m_connectStartTick = m_timerTicks;
        m_cryptoStarted = false;
        attempt = ++m_connectAttempt;

        publicKeyText = m_identity->getKeyText();
        uid = identity_level::uniqueIdentifier(publicKeyText);
        (void)own.setVariableAsString(prop::CLIENT_NICKNAME, nickname);
        (void)own.setVariableAsString(prop::CLIENT_DEFAULT_CHANNEL, defaultChannel);
        (void)own.setVariableAsString(prop::CLIENT_DEFAULT_CHANNEL_PASSWORD, encryptPassword(defaultChannelPassword));
        (void)own.setVariableAsString(prop::CLIENT_SERVER_PASSWORD, encryptPassword(serverPassword));
        (void)own.setVariableAsUInt64(prop::CLIENT_KEY_OFFSET, keyOffset);
        (void)own.setVariableAsString(prop::CLIENT_UNIQUE_IDENTIFIER, uid);
        (void)own.setVariableAsString(prop::CLIENT_META_DATA, meta);
        server = parseAddressLiteral(address, port);
    }
    auto stillCurrent = [&] { return attempt == m_connectAttempt && m_connectStatus == STATUS_CONNECTING; };

    if (!server) {
        ScSocketAddress resolved;
        std::string errorText;
        std::string host = address;
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const Resolve outcome = m_context.resolver ? m_context.resolver(host, port, resolved, errorText)
                                                   : resolveHost(host, port, resolved, errorText);
        Lock handler(m_handlerLock);
        if (!stillCurrent()) {
            log("The connection attempt ended during the host name lookup", LogLevel_INFO);
            return cverr::ok;
        }
        if (outcome == Resolve::empty) {
            log("no (valid) dns records found for hostname" + host, LogLevel_ERROR);
            m_connectStatus = STATUS_DISCONNECTED;
            return cverr::failed_connection_initialization;
        }
        if (outcome == Resolve::failed) {
            log("invalid ip address/hostname + port " + host + " " + std::to_string(port) + ", error: " + errorText,
                LogLevel_ERROR);
            m_connectStatus = STATUS_DISCONNECTED;
            return cverr::failed_connection_initialization;
        }
        server = resolved;
    }

    ScSocketAddress target;
    {
        Lock handler(m_handlerLock);
        if (!stillCurrent()) return cverr::ok;
        Variables& own = *m_clientSelfVariables;
        if (auto* report = m_context.uiRare->onClientSelfVariableUpdateEvent) {
            auto reportIfChanged = [&](size_t index, const std::string& before, const std::string& after) {
                if (before != after) report(m_handlerID, static_cast<int>(index), before.c_str(), after.c_str());
            };
            reportIfChanged(prop::CLIENT_NICKNAME, oldNickname, nickname);
            reportIfChanged(prop::CLIENT_DEFAULT_CHANNEL, oldDefaultChannel, defaultChannel);
            reportIfChanged(prop::CLIENT_UNIQUE_IDENTIFIER, oldUid, uid);
            reportIfChanged(prop::CLIENT_META_DATA, oldMeta, meta);
        }

        m_accountIdCredentials.reset();
        (void)own.setVariableAsString(prop::CLIENT_MYCORVELANT_ID, "");
        if (!accountIdText.empty()) {
            if (uint32_t rc = parseAccountIdCredentials(accountIdText); rc != cverr::ok) return rc;
        }

        m_serverAddress = *server;
        m_expectedServerName = expectedServerName(address, enteredAddress);
        bool haveFamily = false;
        for (ScFamily family : m_udpSockets) haveFamily = haveFamily || family == m_serverAddress.family;
        if (!haveFamily) {
            log("could not find needed ip protocol locally", LogLevel_ERROR);
            return cverr::no_local_ip_protocol;
        }
        target = m_serverAddress;
    }

    RandomNumber& rng = RandomNumber::threadInstance();
    uint8_t alpha[10];
    rng.fill(alpha, sizeof alpha);
    const bool created = m_transport->createConnection(target) && m_transport->copySharedIv(alpha, 0, sizeof alpha);

    Lock handler(m_handlerLock);
    if (attempt != m_connectAttempt) return cverr::ok;  // a newer attempt owns the transport now
    if (m_connectStatus != STATUS_CONNECTING) {
        m_transport->close();  // stopped while the connection was being made
        return cverr::ok;
    }
    if (!created) {
        log("could not create the connection to the server", LogLevel_ERROR);
        return cverr::failed_connection_initialization;
    }
    m_handshakeAlpha.assign(alpha, alpha + sizeof alpha);

    CommandBuilder command("clientinitiv");
    command.addParam("alpha", corvenative_crypto::base64_encode(alpha, sizeof alpha));
    command.addParam("omega", publicKeyText);
    command.addParam("ot", "1");
    command.addParam("ip", clientInitIvIpValue(address));
    uint32_t random = 0;
    rng.fill(reinterpret_cast<uint8_t*>(&random), sizeof random);
    m_transport->startInit1(command.toString(), random);

    uint32_t rc = sendCommand(command, nullptr, nullptr, /*allowWhileConnecting=*/true, /*finalCommand=*/false);
    if (rc == cverr::ok) reportStatus(STATUS_CONNECTING, 0);
    return rc;
}

void ServerConnectionHandler::setServerIdentifierPin(const std::string& uniqueIdentifier) {
    Lock handler(m_handlerLock);
    m_serverIdentifierPin = uniqueIdentifier;
}

uint32_t ServerConnectionHandler::stopConnection(const std::string& reason) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    switch (m_connectStatus) {
        case STATUS_DISCONNECTED:
            return cverr::not_connected;
        case STATUS_CONNECTING:
            closeConnection();
            return cverr::ok;
        default: {
            CommandBuilder command("clientdisconnect");
            if (!reason.empty()) {
                command.addParamU32("reasonid", move_reason::left_server);
                command.addParam("reasonmsg", reason);
            }
            return sendCommand(command, nullptr, nullptr, /*allowWhileConnecting=*/false, /*finalCommand=*/true);
        }
    }
}

void ServerConnectionHandler::closeConnection() {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    if (m_transport) m_transport->close();
    resetToDisconnected(cverr::ok);
}

void ServerConnectionHandler::resetToDisconnected(uint32_t error) {
    (void)setClientSelfVariableAsString(prop::CLIENT_ACTIVE_INTEGRATIONS_INFO, "");
    resetVariables();
    int32_t oldStatus;
    {
        Lock outer(m_outerLock);
        Lock handler(m_handlerLock);
        oldStatus = m_connectStatus;
        m_connectStatus = STATUS_DISCONNECTED;
        m_cryptoStarted = false;
        if (m_pDecodeManager) m_pDecodeManager->clear_clients(m_handlerID);
        m_pChanClients.reset();
        m_textCutWarned = false;
        m_serverVariablesPending = false;
        m_serverVariablesAgain = false;
        m_clientID = 0;
        m_ownChannelID = 0;
        m_codecLatencyFactor = 1;
        m_codecIsUnencrypted = false;
        emptyVoiceBuffer();
        m_serverProtocolVersion = -1;
        m_mutedClients.clear();
        m_clientConnectionInfo.clear();  // the figures of this server's clients
        m_allowedWhisperers.clear();
        m_allowAllWhispers = false;
        m_pendingReturnCodes.clear();
        m_lastReturnCodeNumber = 0;
        m_pcurServerVariables = std::make_unique<Variables>(virtualServerVariableTable());
        m_connectionInfoVariables = std::make_unique<Variables>(connectionVariableTable());
        if (oldStatus != STATUS_DISCONNECTED) {
            reapplyComfortNoise();
            reportStatus(STATUS_DISCONNECTED, error);
        }
    }
}

uint32_t ServerConnectionHandler::onDummyConnectFailed(ParameterParser& p) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    int32_t status = p.hasParam("status") ? p.getInt32("status") : 0;
    if (m_connectStatus != STATUS_DISCONNECTED) resetToDisconnected(static_cast<uint32_t>(status));
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onDummyConnectionLost(ParameterParser&) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    resetToDisconnected(cverr::connection_lost);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onDummyNewIp(ParameterParser&) {
    Lock handler(m_handlerLock);
    if (m_transport && m_transport->hasConnection())
        log("Server changed IP, new IP: " + m_transport->peerAddressText(), LogLevel_WARNING);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onDummyTimerEvent(ParameterParser&) {
    uint32_t ticks;
    bool overdue = false;
    {
        Lock handler(m_handlerLock);
        ticks = ++m_timerTicks;
        // Each step of the transport has its own time-out, but a server may answer every step
        // and still never complete the connect: the whole connect gets their sum.
        const int32_t status = m_connectStatus;
        overdue = status != STATUS_DISCONNECTED && status != STATUS_CONNECTION_ESTABLISHED &&
                  ticks - m_connectStartTick > kConnectDeadlineTicks;
        if (m_serverVariablesPending && ticks - m_serverVariablesSentTick > kServerVariablesAnswerTicks)
            serverVariablesAnswered();
    }
    if (overdue) {
        Lock outer(m_outerLock);
        Lock handler(m_handlerLock);
        if (m_connectStatus == STATUS_DISCONNECTED || m_connectStatus == STATUS_CONNECTION_ESTABLISHED) return cverr::ok;
        log("The server did not complete the connect in time", LogLevel_ERROR);
        if (m_transport) m_transport->close();
        resetToDisconnected(cverr::failed_connection_initialization);
        return cverr::ok;
    }
    if (ticks % 10 == 0) (void)flushClientSelfUpdates(nullptr);
    return cverr::ok;
}
