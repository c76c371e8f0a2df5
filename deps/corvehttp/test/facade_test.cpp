/*
 * Drives Http_Client against a loopback server and checks what its caller can see: the return
 * value of each call, the reply given to the callback and the bytes the server received. A call
 * that returns true has queued a request, whose callback later runs on the I/O thread and puts a
 * record into an inbox; the test thread waits on that inbox before it reads a result. A call that
 * returns false has queued nothing. Requests of one client run one after another, so records
 * arrive in the order of submission. The last test needs no network and checks how error codes
 * compare and print.
 */
#include <gtest/gtest.h>

#include <atomic>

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

// The client is a local of each test and goes away before these two members, which its callbacks
// still use.
class Facade : public ::testing::Test {
 protected:
  cvtest::IoThread io;
  cvtest::Inbox<Got> inbox;
};

TEST_F(Facade, GetDeliversStatusHeadersAndBody) {
  HttpServer server([](const ReceivedRequest& r) {
    return Reply::send(response(r.target == "/missing" ? 404 : 200, "hello " + r.target,
                                "Content-Type: text/plain\r\n", "Whatever"));
  });
  auto client = nh::Http_Client::create(io.io, 10);
  ASSERT_TRUE(client.get(server.url("/a?x=1"), {{"X-Test", "1"}}, collect(inbox)));
  ASSERT_TRUE(client.get(server.url("/missing"), {}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_TRUE(inbox.at(0).ok);
  EXPECT_EQ(inbox.at(0).status, 200);
  EXPECT_EQ(inbox.at(0).body, "hello /a?x=1");
  // Header names reach the caller in lower case: the server sent "Content-Type".
  EXPECT_EQ(inbox.at(0).headers["content-type"], "text/plain");
  EXPECT_EQ(inbox.at(0).error, "OK");
  // An error status is not a transport failure.
  EXPECT_TRUE(inbox.at(1).ok);
  EXPECT_EQ(inbox.at(1).status, 404);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Comparing the raw bytes also fixes the order of the header lines: the client's own come first,
  // then the caller's.
  EXPECT_EQ(requests[0].raw,
            "GET /a?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: CorveHttp/1.1\r\nConnection: keep-alive\r\nX-Test: 1\r\n\r\n");
  // Both went over one kept-alive connection.
  EXPECT_EQ(server.connections_accepted(), 1u);
}

// These requests are refused in the call itself, which returns false: an unsupported scheme, a
// space in the URL, a missing callback and a client already shut down by cancel_all().
TEST_F(Facade, RefusesWhatCannotBeSent) {
  auto client = nh::Http_Client::create(io.io, 10);
  EXPECT_FALSE(client.get("ftp://host/", {}, collect(inbox)));
  EXPECT_FALSE(client.get("http://h/a b", {}, collect(inbox)));
  EXPECT_FALSE(client.get("http://h/", {}, nullptr));
  client.cancel_all();
  // The URL and the callback are fine here, so the refusal comes from cancel_all() alone.
  EXPECT_FALSE(client.get("http://h/", {}, collect(inbox)));
}

// A client that was moved from stays usable in a defined way: it accepts requests, then fails each
// through its callback, and sends nothing.
TEST_F(Facade, ClientMovedFromReportsInvalidRequestLater) {
  HttpServer server([](const ReceivedRequest&) { return Reply::send(response(200, "x")); });
  auto moved_from = nh::Http_Client::create(io.io, 10);
  auto client = std::move(moved_from);
  std::atomic<bool> calling{false};
  cvtest::Inbox<bool> inside_call;
  auto cb = [&](const nh::Http_Reply& r) {
    // Records whether the I/O thread was still inside the block below when the callback ran; each
    // value must be false.
    inside_call.push(calling.load());
    inbox.push(cvtest::record_of(r));
  };
  // Called on the I/O thread: a callback run inside the call would be seen there.
  cvtest::Inbox<bool> returned;
  boost::asio::post(io.io, [&] {
    calling = true;
    // The && chain stops at the first false, so get, post and put must each return true before the
    // last term is tried. A null callback is refused even here.
    returned.push(moved_from.get(server.url(), {}, cb) && moved_from.post(server.url(), {}, "b", "text/plain", cb) &&
                  moved_from.put(server.url(), {}, "b", "text/plain", cb) && !moved_from.get(server.url(), {}, nullptr));
    // Neither cancel drops the three failures already queued: all three callbacks are still
    // awaited below.
    moved_from.cancel();
    moved_from.cancel_all();
    calling = false;
  });
  ASSERT_TRUE(returned.wait_for(1));
  EXPECT_TRUE(returned.at(0));
  ASSERT_TRUE(inbox.wait_for(3));
  for (const auto& got : inbox.items()) EXPECT_EQ(got.error, "INVALID_REQUEST: the client was moved from");
  for (bool inside : inside_call.items()) EXPECT_FALSE(inside);
  EXPECT_TRUE(server.requests().empty());
  // The client it moved to works.
  ASSERT_TRUE(client.get(server.url(), {}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(4));
  EXPECT_TRUE(inbox.at(3).ok);
}

// Unlike a bad URL, a bad header is accepted by the call and reported later. Sent as it stands,
// this value would put a second header line, "X-B: 2", into the request.
TEST_F(Facade, HeaderWithLineBreakFailsThroughTheCallback) {
  HttpServer server([](const ReceivedRequest&) { return Reply::send(response(200, "x")); });
  auto client = nh::Http_Client::create(io.io, 10);
  ASSERT_TRUE(client.get(server.url(), {{"X-A", "1\r\nX-B: 2"}}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_FALSE(inbox.at(0).ok);
  EXPECT_EQ(inbox.at(0).error, "INVALID_REQUEST: line break in request line or header");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Facade, PostAndPutCarryTheirBodies) {
  // The echo handler answers with the request it received, so the reply bodies below are the exact
  // bytes that were sent.
  HttpServer server(cvtest::http::echo);
  auto client = nh::Http_Client::create(io.io, 10);
  ASSERT_TRUE(client.post(server.url("/p"), {}, "abc", "text/plain", collect(inbox)));
  // An empty body and an empty type are still announced: the request carries an empty Content-Type
  // and "Content-Length: 0".
  ASSERT_TRUE(client.put(server.url("/p"), {}, "", "", collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(2));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string common = host + "User-Agent: CorveHttp/1.1\r\nConnection: keep-alive\r\n";
  EXPECT_EQ(inbox.at(0).body, "POST /p HTTP/1.1\r\n" + common +
                                  "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(inbox.at(1).body, "PUT /p HTTP/1.1\r\n" + common + "Content-Type: \r\nContent-Length: 0\r\n\r\n");
}

TEST_F(Facade, FirstOfRepeatedHeaderNamesWins) {
  // Answers with the value received for the header, so the reply body tells which of the two
  // duplicates counted.
  HttpServer server([](const ReceivedRequest& r) { return Reply::send(response(200, r.headers.at("x-a"))); });
  auto client = nh::Http_Client::create(io.io, 10);
  ASSERT_TRUE(client.get(server.url(), {{"X-A", "first"}, {"X-A", "second"}}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.at(0).body, "first");
}

TEST_F(Facade, CallbacksComeInSubmissionOrderOneAtATime) {
  std::atomic<int> in_flight{0}, max_in_flight{0};
  HttpServer server([&](const ReceivedRequest& r) {
    int now = ++in_flight;
    // Keeps the highest number of handlers seen running at once; the expected 1 means that no two
    // overlapped.
    max_in_flight = std::max(max_in_flight.load(), now);
    --in_flight;
    return Reply::send(response(200, r.target));
  });
  auto client = nh::Http_Client::create(io.io, 10);
  // All eight are queued without waiting for an answer, so the order of the replies is the
  // client's doing and not the test's.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(client.get(server.url("/" + std::to_string(i)), {}, collect(inbox)));
  ASSERT_TRUE(inbox.wait_for(8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(inbox.at(i).body, "/" + std::to_string(i));
  EXPECT_EQ(max_in_flight.load(), 1);
}

TEST_F(Facade, CallbackMayQueueTheNextRequestOnItsOwnClient) {
  HttpServer server([](const ReceivedRequest& r) { return Reply::send(response(200, r.target)); });
  auto client = nh::Http_Client::create(io.io, 10);
  ASSERT_TRUE(client.get(server.url("/1"), {}, [&](const nh::Http_Reply& r) {
    inbox.push(cvtest::record_of(r));
    // Runs on the I/O thread while the client is still delivering the first reply, so queueing
    // must not block there. The first record is pushed before this call, which puts "/2" at index
    // 1.
    client.get(server.url("/2"), {}, collect(inbox));
  }));
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.at(1).body, "/2");
}

TEST_F(Facade, HeadersMatchingTakesWholeNamesInOrder) {
  HttpServer server([](const ReceivedRequest&) {
    return Reply::send(response(200, "", "X-Sig: 1\r\nX-Sig-Extra: 2\r\nX-Cert: 3\r\nSet-Cookie: a\r\nset-cookie: b\r\n"));
  });
  auto client = nh::Http_Client::create(io.io, 10);
  cvtest::Inbox<std::vector<std::pair<std::string, std::string>>> matches;
  ASSERT_TRUE(client.get(server.url(), {}, [&](const nh::Http_Reply& r) {
    // The pattern is a regular expression that has to match the whole name, so "x-sig" does not
    // pick up x-sig-extra.
    matches.push(r.headers_matching("x-sig"));
    // Matches come sorted by name, not as received: x-cert is first although the server sent it
    // third.
    matches.push(r.headers_matching("x-.*"));
    // Lines with the same name in any case are merged into one entry, their values joined in order
    // of arrival: "a, b".
    matches.push(r.headers_matching("set-cookie"));
    // Not a valid regular expression: the result is an empty list, and no exception leaves the
    // callback.
    matches.push(r.headers_matching("("));
  }));
  ASSERT_TRUE(matches.wait_for(4));
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(matches.at(0), (P{{"x-sig", "1"}}));
  EXPECT_EQ(matches.at(1), (P{{"x-cert", "3"}, {"x-sig", "1"}, {"x-sig-extra", "2"}}));
  EXPECT_EQ(matches.at(2), (P{{"set-cookie", "a, b"}}));
  EXPECT_TRUE(matches.at(3).empty());
}

TEST(FacadeErrors, CategoriesCompareWithTheConditions) {
  // Builds codes from the category's raw numbers. Comparing one with an Error_Type works by
  // meaning, not by equal numbers: raw 8 equals Canceled, while raw 7, the time-out, does not.
  auto code = [](int v) { return std::error_code(v, nh::corvehttp_category()); };
  EXPECT_EQ(code(0), nh::Error_Type::No_Error);
  EXPECT_EQ(code(8), nh::Error_Type::Canceled);
  EXPECT_EQ(code(6), nh::Error_Type::Ssl_Error);
  EXPECT_NE(code(7), nh::Error_Type::Canceled);
  EXPECT_EQ((nh::Error{code(7), ""}).message(), "TIMEOUT");
  // A non-empty detail text is appended after a colon; with an empty one the name stands alone.
  EXPECT_EQ((nh::Error{code(3), "refused"}).message(), "CONNECT_ERROR: refused");
  // Numbers outside the known range, negative ones included, still give a readable text that
  // contains the number.
  EXPECT_EQ((nh::Error{code(15), ""}).message(), "unknown error 15");
  EXPECT_EQ((nh::Error{code(-1), ""}).message(), "unknown error -1");
  // The condition category has its own numbering: Canceled is 1 here but 8 among the raw codes, so
  // the two must not be mixed.
  EXPECT_EQ(nh::native_http_category().message(1), "Canceled");
  EXPECT_EQ(nh::native_http_category().message(9), "Unknown error");
}

}  // namespace
