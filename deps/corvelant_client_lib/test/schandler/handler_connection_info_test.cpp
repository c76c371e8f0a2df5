// Connection statistics: the server's reports about the own client and other clients, the answer
// to its request, and the three query forms against a set transport snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "corvelant_client_lib/src/filetransfer/transfer_statistics.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "view_fixture.h"

namespace {
using H = ServerConnectionHandler;

std::vector<uint16_t> g_infoEvents;

class FakeTransferStatistics final : public TransferStatisticsSource {
public:
    uint32_t transferStatistics(uint64_t, TransferStatistics& out) override {
        out = figures;
        return 0;
    }
    TransferStatistics figures;
};

class HandlerConnectionInfo : public HandlerView {
protected:
    void SetUp() override {
        HandlerView::SetUp();
        g_infoEvents.clear();
        m_ui.onConnectionInfoEvent = [](uint64_t, uint16_t clientId) { g_infoEvents.push_back(clientId); };
    }
    static ConnectionStatistics snapshot() {
        ConnectionStatistics s;
        s.havePing = true;
        s.pingMs = 35;
        s.pingDeviationMs = 2.5f;
        s.connectedTimeMs = 1234;
        s.packetsSent = {1, 2, 3};
        s.bytesSent = {10, 20, 30};
        s.packetsReceived = {4, 5, 6};
        s.bytesReceived = {40, 50, 60};
        s.serverToClientLoss = {0.125f, 0.25f, 0.0f, 0.0125f};
        s.clientToServerLoss = {0.5f, 0.0f, 0.0f, 0.25f};
        s.sentLastSecond = {100, 200, 300};
        s.sentLastMinute = {7, 8, 9};
        s.receivedLastSecond = {1, 1, 1};
        s.receivedLastMinute = {0, 0, 0};
        s.haveReport = true;
        s.clientAddress = "10.0.0.5";
        s.clientPort = 5555;
        s.idleTimeMs = 77;
        s.serverAddress = "127.0.0.1";
        s.serverPort = 9987;
        return s;
    }
};

// One answer of a query: the code and the value (a number or a text).
struct Answer {
    uint32_t code;
    std::variant<double, uint64_t, std::string> value;
};
enum Form { D, U, S };
Answer query(H& h, uint16_t clientId, Form form, size_t index) {
    if (form == D) {
        double v = -1;
        uint32_t rc = h.getConnectionVariableAsDouble(clientId, index, v);
        return {rc, v};
    }
    if (form == U) {
        uint64_t v = 99999;
        uint32_t rc = h.getConnectionVariableAsUInt64(clientId, index, v);
        return {rc, v};
    }
    std::string v = "untouched";
    uint32_t rc = h.getConnectionVariableAsString(clientId, index, v);
    return {rc, v};
}
void expectAnswer(const Answer& got, uint32_t code, const std::variant<double, uint64_t, std::string>& value) {
    EXPECT_EQ(got.code, code);
    if (std::holds_alternative<double>(value)) {
        ASSERT_TRUE(std::holds_alternative<double>(got.value));
        EXPECT_NEAR(std::get<double>(got.value), std::get<double>(value), 1e-6);
    } else {
        EXPECT_EQ(got.value, value);
    }
}

TEST_F(HandlerConnectionInfo, RequestIsAnsweredWithTheConnectionsFigures) {
    auto handler = populated();
    transport().setStatistics(snapshot(), g_viewNowMs);
    size_t before = transport().sent().size();
    send(*handler, "notifyconnectioninforequest");
    ASSERT_EQ(transport().sent().size(), before + 1);
    EXPECT_EQ(transport().sent().back().text,
              "setconnectioninfo connection_ping=35.0000 connection_ping_deviation=2.5000 "
              "connection_packets_sent_speech=1 connection_packets_sent_keepalive=2 connection_packets_sent_control=3 "
              "connection_bytes_sent_speech=10 connection_bytes_sent_keepalive=20 connection_bytes_sent_control=30 "
              "connection_packets_received_speech=4 connection_packets_received_keepalive=5 "
              "connection_packets_received_control=6 connection_bytes_received_speech=40 "
              "connection_bytes_received_keepalive=50 connection_bytes_received_control=60 "
              "connection_server2client_packetloss_speech=0.1250 connection_server2client_packetloss_keepalive=0.2500 "
              "connection_server2client_packetloss_control=0.0000 connection_server2client_packetloss_total=0.0125 "
              "connection_bandwidth_sent_last_second_speech=100 connection_bandwidth_sent_last_second_keepalive=200 "
              "connection_bandwidth_sent_last_second_control=300 connection_bandwidth_sent_last_minute_speech=7 "
              "connection_bandwidth_sent_last_minute_keepalive=8 connection_bandwidth_sent_last_minute_control=9 "
              "connection_bandwidth_received_last_second_speech=1 connection_bandwidth_received_last_second_keepalive=1 "
              "connection_bandwidth_received_last_second_control=1 connection_bandwidth_received_last_minute_speech=0 "
              "connection_bandwidth_received_last_minute_keepalive=0 connection_bandwidth_received_last_minute_control=0");
    ConnectionStatistics noPing = snapshot();
    noPing.havePing = false;
    transport().setStatistics(noPing, g_viewNowMs);
    send(*handler, "notifyconnectioninforequest");
    EXPECT_EQ(transport().sent().back().text.rfind("setconnectioninfo connection_packets_sent_speech=1 ", 0), 0u);

    // Without a connection nothing is sent.
    transport().close();
    before = transport().sent().size();
    send(*handler, "notifyconnectioninforequest");
    EXPECT_EQ(transport().sent().size(), before);
}

TEST_F(HandlerConnectionInfo, RequestBeforeStatus2IsIgnored) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    transport().drain();
    const size_t before = transport().sent().size();
    send(*handler, "notifyconnectioninforequest");
    EXPECT_EQ(transport().sent().size(), before);
}

