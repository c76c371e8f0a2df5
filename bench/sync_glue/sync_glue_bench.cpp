// The UI sync engine over the real sync library and the local item store on this disk:
// get_bookmarks over 2,000 bookmarks, and persist_items of 2,000 items (the library's export,
// sealed under the local key, written in one synced settings.db transaction).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_report.h"
#include "cv/sync/engine/sync_impl.h"
#include "settings_db/settings_database.h"

namespace com::corvelant::common {
class Payload {};
}  // namespace com::corvelant::common

namespace {

namespace ui = com::corvelant::client::ui::sync;
constexpr int kItems = 2000;

// One engine for the whole run, its data folder below /tmp, removed at exit.
struct Fixture {
    std::string dir;
    SettingsDatabase db;
    std::unique_ptr<ui::Sync_Impl> engine;
    Fixture() {
        std::string pattern = "/tmp/bench_sync_glue_XXXXXX";
        dir = ::mkdtemp(pattern.data());
        if (!db.open(dir)) std::abort();
        const auto key = ui::Local_Key::generate();
        engine = std::make_unique<ui::Sync_Impl>(ui::Api_Section{}, ui::Web_Section{},
                                                 std::make_unique<ui::PersistentItemStorage_Desktop>(db, key), key);
        engine->init_sync_lib("", nullptr);
        if (!engine->sync_lib_ready()) std::abort();
        for (int i = 0; i < kItems; ++i) {
            ui::Bookmark b;
            b.name = "server " + std::to_string(i);
            b.address = "voice" + std::to_string(i) + ".example.com";
            b.nickname = "someone";
            b.subscribed_channel_ids = {1, 2, 3};
            if (!engine->add_bookmark(b)) std::abort();
        }
    }
    ~Fixture() {
        engine->stop_engine();
        engine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_GetBookmarks(benchmark::State& state) {
    auto& engine = *fixture().engine;
    for (auto _ : state) {
        auto bookmarks = engine.get_bookmarks();
        if (bookmarks.size() != kItems) std::abort();
        benchmark::DoNotOptimize(bookmarks);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_GetBookmarks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PersistItems(benchmark::State& state) {
    auto& engine = *fixture().engine;
    for (auto _ : state)
        if (!engine.persist_items()) std::abort();
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_PersistItems)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    report.figure("sync engine get_bookmarks, 2,000 bookmarks",
                  report.spread("BM_GetBookmarks/real_time", "real_ns").scaled(1e-9), "s", cvbench::Bound::atMost(0.020));
    report.figure("sync engine persist_items, 2,000 items sealed and synced",
                  report.spread("BM_PersistItems/real_time", "real_ns").scaled(1e-9), "s", cvbench::Bound::atMost(0.100));
    fixture();  // the engine is stopped at exit
    return 0;
}
