// The crypto handshake ("initivexpand2", "clientek", "clientinit") and "initserver".
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "packet/handshake_transcript.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/sc_parsing.h"
#include "playback/genericplayback.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;
namespace crypto = corvenative_crypto;
namespace cert = com::corvelant3::cv3cert;

namespace {
// Twelve hours, allowed in either direction. It bounds both the server's reported time and the
// validity window of the host block, so changing it moves both checks.
constexpr int64_t kMaxClockSkewSeconds = 43200;
// The length that "beta" must have once decoded. The proof message buffer below is sized from it,
// which is why the exact size check has to come before the copy.
constexpr size_t kBetaSize = 54;
// Names the account id in the "authSign" message; the server checks with the same label.
constexpr char kAuthSignLabel[] = "CorvelantAcId";
// The sizeof counts the terminating zero, which is not signed: 14 bytes in the array, 13 in the
// message.
static_assert(sizeof kAuthSignLabel - 1 == 13);

int64_t systemUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }
}  // namespace

// The older form of the command is refused without reading any parameter; only "initivexpand2"
// leads to a handshake.
uint32_t ServerConnectionHandler::onInitIvExpand(ParameterParser&) { return cverr::server_version_too_old; }

// The init1 phase ends before the handler lock is taken. Everything after that runs under the
// lock, so other threads that take it see the handshake either not begun or finished with its
// result.
uint32_t ServerConnectionHandler::onInitIvExpand2(ParameterParser& p) {
    if (m_transport) m_transport->endInit1();
    Lock handler(m_handlerLock);
    try {
        return initIvExpand2Locked(p);
    } catch (const std::exception&) {
        // Malformed base64 and any other error raised on the way end the handshake.
        return cverr::failed_connection_initialization;
    }
}

