// Time-outs, cancellation and destruction of the facade.
#include <gtest/gtest.h>

#include "corvehttp/native_http.h"
#include "http/http_peers.h"
#include "test_support.h"

namespace nh = com::corvelant::native_http;
using cvtest::http::HttpServer;
using cvtest::http::Reply;
using cvtest::http::ReceivedRequest;
using cvtest::http::response;

namespace {

using cvtest::collect;
using cvtest::Got;

// The time-out is in milliseconds, so a test can wait for the real expiry: with 100, a silent
// exchange ends after about a tenth of a second.
nh::Client_Settings fast(uint32_t timeout_ms, std::string ca_file = {}) {
  nh::Client_Settings s;
  s.timeout_ms_for_tests = timeout_ms;
  s.ca_file = std::move(ca_file);
  return s;
}

// Each test makes its client as a local, so the client is destroyed before the I/O thread it runs
// on and the inbox its callbacks fill.
class CancelTimeout : public ::testing::Test {
 protected:
  cvtest::IoThread io;
  cvtest::Inbox<Got> inbox;
};

TEST_F(CancelTimeout, SilentServerTimesOut) {
  HttpServer server([](const ReceivedRequest&) { return Reply::silence(); });
  auto client = nh::Http_Client::make(io.io, {}, 10, fast(100));
  ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.at(0).error, "TIMEOUT");
  EXPECT_FALSE(inbox.at(0).canceled);
}

TEST_F(CancelTimeout, SilenceOnAReusedConnectionTimesOut) {
  HttpServer server([](const ReceivedRequest& r) {
    // request_index counts the requests on one connection. The second request is met with silence
    // only if it reuses the first connection; on a new one it would have index 0 and be answered.
    return r.request_index == 0 ? Reply::send(response(200, "x")) : Reply::silence();
  });
  auto client = nh::Http_Client::make(io.io, {}, 10, fast(100));
  ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
  ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_TRUE(inbox.at(0).ok);
  EXPECT_EQ(inbox.at(1).error, "TIMEOUT");
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(CancelTimeout, SilenceInTheHandshakeIsAConnectTimeout) {
  cvtest::http::TestCertificates certs;
  HttpServer server([](const ReceivedRequest&) { return Reply::silence(); }, certs.issue({"localhost"}));
  // The server takes the TCP connection but never answers the handshake. The time-out therefore
  // expires while the client is still connecting, which is reported as CONNECT_TIMEOUT instead of
  // TIMEOUT.
  server.set_accept_only(true);
  auto client = nh::Http_Client::make(io.io, {}, 10, fast(100, certs.ca_file()));
  ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.at(0).error, "CONNECT_TIMEOUT");
}

// Cancelling treats the two kinds of request differently: the one in flight gets its callback with
// canceled set, those still queued vanish without one.
TEST_F(CancelTimeout, CancelEndsTheRequestInFlightAndDropsTheWaitingOnes) {
  HttpServer server([](const ReceivedRequest& r) {
    return r.target == "/hang" ? Reply::silence() : Reply::send(response(200, "x"));
  });
  auto client = nh::Http_Client::create(io.io, 10);
  ASSERT_TRUE(client.get(server.url("/hang"), {}, collect(inbox, "hang")));
  // A client sends one request at a time, so these three stay queued behind /hang, which is never
  // answered.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.get(server.url("/w"), {}, collect(inbox, "waiting")));
  // The server has the hanging request once it is in flight.
  for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::yield();
  client.cancel();
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_TRUE(inbox.at(0).canceled);
  EXPECT_EQ(inbox.at(0).tag, "hang");
  // Still usable afterwards; the dropped requests never call back.
  ASSERT_TRUE(client.get(server.url("/after"), {}, collect(inbox, "after")));
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.at(1).tag, "after");
  EXPECT_TRUE(inbox.at(1).ok);
  // Two records, "hang" and "after". A callback from a dropped request would have added a record
  // tagged "waiting".
  EXPECT_EQ(inbox.items().size(), 2u);
}

