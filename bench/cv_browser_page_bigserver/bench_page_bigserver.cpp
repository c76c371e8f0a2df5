// Our page (every file of src/page/client_ui, served from memory) on a binding object with the
// real voice library and the page API's renderer, against the loopback voice peer in this process
// serving big trees. The page connects as from its dialog (CVServers.connectTo).
// - BM_TreeDrawn/<channels>: from the library's status 4 of the page's connection (this process's
//   clock, the binding's status listener) to the page's report that every channel and client row
//   of the tree is in the document (the server's own row besides), with, once drawn,
//   the bridge's read of the same tree as the yardstick: getChannels and getClients answered to
//   the page (the binding's reads and conversion, the transfer and the renderer's conversion).
//   Clients are 2.5 per channel, 16,000 at most (the library keeps 16,384 clients of a view and
//   ends a connection beyond it). A start with a remembered server takes the same path from the
//   library's status 4 on (the page host here, not the staged program). Shares (2,000 channels):
//   how long the page's main thread was held after it heard status 4 (a 10 ms beat that came
//   late), and when a small page call asked at status 4 was answered (the browser side's queue).
//   At every size, the longest wait of a page call (getServerProperties, asked one after another
//   from the page's status 4 until drawn) for its answer: what a page call waits during the first
//   drawing.
// - BM_ClientFlood: on the 2,000-channel server, 1,000 client events a second for 10 s (every
//   20 ms: 10 moves, 5 leaves, 5 joins), sent by the peer from a timer of the UI thread, then one
//   marker move. Figures: how late the page's listener saw the marker after its send (the later
//   of the two floods below), how many
//   client events it saw (a marker not heard within a minute counts as a minute late), the round trip of a page
//   call (getServerProperties, from this process's script call to the page's answer back here)
//   measured one after another through the flood, and the web process's resident memory growth.
//   The flood comes twice (the second leaves the first one's newcomers and brings others). The
//   memory is read twice after each flood: as it is (the least over the 5 s after it), and once
//   the script engine has collected its garbage (benchCollect of the benchmark's web extension),
//   which is what the page holds; the engine collects a flood's garbage when it sees fit, which
//   may be minutes later. Once collected, the engine's own account of its heap is read too (benchHeap):
//   the page's script values and the documents' wrappers, without the allocators' slack that the
//   resident memory holds. The growth over the first flood holds the engine heaps' headroom besides
//   what the flood keeps; the growth over the second is what a flood keeps. With CV_BENCH_FLOODS=<n>
//   the flood comes n times (the figures stay those of the first two; the trace tells each).
//   The page calls of both floods count. With CV_BENCH_TRACE, each flood also tells how often the
//   page's main thread was held (a 10 ms beat that came over 30 ms late) and any gap of over 100 ms
//   between two of the events the page got (none came meanwhile: a stall before the page); the
//   page calls by their 90th and 99th hundredths, and each over 60 ms in its parts (the wait for
//   the page to run this process's script, the page's call to its answer, the way back).
// - BM_TalkingLights/<talkers>: see its comment. With CV_BENCH_TRACE it also tells the web
//   process's share while the tree settles and on the idle page before the turns, and what the
//   page had over the turns (its model's changes, the document's changes, the pumps).
// Needs a display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "page_folder.h"
#include "page_results.h"
#include "page_peer_bench.h"

namespace ui = com::corvelant::client::ui;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPerCommand = 100;
constexpr int kFirstClient = 100;
constexpr int kMaxClients = 16000;

// The view of `channels` channels (a tenth at the top, nine sub-channels each, siblings chained
// by their order) and 2.5 other clients per channel spread over them.
// With `wide`, every channel but the first is a sub-channel of channel 1 instead.
std::vector<std::string> ServerView(int channels, int clients, bool wide = false) {
    std::vector<std::string> commands;
    std::string batch;
    int in_batch = 0;
    const auto flush = [&](const char* name) {
        if (in_batch == 0) return;
        commands.push_back(std::string(name) + " " + batch);
        batch.clear();
        in_batch = 0;
    };
    const int top = channels / 10;
    for (int cid = 1; cid <= channels; ++cid) {
        int parent = 0, order = 0;
        if (wide) {
            parent = cid == 1 ? 0 : 1;
            order = cid <= 2 ? 0 : cid - 1;
        } else if (cid <= top) {
            order = cid - 1;
        } else {
            parent = (cid - top - 1) / 9 + 1;
            order = (cid - top - 1) % 9 == 0 ? 0 : cid - 1;
        }
        batch += (in_batch ? "|" : "") + std::string("cid=") + std::to_string(cid) + " cpid=" + std::to_string(parent) +
                 " channel_name=Channel\\s" + std::to_string(cid) + " channel_order=" + std::to_string(order) +
                 " channel_topic=Topic\\s" + std::to_string(cid) + " channel_flag_permanent=1" +
                 (cid == 1 ? " channel_flag_default=1" : "");
        if (++in_batch == kPerCommand) flush("channellist");
    }
    flush("channellist");
    for (int i = 0; i < clients; ++i) {
        const int clid = kFirstClient + i;
        batch += (in_batch ? "|" : "") + std::string("cfid=0 ctid=") + std::to_string(1 + i % channels) +
                 " reasonid=0 clid=" + std::to_string(clid) + " client_nickname=User\\s" + std::to_string(clid) +
                 " client_talk_power=75 client_unique_identifier=uid" + std::to_string(clid) + "=";
        if (++in_batch == kPerCommand) flush("notifycliententerview");
    }
    flush("notifycliententerview");
    return commands;
}

