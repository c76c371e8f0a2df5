// Calls per second through one RPC channel against the account-service peer over loopback
// keep-alive HTTP with a login-sized request, beside the bare HTTP client posting the same framed
// body to the same peer in the same repetition; and seven channels (one I/O thread, as the cloud
// client runs them) in parallel.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service/account_service_peer.h"
#include "bench_report.h"
#include "corvehttp/native_http.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_login.pb.h"
#include "corveprotobufrpc/rpc/channel.h"

namespace nh = com::corvelant::native_http;
namespace rpc = com::corvelant::rpc;
namespace pb = com::corvelant::mycorvelant::proto;

namespace {

// Measures login calls in chains: each completion handler starts the next call, so a chain has one
// call under way at a time, and the benchmark thread sleeps in a Waiter until every chain has
// ended. bare_rate and channel_rate build their own I/O thread and clients, and return 0 unless
// all calls succeeded. The benchmarks turn that 0 into a failure and otherwise store rates and
// ratio as counters, which main fetches by name.
constexpr int kCalls = 3000;

struct Io {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  // Declared last, because the thread starts at once and uses io; the guard made before it keeps
  // run() from returning while there is no work.
  std::thread thread{[this] { io.run(); }};
  ~Io() {
    // Once the guard is gone, run() returns when the pending work is done; if it stayed, join
    // would wait for ever.
    guard.reset();
    thread.join();
  }
};

pb::LoginData login_request() {
  pb::LoginData d;
  d.set_email("someone.with.a.long.address@example.test");
  d.set_password(std::string(64, 'h'));  // a login hash
  d.set_origin(pb::LoginOrigin(0));
  return d;
}

void prepare(cvtest::account::AccountServicePeer& peer) {
  pb::LoginSession s;
  s.set_session(std::string(48, 's'));
  s.set_uuid("00010203-0405-0607-0809-0a0b0c0d0e0f");
  s.set_key(std::string(32, 'k'));
  peer.answer_all(s);
}

class Waiter {
 public:
  void add(int n = 1) {
    std::lock_guard l(m_);
    done_ += n;
    cv_.notify_all();
  }
  void wait(int n) {
    std::unique_lock l(m_);
    // The count never goes down, so an add that came before the wait is not lost.
    cv_.wait(l, [&] { return done_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int done_ = 0;
};

// Sequential bare POSTs of the framed login body; returns calls per second (0 on a failure).
double bare_rate(const std::string& url) {
  Io io;
  double rate = 0;
  {
    nh::Client client(io.io);
    nh::Request_Options options;
    options.keep_alive = true;
    options.timeout = 30;
    // The escape stops at the l, which is no hex digit: the body starts with byte 5, then the five
    // letters of login, then the message. A name starting with a to f would run into the escape.
    const std::string body = std::string("\x05login") + login_request().SerializeAsString();
    const auto parsed = com::corvelant::http::parse_url(url);
    Waiter waiter;
    std::atomic<int> ok{0};
    // A std::function so that the handler can call it again by reference; it must live until the
    // waiter is released. With left = 3 the handlers see 3, 2, 1, and the last one adds to the
    // waiter.
    std::function<void(int)> next = [&](int left) {
      client.post(parsed, options, body.data(), body.size(), rpc::kContentType,
                  [&, left](nh::Error e, const nh::Response* r) {
                    pb::LoginSession s;
                    // A failed call is only left out of ok and the chain goes on, so the waiter is
                    // released after failures too.
                    if (!e.code && r && r->status == 200 && s.ParseFromString(r->body)) ++ok;
                    if (left > 1) {
                      next(left - 1);
                    } else {
                      waiter.add();
                    }
                  });
    };
    const auto start = std::chrono::steady_clock::now();
    boost::asio::post(io.io, [&] { next(kCalls); });
    waiter.wait(1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = ok.load() == kCalls ? kCalls / s : 0;
  }
  return rate;
}

// `channels` channels, each making kCalls / channels sequential login calls, all at once.
double channel_rate(const std::string& url, int channels) {
  Io io;
  std::vector<std::unique_ptr<rpc::Channel>> list;
  for (int i = 0; i < channels; ++i)
    list.push_back(std::make_unique<rpc::Channel>(std::vector<std::string>{url},
                                                  std::make_unique<rpc::detail::HttpClientImpl>(io.io, 30)));
  // Whole-number division: seven channels make 428 calls each, 2,996 in all, so the check and the
  // rate below use the product and not kCalls.
  const int per_channel = kCalls / channels;
  auto request = std::make_shared<pb::LoginData>(login_request());
  Waiter waiter;
  std::atomic<int> ok{0};
  std::function<void(rpc::Channel&, int)> next = [&](rpc::Channel& ch, int left) {
    // Each call has its own response; login gets bare pointers, so the shared ones go into the
    // closure to keep both messages alive until the handler has run.
    auto response = std::make_shared<pb::LoginSession>();
    pb::login::LoginService_Stub stub(&ch);
    stub.login(nullptr, request.get(), response.get(),
               rpc::make_closure(request, response, [&, left, &ch = ch](uint32_t code, const std::string&) {
                 if (code == 0) ++ok;
                 if (left > 1) {
                   next(ch, left - 1);
                 } else {
                   waiter.add();
                 }
               }).release());
  };
  const auto start = std::chrono::steady_clock::now();
  for (auto& ch : list) next(*ch, per_channel);
  waiter.wait(channels);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The clock has stopped, so teardown is not counted; the channels go while next, waiter and ok,
  // which their handlers refer to, still exist.
  list.clear();
  return ok.load() == per_channel * channels ? per_channel * channels / s : 0;
}

// One repetition runs the bare client and the channel once each, in alternating order, so that
// neither always finds the caches warm; the ratio is taken per repetition.
void BM_ChannelVsBarePost(benchmark::State& state) {
  // Static, as the function is entered anew for each repetition: with nine of them the bare client
  // goes first in five.
  static int repetition = 0;
  cvtest::account::AccountServicePeer peer;
  prepare(peer);
  const std::string url = peer.url("/authentication");
  double bare = 0, channel = 0;
  for (auto _ : state) {
    if (repetition++ % 2 == 0) {
      bare = bare_rate(url);
      channel = channel_rate(url, 1);
    } else {
      channel = channel_rate(url, 1);
      bare = bare_rate(url);
    }
  }
  if (bare == 0 || channel == 0) return cvbench::fail(state, "not every call succeeded");
  state.counters["bare_per_s"] = bare;
  state.counters["channel_per_s"] = channel;
  state.counters["channel_to_bare"] = channel / bare;
}
BENCHMARK(BM_ChannelVsBarePost)->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SevenChannels(benchmark::State& state) {
  cvtest::account::AccountServicePeer peer;
  prepare(peer);
  const std::string url = peer.url("/authentication");
  double seven = 0, one = 0;
  for (auto _ : state) {
    one = channel_rate(url, 1);
    seven = channel_rate(url, 7);
  }
  if (one == 0 || seven == 0) return cvbench::fail(state, "not every call succeeded");
  state.counters["seven_per_s"] = seven;
  state.counters["one_per_s"] = one;
  state.counters["seven_to_one"] = seven / one;
}
BENCHMARK(BM_SevenChannels)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  cvbench::Report report(argc, argv);
  report.run();
  const std::string one = "BM_ChannelVsBarePost";
  // The bound is on the ratio taken in each repetition: 10,000 bare posts per second ask for at
  // least 8,000 calls through the channel.
  report.row("login calls through one RPC channel", report.spread(one, "channel_per_s"), "/s", {},
             "bare HTTP client POSTs of the same body", report.spread(one, "bare_per_s"), "/s",
             report.spread(one, "channel_to_bare"), cvbench::Bound::atLeast(0.8));
  const std::string seven = "BM_SevenChannels";
  report.row("login calls through seven channels in parallel", report.spread(seven, "seven_per_s"), "/s", {},
             "one channel", report.spread(seven, "one_per_s"), "/s", report.spread(seven, "seven_to_one"), {});
  return 0;
}