TEST_F(HandlerConnectionInfo, OtherClientsAreCachedWithTheirTotals) {
    auto handler = populated();
    send(*handler,
         "notifyconnectioninfo clid=5 connection_packets_sent_speech=10 connection_packets_sent_keepalive=20 "
         "connection_packets_sent_control=30 connection_packets_sent_total=999 "
         "connection_server2client_packetloss_speech=0.5 connection_client2server_packetloss_speech=0.5 "
         "connection_idle_time=40 connection_ping=12.5 connection_client_port=bad");
    EXPECT_EQ(g_infoEvents, std::vector<uint16_t>{5});
    struct Row {
        Form form;
        size_t index;
        uint32_t code;
        std::variant<double, uint64_t, std::string> value;
    };
    const Row first[] = {
        {U, 11, 0, uint64_t{60}},         // the total is recomputed, the server's 999 overwritten
        {D, 24, 0, 0.75},                 // combined loss of speech
        {D, 27, 0, 0.0},                  // combined loss of the totals, both 0
        {U, 3, 0, uint64_t{40}},          // idle time
        {U, 2, 0, uint64_t{0}},           // connected time: not sent, always set
        {D, 0, 0, 12.5},                  // ping
        {U, 5, 1796, uint64_t{0}},        // a port that did not convert was skipped: never set
        {S, 4, 1796, std::string("untouched")},
        {U, 70, 1538, uint64_t{0}},       // beyond the table
    };
    for (const auto& r : first) {
        SCOPED_TRACE(r.index);
        expectAnswer(query(*handler, 5, r.form, r.index), r.code, r.value);
    }
    send(*handler, "notifyconnectioninfo clid=5 connection_packets_sent_speech=1");
    EXPECT_EQ(g_infoEvents, (std::vector<uint16_t>{5, 5}));
    const Row second[] = {
        {U, 11, 0, uint64_t{51}},  // carried values replace, the others stay
        {U, 3, 0, uint64_t{0}},    // idle time falls back to 0 when not carried
        {D, 0, 0, 12.5},
    };
    for (const auto& r : second) {
        SCOPED_TRACE(r.index);
        expectAnswer(query(*handler, 5, r.form, r.index), r.code, r.value);
    }

    EXPECT_EQ(handler->cleanupConnectionInfo(5), 0u);
    EXPECT_EQ(handler->cleanupConnectionInfo(5), cverr::invalid_client_id);
    expectAnswer(query(*handler, 5, U, 11), 1795, uint64_t{0});
}

