// Page API figures, real engine under a virtual display: page-to-browser-to-page callback round
// trips (a page call with three arguments and its callback, answered by the browser process)
// against the bare process-message round trip measured in the same run, and the time to install
// "cvclient_internal" in a new context, measured in the web process at each reload.
// Needs a display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "cef/cef_app.h"
#include "cef/cef_views.h"
#include "page_environment.h"
#include "page_loop.h"
#include "page_scheme.h"
#include "virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;
// Calls chained in one iteration, so the cost of starting the script and of the closing "done"
// message is spread over 100 round trips.
constexpr int kBatch = 100;

// The calls run strictly one after another, because each callback starts the next. run(100) sets
// left to 100; the hundredth callback brings it to 0 and sends "done" instead of another call.
// "ready" is sent on each load, reloads included, which BM_InstallPageObject relies on.
const char kPage[] = R"(<!DOCTYPE html><title>page</title><script>
var left = 0;
function one() {
  cvclient_internal.getClientVariableAsUInt64(1, 2, 3, function () {
    if (--left > 0) one(); else cvclient_internal.call_method('done', '', '');
  });
}
function run(n) { left = n; one(); }
cvclient_internal.call_method('ready', '', '');
</script>)";

// The browser side: answers the page's calls as the page API would, counts batches and pongs.
class Client : public CefClient, public CefLifeSpanHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
  // Shutdown waits for this null to know that the browser has closed.
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> m) override {
    std::string name = m->GetName().ToString();
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    if (name == "bench.pong") {
      ++pongs;
    } else if (name == "bench.install") {
      // Sent by the renderer side for main frames only, as microseconds; each load of the page
      // appends one entry.
      installs_us.push_back(args->GetDouble(0));
    } else if (name == "CVClient.call_method") {
      std::string what = args->GetString(0).ToString();
      if (what == "done") ++batches;
      if (what == "ready") ++ready;
    } else if (name == "CVClient.getClientVariableAsUInt64") {
      CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("cvclient_callback");
      CefRefPtr<CefListValue> out = reply->GetArgumentList();
      // The page's own three arguments fill slots 0 to 2 of the call. Slot 3 goes back unchanged
      // as the first value of the reply, so each answer stays tied to the call it belongs to.
      out->SetInt(0, args->GetInt(3));
      out->SetBool(1, false);
      out->SetInt(2, 0);
      out->SetInt(3, 3);
      frame->SendProcessMessage(PID_RENDERER, reply);
    }
    return true;
  }
  CefRefPtr<CefBrowser> browser;
  // These counts only grow and are not reset between benchmarks, so a waiter compares against a
  // value it read beforehand, not against a fixed number.
  long pongs = 0, batches = 0, ready = 0;
  std::vector<double> installs_us;
  IMPLEMENT_REFCOUNTING(Client);
};

std::string g_tmp;
CefRefPtr<Client> g_client;
CefRefPtr<CefWindow> g_window;

// Starts the engine on the first call and keeps it for the later benchmarks, so whichever
// benchmark runs first pays for the start, outside its timed loop. Once g_client is set, a call
// only reports whether the page has become ready.
bool EnsureStarted() {
  if (g_client) return g_client->ready > 0;
  CefSettings settings;
  settings.web_extensions_path = CV_RENDERER_BENCH_EXTENSION_DIR;
  settings.user_data_path = g_tmp + "/user-data";
  if (!cef_initialize(CefMainArgs(0, nullptr), settings, new cvbench::PageApp(), nullptr)) return false;
  // The size leaves out the literal's terminating zero, which would otherwise be served as part of
  // the page.
  CefRegisterSchemeHandlerFactory("cvbench", "", new cvbench::PageFactory(kPage, sizeof kPage - 1));
  g_client = new Client();
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(g_client.get(), "cvbench://app/index.html",
                                                                     CefBrowserSettings(), nullptr, nullptr, nullptr);
  if (!view) return false;
  g_window = CefWindow::CreateTopLevelWindow(new cvbench::PageWindow(view));
  g_window->Show();
  return cvbench::runUntil([] { return g_client->ready > 0; });
}

