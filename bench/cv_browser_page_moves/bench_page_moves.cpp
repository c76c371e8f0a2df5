// Client moves from the loopback voice peer (in this process, over UDP) to a "clientMoveEvent"
// listener of a real page: the voice library, the binding object, the page API's event pump and
// the page. Every move stays within view (visibility 1: between two channels of the view, so the
// event carries no properties and nothing is read back from the library).
// - BM_MovesToPageListener: 5,000 moves (200 notices of 25 clients each) from the first send to
//   the listener having seen the last; events per second, and this process's CPU time per event
//   (the peer and the voice library run in this process too, so it is an upper bound).
// - BM_SingleMoveDelay: one move at a time, from the peer's send to the listener's notice back to
//   this process (the notice is one more process message, so the figure is an upper bound).
// - BM_BareMessageRoundTrip: the yardstick, a bare process-message round trip to the web process.
// Needs a display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "page_peer_bench.h"

namespace ui = com::corvelant::client::ui;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMovers = 25;           // clients moved by one notice
constexpr int kNotices = 200;         // notices per throughput run: 5,000 moves
constexpr int kFirstMover = 100;      // their client ids
constexpr int kSingleMoves = 100;     // per repetition of the delay benchmark

// The page's listener: counts the movers' moves, notices each one in single mode or the last of
// a counted run, and counts moves that were not plain moves within view.
const char kPageScript[] = R"(
var mode = 'none', left = 0, off = 0, first = '';
CVClient.on('clientMoveEvent', function (e) {
  if (e.client_id < 100) return;
  if (e.visibility !== 1 || e.properties !== undefined) {
    if (!off++) first = 'visibility ' + e.visibility + (e.properties !== undefined ? ' with properties' : '');
  }
  if (mode === 'single') CVClient.call_method('moved', first, String(off));
  else if (mode === 'count' && --left === 0) CVClient.call_method('counted', first, String(off));
});
// The movers' entries into the view before do not count.
function arm(newMode, n) { mode = newMode; left = n; off = 0; first = ''; CVClient.call_method('armed', '', ''); }
function count(n) { arm('count', n); }
function single() { arm('single', 0); }
function connect(port) {
  CVClient.connect('127.0.0.1', {port: port, nickname: 'Bench'}).then(function (id) {
    CVClient.call_method('connected', String(id), '');
  }, function (e) { CVClient.call_method('failed', String(e.code), ''); });
}
CVClient.call_method('ready', '', '');
)";

// What the page told the binding object (on its message-handler thread), with the time it arrived.
class PageNotes {
public:
    void call_method(ui::string command, ui::string key, ui::string value) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (command == "ready") ++ready_;
        if (command == "armed") ++armed_;
        if (command == "connected") connected_ = true;
        if (command == "failed") failed_ = true;
        if (command == "moved" || command == "counted") {
            ++moved_;
            last_at_ = now;
            off_ = std::atol(value.c_str());
            first_off_ = key;
        }
        // The UI thread waits in its loop for what this thread notes.
        g_main_context_wakeup(nullptr);
    }
    long ready() { return get(ready_); }
    long armed() { return get(armed_); }
    long moved() { return get(moved_); }
    long off() { return get(off_); }
    bool connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }
    std::string first_off() {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_off_;
    }
    Clock::time_point last_at() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_at_;
    }

private:
    long get(const long& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        return value;
    }
    std::mutex mutex_;
    long ready_ = 0, armed_ = 0, moved_ = 0, off_ = 0;
    bool connected_ = false, failed_ = false;
    std::string first_off_;
    Clock::time_point last_at_;
};

std::string g_tmp;
PageNotes g_notes;
binding_host::BindingPage g_page;
std::unique_ptr<voice_script::PeerServer> g_peer;
bool g_started = false;

using cvbench::runUntil;

// The movers in channel 1 of the two-channel view, before the own client enters.
std::vector<std::string> ChannelView() {
    std::string enter = "notifycliententerview cfid=0 ctid=1 reasonid=0";
    for (int i = 0; i < kMovers; ++i) {
        const int id = kFirstMover + i;
        enter += (i ? "|clid=" : " clid=") + std::to_string(id) + " client_nickname=Mover" + std::to_string(id);
    }
    return {"channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 "
            "channel_flag_default=1|cid=2 cpid=0 channel_name=Other channel_order=1 channel_flag_permanent=1",
            enter};
}

// One notice moving every mover to `channel`.
std::string MoveNotice(int channel, int movers) {
    std::string text = "notifyclientmoved ctid=" + std::to_string(channel) + " reasonid=0";
    for (int i = 0; i < movers; ++i) text += (i ? "|clid=" : " clid=") + std::to_string(kFirstMover + i);
    return text;
}

