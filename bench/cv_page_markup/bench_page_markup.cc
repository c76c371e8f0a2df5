// The chat markup (src/page/client_ui/chat/markup.js, the page's own module with what it imports)
// in the page engine, as the page runs it: a 1 MiB chat line of each shape below marked up whole
// (as "Show all" draws it) and up to the part a chat line draws at first, against the engine's own
// plain scan of the same line (one pass over its characters) as the yardstick. The times are the
// page's clock (performance.now), each over turns that last at least 20 ms together; the line is
// made before the runs.
// Needs a display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_views.h"
#include "page_folder.h"
#include "page_loop.h"
#include "page_runs.h"
#include "page_scheme.h"

namespace {

struct Shape {
    const char* name;
    const char* unit;  // page script: the text repeated up to 1 MiB
};
// The shapes that cost a reader which looks ahead from each tag the square of the line, and the
// plain ones beside them.
constexpr Shape kShapes[] = {
    {"plain words", "'lorem ipsum '"},
    {"[b= with no ]", "'[b='"},
    {"[color= with no ]", "'[color='"},
    {"[url] with no end", "'[url]'"},
    {"[url] and an address, no end", "'[url]http://a.example/'"},
    {"nested [b][i], never closed", "'[b][i]'"},
    {"[/url] with no start", "'[/url]'"},
    {"bold words", "'[b]word[/b] '"},
    {"bare addresses", "'http://a.example/ '"},
    {"\"\u0130\" before a link", "'\\u0130[url]http://a.example/[/url] '"},
    {"line breaks", "'a line\\n'"},
};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

// The page: the shapes' lines, and benchShape(i, key), which reports "<whole ms> <first part ms>
// <scan ms>" for line i.
std::string BenchPage() {
    std::string units;
    for (const Shape& shape : kShapes) units += std::string(units.empty() ? "" : ", ") + shape.unit;
    return R"(<!DOCTYPE html><title>markup</title><script type="module">
import {markup, LINE_LIMIT} from './chat/markup.js';
const SIZE = 1 << 20;
const lines = [)" + units + R"(].map(function (unit) { return unit.repeat(Math.ceil(SIZE / unit.length)).slice(0, SIZE); });
function report(key, value) { cvclient_internal.call_method('result', key, String(value)); }
// The yardstick: one pass over the line's characters.
function scan(text) {
  let brackets = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 91) brackets++;
  return brackets;
}
function timed(work) {
  let turns = 0;
  const start = performance.now();
  let now = start;
  do { window.benchSink = work(); turns++; now = performance.now(); } while (now - start < 20);
  return (now - start) / turns;
}
window.benchShape = function (index, key) {
  const text = lines[index];
  const whole = timed(function () { return markup(text); });
  const first = timed(function () { return markup(text, LINE_LIMIT); });
  report(key, whole + ' ' + first + ' ' + timed(function () { return scan(text); }));
};
lines.forEach(function (text) { markup(text); scan(text); });  // warmed up
report('ready', LINE_LIMIT);
</script>)";
}

// The browser side: the page's reports by key.
class Client : public CefClient, public CefLifeSpanHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> m) override {
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        if (m->GetName() == CefString("CVClient.call_method") && args->GetSize() >= 3 &&
            args->GetString(0).ToString() == "result") {
            key = args->GetString(1).ToString();
            value = args->GetString(2).ToString();
        }
        return true;
    }
    CefRefPtr<CefBrowser> browser;
    std::string key, value;
    IMPLEMENT_REFCOUNTING(Client);
};

std::string g_tmp;
CefRefPtr<Client> g_client;
CefRefPtr<CefWindow> g_window;
bool g_engine = false, g_started = false;
int g_line_limit = 0;  // the characters a chat line draws at first

bool EnsureStarted() {
    static bool tried = false;
    if (tried) return g_started;
    tried = true;
    CefSettings settings;
    settings.web_extensions_path = CV_RENDERER_BENCH_EXTENSION_DIR;
    settings.user_data_path = g_tmp + "/user-data";
    if (!cef_initialize(CefMainArgs(0, nullptr), settings, new cvbench::PageApp(), nullptr)) return false;
    g_engine = true;
    CefRefPtr<cvbench::FolderFactory> files = new cvbench::FolderFactory(CV_CLIENT_UI_DIR);
    files->add("/markup_bench.html", BenchPage(), "text/html");
    CefRegisterSchemeHandlerFactory("cvbench", "", files);
    g_client = new Client();
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        g_client.get(), "cvbench://app/markup_bench.html", CefBrowserSettings(), nullptr, nullptr, nullptr);
    if (!view) return false;
    g_window = CefWindow::CreateTopLevelWindow(new cvbench::PageWindow(view));
    g_window->Show();
    g_started = cvbench::runUntil([] { return g_client->key == "ready"; });
    g_line_limit = std::atoi(g_client->value.c_str());
    if (!g_started) std::fprintf(stderr, "bench: the markup page did not load its module\n");
    return g_started;
}

void BM_Markup(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    const int shape = static_cast<int>(state.range(0));
    state.SetLabel(kShapes[shape].name);
    for (auto _ : state) {
        const std::string key = "shape" + std::to_string(shape);
        g_client->key.clear();
        g_client->browser->GetMainFrame()->ExecuteJavaScript("benchShape(" + std::to_string(shape) + ", '" + key + "')",
                                                             "", 1);
        if (!cvbench::runUntil([&] { return g_client->key == key; }, 120))
            return cvbench::fail(state, std::string("no figures for ") + kShapes[shape].name);
        double whole_ms = 0, first_ms = 0, scan_ms = 0;
        if (std::sscanf(g_client->value.c_str(), "%lf %lf %lf", &whole_ms, &first_ms, &scan_ms) != 3 || scan_ms <= 0)
            return cvbench::fail(state, "unreadable figures: " + g_client->value);
        state.SetIterationTime(whole_ms * 1e-3);
        state.counters["whole_ms"] = whole_ms;
        state.counters["first_ms"] = first_ms;
        state.counters["scan_ms"] = scan_ms;
        state.counters["ratio"] = whole_ms / scan_ms;
    }
}
BENCHMARK(BM_Markup)->DenseRange(0, kShapeCount - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void Shutdown() {
    if (g_client && g_client->browser) g_client->browser->GetHost()->CloseBrowser(true);
    if (g_client) cvbench::runUntil([] { return !g_client->browser; }, 10);
    g_window = nullptr;
    g_client = nullptr;
    if (g_engine) cef_shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    const auto ran = cvbench::runPageBenchmarks(argc, argv, "CV_PAGE_MARKUP_BENCH_UNDER_XVFB", g_tmp, Shutdown);
    if (!ran) return 1;
    cvbench::Report& report = *ran;
    // Goal: a 1 MiB line of any shape is marked up in under 50 ms in the page.
    for (int i = 0; i < kShapeCount; ++i) {
        const std::string name = "BM_Markup/" + std::to_string(i);
        const std::string shape = kShapes[i].name;
        report.row("chat markup, 1 MiB line, whole: " + shape, report.spread(name, "whole_ms").scaled(1e-3), "s",
                   cvbench::Bound::atMost(0.05), "the engine's plain scan", report.spread(name, "scan_ms").scaled(1e-3),
                   "s", report.spread(name, "ratio"), cvbench::Bound::none());
        report.figure("  the first " + std::to_string(g_line_limit) + " characters a chat line draws: " + shape,
                      report.spread(name, "first_ms").scaled(1e-3), "s");
    }
    return 0;
}