// Checks everything the server sent first, then answers: "clientek" with the ephemeral key, the
// switch to the agreed keys, and "clientinit". No command goes out before all checks have passed
// and the user interface has had its say. The caller holds m_handlerLock and turns exceptions into
// an error code.
uint32_t ServerConnectionHandler::initIvExpand2Locked(ParameterParser& p) {
    if (m_connectStatus != STATUS_CONNECTING) return cverr::undefined;

    int32_t ot = p.getInt32("ot");
    if (p.error()) return p.error();
    if (ot != 1) {
        log("received invalid virtual server public key type - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }
    auto readText = [&](const char* key, std::string& out) -> uint32_t {
        out = p.getString(key);
        return p.error();
    };
    std::string l, beta, omega, proof, timeText;
    // The keys are read in this order and the first error ends the handshake. Only the first pair
    // names its type; the braced ones after it are converted to that type.
    for (auto [key, out] : {std::pair{"l", &l}, {"beta", &beta}, {"omega", &omega}, {"proof", &proof},
                            {"time", &timeText}}) {
        if (uint32_t rc = readText(key, *out)) return rc;
    }

    char* end = nullptr;
    errno = 0;
    // strtoull alone would accept leading white space and a sign, and would turn "-1" into 2^64 -
    // 1. Requiring digits only rules that out, and an empty text as well.
    bool digitsOnly = !timeText.empty() && timeText.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long serverTime = digitsOnly ? std::strtoull(timeText.c_str(), &end, 10) : 0;
    // errno was cleared above because strtoull sets it on overflow but does not reset it on
    // success. The upper bound keeps the cast to int64_t below from turning negative.
    if (!digitsOnly || errno == ERANGE || serverTime > static_cast<unsigned long long>(INT64_MAX)) {
        log("invalid server time - abort connection", LogLevel_WARNING);
        return cverr::time_difference_too_large;
    }
    // A clock supplied by the context takes precedence over the system time. The same `now` is
    // used again for the certificate check, so both checks judge one instant.
    int64_t now = m_context.unixClock ? m_context.unixClock() : systemUnixTime();
    int64_t skew = now - static_cast<int64_t>(serverTime);
    // Both limits are inclusive. With now = 1700000000, a server time of 1700043200 gives a skew
    // of -43200 and passes; 1700043201 gives -43201 and is refused.
    if (skew > kMaxClockSkewSeconds || skew < -kMaxClockSkewSeconds) {
        log("client server time difference too large - abort connection", LogLevel_WARNING);
        return cverr::time_difference_too_large;
    }

    std::vector<uint8_t> betaBytes = crypto::base64_decode(beta);
    if (betaBytes.size() != kBetaSize) {
        log("iv data invalid - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }
    // The secret type is set before the iv is handed over, and a refusal of the type skips the
    // copy.
    if (!m_transport->setSharedSecretType(2) || !m_transport->copySharedIv(betaBytes.data(), 10, kBetaSize)) {
        log("can not process iv data - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }

    // The decoded bytes are kept beside the parsed chain: the server's signature covers their
    // hash, and they enter the transcript unchanged.
    std::vector<uint8_t> chainBytes = crypto::base64_decode(l);
    std::unique_ptr<cert::Chain> chain;
    int status = cert::chain_parse(chain, cert::getRootKeyRecord(), chainBytes.data(),
                                   static_cast<uint32_t>(chainBytes.size()));
    if (status == 0 && chain->blocks().empty()) status = chain_status::no_chain;  // no host block to check
    if (status != 0) {
        log("server certificate chain could not be read - abort connection", LogLevel_WARNING);
        return chainStatusToErrorCode(status);
    }
    // The last block must be a host block, valid now within the clock allowance, for the server
    // the user asked for.
    const std::string serverUid = identity_level::uniqueIdentifier(omega);
    // This refers into `chain`, which therefore has to outlive every use of `last`.
    const cert::ChainBlock& last = chain->blocks().back();
    // The time parameter is unsigned, so a clock before 1970 is passed as 0 instead of wrapping to
    // a huge value.
    status = cert::ChainBlock::checkTime(last, static_cast<uint64_t>(now < 0 ? 0 : now), -kMaxClockSkewSeconds,
                                         kMaxClockSkewSeconds);
    if (status == 0) status = checkServerName(last, m_expectedServerName);
    // A name mismatch is forgiven when the expected name is numeric and the pinned identifier
    // equals the one computed from omega. A failed time check is not forgiven, as the status then
    // differs. The match counts only because the proof check further down shows that the server
    // holds omega's private key.
    if (status == chain_status::host_mismatch && m_expectedServerName.numeric &&
        !m_serverIdentifierPin.empty() && m_serverIdentifierPin == serverUid)
        status = 0;
    if (status != 0) {
        log("server certificate does not fit the server - abort connection", LogLevel_WARNING);
        return chainStatusToErrorCode(status);
    }
    std::vector<cert::Root_Key_Record> keys;
    // Derives one key after another from the root record along the chain; the last one is the key
    // the server uses for the agreement. The empty test has to precede back().
    status = cert::Chain::deriveBlockKeys(chain.get(), cert::getRootKeyRecord(), keys);
    if (status != 0 || keys.empty() || !keys.back().isHeld()) {
        log("server certificate chain gave no key - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }
    const cert::Root_Key_Record serverAgreementKey = keys.back();

    // The digest covers the chain exactly as received. The signature over it ties the chain, and
    // so the agreement key inside it, to the identity key omega.
    crypto::Sha<256> sha;
    sha.update(chainBytes.data(), chainBytes.size());
    uint8_t chainDigest[32];
    sha.finish(chainDigest);

    std::vector<uint8_t> omegaBytes = crypto::base64_decode(omega);
    std::unique_ptr<EccPublicKey> serverKey;
    if (EccPublicKey::import(omegaBytes.data(), omegaBytes.size(), serverKey) != 0) {
        log("failed to read server encrytion data - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }
    std::vector<uint8_t> proofBytes = crypto::base64_decode(proof);
    bool valid = false;
    // Two results have to be looked at: a nonzero return means the verification could not be
    // carried out, while `valid` tells whether the signature matches.
    if (serverKey->verify(proofBytes.data(), proofBytes.size(), chainDigest, valid) != 0 || !valid) {
        log("verify encryption failed - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }

    // The pair is created anew for each handshake. The secret combines its private half with the
    // chain's last key, so only the holder of that key's private half can arrive at the same
    // secret.
    uint8_t ephemeralPublic[32], ephemeralPrivate[32], sharedSecret[64];
    if (ed25519_create_key_pair(ephemeralPublic, ephemeralPrivate) != 0 ||
        ed25519_key_agreement(sharedSecret, ephemeralPrivate, serverAgreementKey.key.data()) != 0) {
        log("failed to calculate encryption data - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }

    // The user interface may refuse the server here, after its identity is proven and before
    // anything is sent. Only the value 1 cancels. The callback runs with the handler lock held;
    // the mutex is recursive, so calls back into the handler from this thread do not block on it.
    if (m_context.ui->onCheckServerUniqueIdentifierEvent) {
        int cancel = 0;
        m_context.ui->onCheckServerUniqueIdentifierEvent(m_handlerID, serverUid.c_str(), &cancel);
        if (cancel == 1) {
            log("Received invalid ServerUniqueIdentifier from server, disconnected", LogLevel_INFO);
            return cverr::invalid_server_id;
        }
    }

    // 86 bytes: the ephemeral public key in 0 to 31, beta in 32 to 85. Signing beta along with the
    // key binds the signature to this handshake, so it cannot serve for one with another beta.
    uint8_t proofMessage[32 + kBetaSize];
    std::memcpy(proofMessage, ephemeralPublic, 32);
    std::memcpy(proofMessage + 32, betaBytes.data(), kBetaSize);
    std::vector<uint8_t> clientProof = m_identity->sign(proofMessage, sizeof proofMessage, RandomNumber::threadInstance());
    // Has to go out before startCrypto: the server needs "ek" to compute the shared secret and
    // could not open a command sealed with it earlier.
    CommandBuilder clientek("clientek");
    clientek.addParam("ek", crypto::base64_encode(ephemeralPublic, 32));
    clientek.addParam("proof", crypto::base64_encode(clientProof));
    (void)sendCommand(clientek, nullptr, nullptr, /*allowWhileConnecting=*/true, /*finalCommand=*/false);

    // Collects what the two sides exchanged. The chain and beta go in as decoded bytes, both
    // omegas as text, the server's just as it was received.
    cvtransport::HandshakeTranscript transcript;
    transcript.alpha = m_handshakeAlpha;
    transcript.beta = betaBytes;
    transcript.chain = chainBytes;
    const std::string clientOmega = m_identity->getKeyText();
    transcript.clientOmega = clientOmega;
    transcript.serverOmega = omega;
    transcript.ek.assign(ephemeralPublic, ephemeralPublic + 32);
    // The digest is a temporary that lives until the end of this statement, so the pointer is good
    // only during the call.
    m_transport->startCrypto(sharedSecret, omega, cvtransport::transcriptDigest(transcript).data());
    // onInitServer refuses to go on unless this is set, so it may only follow startCrypto.
    m_cryptoStarted = true;

    CommandBuilder clientinit("clientinit");
    clientinit.appendWord(m_clientSelfVariables->diffToCommand(varflags::clientInit, /*onlyMarked=*/true));
    clientinit.addParam("hwid", m_hwid);
    // The proof is made from the packet keys, so this has to come after startCrypto. Without a
    // connection the method returns before "clientinit" is sent and the credentials are kept;
    // otherwise they are used once and released.
    if (m_accountIdCredentials) {
        if (!m_transport->hasConnection()) return cverr::account_id_invalid;
        // Without crypto state the proof cannot be made; the command goes out without it.
        (void)addAccountIdProof(clientinit, *m_accountIdCredentials);
        m_accountIdCredentials.reset();
    }
    // "clientinit" has just been built from the client's own variables, so the requested and the
    // confirmed set both start as copies of them.
    m_clientSelfVariablesRequested = std::make_unique<Variables>(*m_clientSelfVariables);
    m_clientSelfVariablesConfirmed = std::make_unique<Variables>(*m_clientSelfVariables);
    (void)sendCommand(clientinit, nullptr, nullptr, /*allowWhileConnecting=*/true, /*finalCommand=*/false);
    m_nicknameChanged = false;
    m_channelCommanderChanged = false;
    return cverr::ok;
}

// Completes the connection: stores the server's variables, takes over the client id, tells the
// transport, and only then reports the connected status. The outer lock is taken before the
// handler lock; code that needs both has to keep that order or two threads can deadlock.
uint32_t ServerConnectionHandler::onInitServer(ParameterParser& p) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    // A late or repeated "initserver" is logged and otherwise ignored, so it does not disturb a
    // connection that is already up.
    if (m_connectStatus != STATUS_CONNECTING) {
        log("Received Error (2)", LogLevel_WARNING);
        return cverr::ok;
    }
    // Without the key agreement nothing proved the server's identity, and the commands that
    // follow would be sealed under the public default keys.
    if (!m_cryptoStarted) {
        log("Received initserver before the key agreement - abort connection", LogLevel_WARNING);
        return cverr::failed_connection_initialization;
    }
    if (!m_transport->hasConnection()) return cverr::connection_lost;
    if (uint16_t rc = fillFromServer(*m_pcurServerVariables, p)) return rc;
    (void)m_pcurServerVariables->setVariableAsString(prop::VIRTUALSERVER_UNIQUE_IDENTIFIER,
                                                     identity_level::uniqueIdentifier(m_transport->serverKeyText()));

    std::string acceptedNickname = p.getString("acn");
    if (p.error()) return p.error();
    m_clientID = p.getUInt16("aclid");
    if (p.error()) return p.error();
    uint16_t protocolVersion = p.getUInt16("pv");
    if (p.error()) return p.error();
    int32_t talkPower = p.getInt32("client_talk_power");
    if (p.error()) return p.error();
    // These two are optional and their errors are not checked. An empty account id is left out
    // below; an empty version becomes a build of all ones.
    std::string accountId = p.getString("client_mycorvelant_id");
    std::string version = p.getString("virtualserver_version");
    m_serverProtocolVersion = protocolVersion;
    m_serverBuild = serverBuildFromVersion(version);

    // A build that cannot be read is all ones and passes both thresholds, so such a server counts
    // as a recent one. Build 14783 sets the first flag only.
    if (uint32_t rc = m_transport->connectionEstablished(m_clientID, m_serverBuild > 14782, m_serverBuild > 1338364251))
        return rc;

    m_connectStatus = STATUS_CONNECTED;
    (void)flushClientSelfUpdates(nullptr);
    sendPendingAccountData();

    // The server may have accepted another nickname than the one requested. Writing it to all
    // three sets keeps them from differing over it.
    for (Variables* set : {m_clientSelfVariables.get(), m_clientSelfVariablesRequested.get(),
                           m_clientSelfVariablesConfirmed.get()}) {
        if (set) (void)set->setVariableAsString(prop::CLIENT_NICKNAME, acceptedNickname);
    }
    (void)m_clientSelfVariables->setVariableAsInt(prop::CLIENT_TALK_POWER, talkPower);
    if (!accountId.empty()) (void)m_clientSelfVariables->setVariableAsString(prop::CLIENT_MYCORVELANT_ID, accountId);

    if (m_pPlayBack) {
        const double dimm =
            m_pcurServerVariables->getVariableAsDouble(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR);
        // A value that is not finite is not passed on; the ducking then stays as it was.
        if (std::isfinite(dimm)) (void)m_pPlayBack->setPriorityDucking(this, static_cast<float>(dimm));
    }
    reapplyComfortNoise();

    // Reported after the id, nickname and server variables are in place, so a listener that asks
    // for them gets the new values.
    reportStatus(STATUS_CONNECTED, 0);
    if (m_context.ui->onServerProtocolVersionEvent) m_context.ui->onServerProtocolVersionEvent(m_handlerID, protocolVersion);

    std::string requestData = p.getString("integrationrequestdata");
    if (!requestData.empty() && !request_user_subscription_info(requestData))
        log("failed to request user subscription info: interface callbacks empty", LogLevel_INFO);
    return cverr::ok;
}

// Signs 45 bytes with the user's key: 32 bytes of packet key and nonce from the transport, then
// the 13 label characters. Since the first part comes from this connection's keys, the signature
// does not fit another connection. On false nothing has been added to the command.
bool ServerConnectionHandler::addAccountIdProof(CommandBuilder& command, const AccountIdCredentials& c) const {
    uint8_t material[32 + sizeof kAuthSignLabel - 1];
    if (!m_transport || !m_transport->packetKeyNonce(0, 0, 8, 0, material, material + 16)) return false;
    std::memcpy(material + 32, kAuthSignLabel, sizeof kAuthSignLabel - 1);
    uint8_t authSign[64];
    ed25519_sign_with_key(authSign, material, sizeof material, c.userPublicKey.data(), c.userPrivateKey.data());
    command.addParam("myCorvelantId",
                     crypto::base64_encode(reinterpret_cast<const uint8_t*>(c.accountId.data()), c.accountId.size()));
    command.addParamU64("acTime", c.creationTime);
    command.addParam("userPubKey", crypto::base64_encode(c.userPublicKey));
    command.addParam("authSign", crypto::base64_encode(authSign, sizeof authSign));
    command.addParam("pubSign", crypto::base64_encode(c.publicSignature));
    command.addParam("pubSignCert", crypto::base64_encode(c.signatureCertificate));
    return true;
}
