/*
 * Drives rpc::Channel through a real HttpClientImpl against scripted peers and checks both what
 * the caller gets back and what reaches the servers. The test thread starts a call on a generated
 * stub, the I/O thread runs the request and then the closure, and the closure pushes an Outcome
 * that wakes the test in Outcomes::wait_for. A fault has to be put on a peer before the call that
 * is meant to meet it. Call counts add up over a whole test, so later checks include earlier
 * calls. The I/O thread and the peers are declared ahead of the channel so that they outlive it.
 */
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>

#include "log_capture.h"
#include "rpc_test_support.h"

using namespace rpctest;
using cvtest::account::AccountServicePeer;
using cvtest::account::Fault;

namespace {

// The tests pick peers by list position through `order`, so none of them depends on which
// permutation this seed produces.
constexpr uint32_t kSeed = 7;

// Three peers behind one channel with a fixed shuffle; `order[i]` is the peer at list index i.
struct ThreePeers {
  // Declared first and so destroyed last: the channel's HTTP client keeps a reference to this I/O
  // context.
  IoThread io;
  AccountServicePeer peers[3];
  std::unique_ptr<rpc::Channel> channel;
  std::vector<AccountServicePeer*> order;

  // `timeout_ms` is the limit for one request, so a silent peer costs a call that long before it
  // moves on. `options` is a copy whose seed is replaced below; other settings such as
  // `block_unit` stay as the caller gave them.
  explicit ThreePeers(uint32_t timeout_ms = 5000, rpc::Channel_Options options = {}) {
    std::vector<std::string> urls;
    for (auto& p : peers) {
      // Each peer puts its own base URL into the session it returns, so the outcome of a call
      // shows which server answered.
      p.answer_all(session_named("s-" + p.base_url()));
      urls.push_back(p.url("/authentication"));
    }
    options.shuffle_seed = kSeed;
    channel = std::make_unique<rpc::Channel>(
        urls, std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings(timeout_ms)),
        cloud_check, options);
    // The channel reports its list after shuffling, and matching the URLs back to the peers gives
    // `order`. order[0] is therefore the server a new channel tries first.
    for (const auto& u : channel->server_urls())
      for (auto& p : peers)
        if (p.url("/authentication") == u) order.push_back(&p);
  }
  // The destructor body runs before any member is destroyed, so the channel shuts down while the
  // peers and the I/O thread are still there.
  ~ThreePeers() { channel.reset(); }
  // Calls received so far in list order, never reset: {1, 1, 0} means one attempt each on the
  // first two servers and none on the third.
  std::vector<size_t> counts() const {
    std::vector<size_t> c;
    for (auto* p : order) c.push_back(p->call_count());
    return c;
  }
  // Blocks until the call has completed, which makes calls strictly sequential. EXPECT_TRUE does
  // not stop the function, so after a timed-out wait at(0) throws instead of reading an empty
  // vector.
  Outcome login_once() {
    Outcomes out;
    login(*channel, out);
    EXPECT_TRUE(out.wait_for(1));
    return out.items().at(0);
  }
};

// A service whose one method has the given name, for names no schema has.
struct LongNameService {
  // Owns the descriptors built below. `method` points into it, so it must live as long as anything
  // that uses the method.
  google::protobuf::DescriptorPool pool;
  const google::protobuf::MethodDescriptor* method = nullptr;
  // Builds the schema at run time, which lets a test choose a method name of any length. Package
  // "t" and message "M" give the full type name ".t.M"; the leading dot makes it absolute. The
  // message has no fields and serializes to nothing, so a request body holds the framed name
  // alone.
  explicit LongNameService(const std::string& name) {
    google::protobuf::FileDescriptorProto file;
    file.set_name("long_name.proto");
    file.set_package("t");
    file.set_syntax("proto3");
    file.add_message_type()->set_name("M");
    auto* service = file.add_service();
    service->set_name("S");
    auto* m = service->add_method();
    m->set_name(name);
    m->set_input_type(".t.M");
    m->set_output_type(".t.M");
    const auto* fd = pool.BuildFile(file);
    method = fd->service(0)->method(0);
  }
};

}  // namespace

