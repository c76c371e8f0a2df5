// The pool's key equivalence and hand-out order, over a factory whose connections are plain
// objects and whose creations the test completes by hand.
#include <gtest/gtest.h>

#include "corvehttp/http_pool.h"

namespace http = com::corvelant::http;

namespace {

class FakeConnection : public http::HttpConnection {
 public:
  explicit FakeConnection(int id) : id(id) {}
  void set_idle_timeout_callback(std::function<void(HttpConnection*)> cb) override { on_idle = std::move(cb); }
  void connect(ResultCallback, const http::HttpOptions&) override {}
  void handshake(ResultCallback) override {}
  void read_some(char*, size_t, ReadCallback) override {}
  void write(const char*, size_t, ResultCallback) override {}
  void shutdown(int, ResultCallback) override {}
  void close() override { closed = true; }
  bool is_idle() override { return idle; }
  bool has_input_or_closed() override { return stale; }
  unsigned use_count() override { return 2; }
  void release(bool, unsigned, unsigned) override {}
  bool is_secure() override { return false; }

  int id;
  bool idle = false;
  bool stale = false;
  bool closed = false;
  std::function<void(HttpConnection*)> on_idle;
};

struct FakeFactory : http::HttpConnectionFactory {
  struct Pending {
    http::ConnectionIdentifier id;
    CreateCallback callback;
  };
  void create_connection(const http::HttpOptions&, const http::ConnectionIdentifier& id,
                         CreateCallback callback) override {
    if (shut) {
      std::shared_ptr<http::HttpConnection> none;
      return callback(none, http::IOResult(http::STATE_ERROR));
    }
    pending->push_back({id, std::move(callback)});
  }
  std::shared_ptr<http::ExecutorInterface> get_executor() override { return nullptr; }
  void shutdown() override { shut = true; }

  std::shared_ptr<std::vector<Pending>> pending = std::make_shared<std::vector<Pending>>();
  bool shut = false;
};

class Pool : public ::testing::Test {
 protected:
  Pool() {
    auto f = std::make_unique<FakeFactory>();
    pending = f->pending;
    pool = std::make_shared<http::HttpConnectionPool>(std::move(f));
  }

  // Asks for a connection; completes a creation with a new fake when the pool asks for one.
  // Returns the handle and whether it was a reuse.
  std::pair<std::shared_ptr<http::HttpConnectionInfo>, bool> get(const std::string& host, uint16_t port,
                                                                 bool tls, bool fresh = false,
                                                                 const std::string& proxy = "") {
    http::HttpOptions o;
    o.proxy_host = proxy;
    o.proxy_port = 3128;
    std::shared_ptr<http::HttpConnectionInfo> handle;
    size_t before = pending->size();
    pool->get_connection(host, port, tls, fresh, o,
                         [&](std::shared_ptr<http::HttpConnectionInfo>& h, http::IOResult r) {
                           EXPECT_TRUE(r.ok());
                           handle = h;
                         });
    if (handle) return {handle, true};
    EXPECT_EQ(pending->size(), before + 1);
    std::shared_ptr<http::HttpConnection> c = std::make_shared<FakeConnection>(++made);
    pending->back().callback(c, http::IOResult(http::OK));
    return {handle, false};
  }

  static int id_of(const std::shared_ptr<http::HttpConnectionInfo>& h) {
    return static_cast<FakeConnection&>(*h->connection).id;
  }
  // Marks the connection idle and drops the handle, which files it in the pool.
  static void give_back(std::shared_ptr<http::HttpConnectionInfo>& h, bool idle = true) {
    static_cast<FakeConnection&>(*h->connection).idle = idle;
    h.reset();
  }