// The page's side: the first status 4 of the shown connection and the whole tree drawn, timed by
// the page's clock; then the bridge's read of the tree; then the tab closed.
const char kPageScript[] = R"(
window.bench = {t4: null, want: 0, key: '', events: 0};
CVClient.on('connectStatusChangeEvent', function (e) {
  var m = CVServers.current();
  if (e && e.new_status === 4 && bench.t4 === null && m && String(m.id) === String(e.sc_handler_id)) {
    bench.t4 = performance.now();
    // How long the page's main thread was held (beats 10 ms apart that came late), until drawn.
    bench.held = 0; bench.beat = performance.now();
    bench.small = -1; var askedSmall = performance.now();
    CVClient.getServerProperties(e.sc_handler_id).then(function () { bench.small = performance.now() - askedSmall; });
    bench.beats = setInterval(function () {
      var now = performance.now();
      if (now - bench.beat > 30) bench.held += now - bench.beat - 10;
      bench.beat = now;
    }, 10);
    // Page calls one after another while the tree is drawn: the longest wait for an answer.
    bench.drawing = true; bench.longestCall = 0; bench.callsDone = false;
    (function ask() {
      var asked = performance.now();
      function answered() {
        bench.longestCall = Math.max(bench.longestCall, performance.now() - asked);
        if (bench.drawing) ask(); else bench.callsDone = true;
      }
      CVClient.getServerProperties(e.sc_handler_id).then(answered, answered);
    })();
  }
});
// Client events as the page's own model took them (its 'move' change, one per client event).
CVServers.listen(function (kind, m, d) {
  if (kind !== 'move') return;
  var e = d && d.event, now = performance.now();
  bench.events++;
  // Gaps over 100 ms between two events during a flood (the page got none meanwhile).
  if (bench.gaps && bench.lastEvent !== undefined && now - bench.lastEvent > 100 && bench.gaps.length < 20)
    bench.gaps.push(Math.round(now - bench.lastEvent) + ' at ' + Math.round(bench.lastEvent - bench.holdStart));
  bench.lastEvent = now;
  if (bench.last !== undefined && e && String(e.client_id) === String(bench.last)) { clearInterval(bench.holdBeats); benchReport(bench.lastKey, bench.events); bench.last = undefined; }
});
function benchTree(port, want, key) {
  bench.t4 = null; bench.want = want; bench.key = key;
  var items = document.getElementsByClassName('tree__item');
  CVServers.connectTo('127.0.0.1', port, {nickname: 'Bench'}).then(function () {}, function (e) { benchReport(key, 'failed ' + e); });
  (function look() {
    if (bench.t4 === null || items.length < want) { requestAnimationFrame(look); return; }
    var now = performance.now(), drawn = now - bench.t4;
    // The hold that ends with the drawing counts too: its beat would come only after this report.
    if (now - bench.beat > 30) bench.held += now - bench.beat - 10;
    clearInterval(bench.beats);
    bench.drawing = false;
    benchReport(key + '-drawn', drawn);
    // The bridge's read once the last page call asked while drawing is answered (it counts).
    (function read() {
      if (!bench.callsDone) { setTimeout(read, 5); return; }
      var id = CVServers.current().id, asked = performance.now();
      Promise.all([CVClient.getChannels(id), CVClient.getClients(id)]).then(function () {
        benchReport(key, drawn + ' ' + (performance.now() - asked) + ' ' + bench.held + ' ' + bench.small + ' ' +
                    bench.longestCall);
      });
    })();
  })();
}
function benchCall(key) {
  var a = Date.now(), ev = bench.events;
  CVClient.getServerProperties(CVServers.current().id).then(function () { benchReport(key, a + ' ' + Date.now() + ' ' + ev + ' ' + bench.events); });
}
// Reports `key` with the events seen once the event of client `last` (the flood's last) came.
function benchEvents(key, last) {
  bench.events = 0; bench.lastKey = key; bench.last = last;
  // The page's main thread held meanwhile: a 10 ms beat's lateness, the holds over 30 ms kept.
  clearInterval(bench.holdBeats);
  bench.holds = []; bench.holdStart = performance.now(); bench.holdBeat = bench.holdStart;
  bench.gaps = []; bench.lastEvent = undefined;
  bench.holdBeats = setInterval(function () {
    var now = performance.now();
    if (now - bench.holdBeat > 30) bench.holds.push([Math.round(now - bench.holdBeat), Math.round(bench.holdBeat - bench.holdStart)]);
    bench.holdBeat = now;
  }, 10);
}
// The holds from benchEvents to the flood's last event: how many over 30, 50 and 80 ms, and the longest with when they began.
function benchHolds() {
  var h = bench.holds || [], over = function (ms) { return h.filter(function (x) { return x[0] > ms; }).length; };
  var longest = h.slice().sort(function (a, b) { return b[0] - a[0]; }).slice(0, 6);
  return over(30) + ' over 30 ms, ' + over(50) + ' over 50, ' + over(80) + ' over 80; longest ' +
    longest.map(function (x) { return x[0] + ' at ' + x[1]; }).join(', ') +
    '; gaps between events over 100 ms: ' + ((bench.gaps || []).join(', ') || 'none');
}
// Closes channel `id` by its twisty and, once its rows are gone, opens it again: reports `key`
// with the ms from the click that opens it to the frame after every one of `want` rows is in.
function benchExpand(id, want, key) {
  var items = document.getElementsByClassName('tree__item');
  var twisty = function () { return document.querySelector('#channel-tree [data-channel="' + id + '"] > .tree__row .tree__twisty'); };
  twisty().click();
  (function closed() {
    if (items.length >= want) { requestAnimationFrame(closed); return; }
    var from = performance.now(), script = -1;
    // The drawing's script: from the start of the frame it ran in (or the click) to the end of its
    // task, when the changes it made are told.
    var seen = new MutationObserver(function () {
      seen.disconnect();
      var frame = document.timeline && document.timeline.currentTime > from ? document.timeline.currentTime : from;
      script = performance.now() - frame;
    });
    seen.observe(document.getElementById('channel-tree'), {childList: true, subtree: true});
    twisty().click();
    (function open() {
      if (items.length < want) { requestAnimationFrame(open); return; }
      requestAnimationFrame(function () { benchReport(key, (performance.now() - from) + ' ' + script); });
    })();
  })();
}
// Scrolls the tree's pane from its top to its end in 100 steps, one a frame (as a drag of the
// scroll bar), and reports `key` with the gaps between the frames: "<median> <95th hundredth> <most>".
function benchScroll(key) {
  var pane = document.getElementById('channel-tree').closest('.pane'), gaps = [], step = 0, last = null;
  pane.scrollTop = 0;
  requestAnimationFrame(function frame(now) {
    if (last !== null) gaps.push(now - last);
    last = now;
    if (step > 100) {
      gaps.sort(function (a, b) { return a - b; });
      benchReport(key, gaps[Math.floor(gaps.length / 2)] + ' ' + gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.95))] +
                  ' ' + gaps[gaps.length - 1]);
      return;
    }
    pane.scrollTop = (pane.scrollHeight - pane.clientHeight) * step++ / 100;
    requestAnimationFrame(frame);
  });
}
// Frames the page drew from benchFrames() to benchFramesEnd(key), reported as "<frames> <ms>".
function benchFrames() {
  var mine = bench.frameRun = (bench.frameRun || 0) + 1;
  bench.frames = 0; bench.framesFrom = performance.now();
  (function frame() { if (bench.frameRun !== mine) return; bench.frames++; requestAnimationFrame(frame); })();
}
function benchFramesEnd(key) {
  bench.frameRun++;
  benchReport(key, bench.frames + ' ' + (performance.now() - bench.framesFrom));
}
(function ready() {
  if (document.title === 'Corvelant #/main') benchReport('ready', 1); else setTimeout(ready, 20);
})();
)";

std::string g_tmp;
cvbench::PageResults g_notes;
binding_host::BindingPage g_page;
std::unique_ptr<voice_script::PeerServer> g_peer;
bool g_started = false;
// When the library last reported status 4 (on its own thread).
std::mutex g_status_mutex;
Clock::time_point g_established;


using cvbench::runUntil;

void Run(const std::string& script) { cvbench::runInPage(g_page, script); }

// The file sound plug-in in the program folder's "soundbackends": the page opens its default
// devices (silent capture, discarded playback, in real time), so that the library plays other
// clients' voice and raises their talk status.
bool EquipSound(const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(program + "/soundbackends", error);
    fs::copy_file(CV_FILE_BACKEND_PATH, program + "/soundbackends/" + fs::path(CV_FILE_BACKEND_PATH).filename().string(),
                  fs::copy_options::overwrite_existing, error);
    if (error) std::fprintf(stderr, "bench: the sound plug-in was not copied: %s\n", error.message().c_str());
    return !error;
}

bool EnsureStarted() {
    static bool tried = false;
    if (tried) return g_started;
    tried = true;
    g_peer = std::make_unique<voice_script::PeerServer>();
    if (!EquipSound(g_tmp + "/program")) return false;
    if (!g_page.start(g_tmp, "bigserver", "")) return false;
    cvbench::serveOurPage(CV_CLIENT_UI_DIR);
    ui::CVBindingBrowser& binding = g_page.bind();
    binding.setConnectStatusListener([](std::uint64_t, int status, int, bool replay) {
        if (status != 4 || replay) return;
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_established = Clock::now();
    });
    g_started = cvbench::openOurPage(g_page, g_notes, kPageScript);
    return g_started;
}

bool CloseTabs() { return cvbench::closeOurTabs(g_page, g_notes); }

// Connects the page to a server of `channels` channels and waits until the tree is drawn.
// Returns "<ms from the library's status 4 to the page's drawn report> <bridge ms>", or "" on a
// failure.
// With `wide` (ServerView's), 5,000 clients with the own one.
std::string DrawTree(int channels, int timeout_s, bool wide = false) {
    // The own client makes 2.5 per channel, up to what the library keeps of one server's view
    // (16,384 clients; a server beyond it is left with 1541): 16,000 at 8,000 channels and more.
    const int clients = (wide ? 5000 : std::min(channels * 5 / 2, kMaxClients)) - 1;
    g_peer->script().setChannelView(ServerView(channels, clients, wide));
    const std::string key = "tree" + std::to_string(channels) + (wide ? "wide" : "");
    g_notes.take(key);
    Run("benchTree(" + std::to_string(g_peer->port()) + ", " + std::to_string(1 + channels + clients + 1) + ", '" + key +
        "')");
    if (!runUntil([&] { return g_notes.has(key); }, timeout_s)) {
        // What the page holds instead, for the failure's line.
        Run("(function () { var m = CVServers.current() || {channels: {}, clients: {}};"
            "  benchReport('diag', 'status ' + m.status + ', rows ' + document.getElementsByClassName('tree__item').length +"
            "    ', channels ' + Object.keys(m.channels).length + ', clients ' + Object.keys(m.clients).length); })()");
        runUntil([] { return g_notes.has("diag"); }, 30);
        std::fprintf(stderr, "bench: %d channels: the page holds %s\n", channels, g_notes.take("diag").first.c_str());
        return "";
    }
    const auto drawn_at = g_notes.take(key + "-drawn").second;
    std::string figures = g_notes.take(key).first;
    Clock::time_point established;
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        established = g_established;
    }
    const double drawn_ms = std::chrono::duration<double, std::milli>(drawn_at - established).count();
    return std::to_string(drawn_ms) + " " + figures.substr(figures.find(' ') + 1);
}