TEST(Channel, FramesLoginAsLengthNameAndMessage) {
  IoThread io;
  AccountServicePeer peer;
  peer.on("/authentication", "login", [](const cvtest::account::RpcCall&) {
    return std::optional<std::string>(session_named("abc").SerializeAsString());
  });
  rpc::Channel channel({peer.url("/authentication")},
                       std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
  Outcomes out;
  login(channel, out, 0, "me@example.test");
  ASSERT_TRUE(out.wait_for(1));
  EXPECT_EQ(out.items()[0].code, 0u);
  EXPECT_EQ(out.items()[0].text, "");
  EXPECT_EQ(out.items()[0].session, "abc");
  auto calls = peer.calls();
  ASSERT_EQ(calls.size(), 1u);
  pb::LoginData expected;
  expected.set_email("me@example.test");
  expected.set_password("pw");
  // The frame is one length byte, the method name and the serialized message. "login" has 5
  // letters, hence \x05; the escape ends there because 'l' is not a hex digit.
  EXPECT_EQ(calls[0].http.body, std::string("\x05login") + expected.SerializeAsString());
  EXPECT_EQ(calls[0].http.method, "POST");
  EXPECT_EQ(calls[0].http.headers["content-type"], "application/cv3cloud");
}

TEST(Channel, MethodNameLengthLimit) {
  struct Case {
    size_t length;
    uint32_t code;
    size_t sent;
  };
  // 127 is the longest name accepted. From 128 on the call ends with code 3 and nothing is sent.
  // 300 would no longer fit in a byte at all, and must fail in the same way rather than go out
  // with a wrapped length.
  for (const Case& c : {Case{127, 0, 1}, Case{128, 3, 0}, Case{255, 3, 0}, Case{300, 3, 0}}) {
    SCOPED_TRACE(c.length);
    IoThread io;
    AccountServicePeer peer;
    // The handler's name is capped at 127 because longer names are not expected to reach the peer.
    peer.on("/user", std::string(std::min<size_t>(c.length, 127), 'm'),
            [](const cvtest::account::RpcCall&) { return std::optional<std::string>(""); });
    rpc::Channel channel({peer.url("/user")},
                         std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
    LongNameService service(std::string(c.length, 'm'));
    // Messages made by a dynamic factory must be destroyed before it, and the factory before its
    // pool. The order service, factory, messages gives that on scope exit.
    google::protobuf::DynamicMessageFactory factory(&service.pool);
    std::unique_ptr<google::protobuf::Message> req(factory.GetPrototype(service.method->input_type())->New());
    std::unique_ptr<google::protobuf::Message> resp(factory.GetPrototype(service.method->output_type())->New());
    Outcomes out;
    // The two ints take the places where login() passes its request and response. Here `req` and
    // `resp` own the messages and stay in scope until the wait below is over.
    auto done = std::make_unique<rpc::Closure<int, int>>(0, 0, [&](uint32_t code, const std::string& text) {
      out.push({code, text, std::this_thread::get_id(), "", 0});
    });
    // A name that cannot be framed must be reported through the closure, on the I/O thread like
    // any other result, and not by an exception to the caller.
    EXPECT_NO_THROW(channel.CallMethod(service.method, nullptr, req.get(), resp.get(), done.release()));
    ASSERT_TRUE(out.wait_for(1));
    EXPECT_EQ(out.items()[0].code, c.code);
    EXPECT_EQ(out.items()[0].text, c.code == 3 ? "Error serializing protocol buffer" : "");
    EXPECT_EQ(out.items()[0].thread, io.id);
    EXPECT_EQ(peer.call_count(), c.sent);
    if (c.sent) {
      EXPECT_EQ(peer.calls()[0].http.body, std::string(1, 0x7f) + std::string(127, 'm'));
    }
  }
}

// The walk over three servers: the start server carries over from call to call, a success keeps
// its index, and a full circle reports "All servers failed" and ends where it began.
TEST(Channel, FailOverWalk) {
  ThreePeers t;
  auto& s = t.order;
  // A: s0 fails, s1 answers.
  s[0]->push_fault(Fault::with_status(500));
  auto a = t.login_once();
  EXPECT_EQ(a.code, 0u);
  // s0 took the failed attempt and s1 the good one, so s1 is where the next call starts.
  EXPECT_EQ(t.counts(), (std::vector<size_t>{1, 1, 0}));
  // B: starts at s1; every server fails in its own way.
  s[1]->push_fault(Fault::with_status(404));
  // A pushed fault spoils one request only. With one fault per server, a walk that tried any
  // server twice would get a good answer there and the call would not fail.
  s[2]->push_fault({Fault::garbage});
  s[0]->push_fault({Fault::reset_mid_body});
  auto b = t.login_once();
  EXPECT_EQ(b.code, 1u);
  EXPECT_EQ(b.text, "All servers failed");
  // The circle ran s1, s2, s0 and added exactly one attempt to each, from {1, 1, 0} to {2, 2, 1}.
  EXPECT_EQ(t.counts(), (std::vector<size_t>{2, 2, 1}));
  // C: starts at s1 again, where B began.
  auto c = t.login_once();
  EXPECT_EQ(c.code, 0u);
  EXPECT_EQ(c.session, "s-" + s[1]->base_url());
  EXPECT_EQ(t.counts(), (std::vector<size_t>{2, 3, 1}));
  // D succeeds on s2; E starts there without trying s0 or s1.
  s[1]->push_fault({Fault::close_before_first_byte});
  // D gets no answer from s1 and moves on to s2, which makes the counts {2, 4, 2}. E then adds one
  // on s2 only.
  EXPECT_EQ(t.login_once().code, 0u);
  auto e = t.login_once();
  EXPECT_EQ(e.code, 0u);
  EXPECT_EQ(e.session, "s-" + s[2]->base_url());
  EXPECT_EQ(t.counts(), (std::vector<size_t>{2, 4, 3}));
}

TEST(Channel, ListOfOneFailsAfterOneAttemptAndRetriesNextCall) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(session_named("x"));
  peer.push_fault(Fault::with_status(500));
  rpc::Channel channel({peer.url("/user")},
                       std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()), cloud_check);
  Outcomes out;
  // Both calls are started without waiting. The channel runs them one after the other, so the
  // single pushed fault hits the first one.
  login(channel, out);
  login(channel, out);
  ASSERT_TRUE(out.wait_for(2));
  EXPECT_EQ(out.items()[0].code, 1u);
  EXPECT_EQ(out.items()[1].code, 0u);
  // One attempt per call: with a list of one, the first failure already closes the circle, and the
  // server is tried again only by the next call.
  EXPECT_EQ(peer.call_count(), 2u);
}