void BM_PageCallbackRoundTrip(benchmark::State& state) {
  if (!EnsureStarted()) return cvbench::fail(state, "page did not start");
  CefRefPtr<CefFrame> frame = g_client->browser->GetMainFrame();
  for (auto _ : state) {
    // Read before the script is started, so the batch's own "done" is what ends the wait: with 4
    // batches counted, it waits for the fifth.
    long want = g_client->batches + 1;
    frame->ExecuteJavaScript("run(" + std::to_string(kBatch) + ")", "", 1);
    if (!cvbench::runUntil([want] { return g_client->batches >= want; }, 30)) return cvbench::fail(state, "no answer");
  }
  // The rate counts calls, not batches: 10 iterations are 1000 round trips, and over 0.5 s of wall
  // time that gives 2000 per second.
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PageCallbackRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareMessageRoundTrip(benchmark::State& state) {
  if (!EnsureStarted()) return cvbench::fail(state, "page did not start");
  CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("bench.ping");
  CefRefPtr<CefFrame> frame = g_client->browser->GetMainFrame();
  for (auto _ : state) {
    long want = g_client->pongs + 1;
    frame->SendProcessMessage(PID_RENDERER, ping);
    if (!cvbench::runUntil([want] { return g_client->pongs >= want; }, 10)) return cvbench::fail(state, "no answer");
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareMessageRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each iteration reloads the page; the web process times the installation in the new context.
void BM_InstallPageObject(benchmark::State& state) {
  if (!EnsureStarted()) return cvbench::fail(state, "page did not start");
  double total_us = 0;
  for (auto _ : state) {
    size_t installs = g_client->installs_us.size();
    long ready = g_client->ready;
    g_client->browser->Reload();
    // Both counts must move past their values from before the reload. The install time is sent
    // while the context is being created, ahead of the page's script, so waiting for "ready" too
    // keeps a late message of this load out of the next iteration.
    if (!cvbench::runUntil([&] { return g_client->installs_us.size() > installs && g_client->ready > ready; }, 30))
      return cvbench::fail(state, "no new context");
    // The newest entry belongs to this reload; the entry from the first load is never added to the
    // total.
    double us = g_client->installs_us.back();
    total_us += us;
    state.SetIterationTime(us * 1e-6);
  }
  // Mean in milliseconds: 30000 us over 20 reloads gives 1.5, which main scales to 0.0015 s.
  state.counters["install_ms"] = total_us / 1000.0 / static_cast<double>(state.iterations());
}
// The count is fixed because only the short installation is reported as time; left to itself, the
// library would add reloads until those small times reached its minimum.
BENCHMARK(BM_InstallPageObject)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The order matters: the browser is closed first, its closing is awaited for up to 10 s, and the
// window and client references are dropped before the engine shuts down.
void Shutdown() {
  if (g_client && g_client->browser) g_client->browser->GetHost()->CloseBrowser(true);
  if (g_client) cvbench::runUntil([] { return !g_client->browser; }, 10);
  g_window = nullptr;
  g_client = nullptr;
  cef_shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  if (!cvbench::ensureDisplay(argc, argv, "CV_RENDERER_BENCH_UNDER_XVFB")) return 1;
  // Must outlive Shutdown, since the engine's user data lies in its folder.
  PageEnvironment env;
  if (!env.ok()) return 1;
  // Set before the benchmarks run, as EnsureStarted builds the user data path from it.
  g_tmp = env.dir();
  cvbench::Report report(argc, argv);
  report.run();
  Shutdown();
  // The ratio is page rate over bare rate, so a quarter more time per trip is 1 / 1.25 = 0.8: 8000
  // per second beside 10000 just meets the bound.
  cvbench::Spread page = report.spread("BM_PageCallbackRoundTrip", "round_trips_per_s");
  cvbench::Spread bare = report.spread("BM_BareMessageRoundTrip", "round_trips_per_s");
  // Goal: a page call and its callback cost at most a quarter more than a bare message round trip.
  report.row("page callback round trips, three arguments", page, "/s", cvbench::Bound::none(),
             "bare message round trip", bare, "/s", cvbench::Report::ratioOfMedians(page, bare),
             cvbench::Bound::atLeast(0.8));
  // Goal: under 2 ms for the object with its 190 functions.
  report.figure("installing cvclient_internal in a new context",
                report.spread("BM_InstallPageObject", "install_ms").scaled(1e-3), "s", cvbench::Bound::atMost(0.002));
  return 0;
}
