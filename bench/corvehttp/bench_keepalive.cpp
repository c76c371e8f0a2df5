// 10,000 sequential keep-alive GETs of a 1 KB body from the loopback server, once through the
// facade and once through the reference command-line client installed on the machine, in one
// invocation that reuses its connection. Reports requests per second and connections opened for
// each, and their ratio per repetition; the facade's connections show its use cap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "corvehttp/native_http.h"
#include "http/http_peers.h"

namespace nh = com::corvelant::native_http;
using cvtest::http::HttpServer;
using cvtest::http::Reply;
using cvtest::http::ReceivedRequest;

namespace {

constexpr int kRequests = 10000;

struct Run {
  double seconds = 0;
  size_t connections = 0;
  int completed = 0;
};

Run run_facade(const std::string& url_base) {
  const std::string body(1024, 'b');
  HttpServer server([&](const ReceivedRequest&) { return Reply::send(cvtest::http::response(200, body)); });
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  Run run;
  {
    auto client = nh::Http_Client::create(io, 10);
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<int> completed{0};
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + url_base;
    std::function<void(const nh::Http_Reply&)> next = [&](const nh::Http_Reply& reply) {
      int n = reply.ok() && reply.body().size() == 1024 ? ++completed : kRequests + 1;
      if (n < kRequests) {
        client.get(url, {}, next);
      } else {
        std::lock_guard lock(mutex);
        done.notify_all();
      }
    };
    auto start = std::chrono::steady_clock::now();
    client.get(url, {}, next);
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return completed.load() >= kRequests || completed.load() < 0; });
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.completed = completed.load();
  }
  run.connections = server.connections_accepted();
  guard.reset();
  io.stop();
  io_thread.join();
  return run;
}

Run run_reference_tool() {
  const std::string body(1024, 'b');
  HttpServer server([&](const ReceivedRequest&) { return Reply::send(cvtest::http::response(200, body)); });
  const std::string command = "curl -s -o /dev/null --fail 'http://127.0.0.1:" + std::to_string(server.port()) +
                              "/r[1-" + std::to_string(kRequests) + "]'";
  Run run;
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.completed = status == 0 ? static_cast<int>(server.requests().size()) : 0;
  run.connections = server.connections_accepted();
  return run;
}

// One repetition runs both sides once, the facade first in even repetitions and the reference
// first in odd ones, so that neither always finds the caches warm; the ratio is taken per
// repetition.
void BM_SequentialKeepAliveGets(benchmark::State& state) {
  static int repetition = 0;
  Run facade, reference;
  for (auto _ : state) {
    if (repetition++ % 2 == 0) {
      facade = run_facade("/r");
      reference = run_reference_tool();
    } else {
      reference = run_reference_tool();
      facade = run_facade("/r");
    }
  }
  if (facade.completed != kRequests || reference.completed != kRequests)
    return cvbench::fail(state, "not every request completed");
  const double facade_rate = kRequests / facade.seconds;
  const double reference_rate = kRequests / reference.seconds;
  state.counters["facade_req_per_s"] = facade_rate;
  state.counters["reference_req_per_s"] = reference_rate;
  state.counters["facade_connections"] = static_cast<double>(facade.connections);
  state.counters["reference_connections"] = static_cast<double>(reference.connections);
  state.counters["facade_to_reference"] = facade_rate / reference_rate;
  state.counters["facade_us_per_req"] = facade.seconds * 1e6 / kRequests;
}

// Nine repetitions: the client's and the server's threads hand every request back and forth, so a
// loaded machine scatters this figure more than the single-threaded ones.
BENCHMARK(BM_SequentialKeepAliveGets)->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

void BM_ParseUrl(benchmark::State& state) {
  const std::string text = "http://127.0.0.1:8080/some/path?key=value";
  for (auto _ : state) benchmark::DoNotOptimize(com::corvelant::http::parse_url(text));
}

BENCHMARK(BM_ParseUrl);

int main(int argc, char** argv) {
  cvbench::Report report(argc, argv);
  report.run();
  const std::string gets = "BM_SequentialKeepAliveGets";
  // Goal: at least curl's rate.
  report.row("10,000 sequential keep-alive GETs of 1 KB, facade", report.spread(gets, "facade_req_per_s"), "/s", {},
             "curl, one invocation", report.spread(gets, "reference_req_per_s"), "/s",
             report.spread(gets, "facade_to_reference"), cvbench::Bound::atLeast(1.0));
  // A connection serves at most 14 requests (15 uses, the connect counting as one), so 10,000
  // sequential requests open exactly ceil(10000 / 14) connections.
  report.row("connections the facade opened for them", report.spread(gets, "facade_connections"), "",
             cvbench::Bound::exactly(double((kRequests + 13) / 14)), "curl's connections",
             report.spread(gets, "reference_connections"), "", {}, {});
  return 0;
}
