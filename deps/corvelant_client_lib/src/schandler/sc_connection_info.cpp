// Connection statistics: the server's "notifyconnectioninfo" for the own client (into the
// transport's connection) and for others (a per-client cache), the answer to
// "notifyconnectioninforequest", and the three typed queries by connection_* index.
#include <algorithm>
#include <cmath>

#include "chanclients/chanclients.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"
#include "corvelant_client_lib/src/filetransfer/file_manager.h"
#include "corvelant_client_lib/src/filetransfer/transfer_statistics.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
// Server-reported values of the own connection count as current this long after the report.
constexpr uint64_t kReportMaxAgeMs = 5000;
// Says which of the three output pointers a query fills. The two lookup helpers take it as an int
// and cast it back, so the enum can stay local to these definitions.
enum Form { kDouble, kUInt64, kText };

// Index layout of the connection_* table: families of four (speech, keepalive, control, total).
constexpr size_t kFirstCounter = 8;       // packets sent, bytes sent, packets received, bytes received
// The three loss families must keep their distances: combined loss at 24 to 27 lies eight below
// client-to-server loss at 32 to 35, and server-to-client loss at 28 to 31 lies four below it. The
// loss loop in onNotifyConnectionInfo computes its indexes from exactly these gaps.
constexpr size_t kFirstCombinedLoss = 24;
constexpr size_t kFirstServerToClientLoss = 28;
constexpr size_t kFirstClientToServerLoss = 32;
constexpr size_t kFirstBandwidth = 36;    // sent second, sent minute, received second, received minute
// Indexes 52 to 61 have no figure for the own client; ownConnectionValue refuses them with
// invalid_parameter.
constexpr size_t kFirstPlaceholder = 52;
constexpr size_t kFirstFileTransfer = 62;

}  // namespace

// Splits the report by client. Figures for the own client go to the transport, which
// ownConnectionValue reads back later; figures for another client go into the cache that
// cachedConnectionValue reads. The user interface hears of either only after the values are
// stored. The callback runs with the handler lock held; the mutex is recursive, so a query made
// from inside the callback on the same thread does not deadlock.
uint32_t ServerConnectionHandler::onNotifyConnectionInfo(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const uint16_t clientId = p.getUInt16("clid");
    if (p.error()) return p.error();
    if (clientId == m_clientID) {
        uint32_t error = 0;
        // A false return ends the matter quietly with ok and no event. After a true return, error
        // still has to be looked at, and a nonzero one goes to the caller without an event.
        if (!m_transport || !m_transport->applyConnectionInfo(p, error)) return cverr::ok;
        if (error) return error;
        if (m_context.ui->onConnectionInfoEvent) m_context.ui->onConnectionInfoEvent(m_handlerID, clientId);
        return cverr::ok;
    }
    // The parameters are read into a temporary set first, so a report that fails to parse returns
    // before the cache is touched: an existing entry keeps its old figures and no new entry
    // appears.
    Variables carried(connectionVariableTable());
    if (uint16_t rc = fillFromServer(carried, p)) return rc;
    std::unique_ptr<Variables>& entry = m_clientConnectionInfo[clientId];
    if (!entry) entry = std::make_unique<Variables>(connectionVariableTable());
    Variables& v = *entry;
    v.update(carried, varflags::allMask);
    // These fall back to 0 when the server leaves them out.
    for (size_t index : {size_t{prop::CONNECTION_IDLE_TIME}, size_t{prop::CONNECTION_CONNECTED_TIME},
                         kFirstFileTransfer, kFirstFileTransfer + 1})
        (void)v.setVariableAsUInt64(index, carried.getVariableAsUInt64(index));
    // Totals are the sums of their kinds, whatever the server sent as totals.
    for (size_t total : {11, 15, 19, 23, 39, 43, 47, 51})
        (void)v.setVariableAsUInt64(total, v.getVariableAsUInt64(total - 3) + v.getVariableAsUInt64(total - 2) +
                                               v.getVariableAsUInt64(total - 1));
    // Derives combined loss from the two directions, treating them as independent: a packet gets
    // through only if both directions let it through. For n = 35 it reads 31 and 35 and writes 27;
    // losses of 0.1 and 0.2 give 0.1 + 0.2 - 0.02 = 0.28. The condition is written as n + 1 > 32
    // so that the unsigned counter still handles n = 32 and stops at 31.
    for (size_t n = kFirstClientToServerLoss + 3; n + 1 > kFirstClientToServerLoss; --n) {
        const double s = v.getVariableAsDouble(n - 4);
        const double c = v.getVariableAsDouble(n);
        (void)v.setVariableAsDouble(n - 8, c + s - c * s);
    }
    if (m_context.ui->onConnectionInfoEvent) m_context.ui->onConnectionInfoEvent(m_handlerID, clientId);
    return cverr::ok;
}