// The figures of one server's clients are not shown for a client of the same id on the next.
TEST_F(HandlerConnectionInfo, OtherClientsFiguresAreClearedAtAReconnect) {
    auto handler = populated();
    send(*handler, "notifyconnectioninfo clid=5 connection_packets_sent_speech=10 connection_ping=12.5");
    expectAnswer(query(*handler, 5, U, 8), 0, uint64_t{10});

    handler->closeConnection();
    UiRecorder::instance().reset();
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    transport().drain();
    send(*handler, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=Other");
    expectAnswer(query(*handler, 5, U, 8), 1795, uint64_t{0});
    expectAnswer(query(*handler, 5, D, 0), 1795, 0.0);
    EXPECT_EQ(handler->cleanupConnectionInfo(5), cverr::invalid_client_id);
}

TEST_F(HandlerConnectionInfo, OwnReportGoesToTheConnection) {
    auto handler = populated();
    transport().setStatistics(snapshot(), 0);
    send(*handler,
         "notifyconnectioninfo clid=7 connection_client_ip=1.2.3.4 connection_client_port=5 "
         "connection_client2server_packetloss_speech=0.5 connection_client2server_packetloss_keepalive=0.25 "
         "connection_client2server_packetloss_control=0 connection_client2server_packetloss_total=0.5 "
         "connection_idle_time=9");
    EXPECT_EQ(g_infoEvents, std::vector<uint16_t>{7});
    expectAnswer(query(*handler, 0, S, 4), 0, std::string("1.2.3.4"));
    expectAnswer(query(*handler, 7, U, 3), 0, uint64_t{9});
    expectAnswer(query(*handler, 0, D, 33), 0, 0.25);
}

// A report the handler cannot read ends the connection with the reading's code, as every
// unreadable command does, and reaches no callback.
TEST_F(HandlerConnectionInfo, UnreadableReportsEndTheConnection) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"notifyconnectioninfo connection_ping=1", cverr::parameter_not_found},
        {"notifyconnectioninfo clid=x connection_ping=1", cverr::convert_error},
        {"notifyconnectioninfo clid=7 connection_client_ip=9.9.9.9 connection_client_port=x", cverr::convert_error},
        {"notifyconnectioninfo clid=7 connection_client_ip=9.9.9.9", cverr::parameter_not_found},
    };
    for (const auto& [text, code] : cases) {
        SCOPED_TRACE(text);
        auto handler = populated();
        send(*handler, text);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
        EXPECT_EQ(UiRecorder::instance().last()->error, code);
        EXPECT_TRUE(g_infoEvents.empty());
    }
}