// Unlike cancel(), cancel_all() is final: the pending request still ends through its callback, but
// a later get() returns false and queues nothing.
TEST_F(CancelTimeout, CancelAllRefusesLaterRequests) {
  HttpServer server([](const ReceivedRequest&) { return Reply::silence(); });
  auto client = nh::Http_Client::create(io.io, 10);
  ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
  client.cancel_all();
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_TRUE(inbox.at(0).canceled);
  EXPECT_FALSE(client.get(server.url(), {}, collect(inbox)));
}

TEST_F(CancelTimeout, DestroyingTheClientCancelsWithoutCallbacks) {
  HttpServer server([](const ReceivedRequest&) { return Reply::silence(); });
  {
    auto client = nh::Http_Client::create(io.io, 10);
    ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
    // This one waits behind the first, so the destructor meets both a request in flight and a
    // queued one.
    ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
    // Gives the first request up to 1000 yields to reach the server before the scope ends and
    // destroys the client.
    for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::yield();
  }
  // Anything still queued on the I/O context has run once this marker does.
  cvtest::Inbox<int> marker;
  boost::asio::post(io.io, [&] { marker.push(1); });
  ASSERT_TRUE(marker.wait_for(1));
  EXPECT_TRUE(inbox.items().empty());
}

TEST_F(CancelTimeout, ClientMayBeDestroyedInsideItsOwnCallback) {
  HttpServer server([](const ReceivedRequest&) { return Reply::send(response(200, "x")); });
  // Held by pointer so that the callback can destroy the client while the client's own code is
  // still calling it.
  auto client = std::make_unique<nh::Http_Client>(nh::Http_Client::create(io.io, 10));
  cvtest::Inbox<int> done;
  ASSERT_TRUE(client->get(server.url(), {}, [&](const nh::Http_Reply&) {
    client.reset();
    // Reached only if the destructor returns on the I/O thread instead of waiting for that thread.
    // The lambda still uses its captures here, so the callback object has to outlive the client it
    // belonged to.
    done.push(1);
  }));
  ASSERT_TRUE(done.wait_for(1));
}

// One level below the facade: Client hands out a Transaction for each request, and cancelling goes
// through that handle.
TEST_F(CancelTimeout, LowerLevelTransactionCancel) {
  HttpServer server([](const ReceivedRequest&) { return Reply::silence(); });
  nh::Client client(io.io);
  cvtest::Inbox<std::pair<nh::Error, int>> inbox2;
  nh::Request_Options options;
  options.keep_alive = true;
  auto url = com::corvelant::http::parse_url(server.url());
  auto transaction = client.get(url, options, [&](nh::Error e, const nh::Response* r) {
    // A null response is recorded as -1, so the 0 expected below means that a response object was
    // passed and that its status was never set.
    inbox2.push({e, r ? r->status : -1});
  });
  for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::yield();
  transaction.cancel();
  ASSERT_TRUE(inbox2.wait_for(1));
  EXPECT_EQ(inbox2.at(0).first.code, nh::Error_Type::Canceled);
  EXPECT_EQ(inbox2.at(0).second, 0);
  transaction.cancel();  // after the end: nothing happens
  // A default-constructed Transaction belongs to no request, and cancelling it must be harmless.
  nh::Transaction().cancel();
  // An invalid URL record completes with INVALID_URL, never inside the call, also on the I/O thread.
  std::atomic<bool> returned{false};
  // Run on the I/O thread because only there could get() call back before it returns. Such a
  // callback would find returned still false and push -1; the expected 1 shows that it ran after
  // the call.
  boost::asio::post(io.io, [&] {
    client.get(com::corvelant::http::Url{}, options, [&](nh::Error e, const nh::Response*) {
      inbox2.push({e, returned ? 1 : -1});
    });
    returned = true;
  });
  ASSERT_TRUE(inbox2.wait_for(2));
  EXPECT_EQ(inbox2.at(1).first.message(), "INVALID_URL");
  EXPECT_EQ(inbox2.at(1).second, 1);
}

}  // namespace