// Answers the server's question with the transport's own figures. Without a full connection, or
// when the transport has no text to give, no answer is sent, and the notification still counts as
// handled.
uint32_t ServerConnectionHandler::onNotifyConnectionInfoRequest(ParameterParser&) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED || !m_transport) return cverr::ok;
    std::string text;
    if (!m_transport->connectionInfoText(text)) return cverr::ok;
    CommandBuilder command("setconnectioninfo");
    // The text goes in as one ready-made piece, so the transport is responsible for its parameter
    // format.
    command.appendWord(text);
    (void)sendCommand(command, nullptr, nullptr, false, false);
    return cverr::ok;
}

// Forgets the cached figures of one client. Later queries for it then take the path without an
// entry in cachedConnectionValue, until another report creates a new one.
uint32_t ServerConnectionHandler::cleanupConnectionInfo(uint16_t clientId) {
    Lock handler(m_handlerLock);
    auto it = m_clientConnectionInfo.find(clientId);
    if (it == m_clientConnectionInfo.end()) return cverr::invalid_client_id;
    m_clientConnectionInfo.erase(it);
    return cverr::ok;
}

// The three typed queries share one pattern: check the status, pick the own or the cached source,
// and pass the one output pointer that matches the form. Client id 0 stands for the own client, so
// callers need not know their id. When not connected, value is left untouched; after that check it
// starts at 0, so a refused query gives 0 together with its error code.
uint32_t ServerConnectionHandler::getConnectionVariableAsDouble(uint16_t clientId, size_t index,
                                                                double& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED) return cverr::not_connected;
    value = 0;
    if (clientId == 0 || clientId == m_clientID) return ownConnectionValue(index, kDouble, &value, nullptr, nullptr);
    return cachedConnectionValue(clientId, index, kDouble, &value, nullptr, nullptr);
}

uint32_t ServerConnectionHandler::getConnectionVariableAsUInt64(uint16_t clientId, size_t index,
                                                                uint64_t& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED) return cverr::not_connected;
    value = 0;
    if (clientId == 0 || clientId == m_clientID) return ownConnectionValue(index, kUInt64, nullptr, &value, nullptr);
    return cachedConnectionValue(clientId, index, kUInt64, nullptr, &value, nullptr);
}

// Unlike the numeric queries this one does not clear value first: on an error the caller's old
// text stays in place, because both helpers assign it only on success.
uint32_t ServerConnectionHandler::getConnectionVariableAsString(uint16_t clientId, size_t index,
                                                                std::string& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED) return cverr::not_connected;
    if (clientId == 0 || clientId == m_clientID) return ownConnectionValue(index, kText, nullptr, nullptr, &value);
    return cachedConnectionValue(clientId, index, kText, nullptr, nullptr, &value);
}