// Every answer that is not a usable 200 from the first server moves the call on to the next.
TEST(Channel, BadAnswersMoveOnToTheNextServer) {
  struct Case {
    const char* name;
    std::function<void(AccountServicePeer&)> spoil;
  };
  // Makes a peer answer "login" with the given raw bytes, for replies that arrive properly over
  // HTTP but fail when the message is parsed.
  auto answer = [](std::string bytes) {
    return [bytes](AccountServicePeer& p) {
      p.on("/authentication", "login",
           [bytes](const cvtest::account::RpcCall&) { return std::optional<std::string>(bytes); });
    };
  };
  // The last byte is the 'k' of "ok". 0xff never occurs in UTF-8, and the length prefix stays
  // right, so only the string check can reject this message.
  std::string bad_utf8 = session_named("ok").SerializeAsString();
  bad_utf8.back() = '\xff';
  // The length prefix still promises 21 bytes of text, but six bytes hold at most four of them
  // after the field tag and the length.
  const std::string cut = session_named("a longer session text").SerializeAsString().substr(0, 6);
  const std::vector<Case> cases = {
      {"500", [](AccountServicePeer& p) { p.push_fault(Fault::with_status(500)); }},
      {"404", [](AccountServicePeer& p) { p.push_fault(Fault::with_status(404)); }},
      {"503", [](AccountServicePeer& p) { p.push_fault(Fault::with_status(503)); }},
      {"garbage", [](AccountServicePeer& p) { p.push_fault({Fault::garbage}); }},
      {"over 3 MiB", [](AccountServicePeer& p) { p.push_fault({Fault::oversize}); }},
      {"reset mid-body", [](AccountServicePeer& p) { p.push_fault({Fault::reset_mid_body}); }},
      {"close before first byte", [](AccountServicePeer& p) { p.push_fault({Fault::close_before_first_byte}); }},
      {"silence until the time-out", [](AccountServicePeer& p) { p.push_fault({Fault::silence}); }},
      {"string not UTF-8", answer(bad_utf8)},
      {"message cut short", answer(cut)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // The short time-out is for the silence case, which has to wait all of it before the call
    // moves on.
    ThreePeers t(1500);
    c.spoil(*t.order[0]);
    auto r = t.login_once();
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.session, "s-" + t.order[1]->base_url());
    // One attempt on the spoiled server and one on the next; the third is not needed.
    EXPECT_EQ(t.counts(), (std::vector<size_t>{1, 1, 0}));
    EXPECT_TRUE(logs.contains(t.order[0]->url("/authentication")));
  }
}

