// Our page (every file of src/page/client_ui, served from memory) on a binding object with the
// real voice library, the page API's renderer and a settings file, against the loopback voice peer
// in this process serving a 20-channel server of 50 clients. The page connects as from its dialog
// (CVServers.connectTo).
// The settings file (and with it the chat history) is on a disk whose every flush takes
// CV_BENCH_SYNC_MS more (5 unless told): what a busy disk costs. On this machine, with another
// program writing to the same disk, a small commit of the settings file took 11 ms (its flushes)
// against 0.5 ms on the idle disk; a spinning disk or a folder on the network costs as much.
// - BM_ChatFlood: text lines as other users write them, 400 a second for CV_BENCH_CHAT_S seconds
//   (20 unless told), first private lines to the own client from 9 senders in turn (each sender
//   opens its tab with its first line), then channel lines of the same senders at the same rate.
//   Figures: the round trip of page calls (getServerProperties, from this process's script call to
//   the page's answer back here) made one after another, 100 ms apart, during each flood, against
//   the same calls on the settled page before (the yardstick); and what was lost: the lines the
//   page's listener did not hear and those the chat history does not hold, each conversation's
//   lines read back from it in the order they were sent. The history is read once the page heard
//   the last line (and so asked for every save; a read of a conversation comes after its saves),
//   a bound of a few minutes only ending a hang. The program's page-call thread's share of a core
//   during each flood is told too.
//   With CV_BENCH_TRACE, each flood also tells that share, the chat history's writer's (a thread of
//   its own, when the program has one) and the web process's, and every call
//   over 100 ms in its parts (the wait for the page
//   to run this process's script, the page's call to its answer, the way back).
// Needs a display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "page_folder.h"
#include "page_results.h"
#include "page_peer_bench.h"

namespace ui = com::corvelant::client::ui;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChannels = 20;
constexpr int kClients = 50;  // the own one among them
constexpr int kFirstClient = 100;
constexpr int kSenders = 9;  // the first clients of the view
constexpr int kLinesPerSecond = 400;
constexpr int kTickMs = 10;

// The view of `channels` channels at the top and `clients` other clients spread over them.
std::vector<std::string> ServerView(int channels, int clients) {
    std::vector<std::string> commands;
    std::string batch;
    for (int cid = 1; cid <= channels; ++cid)
        batch += (cid > 1 ? "|" : "") + std::string("cid=") + std::to_string(cid) + " cpid=0 channel_name=Channel\\s" +
                 std::to_string(cid) + " channel_order=" + std::to_string(cid - 1) + " channel_flag_permanent=1" +
                 (cid == 1 ? " channel_flag_default=1" : "");
    commands.push_back("channellist " + batch);
    batch.clear();
    for (int i = 0; i < clients; ++i) {
        const int clid = kFirstClient + i;
        batch += (i ? "|" : "") + std::string("cfid=0 ctid=") + std::to_string(1 + i % channels) +
                 " reasonid=0 clid=" + std::to_string(clid) + " client_nickname=User\\s" + std::to_string(clid) +
                 " client_talk_power=75 client_unique_identifier=uid" + std::to_string(clid) + "=";
    }
    commands.push_back("notifycliententerview " + batch);
    return commands;
}