// Expects the caller to hold the handler lock, since it takes none itself. Just the pointer
// belonging to the form is non-null, so each branch must refuse the forms it cannot serve before
// it writes. Keep that order when adding an index, or a null pointer is written through.
uint32_t ServerConnectionHandler::ownConnectionValue(size_t index, int formNumber, double* number, uint64_t* whole,
                                                     std::string* text) const {
    const Form form = static_cast<Form>(formNumber);
    if (index >= connectionVariableTable().size()) return cverr::invalid_parameter;
    // Transfer figures are answered before the transport is asked, because they come from the
    // statistics source or, without one, from the file manager.
    if (index >= kFirstFileTransfer) {
        if (form == kText) return cverr::invalid_parameter;
        TransferStatistics t;
        TransferStatisticsSource* source = m_context.transferStatistics;
        if (!source) source = m_context.fileManager;
        // The figures are written below even when this call fails, and the error code is returned
        // with them. With neither source nor manager the code is invalid_handler_id.
        const uint32_t rc = source ? source->transferStatistics(m_handlerID, t) : cverr::invalid_handler_id;
        const size_t which = index - kFirstFileTransfer;
        if (which < 2) {
            // Rates are doubles at the source. The whole-number form raises negative rates to 0
            // and rounds to the nearest integer, so 1536.6 becomes 1537.
            const double rate = which == 0 ? t.sentBytesPerSecond : t.receivedBytesPerSecond;
            if (form == kDouble) *number = rate;
            else *whole = static_cast<uint64_t>(std::llround(std::max(rate, 0.0)));
        } else {
            const uint64_t total = which == 2 ? t.bytesReceivedTotal : t.bytesSentTotal;
            if (form == kDouble) *number = static_cast<double>(total);
            else *whole = total;
        }
        return rc;
    }
    ConnectionStatistics s;
    if (!m_transport || !m_transport->connectionStatistics(s)) return cverr::not_connected;
    // Idle time, client port and client address come from the server's report and are refused once
    // it is too old: an age of 5000 ms still passes, 5001 ms gives currently_not_possible.
    const bool reportCurrent = s.haveReport && s.reportAgeMs <= kReportMaxAgeMs;
    switch (index) {
        case prop::CONNECTION_PING:
            if (form == kText) return cverr::invalid_parameter;
            // Before the first measurement there is no ping to give; the error keeps that apart
            // from a real ping of 0.
            if (!s.havePing) return cverr::currently_not_possible;
            if (form == kDouble) *number = s.pingMs;
            else *whole = static_cast<uint64_t>(std::max(s.pingMs, 0));
            return cverr::ok;
        case prop::CONNECTION_PING_DEVIATION:
            if (form != kDouble) return cverr::invalid_parameter;
            if (!s.havePing) return cverr::currently_not_possible;
            *number = s.pingDeviationMs;
            return cverr::ok;
        case prop::CONNECTION_CONNECTED_TIME:
            if (form != kUInt64) return cverr::invalid_parameter;
            *whole = s.connectedTimeMs;
            return cverr::ok;
        case prop::CONNECTION_IDLE_TIME:
        case prop::CONNECTION_CLIENT_PORT:
            if (form != kUInt64) return cverr::invalid_parameter;
            if (!reportCurrent) return cverr::currently_not_possible;
            *whole = index == prop::CONNECTION_IDLE_TIME ? s.idleTimeMs : s.clientPort;
            return cverr::ok;
        case prop::CONNECTION_CLIENT_IP:
            if (form != kText) return cverr::invalid_parameter;
            if (!reportCurrent) return cverr::currently_not_possible;
            *text = s.clientAddress;
            return cverr::ok;
        // An address containing a colon is IPv6 and gets brackets, so that a port can be appended
        // without ambiguity: "::1" becomes "[::1]". The client address above is passed on without
        // them.
        case prop::CONNECTION_SERVER_IP:
            if (form != kText) return cverr::invalid_parameter;
            *text = s.serverAddress.find(':') != std::string::npos ? "[" + s.serverAddress + "]" : s.serverAddress;
            return cverr::ok;
        case prop::CONNECTION_SERVER_PORT:
            if (form != kUInt64) return cverr::invalid_parameter;
            *whole = s.serverPort;
            return cverr::ok;
        default:
            break;
    }
    // Position within the family: 0 speech, 1 keepalive, 2 control, 3 total. Every later family
    // also starts a multiple of four after index 8, so this one value serves counters, losses and
    // bandwidth alike. The subtraction is unsigned, so the switch above has to answer every index
    // below 8.
    const size_t kind = (index - kFirstCounter) % 4;
    if (index < kFirstCombinedLoss) {
        const std::array<uint64_t, 3>* families[] = {&s.packetsSent, &s.bytesSent, &s.packetsReceived,
                                                     &s.bytesReceived};
        // Index 14, for example, gives family (14 - 8) / 4 = 1, bytes sent, and kind 2, control.
        const auto& counters = *families[(index - kFirstCounter) / 4];
        if (kind < 3) {
            if (form != kUInt64) return cverr::invalid_parameter;
            *whole = counters[kind];
            return cverr::ok;
        }
        // Totals are summed on demand and are offered as a double too, while the single kinds are
        // given as whole numbers only.
        if (form == kText) return cverr::invalid_parameter;
        const uint64_t sum = counters[0] + counters[1] + counters[2];
        if (form == kDouble) *number = static_cast<double>(sum);
        else *whole = sum;
        return cverr::ok;
    }
    if (index < kFirstBandwidth) {
        if (form != kDouble) return cverr::invalid_parameter;
        const float c = s.clientToServerLoss[kind];
        const float l = s.serverToClientLoss[kind];
        if (index < kFirstServerToClientLoss) {
            // A negative client-to-server loss marks a value that is not known. Combined loss
            // needs both directions, so it is refused as well, while server-to-client loss can
            // still be answered.
            if (c < 0) return cverr::currently_not_possible;
            *number = l + c - l * c;
        } else if (index < kFirstClientToServerLoss) {
            *number = l;
        } else {
            if (c < 0) return cverr::currently_not_possible;
            *number = c;
        }
        return cverr::ok;
    }
    if (index < kFirstPlaceholder) {
        const std::array<uint64_t, 3>* families[] = {&s.sentLastSecond, &s.sentLastMinute, &s.receivedLastSecond,
                                                     &s.receivedLastMinute};
        // The bandwidth families count from 36: index 45 gives family (45 - 36) / 4 = 2, received
        // in the last second, and kind (45 - 8) % 4 = 1, keepalive.
        const auto& rates = *families[(index - kFirstBandwidth) / 4];
        if (kind < 3) {
            if (form != kUInt64) return cverr::invalid_parameter;
            *whole = rates[kind];
            return cverr::ok;
        }
        if (form == kText) return cverr::invalid_parameter;
        const uint64_t sum = rates[0] + rates[1] + rates[2];
        if (form == kDouble) *number = static_cast<double>(sum);
        else *whole = sum;
        return cverr::ok;
    }
    return cverr::invalid_parameter;  // the placeholders
}