TEST(Channel, UnparsableUrlFailsLikeATransportError) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(session_named("x"));
  rpc::Channel one({"not a url"}, std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
  Outcomes out;
  login(one, out);
  ASSERT_TRUE(out.wait_for(1));
  EXPECT_EQ(out.items()[0].code, 1u);
  // The assertions hold whichever entry comes first in the list: the bad URL never reaches a
  // server, and the peer sees one request either way.
  rpc::Channel two({"::bad::", peer.url("/user")},
                   std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
  login(two, out);
  ASSERT_TRUE(out.wait_for(2));
  EXPECT_EQ(out.items()[1].code, 0u);
  EXPECT_EQ(peer.call_count(), 1u);
}

// 429 and 502 end the call with the check's code and block this channel only.
TEST(Channel, StatusCheckEndsTheCallAndBlocksTheChannel) {
  struct Case {
    int status;
    uint32_t code;
    const char* text;
  };
  for (const Case& c : {Case{429, 10, "Too many requests"}, Case{502, 11, "Bad gateway"}}) {
    SCOPED_TRACE(c.status);
    rpc::Channel_Options hold;
    hold.block_unit = std::chrono::hours(1);  // the block outlasts the test; shutdown ends it
    // cloud_check asks for 61 units after a 429 and 31 after a 502, so with an hour per unit the
    // block lasts 61 or 31 hours.
    ThreePeers t(5000, hold);
    ThreePeers other;
    t.order[0]->push_fault(Fault::with_status(c.status));
    auto r = t.login_once();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    // A 500 or 404 would have gone on to the next server; a status claimed by the check stops the
    // walk at the first.
    EXPECT_EQ(t.counts(), (std::vector<size_t>{1, 0, 0}));
    for (int i = 0; i < 3; ++i) {
      auto blocked = t.login_once();
      EXPECT_EQ(blocked.code, 4u);
      EXPECT_EQ(blocked.text, "Request was blocked by rpc handling");
    }
    // The three refused calls left the counts alone, so a blocked call completes with code 4
    // without any request.
    EXPECT_EQ(t.counts(), (std::vector<size_t>{1, 0, 0}));
    EXPECT_EQ(other.login_once().code, 0u);
  }
}

TEST(Channel, BlockEndsAfterItsTime) {
  rpc::Channel_Options quick;
  quick.block_unit = std::chrono::milliseconds(5);
  // 61 units of 5 ms make a block of 305 ms.
  const auto length = 61 * quick.block_unit;  // a 429 blocks for 61 units
  ThreePeers t(5000, quick);
  t.order[0]->push_fault(Fault::with_status(429));
  // The block starts after this moment, so the next call that goes out comes no sooner than
  // its length after it (a slow machine only makes that later).
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(t.login_once().code, 10u);
  // The loop only bounds a hang.
  uint32_t code = 4;
  // Polls at least 5 ms apart, so 2000 rounds give it 10 seconds or more. Refused calls must not
  // restart the block, or this polling would keep it alive to the end.
  for (int i = 0; i < 2000 && code == 4; ++i) {
    code = t.login_once().code;
    if (code == 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(code, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - before, length);
}

TEST(Channel, ShutdownCompletesInFlightAndQueuedCallsInOrder) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(session_named("x"));
  peer.set_fault({Fault::silence});
  // The 60-second time-out is far longer than the polling below, so the silent request is ended by
  // shutdown and not by its own limit.
  rpc::Channel channel({peer.url("/user")},
                       std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings(60000)));
  Outcomes out;
  login(channel, out, 1);
  login(channel, out, 2);
  login(channel, out, 3);
  // The first call is on the wire before shutdown cancels it.
  for (int i = 0; i < 2000 && peer.call_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(peer.call_count(), 1u);
  channel.shutdown();
  // Read without wait_for on purpose: shutdown may return only after every pending closure has
  // run.
  auto items = out.items();
  ASSERT_EQ(items.size(), 3u);  // all three ran before shutdown returned
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].tag, i + 1);
    EXPECT_EQ(items[i].code, 2u);
    EXPECT_EQ(items[i].text, "Terminating RPC channel");
    EXPECT_EQ(items[i].thread, io.id);
  }
  // Calls 2 and 3 were still queued and completed without being sent.
  EXPECT_EQ(peer.call_count(), 1u);
  channel.shutdown();  // idempotent

  // A call after shutdown completes with 2 on the I/O thread, never inside CallMethod.
  std::atomic<bool> returned{false};
  Outcomes late;
  {
    auto request = std::make_shared<pb::LoginData>();
    auto response = std::make_shared<pb::LoginSession>();
    pb::login::LoginService_Stub stub(&channel);
    auto done = rpc::make_closure(request, response, [&](uint32_t code, const std::string& text) {
      late.push({code, text + (returned.load() ? "" : " (inside CallMethod)"), std::this_thread::get_id(), "", 0});
    });
    stub.login(nullptr, request.get(), response.get(), done.release());
    returned = true;
  }
  // Nothing here blocks until the late closure has run, as shutdown did for the others, so the
  // test has to wait for it.
  ASSERT_TRUE(late.wait_for(1));
  EXPECT_EQ(late.items()[0].code, 2u);
  EXPECT_EQ(late.items()[0].thread, io.id);
}