void BM_TreeDrawn(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    const int channels = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::string figures = DrawTree(channels, channels > 10000 ? 600 : 180);
        if (std::getenv("CV_BENCH_TRACE")) std::fprintf(stderr, "tree %d: %s\n", channels, figures.c_str());
        double drawn_ms = 0, bridge_ms = 0, held_ms = 0, small_ms = 0, call_wait_ms = 0;
        if (std::sscanf(figures.c_str(), "%lf %lf %lf %lf %lf", &drawn_ms, &bridge_ms, &held_ms, &small_ms, &call_wait_ms) != 5) {
            CloseTabs();
            return cvbench::fail(state, ("the tree was not drawn: " + figures).c_str());
        }
        state.SetIterationTime(drawn_ms * 1e-3);
        state.counters["drawn_ms"] = drawn_ms;
        state.counters["bridge_ms"] = bridge_ms;
        state.counters["ratio"] = drawn_ms / bridge_ms;
        state.counters["page_held_ms"] = held_ms;
        state.counters["small_call_ms"] = small_ms;
        state.counters["call_wait_ms"] = call_wait_ms;
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_TreeDrawn)->Arg(2000)->Repetitions(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeDrawn)->Arg(8000)->Arg(32000)->Repetitions(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The web process of this one (its child named so), 0 when none.

double CpuSeconds(int pid);

double ResidentMb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The least resident memory of `pid` over `seconds` (read every quarter of a second), the page
// running meanwhile: its heaps give pages back now and then, so one read tells more of when the
// engine last did so than of what the page holds.
double SettledResidentMb(int pid, double seconds) {
    double least = 1e12;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        least = std::min(least, ResidentMb(pid));
        const auto next = Clock::now() + std::chrono::milliseconds(250);
        cvbench::runUntil([&] { return Clock::now() >= next; }, 1);
    }
    return std::min(least, ResidentMb(pid));
}

// Every 20 ms for 10 s: 10 moves (clients kept out of the leaves), 5 leaves (of clients of the
// view in the first flood, of the first flood's newcomers in the second), 5 joins of new ids.
// 10,000 events a flood.
constexpr int kFloodTicks = 500;
constexpr int kFloodEvents = kFloodTicks * 20 + 1;
constexpr int kFloodMarker = kFirstClient + 4950;

constexpr int kFirstMover = kFirstClient + 4000;
constexpr int kMovers = 900;

struct FloodState {
    int channels = 0;
    int tick = 0;  // counts on over both floods
    int round = 0;  // 0: the first flood, 1: the second
    Clock::time_point start;
    Clock::time_point last_send;
    bool done = false;
    // Where each mover is (ServerView puts client i into channel 1 + i % channels).
    std::vector<int> mover_channel;
};

// One tick of the flood (on the UI thread, from a 20 ms timer). A move goes to a channel none of
// its clients is in: the library takes a move into the client's own channel for a broken server
// and ends the connection.
void FloodTick(FloodState& flood) {
    const int channels = flood.channels, tick = flood.tick;
    if (flood.mover_channel.empty())
        for (int i = 0; i < kMovers; ++i) flood.mover_channel.push_back(1 + (kFirstMover - kFirstClient + i) % channels);
    int target = 1 + (tick * 7) % channels;
    const auto taken = [&](int channel) {
        for (int i = 0; i < 10; ++i)
            if (flood.mover_channel[(tick * 10 + i) % kMovers] == channel) return true;
        return false;
    };
    while (taken(target)) target = target % channels + 1;
    std::string moves = "notifyclientmoved ctid=" + std::to_string(target) + " reasonid=0";
    for (int i = 0; i < 10; ++i) {
        const int mover = (tick * 10 + i) % kMovers;
        flood.mover_channel[mover] = target;
        moves += (i ? "|clid=" : " clid=") + std::to_string(kFirstMover + mover);
    }
    std::string leaves = "notifyclientleftview";
    for (int i = 0; i < 5; ++i) {
        const int index = (tick - flood.round * kFloodTicks) * 5 + i;  // below 2,500: never a mover
        // The former flood's newcomers joined into channel 1 + clid % channels and stayed there.
        const int clid = flood.round ? 20000 + (flood.round - 1) * kFloodTicks * 5 + index : kFirstClient + index;
        const int from = flood.round ? 1 + clid % channels : 1 + index % channels;
        leaves += std::string(i ? "|" : " ") + "cfid=" + std::to_string(from) +
                  " ctid=0 reasonid=8 reasonmsg=bye clid=" + std::to_string(clid);
    }
    std::string joins = "notifycliententerview";
    for (int i = 0; i < 5; ++i) {
        const int clid = 20000 + tick * 5 + i;
        joins += std::string(i ? "|" : " ") + "cfid=0 ctid=" + std::to_string(1 + clid % channels) +
                 " reasonid=0 clid=" + std::to_string(clid) + " client_nickname=Joiner\\s" + std::to_string(clid) +
                 " client_talk_power=75 client_unique_identifier=join" + std::to_string(clid) + "=";
    }
    g_peer->peer().sendCommand(moves);
    g_peer->peer().sendCommand(leaves);
    g_peer->peer().sendCommand(joins);
}

// Sends every tick whose time has come; after the last, the marker: one more move, of a client
// no other part of the flood touches (once the page hears it, it has heard everything before).
gboolean FloodTimer(gpointer data) {
    auto* flood = static_cast<FloodState*>(data);
    const auto now = Clock::now();
    const int end = (flood->round + 1) * kFloodTicks;
    while (flood->tick < end &&
           flood->start + std::chrono::milliseconds(20 * (flood->tick - flood->round * kFloodTicks)) <= now)
    {
        FloodTick(*flood);
        ++flood->tick;
    }
    if (flood->tick < end) return G_SOURCE_CONTINUE;
    // The marker goes to channel 1 in the first flood, back out to channel 2 in the second.
    g_peer->peer().sendCommand("notifyclientmoved ctid=" + std::to_string(1 + flood->round) +
                               " reasonid=0 clid=" + std::to_string(kFloodMarker));
    flood->last_send = Clock::now();
    flood->done = true;
    return G_SOURCE_REMOVE;
}

