// The sync page glue over the real engine, sync library and local item store on this disk:
// - "bookmarksChangedEvent" for 2,000 bookmarks in 200 folders, from the engine raising event 9
//   to a listener of a real page: the binding object's glue builds the map, the page API carries
//   it into WebKit's web process and the page's listener holds it; the listener's notice back to
//   this process is one more process message, so the figure is an upper bound;
// - the same event to the page-event record's function holding the map (no message to a page);
// - the yardstick: the engine's bookmark and folder lists alone;
// - a batch of 500 bookmark adds, from the call to its answer (the closing save included).
// Needs a display for the page; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_report.h"
#include "binding_page.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/mycv/payload.h"
#include "cv/mycv/sync_glue.h"
#include "cv/sync/facade/sync.h"
#include "page_binding/cv_binding_browser.h"
#include "page_environment.h"
#include "settings_db/settings_database.h"
#include "virtual_display.h"

namespace {

namespace ui = com::corvelant::client::ui;
namespace us = ui::sync;
constexpr int kFolders = 200;
constexpr int kBookmarks = 2000;
constexpr int kBatchAdds = 500;

// A started facade and container in a data folder below /tmp, removed at the end.
struct Glue {
    std::string dir;
    SettingsDatabase db;
    std::unique_ptr<ui::MyCorvelant> container;
    us::Sync* sync = nullptr;
    std::size_t maps_seen = 0;