TEST_F(HandlerConnectionInfo, OwnConnectionAnswers) {
    FakeTransferStatistics files;
    files.figures = {1500.4, 2500.6, 9000, 7000};
    m_transferStatistics = &files;
    auto handler = populated();
    transport().setStatistics(snapshot(), g_viewNowMs);
    struct Row {
        Form form;
        size_t index;
        uint32_t code;
        std::variant<double, uint64_t, std::string> value;
    };
    const Row rows[] = {
        {D, 0, 0, 35.0},
        {U, 0, 0, uint64_t{35}},
        {D, 1, 0, 2.5},
        {U, 2, 0, uint64_t{1234}},
        {U, 3, 0, uint64_t{77}},
        {S, 4, 0, std::string("10.0.0.5")},
        {U, 5, 0, uint64_t{5555}},
        {S, 6, 0, std::string("127.0.0.1")},
        {U, 7, 0, uint64_t{9987}},
        {U, 17, 0, uint64_t{5}},      // a counter
        {D, 23, 0, 150.0},            // a total
        {U, 23, 0, uint64_t{150}},
        {D, 24, 0, 0.5625},           // combined: 0.125 + 0.5 - 0.0625
        {D, 27, 0, 0.0125 + 0.25 - 0.0125 * 0.25},
        {D, 31, 0, 0.0125},           // measured
        {D, 35, 0, 0.25},             // reported
        {U, 37, 0, uint64_t{200}},    // a bandwidth
        {D, 39, 0, 600.0},            // its total
        {U, 43, 0, uint64_t{24}},
        {D, 62, 0, 1500.4},
        {U, 62, 0, uint64_t{1500}},
        {U, 63, 0, uint64_t{2501}},   // rounded
        {U, 64, 0, uint64_t{7000}},   // received in total
        {D, 65, 0, 9000.0},           // sent in total
        // An index the form does not answer.
        {S, 0, 1538, std::string("untouched")},
        {U, 1, 1538, uint64_t{0}},
        {D, 2, 1538, 0.0},
        {U, 52, 1538, uint64_t{0}},
        {S, 62, 1538, std::string("untouched")},
        {D, 66, 1538, 0.0},
        {U, 1000, 1538, uint64_t{0}},
        {S, 66, 1538, std::string("untouched")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "form " << r.form << " index " << r.index);
        expectAnswer(query(*handler, 0, r.form, r.index), r.code, r.value);
    }

    // The server's report is current for 5 s.
    g_viewNowMs += 5000;
    expectAnswer(query(*handler, 0, U, 3), 0, uint64_t{77});
    g_viewNowMs += 1;
    expectAnswer(query(*handler, 0, U, 3), 1796, uint64_t{0});
    expectAnswer(query(*handler, 0, S, 4), 1796, std::string("untouched"));
    expectAnswer(query(*handler, 0, U, 5), 1796, uint64_t{0});

    // Unknown ping and client-to-server loss.
    ConnectionStatistics fresh = snapshot();
    fresh.havePing = false;
    fresh.clientToServerLoss = {-1, -1, -1, -1};
    fresh.serverAddress = "::1";
    transport().setStatistics(fresh, g_viewNowMs);
    expectAnswer(query(*handler, 0, D, 0), 1796, 0.0);
    expectAnswer(query(*handler, 0, D, 1), 1796, 0.0);
    expectAnswer(query(*handler, 0, D, 24), 1796, 0.0);
    expectAnswer(query(*handler, 0, D, 34), 1796, 0.0);
    expectAnswer(query(*handler, 0, D, 28), 0, 0.125);
    expectAnswer(query(*handler, 0, S, 6), 0, std::string("[::1]"));

    // Without the connection only the file-transfer figures answer.
    transport().close();
    expectAnswer(query(*handler, 0, D, 0), 1794, 0.0);
    expectAnswer(query(*handler, 0, U, 65), 0, uint64_t{9000});
}

TEST_F(HandlerConnectionInfo, GatesAndMissingFileTransfers) {
    auto idle = make();
    expectAnswer(query(*idle, 0, D, 0), 1794, -1.0);  // below status 2 nothing is written
    auto handler = populated();  // no file-transfer statistics
    expectAnswer(query(*handler, 0, U, 62), 1799, uint64_t{0});
    expectAnswer(query(*handler, 0, D, 65), 1799, 0.0);
    // Another client with nothing cached: its jitter waits for its voice, the rest is unknown.
    expectAnswer(query(*handler, 6, D, 1), 1796, 0.0);
    expectAnswer(query(*handler, 6, D, 0), 1795, 0.0);
    expectAnswer(query(*handler, 9, D, 1), 1795, 0.0);
}
}  // namespace
