// Browser-layer figures: the time from start-up to the first page callback (a page calls a
// native function, the browser process answers, the page's callback runs), and process-message
// round trips per second between the browser process and the page's web process.
// Needs a display; without one it runs itself again under xvfb-run. Start-up is measured in a
// fresh process for each repetition.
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

const char kPage[] =
    "<!DOCTYPE html><title>loading</title><script>cvbench.call(function () { document.title = 'called'; });"
    "</script>";

class Client : public CefClient, public CefLifeSpanHandler, public CefDisplayHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& t) override { called = called || t == "called"; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> m) override {
    std::string name = m->GetName().ToString();
    if (name == "bench.pong") ++pongs;
    if (name == "bench.call") frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("bench.reply"));
    return true;
  }
  CefRefPtr<CefBrowser> browser;
  bool called = false;
  long pongs = 0;
  IMPLEMENT_REFCOUNTING(Client);
};

std::string g_tmp;
CefRefPtr<Client> g_client;
CefRefPtr<CefWindow> g_window;
double g_start_ms = -1;

// Starts the browser layer and opens a page that calls back once; the time of that is the
// start-up figure.
bool EnsureStarted() {
  if (g_client) return g_client->called;
  auto t0 = Clock::now();
  CefSettings settings;
  settings.web_extensions_path = CVCEF_BENCH_EXTENSION_DIR;
  settings.user_data_path = g_tmp + "/user-data";
  if (!cef_initialize(CefMainArgs(0, nullptr), settings, new cvbench::PageApp(), nullptr)) return false;
  CefRegisterSchemeHandlerFactory("cvbench", "", new cvbench::PageFactory(kPage, sizeof kPage - 1));
  g_client = new Client();
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(g_client.get(), "cvbench://app/index.html",
                                                                     CefBrowserSettings(), nullptr, nullptr, nullptr);
  if (!view) return false;
  g_window = CefWindow::CreateTopLevelWindow(new cvbench::PageWindow(view, /*frameless=*/true));
  g_window->Show();
  bool ok = cvbench::runUntil([] { return g_client->called; });
  g_start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return ok;
}

std::string SelfPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// Start-up happens once per process, so each repetition starts this program again in its probe
// mode, which starts the browser layer, waits for the page's callback and prints the time.
void BM_StartToFirstPageCallback(benchmark::State& state) {
  std::string command = "'";  // appended piece by piece: "x" + string trips -Wrestrict at -O3
  command += SelfPath();
  command += "' --startup-probe";
  double ms = -1;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    if (!child) return cvbench::fail(state, "cannot start the probe");
    char line[256];
    while (fgets(line, sizeof line, child))
      if (std::sscanf(line, "startup_ms=%lf", &ms) == 1) break;
    while (fgets(line, sizeof line, child)) {
    }
    const int status = pclose(child);
    if (ms < 0 || status != 0) return cvbench::fail(state, "page did not call back");
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["start_to_first_callback_ms"] = ms;
}
BENCHMARK(BM_StartToFirstPageCallback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessMessageRoundTrip(benchmark::State& state) {
  if (!EnsureStarted()) {
    cvbench::fail(state, "page did not start");
    return;
  }
  CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("bench.ping");
  for (int i = 0; i < state.range(0); ++i) ping->GetArgumentList()->SetInt(static_cast<size_t>(i), i);
  CefRefPtr<CefFrame> frame = g_client->browser->GetMainFrame();
  for (auto _ : state) {
    long want = g_client->pongs + 1;
    frame->SendProcessMessage(PID_RENDERER, ping);
    if (!cvbench::runUntil([want] { return g_client->pongs >= want; }, 10)) {
      cvbench::fail(state, "no answer");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessMessageRoundTrip)->Arg(0)->Arg(100)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Shutdown() {
  if (g_client && g_client->browser) g_client->browser->GetHost()->CloseBrowser(true);
  if (g_client) cvbench::runUntil([] { return !g_client->browser; }, 10);
  g_window = nullptr;
  g_client = nullptr;
  cef_shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  if (!cvbench::ensureDisplay(argc, argv, "CVCEF_BENCH_UNDER_XVFB")) return 1;
  PageEnvironment env;
  if (!env.ok()) return 1;
  g_tmp = env.dir();
  if (argc == 2 && std::strcmp(argv[1], "--startup-probe") == 0) {
    const bool ok = EnsureStarted();
    if (ok) std::printf("startup_ms=%.3f\n", g_start_ms);
    std::fflush(stdout);
    Shutdown();
    return ok ? 0 : 1;
  }
  cvbench::Report report(argc, argv);
  report.run();
  Shutdown();
  // Goal: under 1.5 s under Xvfb, from the browser layer's start to the page's first callback.
  report.figure("browser layer start to the first page callback",
                report.spread("BM_StartToFirstPageCallback", "start_to_first_callback_ms").scaled(1e-3), "s",
                cvbench::Bound::atMost(1.5));
  for (const char* args : {"0", "100", "10000"}) {
    report.figure(std::string("process-message round trips, ") + args + " list values",
                  report.spread(std::string("BM_ProcessMessageRoundTrip/") + args + "/real_time", "round_trips_per_s"),
                  "/s");
  }
  return 0;
}