// Looks up another client's figures and, like ownConnectionValue, relies on the caller's lock. The
// errors differ on purpose: currently_not_possible means an entry exists but this value is not
// valid in it, no_cached_connection_info means there is no entry to read.
uint32_t ServerConnectionHandler::cachedConnectionValue(uint16_t clientId, size_t index, int formNumber,
                                                        double* number, uint64_t* whole, std::string* text) const {
    const Form form = static_cast<Form>(formNumber);
    if (index >= connectionVariableTable().size()) return cverr::invalid_parameter;
    auto it = m_clientConnectionInfo.find(clientId);
    if (it != m_clientConnectionInfo.end()) {
        const Variables& v = *it->second;
        if (!v.checkIsValidItem(index)) return cverr::currently_not_possible;
        uint16_t error = 0;
        if (form == kDouble) *number = v.getVariableAsDouble(index, &error);
        else if (form == kUInt64) *whole = v.getVariableAsUInt64(index, &error);
        else {
            // Read into a local first, so that a failed conversion does not overwrite the caller's
            // text.
            std::string read = v.getVariableAsString(index, &error);
            if (!error) *text = std::move(read);
        }
        return error;
    }
    // Without the server's figures, a talker's jitter comes from the trailer byte of its voice.
    const Client* client = m_pChanClients ? m_pChanClients->findClient(clientId) : nullptr;
    // This fallback is reached only without a cache entry; once a report has been stored, the
    // trailer is no longer consulted. A trailer of 30 gives a deviation of 10.0, and 255 is
    // treated as no value.
    if (form == kDouble && index == prop::CONNECTION_PING_DEVIATION && client) {
        if (client->getLastVoiceTrailer() == 255) return cverr::currently_not_possible;
        *number = client->getLastVoiceTrailer() / 3.0;
        return cverr::ok;
    }
    return cverr::no_cached_connection_info;
}