void BM_ClientFlood(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    constexpr int kChannels = 2000;
    const bool trace = std::getenv("CV_BENCH_TRACE") != nullptr;
    for (auto _ : state) {
        if (DrawTree(kChannels, 180).empty()) return cvbench::fail(state, "the tree was not drawn");
        const int web = cvbench::webProcess();
        // Settled first: the tree's own garbage gone as far as it goes by itself.
        runUntil([] { return false; }, 1);
        std::vector<double> rss{web ? SettledResidentMb(web, 2) : 0};
        std::vector<double> heap;  // the engine's heap at each collected reading, -1 if not offered
        // What the page holds: the memory once the engine has collected its garbage (the
        // collection's timing is the engine's own: a flood's garbage may wait for minutes).
        const auto collected = [&]() -> double {
            Run("benchReport('collect', String(typeof benchCollect === 'function' && benchCollect()))");
            if (!web || !runUntil([] { return g_notes.has("collect"); }, 30) || g_notes.take("collect").first != "true") {
                heap.push_back(-1);
                return -1;
            }
            const double mb = SettledResidentMb(web, 3);
            // The engine's own account once collected (benchHeap of the benchmark's web
            // extension): its heap, which holds the page's script values and the documents'
            // wrappers and none of the allocators' slack; with the trace, also the C allocator's
            // count and the kinds of objects that grew since the last reading.
            Run("(function () { var t = typeof benchHeap === 'function' ? benchHeap() : '';"
                "  if (!t) return benchReport('heap', '-1 not offered');"
                "  var h = JSON.parse(t), before = (bench.heapBefore || {}).objectTypeCounts || {}, grown = [];"
                "  bench.heapBefore = h;"
                "  Object.keys(h.objectTypeCounts).forEach(function (k) {"
                "    var n = h.objectTypeCounts[k] - (before[k] || 0); if (n) grown.push([k, n]); });"
                "  grown.sort(function (a, b) { return Math.abs(b[1]) - Math.abs(a[1]); });"
                "  benchReport('heap', (h.heapSize / 1048576) + ' heap ' + (h.heapSize / 1048576).toFixed(1) + ' MB of '"
                "    + (h.heapCapacity / 1048576).toFixed(1) + ', extra ' + (h.extraMemorySize / 1048576).toFixed(1)"
                "    + ' MB, ' + h.objectCount + ' objects; malloc ' + (h.mallocInUse / 1048576).toFixed(1) + ' MB in use of '"
                "    + (h.mallocArena / 1048576).toFixed(1) + '; grown: '"
                "    + grown.slice(0, 12).map(function (g) { return g[0] + ' ' + g[1]; }).join(', ')); })()");
            double heap_mb = -1;
            if (runUntil([] { return g_notes.has("heap"); }, 30)) {
                const std::string text = g_notes.take("heap").first;
                heap_mb = std::atof(text.c_str());
                if (trace) std::fprintf(stderr, "  %s\n", text.substr(text.find(' ') + 1).c_str());
            }
            heap.push_back(heap_mb);
            return mb;
        };
        std::vector<double> held{collected()};
        if (trace) std::fprintf(stderr, "flood: web process %d, %.1f MB, %.1f MB collected\n", web, rss[0], held[0]);
        FloodState flood;
        flood.channels = kChannels;
        std::vector<double> calls_ms, lags_ms, frame_rates, cpu_shares;
        double events_seen = 1e9;
        // CV_BENCH_FLOODS=<n> (2 and more) floods n times, to tell a plateau from a leak.
        const int floods = std::max(2, std::getenv("CV_BENCH_FLOODS") ? std::atoi(std::getenv("CV_BENCH_FLOODS")) : 2);
        for (flood.round = 0; flood.round < floods; ++flood.round) {
            Run("benchEvents('flood', " + std::to_string(kFloodMarker) + "); benchFrames();");
            flood.done = false;
            flood.start = Clock::now();
            const double cpu_before = web ? CpuSeconds(web) : 0;
            g_timeout_add(20, FloodTimer, &flood);
            int n = 0;
            while (!flood.done) {
                const std::string key = "call" + std::to_string(flood.round) + "-" + std::to_string(n++);
                const auto asked = Clock::now();
                const double wall_asked = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
                Run("benchCall('" + key + "')");
                if (!runUntil([&] { return g_notes.has(key); }, 120)) break;
                const double wall_back = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
                auto note = g_notes.take(key);
                calls_ms.push_back(std::chrono::duration<double, std::milli>(note.second - asked).count());
                if (trace && calls_ms.back() > 60) {
                    double a = 0, b = 0; int e0 = 0, e1 = 0;
                    std::sscanf(note.first.c_str(), "%lf %lf %d %d", &a, &b, &e0, &e1);
                    std::fprintf(stderr, "slow call %s at %.0f ms: to the page %.0f, its call %.0f (%d events meanwhile), back %.0f\n", key.c_str(),
                                 std::chrono::duration<double, std::milli>(asked - flood.start).count(), a - wall_asked, b - a, e1 - e0, wall_back - b);
                }
                const auto next = asked + std::chrono::milliseconds(100);
                runUntil([&] { return flood.done || Clock::now() >= next; }, 5);
            }
            runUntil([&] { return flood.done; }, 60);
            const Clock::time_point last_send = flood.last_send;
            if (trace) std::fprintf(stderr, "flood %d: sent, %zu page calls answered\n", flood.round + 1, calls_ms.size());
            // A marker not heard within a minute counts as a minute late, with the events heard by then.
            const bool seen = runUntil([] { return g_notes.has("flood"); }, 60);
            if (!seen) {
                Run("benchReport('flood', bench.events)");
                runUntil([] { return g_notes.has("flood"); }, 30);
            }
            const auto flood_seen = g_notes.take("flood");
            // The frames the page drew and the web process's share of a core, from the flood's
            // start to the page's hearing of its last event.
            const double cpu_s = (web ? CpuSeconds(web) : 0) - cpu_before;
            const double wall_s = std::chrono::duration<double>(Clock::now() - flood.start).count();
            g_notes.take("frames");
            Run("benchFramesEnd('frames')");
            double frames = 0, frames_ms = 0;
            if (runUntil([] { return g_notes.has("frames"); }, 30))
                std::sscanf(g_notes.take("frames").first.c_str(), "%lf %lf", &frames, &frames_ms);
            frame_rates.push_back(frames_ms > 0 ? frames * 1000 / frames_ms : 0);
            cpu_shares.push_back(wall_s > 0 ? cpu_s / wall_s : 0);
            // A connection the flood ended has no figures (the library ends it on a notice it cannot
            // take: the flood's own fault).
            Run("(function () { var m = CVServers.current() || {};"
                "  benchReport('flood-status', m.status + ' ' + m.error); })()");
            runUntil([] { return g_notes.has("flood-status"); }, 30);
            const std::string status = g_notes.take("flood-status").first;
            if (trace) std::fprintf(stderr, "flood %d: the connection's status and error %s\n", flood.round + 1, status.c_str());
            if (status.rfind("4 ", 0) != 0) {
                static std::string text;
                text = "the connection ended during the flood (status and error " + status + ")";
                CloseTabs();
                return cvbench::fail(state, text.c_str());
            }
            lags_ms.push_back(seen ? std::chrono::duration<double, std::milli>(flood_seen.second - last_send).count() : 60e3);
            events_seen = std::min(events_seen, std::atof(flood_seen.first.c_str()));
            rss.push_back(web ? SettledResidentMb(web, 5) : 0);
            held.push_back(collected());
            if (trace) {
                Run("benchReport('draws', CVTree.draws() + ', ' + document.getElementsByTagName('*').length + ' elements; the page held: ' + benchHolds())");
                runUntil([] { return g_notes.has("draws"); }, 30);
                std::fprintf(stderr, "flood %d: 5 s after, %.1f MB, %.1f MB collected, whole tree drawings so far %s\n",
                             flood.round + 1, rss[rss.size() - 1], held.back(), g_notes.take("draws").first.c_str());
            }
        }
        if (trace) {
            std::string slow;
            for (size_t i = 0; i < calls_ms.size(); ++i)
                if (calls_ms[i] > 100) slow += " #" + std::to_string(i) + ":" + std::to_string(static_cast<int>(calls_ms[i]));
            std::fprintf(stderr, "flood: calls over 100 ms:%s\n", slow.c_str());
        }
        std::sort(calls_ms.begin(), calls_ms.end());
        if (trace && !calls_ms.empty()) {
            const auto over = [&](double ms) { return calls_ms.end() - std::upper_bound(calls_ms.begin(), calls_ms.end(), ms); };
            std::fprintf(stderr, "flood: %zu calls, 90th %.0f ms, 99th %.0f ms; over 40 ms %td, over 60 %td, over 80 %td\n",
                         calls_ms.size(), calls_ms[calls_ms.size() * 9 / 10], calls_ms[calls_ms.size() * 99 / 100], over(40), over(60), over(80));
        }
        const double lag_ms = *std::max_element(lags_ms.begin(), lags_ms.end());
        state.SetIterationTime(lag_ms * 1e-3);
        state.counters["events_seen"] = events_seen;
        state.counters["events_sent"] = kFloodEvents;
        state.counters["lag_ms"] = lag_ms;
        state.counters["call_median_ms"] = calls_ms.empty() ? 0 : calls_ms[calls_ms.size() / 2];
        state.counters["call_max_ms"] = calls_ms.empty() ? 0 : calls_ms.back();
        state.counters["call_p95_ms"] = calls_ms.empty() ? 0 : calls_ms[calls_ms.size() * 95 / 100];
        state.counters["calls"] = static_cast<double>(calls_ms.size());
        state.counters["frames_per_s"] = frame_rates.empty() ? 0 : *std::min_element(frame_rates.begin(), frame_rates.end());
        state.counters["web_cpu_share"] = cpu_shares.empty() ? 0 : *std::max_element(cpu_shares.begin(), cpu_shares.end());
        // From the collected reading before the flood where there is one: what the former
        // benchmarks left for the engine to collect is not the flood's.
        state.counters["rss_first_growth_mb"] = rss[1] - (held[0] >= 0 ? held[0] : rss[0]);
        state.counters["rss_growth_mb"] = rss[2] - (held[1] >= 0 ? held[1] : rss[1]);
        if (held[0] >= 0 && held[1] >= 0 && held[2] >= 0) {
            state.counters["held_first_growth_mb"] = held[1] - held[0];
            state.counters["held_growth_mb"] = held[2] - held[1];
        }
        if (heap.size() >= 3 && heap[1] >= 0 && heap[2] >= 0) state.counters["heap_growth_mb"] = heap[2] - heap[1];
        state.counters["rss_before_mb"] = rss[0];
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_ClientFlood)->Repetitions(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The round trip of page calls (getServerProperties) made one after another, `gap_ms` apart,
// until `done` holds or `count` were answered (0: no count); each in ms, sorted.
std::vector<double> PageCalls(const std::string& prefix, const std::function<bool()>& done, int count, int gap_ms) {
    std::vector<double> calls_ms;
    for (int n = 0; !done() && (count == 0 || n < count); ++n) {
        const std::string key = prefix + std::to_string(n);
        const auto asked = Clock::now();
        Run("benchCall('" + key + "')");
        if (!runUntil([&] { return g_notes.has(key); }, 120)) break;
        calls_ms.push_back(std::chrono::duration<double, std::milli>(g_notes.take(key).second - asked).count());
        const auto next = asked + std::chrono::milliseconds(gap_ms);
        runUntil([&] { return done() || Clock::now() >= next; }, 5);
    }
    std::sort(calls_ms.begin(), calls_ms.end());
    return calls_ms;
}

// Edits of channels on the 2,000-channel server (5,000 clients): 500 a second for
// CV_BENCH_EDIT_S seconds (10 unless told), every 20 ms five renames and five topic changes of
// channels across the tree, as the server reports another user's edits. Figures: the round trip
// of page calls meanwhile (95th hundredth), against the same calls on the settled page before
// (the yardstick), the whole-tree drawings the edits brought, and the frames the page drew a
// second. The last rename must be in the tree at the end (else the run fails).
void BM_ChannelEdits(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    constexpr int kChannels = 2000;
    const char* seconds_text = std::getenv("CV_BENCH_EDIT_S");
    const int ticks = (seconds_text && std::atoi(seconds_text) > 0 ? std::atoi(seconds_text) : 10) * 50;
    for (auto _ : state) {
        if (DrawTree(kChannels, 180).empty()) return cvbench::fail(state, "the tree was not drawn");
        runUntil([] { return false; }, 1);
        const std::vector<double> idle_ms = PageCalls("idle", [] { return false; }, 30, 30);
        g_notes.take("draws0");
        Run("benchReport('draws0', CVTree.draws())");
        runUntil([] { return g_notes.has("draws0"); }, 30);
        const int draws_before = std::atoi(g_notes.take("draws0").first.c_str());
        Run("benchFrames()");
        const auto start = Clock::now();
        int tick = 0;
        std::string last_name;
        const auto send_due = [&] {
            const auto now = Clock::now();
            while (tick < ticks && start + std::chrono::milliseconds(20 * tick) <= now) {
                for (int i = 0; i < 10; ++i) {
                    const int cid = 1 + (tick * 10 + i) * 7 % kChannels;
                    const std::string value = std::to_string(tick) + "\\s" + std::to_string(i);
                    if (i % 2 == 0) last_name = "Channel " + std::to_string(cid) + " " + std::to_string(tick) + " " + std::to_string(i);
                    g_peer->peer().sendCommand("notifychanneledited cid=" + std::to_string(cid) + " reasonid=10 " +
                                               (i % 2 ? "channel_topic=Topic\\s" : "channel_name=Channel\\s" + std::to_string(cid) + "\\s") +
                                               value + " invokerid=1 invokername=Admin invokeruid=admin=");
                }
                ++tick;
            }
            return tick >= ticks;
        };
        std::function<bool()> sender = send_due;
        const guint timer = g_timeout_add(20, [](gpointer f) -> gboolean {
            return (*static_cast<std::function<bool()>*>(f))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        }, &sender);
        const std::vector<double> calls_ms = PageCalls("edit", [&] { return tick >= ticks; }, 0, 100);
        if (!runUntil([&] { return tick >= ticks; }, 600)) g_source_remove(timer);
        g_notes.take("frames");
        Run("benchFramesEnd('frames')");
        double frames = 0, frames_ms = 0;
        if (runUntil([] { return g_notes.has("frames"); }, 30))
            std::sscanf(g_notes.take("frames").first.c_str(), "%lf %lf", &frames, &frames_ms);
        // The last rename shown: every edit was heard and drawn.
        const int last_cid = 1 + ((ticks - 1) * 10 + 8) * 7 % kChannels;
        g_notes.take("edited");
        Run("(function shown() { var n = document.querySelector('#channel-tree [data-channel=\"" + std::to_string(last_cid) +
            "\"] .tree__name');"
            "  if (n && n.textContent === '" + last_name + "') benchReport('edited', CVTree.draws()); else setTimeout(shown, 50); })()");
        if (!runUntil([] { return g_notes.has("edited"); }, 60)) {
            CloseTabs();
            return cvbench::fail(state, "the last rename was not drawn");
        }
        const int whole = std::atoi(g_notes.take("edited").first.c_str()) - draws_before;
        if (std::getenv("CV_BENCH_TRACE"))
            std::fprintf(stderr, "edits: %zu calls, p95 %.0f ms, max %.0f ms; idle median %.0f ms; %d whole drawings\n",
                         calls_ms.size(), cvbench::percentile(calls_ms, 95), calls_ms.empty() ? 0 : calls_ms.back(),
                         cvbench::percentile(idle_ms, 50), whole);
        state.SetIterationTime(cvbench::percentile(calls_ms, 95) * 1e-3);
        state.counters["call_p95_ms"] = cvbench::percentile(calls_ms, 95);
        state.counters["call_max_ms"] = calls_ms.empty() ? 0 : calls_ms.back();
        state.counters["idle_call_ms"] = cvbench::percentile(idle_ms, 50);
        state.counters["ratio"] = cvbench::percentile(idle_ms, 50) > 0 ? cvbench::percentile(calls_ms, 95) / cvbench::percentile(idle_ms, 50) : 0;
        state.counters["whole_draws"] = whole;
        state.counters["frames_per_s"] = frames_ms > 0 ? frames * 1000 / frames_ms : 0;
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_ChannelEdits)->Repetitions(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The drawn tree of `channels` channels scrolled from its top to its end in 100 steps, a step a
// frame: the gaps between the frames (median, 95th hundredth, the longest), once the tree is
// drawn and settled. The yardstick: a frame's gap on the same page at rest.
void BM_TreeScroll(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    const int channels = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (DrawTree(channels, channels > 10000 ? 600 : 180).empty()) return cvbench::fail(state, "the tree was not drawn");
        runUntil([] { return false; }, 2);
        g_notes.take("rest");
        Run("benchFrames(); setTimeout(function () { benchFramesEnd('rest'); }, 1000);");
        runUntil([] { return g_notes.has("rest"); }, 30);
        double frames = 0, frames_ms = 0;
        std::sscanf(g_notes.take("rest").first.c_str(), "%lf %lf", &frames, &frames_ms);
        g_notes.take("scroll");
        Run("benchScroll('scroll')");
        if (!runUntil([] { return g_notes.has("scroll"); }, 300)) {
            CloseTabs();
            return cvbench::fail(state, "the scroll did not end");
        }
        double median = 0, p95 = 0, most = 0;
        std::sscanf(g_notes.take("scroll").first.c_str(), "%lf %lf %lf", &median, &p95, &most);
        const double rest_ms = frames > 0 ? frames_ms / frames : 0;
        if (std::getenv("CV_BENCH_TRACE"))
            std::fprintf(stderr, "scroll %d: frame gaps median %.0f ms, 95th %.0f ms, most %.0f ms; at rest %.1f ms\n", channels,
                         median, p95, most, rest_ms);
        state.SetIterationTime(p95 * 1e-3);
        state.counters["gap_median_ms"] = median;
        state.counters["gap_p95_ms"] = p95;
        state.counters["gap_max_ms"] = most;
        state.counters["rest_ms"] = rest_ms;
        state.counters["ratio"] = rest_ms > 0 ? p95 / rest_ms : 0;
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_TreeScroll)->Arg(2000)->Arg(8000)->Arg(32000)->Repetitions(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One channel with 10,000 sub-channels (10,001 channels) and 5,000 clients: from status 4 to the
// whole tree drawn against the bridge's read of it (as BM_TreeDrawn), and opening that channel
// again once closed: from the click to the frame after all of its rows are in.
void BM_WideChannel(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    constexpr int kChannels = 10001;
    for (auto _ : state) {
        const std::string figures = DrawTree(kChannels, 600, /*wide=*/true);
        double drawn_ms = 0, bridge_ms = 0, held_ms = 0, small_ms = 0;
        if (std::sscanf(figures.c_str(), "%lf %lf %lf %lf", &drawn_ms, &bridge_ms, &held_ms, &small_ms) != 4) {
            CloseTabs();
            return cvbench::fail(state, ("the tree was not drawn: " + figures).c_str());
        }
        const int want = 1 + kChannels + 5000;
        g_notes.take("expand");
        Run("benchExpand('1', " + std::to_string(want) + ", 'expand')");
        if (!runUntil([] { return g_notes.has("expand"); }, 300)) {
            CloseTabs();
            return cvbench::fail(state, "the channel did not open again");
        }
        double expand_ms = 0, expand_script_ms = 0;
        std::sscanf(g_notes.take("expand").first.c_str(), "%lf %lf", &expand_ms, &expand_script_ms);
        if (std::getenv("CV_BENCH_TRACE"))
            std::fprintf(stderr, "wide: drawn %.0f ms, bridge %.0f ms, held %.0f ms, small call %.0f ms, opened again %.0f ms"
                         " (its drawing's script %.0f ms)\n", drawn_ms, bridge_ms, held_ms, small_ms, expand_ms, expand_script_ms);
        state.SetIterationTime(drawn_ms * 1e-3);
        state.counters["drawn_ms"] = drawn_ms;
        state.counters["bridge_ms"] = bridge_ms;
        state.counters["ratio"] = drawn_ms / bridge_ms;
        state.counters["expand_ms"] = expand_ms;
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_WideChannel)->Repetitions(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The idle window on the 2,000-channel server (5,000 clients), nothing happening: the web
// process's share of a core over CV_BENCH_IDLE_S seconds (6 unless told) with the chat's text field
// focused (its caret blinking), against a blank page's focused field (the yardstick: the window's
// parts undrawn, a field of its own focused), and the same window with nothing focused. With
// CV_BENCH_TRACE, the focused share again with each of the page's containments undone
// (CV_BENCH_IDLE_STYLES: more rules to try, "|"-separated).
void BM_IdleCaret(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    const char* seconds_text = std::getenv("CV_BENCH_IDLE_S");
    const int seconds = seconds_text && std::atoi(seconds_text) > 0 ? std::atoi(seconds_text) : 6;
    for (auto _ : state) {
        if (DrawTree(2000, 180).empty()) return cvbench::fail(state, "the tree was not drawn");
        const int web = cvbench::webProcess();
        if (!web) return cvbench::fail(state, "no web process");
        runUntil([] { return false; }, 3);
        const auto share = [&](const std::string& script) {
            g_notes.take("focus");
            Run(script + "; benchReport('focus', (document.activeElement ? document.activeElement.id || document.activeElement.tagName : '')"
                         " + (document.hasFocus() ? '' : ' (page not focused)'))");
            runUntil([] { return g_notes.has("focus"); }, 30);
            const std::string focus = g_notes.take("focus").first;
            runUntil([] { return false; }, 1);
            const double before = CpuSeconds(web);
            const auto from = Clock::now();
            runUntil([] { return false; }, seconds);
            const double wall = std::chrono::duration<double>(Clock::now() - from).count();
            return std::make_pair((CpuSeconds(web) - before) / wall, focus);
        };
        const std::string blur = "if (document.activeElement) document.activeElement.blur()";
        // A dialog the start opened (the connect dialog) keeps the focus: closed first.
        const std::string focus = "for (var d = 0; d < 10 && CVUI.topDialog(); d++) CVUI.closeDialog(CVUI.topDialog());"
                                  " document.getElementById('chat-input').focus()";
        const auto idle = share(blur);
        const auto focused = share(focus);
        // A blank page with one focused field: the window's own parts undrawn (not shown: the
        // document stays as it is), a field of its own focused in their place.
        const auto blank = share("(function () { var s = document.head.appendChild(document.createElement('style'));"
                                 " s.id = 'bench-blank-style'; s.textContent = 'body > * { display: none !important; }"
                                 " body > #bench-blank { display: block !important; }';"
                                 " var f = document.body.appendChild(document.createElement('input')); f.id = 'bench-blank'; f.focus(); })()");
        Run("['bench-blank-style', 'bench-blank'].forEach(function (id) { var n = document.getElementById(id); if (n) n.remove(); });");
        if (std::getenv("CV_BENCH_TRACE")) {
            std::fprintf(stderr, "idle: nothing focused %.3f (%s), the chat field focused %.3f (%s), a blank page's field %.3f (%s)\n",
                         idle.first, idle.second.c_str(), focused.first, focused.second.c_str(), blank.first, blank.second.c_str());
            std::vector<std::string> styles = {".tree__item[aria-level=\"2\"] { content-visibility: visible !important; }",
                                               ".chat-log { contain: none !important; }"};
            if (const char* more = std::getenv("CV_BENCH_IDLE_STYLES")) {
                std::stringstream list(more);
                for (std::string rule; std::getline(list, rule, '|');) styles.push_back(rule);
            }
            for (const std::string& rule : styles) {
                std::string quoted;
                for (char ch : rule) quoted += ch == '\'' ? std::string("\\'") : std::string(1, ch);
                const auto tried = share("(function () { var s = document.getElementById('bench-style') ||"
                                         " document.head.appendChild(Object.assign(document.createElement('style'), {id: 'bench-style'}));"
                                         " s.textContent = '" + quoted + "'; })(); " + focus);
                std::fprintf(stderr, "idle: focused with %s: %.3f\n", rule.c_str(), tried.first);
            }
            Run("var s = document.getElementById('bench-style'); if (s) s.remove();");
        }
        Run(blur);
        state.SetIterationTime(focused.first);
        state.counters["focused_share"] = focused.first;
        state.counters["idle_share"] = idle.first;
        state.counters["blank_share"] = blank.first;
        state.counters["ratio"] = blank.first > 0 ? focused.first / blank.first : 0;
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_IdleCaret)->Repetitions(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Talking lights ---------------------------------------------------------------------------
// Talkers join the own client's channel (1) with their microphone on, so that the library plays
// their voice and raises their talk status from the first voice packet it takes on.
constexpr int kFirstTalker = 30000;

std::string TalkersJoin(int first, int count) {
    std::string joins = "notifycliententerview";
    for (int i = 0; i < count; ++i) {
        const int clid = first + i;
        joins += std::string(i ? "|" : " ") + "cfid=0 ctid=1 reasonid=0 clid=" + std::to_string(clid) +
                 " client_nickname=Talker\\s" + std::to_string(clid) +
                 " client_talk_power=75 client_input_hardware=1 client_output_hardware=1"
                 " client_unique_identifier=talker" +
                 std::to_string(clid) + "=";
    }
    return joins;
}

// The page's side: every row whose talking mark goes on (data-talking from 0 to 1) is reported as
// "<key>:lit:<client>:<n>" (its n-th light since benchLightsFor(key)), every one going off as
// "<key>:unlit:<client>:<n>".
const char kLightsScript[] = R"(
if (!window.benchLights) {
  window.benchLights = {key: '', on: {}, off: {}};
  window.benchLightsFor = function (key) { benchLights.key = key; benchLights.on = {}; benchLights.off = {}; };
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      var now = r.target.getAttribute('data-talking'), id = r.target.getAttribute('data-client');
      if (!id || now === r.oldValue || !benchLights.key) return;
      var seen = now === '1' ? benchLights.on : benchLights.off;
      seen[id] = (seen[id] || 0) + 1;
      benchReport(benchLights.key + (now === '1' ? ':lit:' : ':unlit:') + id + ':' + seen[id], 1);
    });
  }).observe(document.getElementById('channel-tree'),
             {subtree: true, attributes: true, attributeFilter: ['data-talking'], attributeOldValue: true});
}
)";

// Tracing only: from its start to benchTallyEnd(), the page's model changes by kind, the document's
// changes by kind and node, and the pumps the native side asked for; and where the focus was at the
// start (a text field's blinking caret has the engine update the rendering twice a second).
const char kTallyScript[] = R"(
(function () {
  var focus = document.activeElement;
  var t = {focus: (focus ? focus.id || focus.tagName : '') + (document.hasFocus() ? '' : ' (page not focused)'),
           changes: {}, mutations: {}, pumps: 0}, on = true;
  CVServers.listen(function (kind) { if (on) t.changes[kind] = (t.changes[kind] || 0) + 1; });
  cvclient_internal.on('message_pump_restart', function () { if (on) t.pumps++; });
  var seen = new MutationObserver(function (records) {
    records.forEach(function (r) {
      var k = r.type + ' ' + (r.attributeName || '') + ' ' + (r.target.id || r.target.className || r.target.nodeName);
      t.mutations[k] = (t.mutations[k] || 0) + 1;
    });
  });
  seen.observe(document, {subtree: true, attributes: true, childList: true, characterData: true});
  window.benchTallyEnd = function () { on = false; seen.disconnect(); benchReport('tally', JSON.stringify(t)); };
})();
)";

// The web process's CPU time (user and system) in seconds.
double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state (3) ... utime (14), stime (15).
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    rest >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One talk turn: the talker, its voice from `start_ms` (a multiple of 10) for `length_ms` (a packet
// every 20 ms, then the end of talk), and when its first packet left.
struct Turn {
    int talker = 0;
    int nth = 0;  // the talker's n-th turn, from 1
    int start_ms = 0;
    Clock::time_point sent;
};

// Sends the turns' voice from a thread of its own (the peer takes calls from any thread), on a
// 10 ms beat from `start`. A silent Opus frame: what the library takes on as a talker's voice.
void SendTurns(std::vector<Turn>& turns, int length_ms, Clock::time_point start) {
    const std::vector<uint8_t> frame = {0xF8, 0xFF, 0xFE};
    constexpr uint8_t kOpusVoice = 4;
    std::map<int, uint16_t> packet_ids;
    int last_ms = 0;
    for (const Turn& t : turns) last_ms = std::max(last_ms, t.start_ms + length_ms);
    for (int at_ms = 0; at_ms <= last_ms + 20; at_ms += 10) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms));
        for (Turn& t : turns) {
            const int into_ms = at_ms - t.start_ms;
            if (into_ms < 0 || into_ms % 20 != 0 || into_ms > length_ms) continue;
            uint16_t& id = packet_ids[t.talker];
            const bool end = into_ms + 20 > length_ms;
            if (into_ms == 0) t.sent = Clock::now();
            g_peer->peer().sendVoice(static_cast<uint16_t>(t.talker), id++, kOpusVoice,
                                     end ? std::vector<uint8_t>{} : frame);
        }
    }
}

// Talkers in turns on the page's connection: with 5 talkers, one start a second on the 2,000-channel
// server (5,000 clients with them); with 200, twenty starts a second on a 50-channel server of
// 250 clients. Figures: from a turn's first voice packet sent to the page's report that the
// talker's row shows the talking mark (the report's way back included), the turns lit of those
// sent, and the web process's share of a core over the turns.
void BM_TalkingLights(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    const int talkers = static_cast<int>(state.range(0));
    const bool few = talkers <= 5;
    const int channels = few ? 2000 : 50;
    const int clients = few ? 5000 : 250;
    const int turn_count = few ? 20 : 200;
    const int every_ms = few ? 1000 : 50;
    const int length_ms = few ? 600 : 500;
    for (auto _ : state) {
        // The others and the talkers (the own client makes up the number).
        std::vector<std::string> view = ServerView(channels, clients - 1 - talkers);
        view.push_back(TalkersJoin(kFirstTalker, talkers));
        g_peer->script().setChannelView(view);
        const std::string key = "talk" + std::to_string(talkers);
        g_notes.take(key);
        Run("benchTree(" + std::to_string(g_peer->port()) + ", " + std::to_string(1 + channels + clients) + ", '" +
            key + "')");
        if (!runUntil([&] { return g_notes.has(key); }, 180)) {
            CloseTabs();
            return cvbench::fail(state, "the tree with the talkers was not drawn");
        }
        g_notes.take(key + "-drawn");
        g_notes.take(key);
        Run(kLightsScript);
        Run("benchLightsFor('" + key + "')");
        // Settled: the tree's own work done, the devices open.
        const int web = cvbench::webProcess();
        const bool trace = std::getenv("CV_BENCH_TRACE") != nullptr;
        const double settle_before = web ? CpuSeconds(web) : 0;
        runUntil([] { return false; }, 3);
        if (trace) {
            // What the web process spends on the idle page (nothing sent, nothing drawn), and
            // what the page does over the turns.
            const double idle_before = web ? CpuSeconds(web) : 0;
            runUntil([] { return false; }, 4);
            std::fprintf(stderr, "talk %d: web process share settling %.3f, then idle %.3f\n", talkers,
                         (idle_before - settle_before) / 3, ((web ? CpuSeconds(web) : 0) - idle_before) / 4);
            Run(kTallyScript);
        }
        std::vector<Turn> turns;
        std::map<int, int> nth;
        for (int k = 0; k < turn_count; ++k) {
            const int talker = kFirstTalker + k % talkers;
            turns.push_back({talker, ++nth[talker], k * every_ms, {}});
        }
        const double cpu_before = web ? CpuSeconds(web) : 0;
        const auto start = Clock::now() + std::chrono::milliseconds(100);
        // The UI loop runs while the voice goes out (the page's reports come through it).
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            SendTurns(turns, length_ms, start);
            sent = true;
            g_main_context_wakeup(nullptr);
        });
        runUntil([&] { return sent.load(); }, 600);
        sender.join();
        const auto end = Clock::now();
        const double cpu_after = web ? CpuSeconds(web) : 0;
        const double wall_s = std::chrono::duration<double>(end - start).count();
        // The last lights (a bound on a hang only).
        const auto lit_key = [&](const Turn& t, const char* what = ":lit:") {
            return key + what + std::to_string(t.talker) + ":" + std::to_string(t.nth);
        };
        runUntil([&] { return g_notes.has(lit_key(turns.back())); }, 5);
        runUntil([] { return false; }, 1);
        std::vector<double> latencies_ms;
        for (const Turn& t : turns) {
            if (!g_notes.has(lit_key(t))) continue;
            latencies_ms.push_back(std::chrono::duration<double, std::milli>(g_notes.take(lit_key(t)).second - t.sent).count());
        }
        int unlit = 0;
        for (const Turn& t : turns)
            if (g_notes.take(lit_key(t, ":unlit:")).first == "1") ++unlit;
        std::sort(latencies_ms.begin(), latencies_ms.end());
        if (trace) {
            g_notes.take("tally");
            Run("benchTallyEnd()");
            runUntil([] { return g_notes.has("tally"); }, 10);
            std::fprintf(stderr, "talk %d: over the turns the page had %s\n", talkers,
                         g_notes.take("tally").first.c_str());
        }
        if (trace)
            std::fprintf(stderr, "talk %d: %zu of %d lit, %d off again, web process %d\n", talkers, latencies_ms.size(),
                         turn_count, unlit, web);
        const double median = latencies_ms.empty() ? 0 : latencies_ms[latencies_ms.size() / 2];
        state.SetIterationTime(median * 1e-3);
        state.counters["light_median_ms"] = median;
        state.counters["light_max_ms"] = latencies_ms.empty() ? 0 : latencies_ms.back();
        state.counters["turns_lit"] = static_cast<double>(latencies_ms.size());
        state.counters["turns_sent"] = turn_count;
        state.counters["lights_off"] = unlit;
        state.counters["web_cpu_share"] = wall_s > 0 ? (cpu_after - cpu_before) / wall_s : 0;
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_TalkingLights)->Arg(5)->Arg(200)->Repetitions(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const auto ran =
        cvbench::runPageBenchmarks(argc, argv, "CV_PAGE_BIGSERVER_BENCH_UNDER_XVFB", g_tmp, g_page, g_peer);
    if (!ran) return 1;
    cvbench::Report& report = *ran;
    const auto ms = [&](const char* name, const char* counter) { return report.spread(name, counter).scaled(1e-3); };
    const cvbench::Spread drawn2k = ms("BM_TreeDrawn/2000", "drawn_ms");
    const cvbench::Spread drawn8k = ms("BM_TreeDrawn/8000", "drawn_ms");
    const cvbench::Spread drawn32k = ms("BM_TreeDrawn/32000", "drawn_ms");
    report.row("status 4 to the whole tree drawn, 2,000 channels, 5,000 clients", drawn2k, "s", cvbench::Bound::none(),
               "the bridge's getChannels and getClients", ms("BM_TreeDrawn/2000", "bridge_ms"), "s",
               report.spread("BM_TreeDrawn/2000", "ratio"), cvbench::Bound::atMost(2));
    report.figure("  the longest page call wait while drawing", ms("BM_TreeDrawn/2000", "call_wait_ms"), "s",
                  cvbench::Bound::atMost(0.1));
    report.row("status 4 to the whole tree drawn, 32,000 channels, 16,000 clients", drawn32k, "s",
               cvbench::Bound::none(), "8,000 channels, 16,000 clients", drawn8k, "s",
               cvbench::Report::ratioOfMedians(drawn32k, drawn8k), cvbench::Bound::atMost(5));
    report.row("  32,000 channels: drawn against the bridge's read", drawn32k, "s", cvbench::Bound::none(),
               "the bridge's getChannels and getClients", ms("BM_TreeDrawn/32000", "bridge_ms"), "s",
               report.spread("BM_TreeDrawn/32000", "ratio"), cvbench::Bound::atMost(2));
    report.figure("  the longest page call wait while drawing", ms("BM_TreeDrawn/32000", "call_wait_ms"), "s",
                  cvbench::Bound::atMost(0.1));
    report.row("  8,000 channels: drawn against the bridge's read", drawn8k, "s", cvbench::Bound::none(),
               "the bridge's getChannels and getClients", ms("BM_TreeDrawn/8000", "bridge_ms"), "s",
               report.spread("BM_TreeDrawn/8000", "ratio"), cvbench::Bound::atMost(2));
    report.figure("  the longest page call wait while drawing", ms("BM_TreeDrawn/8000", "call_wait_ms"), "s",
                  cvbench::Bound::atMost(0.1));
    report.figure("  share: the page's main thread held (status 4 to drawn)", ms("BM_TreeDrawn/2000", "page_held_ms"), "s");
    report.figure("  share: a small page call at status 4 (getServerProperties) answered after", ms("BM_TreeDrawn/2000", "small_call_ms"), "s");
    report.figure("start with a remembered 2,000-channel server: status 4 to the tree drawn (page host)", drawn2k, "s",
                  cvbench::Bound::atMost(1.0));
    const std::string flood_name = "BM_ClientFlood";
    report.figure("flood of 1,000 client events/s for 10 s, 2,000 channels: last event seen after the last send",
                  report.spread(flood_name, "lag_ms").scaled(1e-3), "s", cvbench::Bound::atMost(0.1));
    report.figure("  client events the page's listener saw (of each flood's 10,001, the fewer)", report.spread(flood_name, "events_seen"), "");
    report.figure("  page call round trip during the flood (median)", report.spread(flood_name, "call_median_ms").scaled(1e-3),
                  "s", cvbench::Bound::atMost(0.1));
    report.figure("  page call round trip during the flood (slowest)", report.spread(flood_name, "call_max_ms").scaled(1e-3),
                  "s", cvbench::Bound::atMost(0.1));
    report.figure("  page call round trip during the flood (95th hundredth)",
                  report.spread(flood_name, "call_p95_ms").scaled(1e-3), "s", cvbench::Bound::atMost(0.1));
    report.figure("  frames the page drew a second during the flood (the fewer of the floods)",
                  report.spread(flood_name, "frames_per_s"), "", cvbench::Bound::atLeast(30));
    report.figure("  web process's share of a core during the flood (the larger)", report.spread(flood_name, "web_cpu_share"),
                  "", cvbench::Bound::atMost(0.5));
    report.row("idle window, 2,000 channels, the chat's text field focused: web process's share of a core",
               report.spread("BM_IdleCaret", "focused_share"), "", cvbench::Bound::none(),
               "a blank page's focused field", report.spread("BM_IdleCaret", "blank_share"), "",
               report.spread("BM_IdleCaret", "ratio"), cvbench::Bound::atMost(1.5));
    report.figure("  the same window with nothing focused", report.spread("BM_IdleCaret", "idle_share"), "");
    report.row("one channel of 10,000 sub-channels, 5,000 clients: status 4 to the whole tree drawn",
               ms("BM_WideChannel", "drawn_ms"), "s", cvbench::Bound::none(), "the bridge's getChannels and getClients",
               ms("BM_WideChannel", "bridge_ms"), "s", report.spread("BM_WideChannel", "ratio"), cvbench::Bound::atMost(3));
    report.figure("  that channel opened again: the click to the frame with its rows", ms("BM_WideChannel", "expand_ms"), "s",
                  cvbench::Bound::atMost(0.5));
    for (const auto& [size, shown, bound_s] : {std::make_tuple("2000", "2,000", 0.05), std::make_tuple("8000", "8,000", 0.05),
                                               std::make_tuple("32000", "32,000", 0.1)}) {
        const std::string name = std::string("BM_TreeScroll/") + size;
        report.row(std::string("the tree of ") + shown + " channels scrolled top to end in 100 steps: frame gap (95th hundredth)",
                   ms(name.c_str(), "gap_p95_ms"), "s", cvbench::Bound::atMost(bound_s), "a frame at rest",
                   ms(name.c_str(), "rest_ms"), "s", report.spread(name, "ratio"), cvbench::Bound::none());
        report.figure("  frame gap while scrolling (median)", ms(name.c_str(), "gap_median_ms"), "s");
    }
    const std::string edits = "BM_ChannelEdits";
    report.row("500 channel edits/s (renames, topics), 2,000 channels: page call round trip (95th hundredth)",
               report.spread(edits, "call_p95_ms").scaled(1e-3), "s", cvbench::Bound::atMost(0.1),
               "the same calls on the settled page", report.spread(edits, "idle_call_ms").scaled(1e-3), "s",
               report.spread(edits, "ratio"), cvbench::Bound::none());
    report.figure("  whole-tree drawings the edits brought", report.spread(edits, "whole_draws"), "",
                  cvbench::Bound::exactly(0));
    report.figure("  frames the page drew a second during the edits", report.spread(edits, "frames_per_s"), "",
                  cvbench::Bound::atLeast(30));
    report.figure("  web process resident memory growth over the first flood, before it (collected) to 5 s after",
                  report.spread(flood_name, "rss_first_growth_mb"), "MB");
    report.figure("  web process resident memory over a second flood: the first's collected to 5 s after",
                  report.spread(flood_name, "rss_growth_mb"), "MB");
    report.figure("  what the page holds: growth over the first flood, read once the engine collected its garbage",
                  report.spread(flood_name, "held_first_growth_mb"), "MB");
    report.figure("  what the page holds: growth over a second flood, read once the engine collected its garbage",
                  report.spread(flood_name, "held_growth_mb"), "MB", cvbench::Bound::atMost(20));
    report.figure("  the script engine's heap once collected (the page's values and the documents' wrappers): growth over a second flood",
                  report.spread(flood_name, "heap_growth_mb").scaled(1048576), "B", cvbench::Bound::atMost(2e6));
    const auto lights = [&](const std::string& name, const std::string& what, double bound_s, int turns) {
        report.figure(what + ": the talking mark on after the voice (median)",
                      report.spread(name, "light_median_ms").scaled(1e-3), "s", cvbench::Bound::atMost(bound_s));
        report.figure("  the talking mark on after the voice (slowest)", report.spread(name, "light_max_ms").scaled(1e-3),
                      "s", cvbench::Bound::atMost(bound_s));
        report.figure("  turns lit (" + std::to_string(turns) + " sent)", report.spread(name, "turns_lit"), "",
                      cvbench::Bound::atLeast(turns));
        report.figure("  web process's share of a core", report.spread(name, "web_cpu_share"), "",
                      cvbench::Bound::atMost(0.25));
    };
    lights("BM_TalkingLights/5", "5 talkers in turns, 1 start/s, 2,000 channels, 5,000 clients", 0.1, 20);
    lights("BM_TalkingLights/200", "200 talkers, 20 starts/s, 50 channels, 250 clients", 0.25, 200);
    return 0;
}