// The default VFS whose files' flushes take `g_sync_ms` more (a busy or slow disk).
namespace slow_sync {
constexpr const char* kName = "cvbench_slow_sync";
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
int g_sync_ms = 5;
struct File {
    sqlite3_file base;
    sqlite3_file* real;  // follows this struct in the same allocation
};
sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); }
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); }
int Sync(sqlite3_file* f, int flags) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_sync_ms));
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); }
int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int CheckReserved(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
int FileControl(sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int Device(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
const sqlite3_io_methods kMethods = {1,       Close,   Read,          Write,       Truncate,   Sync,   FileSize,
                                     Lock,    Unlock,  CheckReserved, FileControl, SectorSize, Device, nullptr,
                                     nullptr, nullptr, nullptr,       nullptr,     nullptr};
int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
    if (rc == SQLITE_OK && file->real->pMethods) file->base.pMethods = &kMethods;
    return rc;
}
void Install(int sync_ms) {
    g_sync_ms = sync_ms;
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.iVersion = std::min(g_real->iVersion, 2);
    g_vfs.zName = kName;
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.xOpen = Open;
    g_vfs.pAppData = g_real->pAppData;
    sqlite3_vfs_register(&g_vfs, 0);
}
}  // namespace slow_sync

// The page's side: the connection and its tree drawn, the text lines its listener heard by target
// mode, the page calls, and the history's read-back.
const char kPageScript[] = R"(
window.bench = {heard: {1: 0, 2: 0, 3: 0}};
CVClient.on('textMessageEvent', function (e) { if (e && bench.heard[e.target_mode] !== undefined) bench.heard[e.target_mode]++; });
function benchConnect(port, want, key) {
  var items = document.getElementsByClassName('tree__item');
  CVServers.connectTo('127.0.0.1', port, {nickname: 'Bench'}).then(function () {}, function (e) { benchReport(key, 'failed ' + e); });
  (function look() {
    var m = CVServers.current();
    if (!m || m.status !== 4 || items.length < want) { requestAnimationFrame(look); return; }
    benchReport(key, m.ownId + ' ' + (m.serverIdentity ? 'stored' : 'unstored'));
  })();
}
function benchCall(key) {
  var a = Date.now();
  CVClient.getServerProperties(CVServers.current().id).then(function () { benchReport(key, a + ' ' + Date.now()); });
}
function benchHeard(key, mode) { benchReport(key, bench.heard[mode]); }
// The newest id of each conversation (0 when it has none).
function benchTotals(key, convs) {
  var m = CVServers.current();
  Promise.all(convs.map(function (c) { return CVClient.getChatMessages('default', m.serverIdentity, c, -1, 0); }))
    .then(function (replies) { benchReport(key, replies.map(function (r) { return Number((r[0] || {}).total_messages) || 0; }).join(' ')); });
}
// Of each conversation: its lines after id `starts[i]` read back, and how many of the `n` lines
// sent to it ("<tag> <sender> <number> ...", numbered from 0) are there, in order.
function benchReadBack(key, convs, starts, n, tag) {
  var m = CVServers.current();
  Promise.all(convs.map(function (c, i) { return CVClient.getChatMessages('default', m.serverIdentity, c, starts[i], n[i]); }))
    .then(function (replies) {
      benchReport(key, replies.map(function (r, i) {
        var next = 0;
        (((r[0] || {}).messages) || []).forEach(function (message) {
          var parts = String(message.content).split(' ');
          if (parts[0] === tag && Number(parts[2]) === next) next++;
        });
        return next;
      }).join(' '));
    });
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
std::unique_ptr<SettingsDatabase> g_settings;

using cvbench::runUntil;

void Run(const std::string& script) { cvbench::runInPage(g_page, script); }

bool EnsureStarted() {
    static bool tried = false;
    if (tried) return g_started;
    tried = true;
    g_peer = std::make_unique<voice_script::PeerServer>();
    if (!g_page.start(g_tmp, "chatflood", "")) return false;
    // The settings file on the slow disk, in the slot before the binding object starts (the page
    // host keeps a settings file it finds there).
    const char* sync_text = std::getenv("CV_BENCH_SYNC_MS");
    slow_sync::Install(sync_text ? std::atoi(sync_text) : 5);
    g_settings = std::make_unique<SettingsDatabase>(system_shell_clock(), slow_sync::kName);
    std::filesystem::create_directories(g_tmp + "/data");
    if (!g_settings->open(g_tmp + "/data")) {
        std::fprintf(stderr, "bench: the settings file on the slow disk does not open\n");
        return false;
    }
    set_settings_database(g_settings.get());
    cvbench::serveOurPage(CV_CLIENT_UI_DIR);
    g_page.bind();
    g_started = cvbench::openOurPage(g_page, g_notes, kPageScript);
    return g_started;
}

bool CloseTabs() { return cvbench::closeOurTabs(g_page, g_notes); }

// Asks the page `script` (which reports `key`) and waits for its answer; "" when none came.
std::string Ask(const std::string& key, const std::string& script, int timeout_s = 60) {
    g_notes.take(key);
    Run(script);
    if (!runUntil([&] { return g_notes.has(key); }, timeout_s)) return "";
    return g_notes.take(key).first;
}

// The CPU seconds of this process's threads named `name`, and of process `pid`.
double TaskCpuSeconds(const std::string& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    rest >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
double ThreadCpuSeconds(const std::string& name) {
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text.rfind(name, 0) == 0) total += TaskCpuSeconds(dir + "/stat");
    }
    closedir(tasks);
    return total;
}
// The web process of this one (its child named so), 0 when none.

// The round trip of page calls made one after another, `gap_ms` apart, until `done` holds or
// `count` were answered (0: no count); each in ms, sorted. With `trace`, each over 100 ms is told
// in its parts.
std::vector<double> PageCalls(const std::string& prefix, const std::function<bool()>& done, int count, int gap_ms,
                              bool trace = false) {
    std::vector<double> calls_ms;
    const auto start = Clock::now();
    for (int n = 0; !done() && (count == 0 || n < count); ++n) {
        const std::string key = prefix + std::to_string(n);
        const auto asked = Clock::now();
        const auto wall = [] {
            return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        const double wall_asked = wall();
        Run("benchCall('" + key + "')");
        if (!runUntil([&] { return g_notes.has(key); }, 300)) break;
        const double wall_back = wall();
        const auto note = g_notes.take(key);
        calls_ms.push_back(std::chrono::duration<double, std::milli>(note.second - asked).count());
        if (trace && calls_ms.back() > 100) {
            double a = 0, b = 0;
            std::sscanf(note.first.c_str(), "%lf %lf", &a, &b);
            std::fprintf(stderr, "  slow call at %.1f s: %.0f ms: to the page %.0f, its call %.0f, back %.0f\n",
                         std::chrono::duration<double>(asked - start).count(), calls_ms.back(), a - wall_asked, b - a,
                         wall_back - b);
        }
        const auto next = asked + std::chrono::milliseconds(gap_ms);
        runUntil([&] { return done() || Clock::now() >= next; }, 5);
    }
    std::sort(calls_ms.begin(), calls_ms.end());
    return calls_ms;
}

std::vector<int> Numbers(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    int v = 0;
    while (in >> v) out.push_back(v);
    return out;
}

std::string JsList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ",'" : "'") + items[i] + "'";
    return out + "]";
}
std::string JsList(const std::vector<int>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + std::to_string(items[i]);
    return out + "]";
}