// Starts the page engine, the binding object on the page and the peer, and connects the page.
bool EnsureStarted() {
    static bool tried = false;
    if (tried) return g_started;
    tried = true;
    g_peer = std::make_unique<voice_script::PeerServer>();
    g_peer->script().setChannelView(ChannelView());

    if (!g_page.start(g_tmp, "moves", kPageScript)) return false;
    ui::CVBindingBrowser& binding = g_page.bind();
    binding.registerBinding("call_method", ui::makeBinding<PageNotes>("call_method", &PageNotes::call_method, &g_notes));
    if (!cvbench::addBenchIdentity(binding)) return false;

    if (!g_page.open()) return false;
    if (!runUntil([] { return g_notes.ready() > 0; })) return false;
    g_page.client->browser->GetMainFrame()->ExecuteJavaScript("connect(" + std::to_string(g_peer->port()) + ")", "", 1);
    g_started = runUntil([] { return g_notes.connected() || g_notes.failed(); }) && g_notes.connected();
    return g_started;
}

bool Arm(const std::string& call) {
    const long armed = g_notes.armed();
    g_page.client->browser->GetMainFrame()->ExecuteJavaScript(call, "", 1);
    return runUntil([armed] { return g_notes.armed() > armed; }, 30);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void SkipNotWithinView(benchmark::State& state) {
    static std::string text;
    text = "a move was not a plain move within view: " + g_notes.first_off();
    cvbench::fail(state, text.c_str());
}

// Where mover 100 is, and where the other movers are.
int g_channel = 1;
int g_others_channel = 1;

void BM_MovesToPageListener(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not connect");
    constexpr int kMoves = kMovers * kNotices;
    double cpu = 0;
    for (auto _ : state) {
        if (!Arm("count(" + std::to_string(kMoves) + ")")) return cvbench::fail(state, "the page did not arm");
        const long moved = g_notes.moved();
        const double cpu_before = CpuSeconds();
        const auto start = Clock::now();
        for (int n = 0; n < kNotices; ++n) {
            g_channel = g_others_channel = g_channel == 1 ? 2 : 1;
            g_peer->peer().sendCommand(MoveNotice(g_channel, kMovers));
        }
        if (!runUntil([moved] { return g_notes.moved() > moved; }, 120))
            return cvbench::fail(state, "the listener did not see every move");
        state.SetIterationTime(std::chrono::duration<double>(g_notes.last_at() - start).count());
        cpu += CpuSeconds() - cpu_before;
        if (g_notes.off() != 0) return SkipNotWithinView(state);
    }
    const double events = static_cast<double>(state.iterations()) * kMoves;
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_event"] = cpu * 1e6 / events;
}
BENCHMARK(BM_MovesToPageListener)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SingleMoveDelay(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not connect");
    if (!Arm("single()")) return cvbench::fail(state, "the page did not arm");
    std::vector<double> delays_ms;
    for (auto _ : state) {
        const long moved = g_notes.moved();
        g_channel = g_channel == 1 ? 2 : 1;
        const auto start = Clock::now();
        g_peer->peer().sendCommand(MoveNotice(g_channel, 1));
        if (!runUntil([moved] { return g_notes.moved() > moved; }, 30))
            return cvbench::fail(state, "the listener did not see the move");
        const double seconds = std::chrono::duration<double>(g_notes.last_at() - start).count();
        state.SetIterationTime(seconds);
        delays_ms.push_back(seconds * 1e3);
    }
    // Mover 100 goes back to the others before the next counted run.
    if (g_channel != g_others_channel) {
        const long moved = g_notes.moved();
        g_channel = g_others_channel;
        g_peer->peer().sendCommand(MoveNotice(g_channel, 1));
        runUntil([moved] { return g_notes.moved() > moved; }, 30);
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    if (!delays_ms.empty()) state.counters["median_delay_ms"] = delays_ms[delays_ms.size() / 2];
    if (g_notes.off() != 0) SkipNotWithinView(state);
}
BENCHMARK(BM_SingleMoveDelay)->Iterations(kSingleMoves)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareMessageRoundTrip(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not connect");
    CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("bench.ping");
    CefRefPtr<CefFrame> frame = g_page.client->browser->GetMainFrame();
    for (auto _ : state) {
        const long want = g_page.client->pongs + 1;
        frame->SendProcessMessage(PID_RENDERER, ping);
        if (!runUntil([want] { return g_page.client->pongs >= want; }, 10)) return cvbench::fail(state, "no answer");
    }
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareMessageRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const auto ran = cvbench::runPageBenchmarks(argc, argv, "CV_PAGE_MOVES_BENCH_UNDER_XVFB", g_tmp, g_page, g_peer);
    if (!ran) return 1;
    cvbench::Report& report = *ran;
    const cvbench::Spread events = report.spread("BM_MovesToPageListener", "events_per_s");
    const cvbench::Spread bare = report.spread("BM_BareMessageRoundTrip", "round_trips_per_s");
    // Reported only: the rate of moves a page listener takes, against bare round trips.
    report.row("moves within view to a page listener, 5,000 per run", events, "/s", cvbench::Bound::none(),
               "bare message round trip", bare, "/s", cvbench::Report::ratioOfMedians(events, bare),
               cvbench::Bound::none());
    // Goal: a single move reaches the page's listener in under 25 ms, the pump included.
    report.figure("single move, peer send to the page listener (median)",
                  report.spread("BM_SingleMoveDelay", "median_delay_ms").scaled(1e-3), "s",
                  cvbench::Bound::atMost(0.025));
    report.figure("this process's CPU per move event (peer and library included)",
                  report.spread("BM_MovesToPageListener", "cpu_us_per_event").scaled(1e-6), "s");
    return 0;
}