TEST(Channel, CallbackExceptionIsLoggedAndTheQueueMovesOn) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(session_named("x"));
  rpc::Channel channel({peer.url("/user")},
                       std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
  LogCapture logs;
  Outcomes out;
  // Starts a login whose callback throws. `thrower` is captured by value and the messages are
  // handed to the closure, because the call is still pending when this lambda returns.
  auto throwing = [&](std::function<void()> thrower) {
    auto request = std::make_shared<pb::LoginData>();
    auto response = std::make_shared<pb::LoginSession>();
    pb::login::LoginService_Stub stub(&channel);
    stub.login(nullptr, request.get(), response.get(),
               rpc::make_closure(request, response, [thrower](uint32_t, const std::string&) { thrower(); })
                   .release());
  };
  throwing([] { throw std::runtime_error("boom"); });
  // An int is not a std::exception and has no text to log, so it takes the other message.
  throwing([] { throw 5; });
  // Queued behind the two throwing calls. Its completion shows that the queue moved on and that
  // both log lines have been written, so the checks below need no further wait.
  login(channel, out);
  ASSERT_TRUE(out.wait_for(1));
  EXPECT_EQ(out.items()[0].code, 0u);
  EXPECT_TRUE(logs.contains("Exception occurred while running RPC callback: boom"));
  EXPECT_TRUE(logs.contains("Unknown exception occurred while running RPC callback"));
}