struct FloodFigures {
    std::vector<double> calls_ms;
    int heard = 0;
    int sent = 0;
    int stored = 0;  // lines read back from the history in their order
    double handler_share = 0, writer_share = 0, web_share = 0;
    bool ok = false;
    std::string failure;
};

// One flood of `seconds` at 400 lines a second, the senders in turn, `mode` 1 (private, to the
// own client `own_id`) or 2 (the channel); `tag` marks this flood's lines.
FloodFigures Flood(int mode, int own_id, int seconds, const std::string& tag, bool trace) {
    FloodFigures f;
    std::vector<std::string> convs;
    for (int k = 0; k < kSenders; ++k)
        if (mode == 1) convs.push_back("private:uid" + std::to_string(kFirstClient + k) + "=");
    if (mode == 2) convs.push_back("channel");
    const std::vector<int> before = Numbers(Ask("totals", "benchTotals('totals', " + JsList(convs) + ")"));
    const int heard_before = std::atoi(Ask("heard", "benchHeard('heard', " + std::to_string(mode) + ")").c_str());
    if (before.size() != convs.size()) {
        f.failure = "the history's totals were not read";
        return f;
    }
    const int total = seconds * kLinesPerSecond;
    std::vector<int> per_conv(convs.size(), 0);
    int line = 0;
    const auto start = Clock::now();
    const auto send_due = [&] {
        const auto now = Clock::now();
        const auto due = std::min<long long>(
            total,
            std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() * kLinesPerSecond / 1000 + 1);
        for (; line < due; ++line) {
            const int k = line % kSenders;
            const int clid = kFirstClient + k;
            const int conv = mode == 1 ? k : 0;
            const int number = per_conv[conv]++;
            g_peer->peer().sendCommand("notifytextmessage targetmode=" + std::to_string(mode) + " msg=" + tag + "\\s" +
                                       std::to_string(k) + "\\s" + std::to_string(number) +
                                       "\\sa\\sline\\sof\\schat\\sas\\sa\\sperson\\swrites\\sit" +
                                       (mode == 1 ? " target=" + std::to_string(own_id) : std::string()) +
                                       " invokerid=" + std::to_string(clid) + " invokername=User\\s" +
                                       std::to_string(clid) + " invokeruid=uid" + std::to_string(clid) + "=");
        }
        return line >= total;
    };
    std::function<bool()> sender = send_due;
    const int web = cvbench::webProcess();
    const double handler_before = ThreadCpuSeconds("CV_Message_Hand"),
                 writer_before = ThreadCpuSeconds("CV_Chat_History"),
                 web_before = web ? TaskCpuSeconds("/proc/" + std::to_string(web) + "/stat") : 0;
    const guint timer = g_timeout_add(
        kTickMs,
        [](gpointer s) -> gboolean {
            return (*static_cast<std::function<bool()>*>(s))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &sender);
    f.calls_ms = PageCalls(
        tag + "-call", [&] { return line >= total; }, 0, 100, trace);
    if (!runUntil([&] { return line >= total; }, seconds + 600)) g_source_remove(timer);
    const double wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    f.handler_share = (ThreadCpuSeconds("CV_Message_Hand") - handler_before) / wall_s;
    f.writer_share = (ThreadCpuSeconds("CV_Chat_History") - writer_before) / wall_s;
    f.web_share = web ? (TaskCpuSeconds("/proc/" + std::to_string(web) + "/stat") - web_before) / wall_s : 0;
    f.sent = total;
    // Every line heard (a bound on a hang only): the page has asked for every save by then, and the
    // page calls after them wait for none.
    const auto heard = [&] {
        return std::atoi(Ask("heard", "benchHeard('heard', " + std::to_string(mode) + ")").c_str()) - heard_before;
    };
    const auto heard_by = Clock::now() + std::chrono::seconds(600);
    while ((f.heard = heard()) < total && Clock::now() < heard_by) runUntil([] { return false; }, 1);
    std::vector<int> starts = before;
    const std::string read = Ask("readback",
                                 "benchReadBack('readback', " + JsList(convs) + ", " + JsList(starts) + ", " +
                                     JsList(per_conv) + ", '" + tag + "')",
                                 600);
    for (int n : Numbers(read)) f.stored += n;
    if (trace)
        std::fprintf(
            stderr,
            "%s flood: %d sent, %d heard, %d read back in order; page-call thread %.2f of a core, the chat history's "
            "writer %.2f, web process %.2f\n",
            mode == 1 ? "private" : "channel", total, f.heard, f.stored, f.handler_share, f.writer_share, f.web_share);
    f.ok = true;
    return f;
}

void BM_ChatFlood(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    const char* seconds_text = std::getenv("CV_BENCH_CHAT_S");
    const int seconds = seconds_text && std::atoi(seconds_text) > 0 ? std::atoi(seconds_text) : 20;
    const bool trace = std::getenv("CV_BENCH_TRACE") != nullptr;
    static int round = 0;
    for (auto _ : state) {
        ++round;
        g_peer->script().setChannelView(ServerView(kChannels, kClients - 1));
        const std::string connected = Ask("connected",
                                          "benchConnect(" + std::to_string(g_peer->port()) + ", " +
                                              std::to_string(1 + kChannels + kClients) + ", 'connected')",
                                          120);
        int own_id = 0;
        char stored[16] = "";
        if (std::sscanf(connected.c_str(), "%d %15s", &own_id, stored) != 2 || own_id <= 0) {
            CloseTabs();
            return cvbench::fail(state, "the page did not connect: " + connected);
        }
        if (std::string(stored) != "stored") {
            CloseTabs();
            return cvbench::fail(state, "the connection has no identity to keep its chat history under");
        }
        runUntil([] { return false; }, 2);
        const std::vector<double> idle_ms = PageCalls(
            "idle", [] { return false; }, 30, 30);
        const FloodFigures priv = Flood(1, own_id, seconds, "p" + std::to_string(round), trace);
        if (!priv.ok) {
            CloseTabs();
            return cvbench::fail(state, priv.failure);
        }
        runUntil([] { return false; }, 2);
        const FloodFigures chan = Flood(2, own_id, seconds, "c" + std::to_string(round), trace);
        if (!chan.ok) {
            CloseTabs();
            return cvbench::fail(state, chan.failure);
        }
        if (trace)
            std::fprintf(
                stderr,
                "round %d: idle median %.1f ms; private p95 %.0f max %.0f (%zu calls); channel p95 %.0f max %.0f\n",
                round, cvbench::percentile(idle_ms, 50), cvbench::percentile(priv.calls_ms, 95),
                priv.calls_ms.empty() ? 0 : priv.calls_ms.back(), priv.calls_ms.size(), cvbench::percentile(chan.calls_ms, 95),
                chan.calls_ms.empty() ? 0 : chan.calls_ms.back());
        state.SetIterationTime(cvbench::percentile(priv.calls_ms, 95) * 1e-3);
        state.counters["idle_call_ms"] = cvbench::percentile(idle_ms, 50);
        state.counters["private_p95_ms"] = cvbench::percentile(priv.calls_ms, 95);
        state.counters["private_max_ms"] = priv.calls_ms.empty() ? 0 : priv.calls_ms.back();
        state.counters["channel_p95_ms"] = cvbench::percentile(chan.calls_ms, 95);
        state.counters["channel_max_ms"] = chan.calls_ms.empty() ? 0 : chan.calls_ms.back();
        const double idle = cvbench::percentile(idle_ms, 50);
        state.counters["private_ratio"] = idle > 0 ? cvbench::percentile(priv.calls_ms, 95) / idle : 0;
        state.counters["channel_ratio"] = idle > 0 ? cvbench::percentile(chan.calls_ms, 95) / idle : 0;
        state.counters["private_lost_page"] = priv.sent - priv.heard;
        state.counters["private_lost_history"] = priv.sent - priv.stored;
        state.counters["channel_lost_page"] = chan.sent - chan.heard;
        state.counters["channel_lost_history"] = chan.sent - chan.stored;
        state.counters["private_handler_share"] = priv.handler_share;
        state.counters["channel_handler_share"] = chan.handler_share;
        if (!CloseTabs()) return cvbench::fail(state, "the tab did not close");
    }
}
BENCHMARK(BM_ChatFlood)->Repetitions(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const auto ran =
        cvbench::runPageBenchmarks(argc, argv, "CV_PAGE_CHATFLOOD_BENCH_UNDER_XVFB", g_tmp, g_page, g_peer);
    if (!ran) return 1;
    set_settings_database(nullptr);
    g_settings.reset();
    cvbench::Report& report = *ran;
    const std::string name = "BM_ChatFlood";
    const auto s = [&](const char* counter) { return report.spread(name, counter).scaled(1e-3); };
    report.row("400 private lines/s from 9 senders, 20/50 server, a disk flush " +
                   std::to_string(slow_sync::g_sync_ms) + " ms more: page call round trip (95th hundredth)",
               s("private_p95_ms"), "s", cvbench::Bound::atMost(0.1), "the same calls on the settled page",
               s("idle_call_ms"), "s", report.spread(name, "private_ratio"), cvbench::Bound::none());
    report.figure("  page call round trip during the private lines (slowest)", s("private_max_ms"), "s");
    report.row("400 channel lines/s from the same senders: page call round trip (95th hundredth)", s("channel_p95_ms"),
               "s", cvbench::Bound::atMost(0.1), "the same calls on the settled page", s("idle_call_ms"), "s",
               report.spread(name, "channel_ratio"), cvbench::Bound::none());
    report.figure("  page call round trip during the channel lines (slowest)", s("channel_max_ms"), "s");
    report.figure("  private lines the page did not hear", report.spread(name, "private_lost_page"), "",
                  cvbench::Bound::exactly(0));
    report.figure("  private lines not in the history in their order", report.spread(name, "private_lost_history"), "",
                  cvbench::Bound::exactly(0));
    report.figure("  channel lines the page did not hear", report.spread(name, "channel_lost_page"), "",
                  cvbench::Bound::exactly(0));
    report.figure("  channel lines not in the history in their order", report.spread(name, "channel_lost_history"), "",
                  cvbench::Bound::exactly(0));
    report.figure("  the program's page-call thread's share of a core (private lines)",
                  report.spread(name, "private_handler_share"), "");
    report.figure("  the program's page-call thread's share of a core (channel lines)",
                  report.spread(name, "channel_handler_share"), "");
    return 0;
}
