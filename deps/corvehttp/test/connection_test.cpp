// The connection's state machine: use counting, release rules and the final states.
#include <gtest/gtest.h>

#include "corvehttp/boost_connection.h"
#include "corvehttp/boost_factory.h"
#include "http/http_peers.h"
#include "test_support.h"

namespace http = com::corvelant::http;
using cvtest::http::HttpServer;
using cvtest::http::Reply;
using cvtest::http::ReceivedRequest;

namespace {

// The server never answers, so a connection stays open with nothing to read until a test closes it
// or stops the server.
class Connection : public ::testing::Test {
 protected:
  Connection() : server([](const ReceivedRequest&) { return Reply::silence(); }) {}

  // Waits for the factory's callback and returns a connection that is not yet connected. The inbox
  // dies with the call, so its copy of the pointer does not keep the connection alive once a test
  // drops its own.
  std::shared_ptr<http::HttpConnection> make() {
    http::ConnectionIdentifier id{"127.0.0.1", "127.0.0.1", server.port(), server.port(), false};
    cvtest::Inbox<std::shared_ptr<http::HttpConnection>> made;
    factory->create_connection({}, id, [&](std::shared_ptr<http::HttpConnection>& c, http::IOResult r) {
      EXPECT_TRUE(r.ok());
      made.push(c);
    });
    EXPECT_TRUE(made.wait_for(1));
    return made.at(0);
  }
  // Turns the asynchronous connect into a blocking call. It must run on the test thread, since the
  // callback it waits for comes from the I/O thread.
  http::IOResult connect(http::HttpConnection& c) {
    cvtest::Inbox<http::IOResult> result;
    c.connect([&](http::IOResult r) { result.push(r); }, {});
    EXPECT_TRUE(result.wait_for(1));
    return result.at(0);
  }

