/*
 * Runs CefURLRequest against local HTTP servers and checks what its client is told. Start posts
 * the creation to a worker thread and waits for the returned request; the callbacks then arrive on
 * that worker and are recorded in a RecordingClient. The test thread blocks in Finish until
 * completion, and Drain lets tasks queued behind it run before the records are read. The client's
 * promise serves one completion and one wait, so each request gets a new client. The mapping from
 * result texts to error numbers is tested directly, without a server.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cef/cef_task.h"
#include "cef/cef_thread.h"
#include "cef/cef_urlrequest.h"
#include "corvehttp/http_types.h"
#include "corvehttp/tls_error_categories.h"
#include "http/http_peers.h"
#include "loopback_name_lookup.h"
#include "url_request_errors.h"

namespace {

using cvtest::http::HttpServer;
using cvtest::http::ReceivedRequest;
using cvtest::http::Reply;

// Records every callback and the thread it ran on; `done` is set by OnRequestComplete.
class RecordingClient : public CefURLRequestClient {
 public:
  // Decides how GetAuthCredentials replies: refuse at once, or accept and supply a user name and
  // password later.
  enum class Auth { decline, basic_credentials };
  explicit RecordingClient(Auth auth = Auth::decline) : auth_(auth) {}

  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    Note();
    ++completions;
    status = request->GetRequestStatus();
    error = request->GetRequestError();
    response = request->GetResponse();
    // Comes last, because the waiting test thread may read the recorded fields as soon as the
    // promise is set.
    done.set_value();
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    Note();
    // Upload reports are kept as a list so that a test can check their number; for downloads only
    // the latest pair is kept.
    uploads.emplace_back(current, total);
  }
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    Note();
    last_progress = {current, total};
  }
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override {
    Note();
    body.append(static_cast<const char*>(data), length);
    ++pieces;
    // Cancels from inside the callback, on the request's own thread, while more of the body may
    // still be due.
    if (cancel_in_data) request->Cancel();
  }
  // Returning false declines, and the server's 401 answer is then delivered as the response.
  // Returning true leaves the request waiting until the callback is continued.
  bool GetAuthCredentials(bool is_proxy, const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override {
    Note();
    auth_asked = host.ToString() + ":" + std::to_string(port) + " " + realm.ToString() + " " +
                 scheme.ToString() + (is_proxy ? " proxy" : "");
    if (auth_ == Auth::decline) return false;
    // Answered later, from another thread, as a login dialog would.
    std::thread([callback] { callback->Continue("user", "pa:ss"); }).detach();
    return true;
  }

  void Note() {
    // The flag is set but never cleared, so a single callback on a wrong thread still shows at the
    // end.
    if (!runner->BelongsToCurrentThread()) wrong_thread = true;
  }

  // Must be set before a callback can arrive, since Note dereferences it; Start does this before
  // it posts the creation.
  CefRefPtr<CefTaskRunner> runner;
  bool cancel_in_data = false;
  std::promise<void> done;
  int completions = 0;
  cef_urlrequest_status_t status = UR_UNKNOWN;
  cef_errorcode_t error = ERR_NONE;
  CefRefPtr<CefResponse> response;
  std::string body;
  int pieces = 0;
  // Starts at values that are not byte counts, so a transfer that never reported progress cannot
  // match an expected pair.
  std::pair<int64_t, int64_t> last_progress{-2, -2};
  std::vector<std::pair<int64_t, int64_t>> uploads;
  std::string auth_asked;
  bool wrong_thread = false;

 private:
  Auth auth_;
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Gives each test its own worker thread, whose task runner both creates the requests and receives
// their callbacks.
class UrlRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = CefThread::CreateThread("CV_Message_Handler");
    ASSERT_TRUE(thread_);
  }
  void TearDown() override { thread_->Stop(); }

  // Starts the request on the worker thread; returns the request once Create has returned.
  CefRefPtr<CefURLRequest> Start(CefRefPtr<CefRequest> request, CefRefPtr<RecordingClient> client) {
    // The client may be null: one test passes none to check that creation is refused.
    if (client) client->runner = thread_->GetTaskRunner();
    // Create has to run on a thread with a task runner, which the test thread lacks, so its result
    // travels back through this promise.
    std::promise<CefRefPtr<CefURLRequest>> made;
    thread_->GetTaskRunner()->PostTask(
        CefCreateClosureTask([&] { made.set_value(CefURLRequest::Create(request, client, nullptr)); }));
    return made.get_future().get();
  }

  static CefRefPtr<CefRequest> Get(const std::string& url) {
    CefRefPtr<CefRequest> r = CefRequest::Create();
    r->SetURL(url);
    r->SetMethod("GET");
    return r;
  }

  // Waits for completion and for the tasks behind it, then checks it came once, on the thread.
  static void Finish(RecordingClient& client) {
    // A future can be taken from a promise only once, so Finish is called once per client. A
    // time-out here leaves only this helper, not the calling test.
    ASSERT_EQ(client.done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(client.wrong_thread);
  }

  void Drain() {
    // The runner works in order, so once this task has run, the tasks queued before it have run
    // too. A duplicate completion already queued would therefore be counted by the checks that
    // follow.
    std::promise<void> p;
    thread_->GetTaskRunner()->PostTask(CefCreateClosureTask([&] { p.set_value(); }));
    p.get_future().wait();
  }

  CefRefPtr<CefThread> thread_;
};

TEST_F(UrlRequestTest, CompletedTransfersDeliverBodyAndStatusWhateverTheHttpStatus) {
  struct Case {
    int status;
    std::string body;
  };
  // The cases cover a short body, an error page, a body too large for one piece and no body at
  // all.
  const Case cases[] = {{200, "hello"}, {404, "<h1>not here</h1>"}, {200, std::string(200000, 'x')}, {204, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpServer server([&](const ReceivedRequest&) {
      return Reply::send(cvtest::http::response(c.status, c.body, "Content-Type: Text/HTML; charset=\"utf-8\"\r\n",
                                                c.status == 404 ? "Not Found" : "OK"),
                         Reply::After::close);
    });
    CefRefPtr<CefRequest> request = Get(server.url("/page?q=1"));
    request->SetHeaderByName("X-Probe", "42", true);
    CefRefPtr<RecordingClient> client(new RecordingClient);
    CefRefPtr<CefURLRequest> url_request = Start(request, client);
    ASSERT_TRUE(url_request);
    Finish(*client);
    Drain();
    EXPECT_EQ(client->completions, 1);
    // UR_SUCCESS means that the transfer finished. A 404 counts as success here, and its status is
    // read from the response.
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->error, ERR_NONE);
    ASSERT_TRUE(client->response);
    EXPECT_EQ(client->response->GetStatus(), c.status);
    // The server sent "Text/HTML" and a quoted charset; the response reports the type in lower
    // case and the charset without quotes.
    EXPECT_EQ(client->response->GetMimeType().ToString(), "text/html");
    EXPECT_EQ(client->response->GetCharset().ToString(), "utf-8");
    EXPECT_EQ(client->body, c.body);
    // Rounds up to pieces of 65536 bytes: 5 bytes give 65540 / 65536 = 1 piece, 200000 give 265535
    // / 65536 = 4, and an empty body gives none.
    EXPECT_EQ(client->pieces, static_cast<int>((c.body.size() + 65535) / 65536));
    const int64_t size = static_cast<int64_t>(c.body.size());
    // Progress is not checked for an empty body.
    if (size > 0) {
      EXPECT_EQ(client->last_progress, std::make_pair(size, size));
    }
    EXPECT_TRUE(client->uploads.empty());
    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/page?q=1");
    // The test server's header map is looked up by lower-case name, although the request set
    // "X-Probe".
    EXPECT_EQ(received[0].headers["x-probe"], "42");
  }
}

TEST_F(UrlRequestTest, PostSendsTheBodyAndReportsItsUpload) {
  HttpServer server(cvtest::http::echo);
  CefRefPtr<CefRequest> request = Get(server.url("/submit"));
  // Given in lower case on purpose: the server must see "POST".
  request->SetMethod("post");
  request->SetPostBody("a=1&b=2");
  request->SetHeaderByName("Content-Type", "application/x-www-form-urlencoded", true);
  CefRefPtr<RecordingClient> client(new RecordingClient);
  Start(request, client);
  Finish(*client);
  EXPECT_EQ(client->error, ERR_NONE);
  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, "a=1&b=2");
  EXPECT_EQ(received[0].headers["content-type"], "application/x-www-form-urlencoded");
  ASSERT_EQ(client->uploads.size(), 1u);
  // The body "a=1&b=2" is 7 bytes long and is reported once, as 7 of 7.
  EXPECT_EQ(client->uploads[0], std::make_pair(int64_t{7}, int64_t{7}));
}

TEST_F(UrlRequestTest, FailuresCompleteWithTheirNegativeErrorNumber) {
  // A port bound but not listening refuses connections, and no other test process can take it
  // meanwhile (tests run in parallel).
  int closed_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed_socket, 0);
  // Zero-initialised, so the port is 0 and bind lets the system choose a free one; getsockname
  // then writes the chosen port back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(closed_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed_socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t closed_port = ntohs(address.sin_port);
  HttpServer garbage([](const ReceivedRequest&) { return Reply::send("not http at all\r\n\r\n", Reply::After::close); });
  cvtest::http::TestCertificates certificates;
  HttpServer untrusted([](const ReceivedRequest&) { return Reply::send(cvtest::http::response(200, "x")); },
                       certificates.issue_untrusted({"localhost"}));
  struct Case {
    std::string url;
    std::string method;
    cef_errorcode_t error;
  };
  // The garbage server appears twice: with GET its answer is rejected as invalid, while with
  // DELETE the method itself is the reason for failure.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "GET", ERR_CONNECTION_REFUSED},
      {garbage.url(), "GET", ERR_INVALID_RESPONSE},
      {untrusted.url(), "GET", ERR_CERT_AUTHORITY_INVALID},
      {"ftp://127.0.0.1/file", "GET", ERR_UNKNOWN_URL_SCHEME},
      {"no address", "GET", ERR_INVALID_URL},
      {"http://", "GET", ERR_INVALID_URL},
      {garbage.url(), "DELETE", ERR_METHOD_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.method);
    CefRefPtr<CefRequest> request = Get(c.url);
    request->SetMethod(c.method);
    CefRefPtr<RecordingClient> client(new RecordingClient);
    // Even a malformed URL or an unsupported method yields a request object; the failure arrives
    // through OnRequestComplete, not as a null return.
    ASSERT_TRUE(Start(request, client));
    Finish(*client);
    Drain();
    EXPECT_EQ(client->completions, 1);
    EXPECT_EQ(client->status, UR_FAILED);
    EXPECT_EQ(client->error, c.error);
  }
  ::close(closed_socket);
}

// Names go to the installed lookup, never to the system resolver: a known one reaches the
// loopback server, an unknown one fails as unresolved. Without the lookup, literals still work.
TEST_F(UrlRequestTest, HostNamesAreAnsweredByTheInstalledLookup) {
  HttpServer server([](const ReceivedRequest& r) { return Reply::send(cvtest::http::response(200, "named " + r.target)); });
  // Answers for "peer.test" and records the names it is asked for, which the test compares below.
  cvtest::Loopback_Name_Lookup lookup("peer.test");
  ASSERT_TRUE(lookup.installed());
  struct Case {
    std::string url;
    cef_urlrequest_status_t status;
    cef_errorcode_t error;
    std::string body;
  };
  const std::string port = std::to_string(server.port());
  const Case cases[] = {
      {"http://peer.test:" + port + "/a", UR_SUCCESS, ERR_NONE, "named /a"},
      {"http://nowhere.test:" + port + "/b", UR_FAILED, ERR_NAME_NOT_RESOLVED, ""},
      {"https://nowhere.test/c", UR_FAILED, ERR_NAME_NOT_RESOLVED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CefRefPtr<RecordingClient> client(new RecordingClient);
    ASSERT_TRUE(Start(Get(c.url), client));
    Finish(*client);
    Drain();
    EXPECT_EQ(client->status, c.status);
    EXPECT_EQ(client->error, c.error);
    EXPECT_EQ(client->body, c.body);
  }
  // One question per case, in order: a failed name is not asked again within its request, and the
  // https URL uses the same lookup.
  EXPECT_EQ(lookup.asked(), (std::vector<std::string>{"peer.test", "nowhere.test", "nowhere.test"}));
  EXPECT_EQ(server.requests().size(), 1u);

  // An empty function removes the lookup. The server's URL holds an address, so the request still
  // succeeds and the count of asked names stays at 3.
  ASSERT_TRUE(CefURLRequestSetNameLookupForTests({}));
  CefRefPtr<RecordingClient> client(new RecordingClient);
  ASSERT_TRUE(Start(Get(server.url("/literal")), client));
  Finish(*client);
  EXPECT_EQ(client->body, "named /literal");
  EXPECT_EQ(lookup.asked().size(), 3u);
}

// Only the result's text tells these apart, so the mapping is checked against the texts the
// client produces.
TEST(UrlRequestErrors, ResultTextsPickTheErrorNumber) {
  namespace http = com::corvelant::http;
  // Builds the text for a TLS alert by packing its number above the low 16 bits of the error
  // value, so alert(45) adds 45 << 16 to the check-failed code.
  auto alert = [](int description) {
    return http::ssl_category().message(http::ssl_certificate_check_failed | (description << 16));
  };
  struct Case {
    int32_t code;
    std::string message;
    cef_errorcode_t error;
  };
  // IO_ERROR and SSL_ERROR each appear with several texts and different expected numbers, so the
  // code alone cannot decide. TIMEOUT and RESPONSE_TOO_LARGE need no text, and code 99 ends in the
  // general ERR_FAILED.
  const Case cases[] = {
      {http::CONNECT_ERROR, std::system_category().message(ENETUNREACH), ERR_CONNECTION_FAILED},
      {http::IO_ERROR, "connection closed before the response", ERR_CONNECTION_CLOSED},
      {http::IO_ERROR, std::system_category().message(ECONNRESET), ERR_CONNECTION_RESET},
      {http::SSL_ERROR, alert(45), ERR_CERT_DATE_INVALID},
      {http::SSL_ERROR, alert(42), ERR_CERT_INVALID},
      {http::SSL_ERROR, "bad record mac", ERR_SSL_PROTOCOL_ERROR},
      {http::RESOLVE_ERROR, "Host not found", ERR_NAME_NOT_RESOLVED},
      {http::TIMEOUT, "", ERR_TIMED_OUT},
      {http::RESPONSE_TOO_LARGE, "", ERR_FILE_TOO_BIG},
      {99, "", ERR_FAILED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cef_internal::NetErrorFromHttpResult(c.code, c.message), c.error) << c.code << " " << c.message;
}

TEST_F(UrlRequestTest, CancelEndsARunningRequestOnceAsAborted) {
  HttpServer server([](const ReceivedRequest&) { return Reply::silence(); });
  server.set_accept_only(true);  // never reads, never answers, never closes before the test ends
  CefRefPtr<RecordingClient> client(new RecordingClient);
  CefRefPtr<CefURLRequest> request = Start(Get(server.url()), client);
  ASSERT_TRUE(request);
  // Holds without a race because the server never answers, so the request cannot finish before it
  // is cancelled.
  EXPECT_EQ(request->GetRequestStatus(), UR_IO_PENDING);
  request->Cancel();  // from the test thread, not the request's
  // A second cancel, possibly before the first has taken effect, must not produce a second
  // completion.
  request->Cancel();
  Finish(*client);
  Drain();
  EXPECT_EQ(client->completions, 1);
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->error, ERR_ABORTED);
  EXPECT_TRUE(client->body.empty());
  request->Cancel();  // after completion: nothing
  Drain();
  EXPECT_EQ(client->completions, 1);
  EXPECT_EQ(request->GetRequestStatus(), UR_CANCELED);
}

TEST_F(UrlRequestTest, CancelFromADataCallbackStopsTheBody) {
  HttpServer server([](const ReceivedRequest&) {
    return Reply::send(cvtest::http::response(200, std::string(300000, 'y')), Reply::After::close);
  });
  CefRefPtr<RecordingClient> client(new RecordingClient);
  // Set before Start, so that the first data callback already sees it.
  client->cancel_in_data = true;
  Start(Get(server.url()), client);
  Finish(*client);
  Drain();
  // Uncancelled, 300000 bytes would come in 5 pieces of at most 65536; cancelling in the first
  // must hold back the other 4.
  EXPECT_EQ(client->pieces, 1);
  EXPECT_EQ(client->completions, 1);
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->error, ERR_ABORTED);
}

TEST_F(UrlRequestTest, CredentialsAreAskedOnceAndSentOnlyWhenGiven) {
  for (auto auth : {RecordingClient::Auth::decline, RecordingClient::Auth::basic_credentials}) {
    SCOPED_TRACE(static_cast<int>(auth));
    // The server keeps no state between requests: it answers 200 only when the exact Authorization
    // header is present and otherwise asks for credentials.
    HttpServer server([](const ReceivedRequest& r) {
      if (r.headers.count("authorization") && r.headers.at("authorization") == "Basic dXNlcjpwYTpzcw==")
        return Reply::send(cvtest::http::response(200, "welcome"), Reply::After::close);
      return Reply::send(cvtest::http::response(401, "who are you", "WWW-Authenticate: Basic realm=\"Terms, 2\"\r\n",
                                                "Unauthorized"),
                         Reply::After::close);
    });
    CefRefPtr<RecordingClient> client(new RecordingClient(auth));
    Start(Get(server.url()), client);
    Finish(*client);
    Drain();
    // The realm contains a comma inside its quotes, so this also checks that the challenge is not
    // split there. The scheme is reported in lower case.
    EXPECT_EQ(client->auth_asked, "127.0.0.1:" + std::to_string(server.port()) + " Terms, 2 basic");
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->error, ERR_NONE);
    const bool given = auth == RecordingClient::Auth::basic_credentials;
    EXPECT_EQ(client->response->GetStatus(), given ? 200 : 401);
    EXPECT_EQ(client->body, given ? "welcome" : "who are you");
    // Declining leaves the single request that got the 401. Giving credentials adds a second one
    // that carries the header.
    EXPECT_EQ(server.requests().size(), given ? 2u : 1u);
  }
}

TEST_F(UrlRequestTest, CreateNeedsARequestAClientAndATaskRunner) {
  CefRefPtr<RecordingClient> client(new RecordingClient);
  // Called directly instead of through Start, so the request and client are valid and only the
  // task runner is absent.
  EXPECT_FALSE(CefURLRequest::Create(Get("http://127.0.0.1/"), client, nullptr));  // test thread: no runner
  // Start supplies the worker's runner, so here just the request is missing, and in the next check
  // just the client.
  EXPECT_FALSE(Start(nullptr, client));
  EXPECT_FALSE(Start(Get("http://127.0.0.1/"), nullptr));
}

}  // namespace