    Glue() {
        std::string pattern = "/tmp/bench_mycv_glue_XXXXXX";
        dir = ::mkdtemp(pattern.data());
        if (!db.open(dir)) std::abort();
        const auto key = us::Local_Key::generate();
        auto facade = std::make_unique<us::Sync>(us::Api_Section{}, us::Web_Section{},
                                                 std::make_unique<us::PersistentItemStorage_Desktop>(db, key), key);
        facade->init_sync("", nullptr);
        if (!facade->is_sync_ready()) std::abort();
        sync = facade.get();
        auto record = std::make_unique<ui::MyCorvelant_UI_Callbacks>();
        record->on_bookmarks_changed = [this](const ui::PropertyMap& map) {
            maps_seen += std::get<std::vector<ui::PropertyMap>>(map.at("bookmarks").storage()).size();
        };
        record->on_identities_changed = [](const std::vector<ui::PropertyMap>&) {};
        container = std::make_unique<ui::MyCorvelant>(nullptr, ui::Mycv_Host{});
        container->init(std::move(facade), std::move(record));
    }
    ~Glue() {
        container->shutdown();
        container.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

void fill(us::Sync& sync) {
    std::vector<std::string> folders;
    for (int f = 0; f < kFolders; ++f) {
        us::Folder folder;
        folder.uuid = sync.new_uuid();
        folder.name = "folder " + std::to_string(f);
        folder.kind = 1;
        if (!sync.add_folder(folder)) std::abort();
        folders.push_back(folder.uuid);
    }
    std::vector<std::string> last(kFolders);
    for (int i = 0; i < kBookmarks; ++i) {
        us::Bookmark b;
        b.uuid = sync.new_uuid();
        b.name = "server " + std::to_string(i);
        b.address = "voice" + std::to_string(i) + ".example.com";
        b.parent = folders[i % kFolders];
        b.sort_order = last[i % kFolders];
        last[i % kFolders] = b.uuid;
        if (!sync.add_bookmark(b)) std::abort();
    }
}
void fill(Glue& glue) { fill(*glue.sync); }

void BM_BookmarksChangedEvent(benchmark::State& state) {
    static Glue glue;
    static const bool once = (fill(glue), true);
    (void)once;
    auto& registry = *glue.sync->event_handler();
    for (auto _ : state) {
        glue.maps_seen = 0;
        registry.raise<us::Event_Bookmarks_Changed>();
        if (glue.maps_seen != kBookmarks) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kBookmarks);
}
BENCHMARK(BM_BookmarksChangedEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardstick: the two engine lists the map is built from.
void BM_EngineLists(benchmark::State& state) {
    static Glue glue;
    static const bool once = (fill(glue), true);
    (void)once;
    for (auto _ : state) {
        auto bookmarks = glue.sync->get_bookmarks();
        auto folders = glue.sync->get_folders();
        if (bookmarks.size() != kBookmarks || folders.size() != kFolders) std::abort();
        benchmark::DoNotOptimize(bookmarks);
    }
}
BENCHMARK(BM_EngineLists)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyBookmarkAdds(benchmark::State& state) {
    std::vector<ui::PropertyMap> batch;
    for (int i = 0; i < kBatchAdds; ++i)
        batch.push_back(ui::PropertyMap{{"action", ui::VariantType(1u)},
                                        {"object_type", ui::VariantType(0u)},
                                        {"object", ui::VariantType(ui::PropertyMap{
                                                       {"name", ui::VariantType::from_string("b" + std::to_string(i))},
                                                       {"address", "voice.example.com"}})}});
    for (auto _ : state) {
        state.PauseTiming();
        auto glue = std::make_unique<Glue>();
        state.ResumeTiming();
        std::uint32_t answer = 99;
        glue->container->sync_glue()->applyItems(batch, [&](std::uint32_t code) { answer = code; });
        state.PauseTiming();
        if (answer != 0 || glue->sync->get_bookmarks().size() != kBatchAdds) std::abort();
        glue.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatchAdds);
}
BENCHMARK(BM_ApplyBookmarkAdds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- The page end: the binding object with its own engine, and a real page listening.

using Clock = std::chrono::steady_clock;

// The page's listener tells this process how many bookmarks and folders the map held.
const char kPageScript[] = R"(
CVClient.on('bookmarksChangedEvent', function (map) {
  CVClient.call_method('seen', String(map.bookmarks.length), String(map.folders.length));
});
CVClient.call_method('ready', '', '');
)";

// What the page told the binding object (on its message-handler thread), with the time it arrived.
class PageNotes {
public:
    void call_method(ui::string command, ui::string bookmarks, ui::string folders) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (command == "ready") ready_ = true;
        if (command == "seen") {
            ++seen_;
            last_at_ = now;
            bookmarks_ = std::atol(bookmarks.c_str());
            folders_ = std::atol(folders.c_str());
        }
        // The UI thread waits in its loop for what this thread notes.
        g_main_context_wakeup(nullptr);
    }
    bool ready() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ready_;
    }
    long seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // The last map's counts and when its notice arrived.
    void last(long& bookmarks, long& folders, Clock::time_point& at) {
        std::lock_guard<std::mutex> lock(mutex_);
        bookmarks = bookmarks_;
        folders = folders_;
        at = last_at_;
    }

private:
    std::mutex mutex_;
    bool ready_ = false;
    long seen_ = 0, bookmarks_ = 0, folders_ = 0;
    Clock::time_point last_at_;
};

std::string g_tmp;
PageNotes g_notes;
SettingsDatabase g_settings;
binding_host::BindingPage g_page;
bool g_started = false;

us::Sync* BindingEngine() {
    ui::MyCorvelant* container =
        g_page.client && g_page.client->binding ? g_page.client->binding->myCorvelantContainer() : nullptr;
    return container ? container->sync_facade() : nullptr;
}

// Starts the page engine and the binding object (its engine on a data folder of its own, filled
// with the bookmarks), and opens the page.
bool EnsureStarted() {
    static bool tried = false;
    if (tried) return g_started;
    tried = true;
    if (!g_page.start(g_tmp, "bookmarks", kPageScript)) return false;
    std::filesystem::create_directories(g_tmp + "/data/logs");
    if (!g_settings.open(g_tmp + "/data")) return false;
    set_settings_database(&g_settings);
    ui::CVBindingBrowser& binding = g_page.bind();
    binding.registerBinding("call_method", ui::makeBinding<PageNotes>("call_method", &PageNotes::call_method, &g_notes));
    us::Sync* engine = BindingEngine();
    if (engine == nullptr || !engine->is_sync_ready()) return false;
    fill(*engine);
    if (!g_page.open()) return false;
    g_started = cvbench::runUntil([] { return g_notes.ready(); });
    return g_started;
}

void BM_BookmarksChangedEventToPage(benchmark::State& state) {
    if (!EnsureStarted()) return cvbench::fail(state, "the page did not start");
    auto& registry = *BindingEngine()->event_handler();
    double sending_s = 0;
    for (auto _ : state) {
        const long before = g_notes.seen();
        const auto start = Clock::now();
        Clock::time_point sent;
        // Raised off the UI thread, as the engine's threads raise it; the UI loop meanwhile runs
        // the page engine. The raise returns once the glue has built the map and the binding
        // object has handed its message to the page engine.
        std::thread engine([&registry, &sent] {
            registry.raise<us::Event_Bookmarks_Changed>();
            sent = Clock::now();
        });
        const bool seen = cvbench::runUntil([before] { return g_notes.seen() > before; }, 120);
        engine.join();
        sending_s += std::chrono::duration<double>(sent - start).count();
        if (!seen) return cvbench::fail(state, "the listener did not get the map");
        long bookmarks = 0, folders = 0;
        Clock::time_point at;
        g_notes.last(bookmarks, folders, at);
        if (bookmarks != kBookmarks || folders != kFolders) return cvbench::fail(state, "the map was not whole");
        state.SetIterationTime(std::chrono::duration<double>(at - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBookmarks);
    state.counters["to_sent_ms"] = sending_s * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BookmarksChangedEventToPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void Shutdown() {
    g_page.close();
    set_settings_database(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (!cvbench::ensureDisplay(argc, argv, "CV_MYCV_GLUE_BENCH_UNDER_XVFB")) return 1;
    PageEnvironment env;
    if (!env.ok()) return 1;
    g_tmp = env.dir();
    cvbench::Report report(argc, argv);
    report.run();
    Shutdown();
    const auto page = report.spread("BM_BookmarksChangedEventToPage", "real_ns").scaled(1e-9);
    const auto event = report.spread("BM_BookmarksChangedEvent/real_time", "real_ns").scaled(1e-9);
    const auto lists = report.spread("BM_EngineLists/real_time", "real_ns").scaled(1e-9);
    report.row("bookmarksChangedEvent, 2,000 bookmarks in 200 folders, event 9 to the page's listener", page, "s",
               cvbench::Bound::atMost(0.100), "engine get_bookmarks + get_folders", lists, "s",
               cvbench::Report::ratioOfMedians(page, lists), cvbench::Bound::none());
    report.figure("of which: event 9 until the message is handed to the page engine",
                  report.spread("BM_BookmarksChangedEventToPage", "to_sent_ms").scaled(1e-3), "s");
    report.row("bookmarksChangedEvent, 2,000 bookmarks in 200 folders, event 9 to the page-event record", event, "s",
               cvbench::Bound::none(), "engine get_bookmarks + get_folders", lists, "s",
               cvbench::Report::ratioOfMedians(event, lists), cvbench::Bound::none());
    report.figure("applySyncableItemActions, 500 bookmark adds, call to answer",
                  report.spread("BM_ApplyBookmarkAdds/iterations:3/real_time", "real_ns").scaled(1e-9), "s");
    return 0;
}