TEST(Channel, ControllerIsAPlaceholder) {
  rpc::RpcController c;
  const std::vector<std::function<void()>> ops = {
      [&] { c.Reset(); },          [&] { (void)c.Failed(); },       [&] { (void)c.ErrorText(); },
      [&] { c.StartCancel(); },    [&] { c.SetFailed("x"); },       [&] { (void)c.IsCanceled(); },
      [&] { c.NotifyOnCancel(nullptr); }};
  // Every operation must throw std::logic_error with the same text. Reaching ADD_FAILURE means it
  // returned, and an exception of another type escapes and fails the test as well.
  for (const auto& op : ops) {
    try {
      op();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "The method or operation is not implemented.");
    }
  }
}

// Calls from several threads while the channel shuts down: each completes exactly once.
TEST(Channel, CallsRacingShutdownCompleteOnce) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(session_named("x"));
  auto channel = std::make_unique<rpc::Channel>(
      std::vector<std::string>{peer.url("/user")},
      std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
  Outcomes out;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) login(*channel, out);
    });
  // Lets some calls in before shutdown. How many is left to timing, so each outcome may be 0
  // (answered) or 2 (terminated).
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  channel->shutdown();
  // The callers use the channel until they end, so they are joined before it is destroyed.
  for (auto& c : callers) c.join();
  ASSERT_TRUE(out.wait_for(100));
  for (const auto& o : out.items()) {
    EXPECT_TRUE(o.code == 0 || o.code == 2) << o.code;
    EXPECT_EQ(o.thread, io.id);
  }
  channel.reset();
  // 4 threads with 25 calls each make 100. Counting again after the channel is gone would show a
  // closure that ran twice.
  EXPECT_EQ(out.size(), 100u);
}

// A closure that destroys its own channel on the I/O thread, with another call still queued:
// the drain cannot be waited for there, so the handler finishes it on its own.
TEST(Channel, ClosureDestroyingItsChannelDrainsTheRest) {
  IoThread io;
  AccountServicePeer peer;
  // The first answer waits until the second call is queued behind it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  peer.on("/user", "login", [opened](const cvtest::account::RpcCall&) {
    opened.wait_for(std::chrono::seconds(20));
    return std::optional<std::string>(session_named("x").SerializeAsString());
  });
  // A raw pointer, because the first closure deletes the channel; the test body must not touch it
  // once the gate is open.
  auto* channel = new rpc::Channel({peer.url("/user")},
                                   std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30, fast_settings()));
  Outcomes out;
  {
    auto request = std::make_shared<pb::LoginData>();
    auto response = std::make_shared<pb::LoginSession>();
    pb::login::LoginService_Stub stub(channel);
    stub.login(nullptr, request.get(), response.get(),
               rpc::make_closure(request, response, [&, channel](uint32_t code, const std::string& text) {
                 // Recorded before the delete, so this outcome comes ahead of the one from the
                 // queued call that the delete terminates.
                 out.push({code, text, std::this_thread::get_id(), "", 1});
                 delete channel;
               }).release());
  }
  // Must be queued before the gate opens, since the channel may be gone right after.
  login(*channel, out, 2);
  gate.set_value();
  ASSERT_TRUE(out.wait_for(2));
  auto items = out.items();
  EXPECT_EQ(items[0].code, 0u);
  EXPECT_EQ(items[1].tag, 2);
  EXPECT_EQ(items[1].code, 2u);
  EXPECT_EQ(items[1].thread, io.id);
}