  HttpServer server;
  cvtest::IoThread io;
  boost::system::error_code ec;
  // Declared last because its construction uses io and ec, and so that it is destroyed before
  // them.
  std::unique_ptr<http::BoostHttpConnectionFactory> factory =
      std::make_unique<http::BoostHttpConnectionFactory>(io.io, ec);
};

TEST_F(Connection, CountsUsesAndHonoursTheUseLimit) {
  auto c = make();
  ASSERT_TRUE(connect(*c).ok());
  // The first connect already brings the count to 2, so a limit of n allows n - 1 requests on a
  // connection.
  EXPECT_EQ(c->use_count(), 2u);
  // A connection in use cannot be connected again; it has to be released first. Releasing it twice
  // is refused in the same way below.
  EXPECT_THROW(c->connect([](http::IOResult) {}, {}), std::runtime_error);
  c->release(true, 0, 0);
  EXPECT_TRUE(c->is_idle());
  EXPECT_THROW(c->release(true, 0, 0), std::runtime_error);
  // Reuse counts one more use and needs no network.
  ASSERT_TRUE(connect(*c).ok());
  EXPECT_EQ(c->use_count(), 3u);
  // The last argument is the use limit, and 0 leaves it alone. The count is 3 and the limit is 3,
  // so this release disconnects instead of making the connection idle.
  c->release(true, 0, 3);
  EXPECT_FALSE(c->is_idle());
  try {
    c->release(true, 0, 0);
    ADD_FAILURE() << "release of a disconnected connection must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "state error in BoostHttpConnectionBase");
  }
}

TEST_F(Connection, ClosedIsFinal) {
  auto c = make();
  ASSERT_TRUE(connect(*c).ok());
  c->close();
  // Releasing after close() is silently accepted, whereas releasing a connection that its use
  // limit disconnected throws.
  c->release(true, 0, 0);  // nothing happens
  EXPECT_FALSE(c->is_idle());
  cvtest::Inbox<std::pair<size_t, http::IOResult>> read;
  char buffer[16];
  // A read on a closed connection does not throw; it completes through its callback with CANCELED.
  c->read_some(buffer, sizeof buffer, [&](size_t n, http::IOResult r) { read.push({n, r}); });
  ASSERT_TRUE(read.wait_for(1));
  EXPECT_EQ(read.at(0).second.code, http::CANCELED);
}

TEST_F(Connection, PendingReadEndsWhenTheOwnerLetsGo) {
  auto c = make();
  ASSERT_TRUE(connect(*c).ok());
  cvtest::Inbox<http::IOResult> read;
  // Static, so the memory stays valid however late the connection lets go of the pending read.
  static char buffer[16];
  c->read_some(buffer, sizeof buffer, [&](size_t, http::IOResult r) { read.push(r); });
  // Drops the test's reference while the read is pending. The read must not keep the connection
  // open: it ends with CANCELED although the peer neither sent nor closed anything.
  c.reset();
  ASSERT_TRUE(read.wait_for(1));
  EXPECT_EQ(read.at(0).code, http::CANCELED);
}

TEST_F(Connection, IdleConnectionTellsWhenThePeerHasClosed) {
  auto c = make();
  ASSERT_TRUE(connect(*c).ok());
  c->release(true, 0, 0);
  ASSERT_TRUE(c->is_idle());
  // Input counts as well as a close, so this check depends on the server being silent.
  EXPECT_FALSE(c->has_input_or_closed());  // the silent peer sends nothing
  server.stop();
  // The deadline only bounds a close that never arrives.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool closed = false;
  // The check returns at once instead of waiting, so the test polls until the peer's close has
  // arrived.
  while (!(closed = c->has_input_or_closed()) && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(c->is_idle());  // only asked, not changed
}

TEST_F(Connection, FactoryRefusesAfterShutdown) {
  factory->shutdown();
  http::ConnectionIdentifier id{"127.0.0.1", "127.0.0.1", server.port(), server.port(), false};
  cvtest::Inbox<int> result;
  factory->create_connection({}, id, [&](std::shared_ptr<http::HttpConnection>& c, http::IOResult r) {
    // The callback is still called after shutdown, with a null connection and STATE_ERROR, so a
    // caller has to look at the result before using the pointer.
    EXPECT_FALSE(c);
    result.push(r.code);
  });
  ASSERT_TRUE(result.wait_for(1));
  EXPECT_EQ(result.at(0), http::STATE_ERROR);
}

}  // namespace

namespace {

// The hosts are literal addresses, so the outcome depends on the ip_version filter and not on a
// name server.
TEST(Resolver, KeepsOnlyTheWantedAddressFamilies) {
  cvtest::IoThread io;
  auto resolver = std::make_shared<http::BoostResolver>(io.io);
  struct Case {
    const char* host;
    uint32_t ip_version;
    size_t endpoints;
  };
  // As the cases show, 0 keeps IPv4 and drops IPv6, 1 does the reverse, 2 keeps an IPv6 address
  // and 7 drops an IPv4 one.
  const Case cases[] = {{"::1", 0, 0}, {"::1", 1, 1}, {"::1", 2, 1}, {"127.0.0.1", 1, 0},
                        {"127.0.0.1", 0, 1}, {"127.0.0.1", 7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " ip_version " + std::to_string(c.ip_version));
    http::HttpOptions options;
    options.ip_version = c.ip_version;
    http::ConnectionIdentifier id{c.host, c.host, 80, 80, false};
    cvtest::Inbox<std::pair<int, size_t>> result;
    resolver->resolve(options, id, [&](http::IOResult r, http::BoostResolver::Endpoints e) {
      result.push({r.code, e->size()});
    });
    ASSERT_TRUE(result.wait_for(1));
    // Filtering out every address is not an error: the result is OK with an empty but non-null
    // list, so callers must check the size themselves.
    EXPECT_EQ(result.at(0).first, http::OK);
    EXPECT_EQ(result.at(0).second, c.endpoints);
  }
}

}  // namespace
