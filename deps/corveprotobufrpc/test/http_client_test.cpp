/*
 * Tests HttpClientImpl directly against small local servers, and at the end a whole channel over
 * TLS. A request is started on the test thread and its completion, which has no arguments, runs on
 * the I/O thread and pushes into Outcomes. Only after waiting for that push does a test read the
 * getters, because they describe the last completed request. Waits count completions since the
 * adapter was made, so a second request waits for 2.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "http/http_peers.h"
#include "rpc_test_support.h"

using namespace rpctest;
using cvtest::http::HttpServer;
using cvtest::http::Reply;
using cvtest::http::ReceivedRequest;

namespace {

// A port on which nothing listens: bound, never listening, closed on destruction.
struct DeadPort {
  // The socket stays open for the life of the object, which keeps the port reserved. As it never
  // listens, a connection to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  DeadPort() {
    // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then reads
    // back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~DeadPort() { ::close(fd); }
};

// Runs one request on the adapter and waits for its completion; counts completions.
struct Adapter {
  // Declared before `http`, which holds a reference to its context and has to be destroyed first.
  IoThread io;
  rpc::detail::HttpClientImpl http{io.io, 30, fast_settings()};
  Outcomes done;
  std::atomic<int> completions{0};

  rpc::HttpClient::Completion completion() {
    return [this] {
      // Counted before the push, so a test woken by wait_for already sees this completion in the
      // counter.
      ++completions;
      done.push({0, "", std::this_thread::get_id(), "", 0});
    };
  }
  // Meant for the first request of an Adapter: it waits for one completion in total and would
  // return at once on a second use. A failed ASSERT leaves only this helper, not the calling test.
  void post_and_wait(const std::string& url) {
    http.post(url, {}, std::string("\x01x"), rpc::kContentType, completion());
    ASSERT_TRUE(done.wait_for(1));
  }
};

}  // namespace

TEST(RpcHttpAdapter, NotFoundIsAnOkAnswer) {
  HttpServer server([](const ReceivedRequest&) {
    return Reply::send(cvtest::http::response(404, "nothing here", "Content-Type: text/plain\r\n", "Not Found"));
  });
  Adapter a;
  a.post_and_wait(server.url("/user"));
  // is_ok() says that an answer arrived, not that its status is a success; judging the status is
  // left to the caller.
  EXPECT_TRUE(a.http.is_ok());
  EXPECT_FALSE(a.http.was_canceled());
  EXPECT_EQ(a.http.status(), 404);
  EXPECT_EQ(a.http.status_text(), "Not Found");
  EXPECT_EQ(a.http.body(), "nothing here");
  EXPECT_EQ(a.done.items()[0].thread, a.io.id);
}

TEST(RpcHttpAdapter, RefusedConnection) {
  DeadPort dead;
  Adapter a;
  a.post_and_wait("http://127.0.0.1:" + std::to_string(dead.port) + "/user");
  EXPECT_FALSE(a.http.is_ok());
  EXPECT_FALSE(a.http.was_canceled());
  // No answer came, so the status is 0 and the reason is in error_string().
  EXPECT_EQ(a.http.status(), 0);
  EXPECT_FALSE(a.http.error_string().empty());
}

TEST(RpcHttpAdapter, CancelCompletesOnceAsCanceled) {
  HttpServer server([](const ReceivedRequest&) { return Reply::silence(); });
  Adapter a;
  a.http.cancel();  // nothing in flight: nothing happens
  a.http.post(server.url("/user"), {}, std::string("\x01x"), rpc::kContentType, a.completion());
  // Waits until the server has the request, so that cancel() meets one in flight; gives up after
  // about 10 seconds.
  for (int i = 0; i < 2000 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  a.http.cancel();
  // The second cancel() must not cause a second completion.
  a.http.cancel();
  ASSERT_TRUE(a.done.wait_for(1));
  EXPECT_FALSE(a.http.is_ok());
  EXPECT_TRUE(a.http.was_canceled());
  // A later request proves no second completion of the first was pending ahead of it.
  HttpServer ok([](const ReceivedRequest&) { return Reply::send(cvtest::http::response(200, "y")); });
  a.http.post(ok.url("/user"), {}, std::string("\x01x"), rpc::kContentType, a.completion());
  ASSERT_TRUE(a.done.wait_for(2));
  // One completion for the canceled request and one for the good one.
  EXPECT_EQ(a.completions.load(), 2);
  EXPECT_EQ(a.http.body(), "y");
}

// The HTTP client counts the answer's bytes as read (head included) against the limit.
TEST(RpcHttpAdapter, ResponseLimitIsThreeMebibytes) {
  struct Case {
    size_t size;
    bool ok;
  };
  // The limit is 3 * 1024 * 1024 = 3145728. A body of exactly that size fails because the head
  // counts too; the first case leaves 1024 bytes for the head.
  for (const Case& c : {Case{3145728 - 1024, true}, Case{3145728, false}, Case{3145729, false}}) {
    SCOPED_TRACE(c.size);
    HttpServer server([&](const ReceivedRequest&) {
      return Reply::send(cvtest::http::response(200, std::string(c.size, 'z')));
    });
    Adapter a;
    a.post_and_wait(server.url("/user"));
    EXPECT_EQ(a.http.is_ok(), c.ok) << a.http.error_string();
    // A failed request leaves an empty body, not the part read so far.
    EXPECT_EQ(a.http.body().size(), c.ok ? c.size : 0u);
    if (!c.ok) {
      // rfind with position 0 matches at the start only, so this is a prefix test.
      EXPECT_EQ(a.http.error_string().rfind("RESPONSE_TOO_LARGE", 0), 0u) << a.http.error_string();
    }
  }
}

// The HTTP client stores header names in lower case; content_type() and header() look up the
// stored name byte for byte, so only the lower-case name finds anything.
TEST(RpcHttpAdapter, ContentTypeIsLookedUpInLowerCaseOnly) {
  struct Case {
    const char* header_line;
    const char* content_type;
    const char* exact;
  };
  for (const Case& c : {Case{"content-type: a/b\r\n", "a/b", ""},
                        Case{"Content-Type: a/b\r\n", "a/b", ""},
                        Case{"CONTENT-TYPE: a/b\r\n", "a/b", ""},
                        Case{"", "", ""}}) {
    SCOPED_TRACE(c.header_line);
    HttpServer server([&](const ReceivedRequest&) {
      return Reply::send(cvtest::http::response(200, "b", c.header_line));
    });
    Adapter a;
    a.post_and_wait(server.url("/user"));
    EXPECT_EQ(a.http.content_type(), c.content_type);
    // The same header under its usual spelling is not found, and a missing header reads as an
    // empty string.
    EXPECT_EQ(a.http.header("Content-Type"), c.exact);
    EXPECT_EQ(a.http.header("content-type"), c.content_type);
  }
}

TEST(RpcHttpAdapter, SendsHeadersAndTheGetForm) {
  HttpServer server([](const ReceivedRequest&) { return Reply::send(cvtest::http::response(200, "g")); });
  Adapter a;
  a.http.get(server.url("/x"), {{"X-One", "1"}}, a.completion());
  ASSERT_TRUE(a.done.wait_for(1));
  a.http.post(server.url("/y"), {}, std::vector<char>{'a', 'b'}, "t/u", a.completion());
  // The client takes one request at a time, so each is waited for before the next starts.
  ASSERT_TRUE(a.done.wait_for(2));
  auto r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].headers["x-one"], "1");
  EXPECT_EQ(r[1].method, "POST");
  EXPECT_EQ(r[1].body, "ab");
  EXPECT_EQ(r[1].headers["content-type"], "t/u");
}

TEST(RpcHttpAdapter, ReleasedClientStillPostsTasks) {
  Adapter a;
  a.http.release_client();
  a.http.cancel();
  EXPECT_FALSE(a.http.is_ok());
  // Posting a task needs the I/O context only, so it works without the native client and still
  // runs on the I/O thread.
  a.http.post_task([&] { a.done.push({0, "", std::this_thread::get_id(), "", 0}); });
  ASSERT_TRUE(a.done.wait_for(1));
  EXPECT_EQ(a.done.items()[0].thread, a.io.id);
}

TEST(CloudRpcTls, LoginRoundTripWithTestCa) {
  cvtest::http::TestCertificates certs;
  cvtest::account::AccountServicePeer peer(certs.issue({"localhost"}));
  // The e-mail comes back inside the session, which shows that the request was decoded at the peer
  // as well as the response here.
  peer.on("/authentication", "login", [](const cvtest::account::RpcCall& call) {
    auto data = call.decoded<pb::LoginData>();
    return std::optional<std::string>(session_named("tls-" + data.email()).SerializeAsString());
  });
  IoThread io;
  auto settings = fast_settings();
  settings.ca_file = certs.ca_file();
  rpc::Channel channel({peer.url("/authentication")},
                       std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, settings));
  // Makes sure the round trip really uses TLS.
  ASSERT_EQ(peer.base_url().rfind("https://", 0), 0u);
  Outcomes out;
  login(channel, out, 0, "who@example.test");
  ASSERT_TRUE(out.wait_for(1));
  EXPECT_EQ(out.items()[0].code, 0u) << out.items()[0].text;
  EXPECT_EQ(out.items()[0].session, "tls-who@example.test");
  // Without the test CA the same peer is not trusted: every server fails.
  rpc::Channel untrusting({peer.url("/authentication")},
                          std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
  // The failed handshake counts like any other transport error: with one server in the list the
  // call ends with code 1.
  login(untrusting, out);
  ASSERT_TRUE(out.wait_for(2));
  EXPECT_EQ(out.items()[1].code, 1u);
}