  std::shared_ptr<std::vector<FakeFactory::Pending>> pending;
  std::shared_ptr<http::HttpConnectionPool> pool;
  int made = 0;
};

TEST(ConnectionIdentifier, Equivalence) {
  auto id = [](std::string connect, uint16_t port, bool tls, std::string target, uint16_t target_port) {
    return http::ConnectionIdentifier{connect, target, port, target_port, tls};
  };
  auto equivalent = [](const http::ConnectionIdentifier& a, const http::ConnectionIdentifier& b) {
    return !(a < b) && !(b < a);
  };
  EXPECT_TRUE(equivalent(id("p", 1, false, "a", 80), id("p", 1, false, "b", 81)));
  EXPECT_FALSE(equivalent(id("p", 1, true, "a", 443), id("p", 1, true, "b", 443)));
  EXPECT_FALSE(equivalent(id("p", 1, true, "a", 443), id("p", 1, true, "a", 444)));
  EXPECT_TRUE(equivalent(id("p", 1, true, "a", 443), id("p", 1, true, "a", 443)));
  EXPECT_FALSE(equivalent(id("h", 80, false, "h", 80), id("h", 80, true, "h", 80)));
  EXPECT_FALSE(equivalent(id("Host", 80, false, "Host", 80), id("host", 80, false, "host", 80)));
  EXPECT_TRUE(id("h", 80, false, "h", 80) < id("h", 80, true, "h", 80));
}

TEST_F(Pool, ReusesTheLongestWaitingEquivalentConnection) {
  auto [a, reused_a] = get("h", 80, false);
  auto [b, reused_b] = get("h", 80, false);
  EXPECT_FALSE(reused_a || reused_b);
  int first = id_of(a), second = id_of(b);
  give_back(a);
  give_back(b);
  EXPECT_EQ(pool->idle_count(), 2u);
  auto [c, reused_c] = get("h", 80, false);
  EXPECT_TRUE(reused_c);
  EXPECT_EQ(id_of(c), first);
  auto [d, reused_d] = get("h", 80, false);
  EXPECT_EQ(id_of(d), second);
}

TEST_F(Pool, KeysDecideWhatIsShared) {
  // Plain HTTP behind one proxy: any target; the handle carries the new target.
  auto [a, ra] = get("a.test", 80, false, false, "proxy");
  give_back(a);
  auto [b, rb] = get("b.test", 80, false, false, "proxy");
  EXPECT_TRUE(rb);
  EXPECT_EQ(b->identifier.target_host, "b.test");
  give_back(b);
  // TLS through the proxy: only the same target.
  auto [t1, r1] = get("a.test", 443, true, false, "proxy");
  give_back(t1);
  auto [t2, r2] = get("b.test", 443, true, false, "proxy");
  EXPECT_FALSE(r2);
  auto [t3, r3] = get("a.test", 443, true, false, "proxy");
  EXPECT_TRUE(r3);
  // Plain and TLS to one host and port never share; host case matters.
  auto [p, rp] = get("h", 8080, false);
  give_back(p);
  EXPECT_FALSE(get("h", 8080, true).second);
  EXPECT_FALSE(get("H", 8080, false).second);
  EXPECT_TRUE(get("h", 8080, false).second);
}

TEST_F(Pool, FreshRequestsAndBusyConnectionsAreNotReused) {
  auto [a, ra] = get("h", 80, false);
  give_back(a);
  auto [b, rb] = get("h", 80, false, /*fresh=*/true);
  EXPECT_FALSE(rb);
  EXPECT_EQ(pool->idle_count(), 1u);
  give_back(b, /*idle=*/false);
  EXPECT_EQ(pool->idle_count(), 1u);
}

TEST_F(Pool, IdleTimeoutRemovesOnlyThatConnection) {
  auto [a, ra] = get("h", 80, false);
  auto [b, rb] = get("h", 80, false);
  auto* timed_out = static_cast<FakeConnection*>(a->connection.get());
  auto keep = a->connection;
  give_back(a);
  give_back(b);
  timed_out->on_idle(timed_out);
  EXPECT_EQ(pool->idle_count(), 1u);
  EXPECT_NE(id_of(get("h", 80, false).first), timed_out->id);
}

TEST_F(Pool, ShutdownDropsIdleAndRefusesLater) {
  auto [a, ra] = get("h", 80, false);
  auto [b, rb] = get("h", 80, false);
  give_back(a);
  pool->shutdown();
  EXPECT_EQ(pool->idle_count(), 0u);
  give_back(b);
  EXPECT_EQ(pool->idle_count(), 0u);
  http::IOResult result;
  pool->get_connection("h", 80, false, false, {}, [&](std::shared_ptr<http::HttpConnectionInfo>& h, http::IOResult r) {
    EXPECT_FALSE(h);
    result = r;
  });
  EXPECT_EQ(result.code, http::STATE_ERROR);
}

TEST_F(Pool, CreationFinishingAfterThePoolIsGoneIsCanceled) {
  http::IOResult result;
  pool->get_connection("h", 80, false, false, {}, [&](std::shared_ptr<http::HttpConnectionInfo>& h, http::IOResult r) {
    EXPECT_FALSE(h);
    result = r;
  });
  auto callback = pending->back().callback;
  pool.reset();
  std::shared_ptr<http::HttpConnection> c = std::make_shared<FakeConnection>(1);
  callback(c, http::IOResult(http::OK));
  EXPECT_EQ(result.code, http::CANCELED);
}

TEST_F(Pool, IdleConnectionWithInputOrPeerCloseIsClosedNotHandedOut) {
  auto [a, a_reused] = get("h", 80, false);
  auto [b, b_reused] = get("h", 80, false);
  // Held here so that they can be looked at after the pool lets go of them.
  auto first_held = a->connection, second_held = b->connection;
  auto& first = static_cast<FakeConnection&>(*first_held);
  auto& second = static_cast<FakeConnection&>(*second_held);
  give_back(a);
  give_back(b);
  first.stale = true;
  auto [c, c_reused] = get("h", 80, false);
  EXPECT_TRUE(c_reused);
  EXPECT_EQ(id_of(c), 2);
  EXPECT_TRUE(first.closed);
  EXPECT_FALSE(second.closed);
  // With every idle one stale, a new connection is made.
  second.stale = true;
  static_cast<FakeConnection&>(*c->connection).idle = true;
  c.reset();
  auto [d, d_reused] = get("h", 80, false);
  EXPECT_FALSE(d_reused);
  EXPECT_EQ(pool->idle_count(), 0u);
}

}  // namespace
