// The sync page glue over the real engine, sync library and local item store on this disk:
// "bookmarksChangedEvent" for 2,000 bookmarks in 200 folders, from the engine raising event 9 to
// the page-event record's function holding the map (the message to the page is not included),
// and a batch of 500 bookmark adds, from the call to its answer (the closing save included).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_report.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/mycv/sync_glue.h"
#include "cv/sync/facade/sync.h"
#include "settings_db/settings_database.h"

namespace com::corvelant::common {
class Payload {};
}  // namespace com::corvelant::common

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

void fill(Glue& glue) {
    std::vector<std::string> folders;
    for (int f = 0; f < kFolders; ++f) {
        us::Folder folder;
        folder.uuid = glue.sync->new_uuid();
        folder.name = "folder " + std::to_string(f);
        folder.kind = 1;
        if (!glue.sync->add_folder(folder)) std::abort();
        folders.push_back(folder.uuid);
    }
    std::vector<std::string> last(kFolders);
    for (int i = 0; i < kBookmarks; ++i) {
        us::Bookmark b;
        b.uuid = glue.sync->new_uuid();
        b.name = "server " + std::to_string(i);
        b.address = "voice" + std::to_string(i) + ".example.com";
        b.parent = folders[i % kFolders];
        b.sort_order = last[i % kFolders];
        last[i % kFolders] = b.uuid;
        if (!glue.sync->add_bookmark(b)) std::abort();
    }
}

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

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto event = report.spread("BM_BookmarksChangedEvent/real_time", "real_ns").scaled(1e-9);
    const auto lists = report.spread("BM_EngineLists/real_time", "real_ns").scaled(1e-9);
    report.row("bookmarksChangedEvent, 2,000 bookmarks in 200 folders, event 9 to the page-event record", event, "s",
               cvbench::Bound::atMost(0.100), "engine get_bookmarks + get_folders", lists, "s",
               cvbench::Report::ratioOfMedians(event, lists), cvbench::Bound::none());
    report.figure("applySyncableItemActions, 500 bookmark adds, call to answer",
                  report.spread("BM_ApplyBookmarkAdds/iterations:3/real_time", "real_ns").scaled(1e-9), "s");
    return 0;
}
