// The page's batches of item actions on the real item store over a real settings file, while
// other threads write the same file and the same engine: every batch is answered, and none runs
// on the handler side past the watchdog's bound (which would report every thread's stack).
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "cv/sync/item_store/persistent_item_storage.h"
#include "mycv_fixture.h"
#include "page_binding/call_watchdog.h"
#include "settings_db/settings_database.h"
#include "settings_values/settings_values.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

using V = VariantType;
using M = PropertyMap;

class Batch_Concurrency : public ::testing::Test {
public:
    void SetUp() override {
        voice.set_initialised(true);
        ASSERT_TRUE(database.open(folder.path()));
        auto storage = std::make_unique<us::PersistentItemStorage_Desktop>(database, us::Local_Key::generate());
        auto facade = std::make_unique<us::Sync>(us::Api_Section{}, us::Web_Section{}, std::move(storage),
                                                 std::nullopt, us::test::fake_backend_options(pump, am, lib));
        facade->init_sync("", nullptr);
        facade->try_login();
        sync = facade.get();
        Mycv_Host host;
        host.voice = cv_testing::FakeVoiceLib::api();
        container = std::make_unique<MyCorvelant>(nullptr, host);
        container->init(std::move(facade), MyCorvelant::init_mycv_ui_callbacks(page));
        glue = container->sync_glue();
    }
    void TearDown() override {
        EXPECT_TRUE(pump.drain());
        container.reset();
    }

    static M action(V act, V type, M object) {
        return M{{"action", std::move(act)}, {"object_type", std::move(type)}, {"object", V(std::move(object))}};
    }
    std::string uuid_of(const std::string& name) {
        for (const auto& b : sync->get_bookmarks())
            if (b.name == name) return b.uuid;
        return {};
    }

    cv_testing::FakeVoiceLib voice;
    CapturedAppLog app_log;
    cvtest::TempDir folder;
    SettingsDatabase database;
    Callback_Pump pump;
    Page_Events page;
    Fake_Account_Manager* am = nullptr;
    Fake_Sync_Lib* lib = nullptr;
    us::Sync* sync = nullptr;
    std::unique_ptr<MyCorvelant> container;
    MyCorvelant::Sync* glue = nullptr;
};

TEST_F(Batch_Concurrency, EveryBatchIsAnsweredBesideWritersOfTheSettingsFileAndTheEngine) {
    std::mutex reports_mutex;
    std::vector<std::string> reports;
    CallWatchdog watchdog(/*bound_ms=*/10000, [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(reports_mutex);
        reports.push_back(text);
    });
    std::atomic<bool> stop{false};
    // The settings file's other writers: single values and transactions of several.
    std::thread settings_writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            write_settings_value(database, "General", "writer", std::to_string(i));
            try {
                SettingsDatabaseTX tx(database);
                database.set_value("General", "writer_a", SettingsValue::text(std::to_string(i)));
                database.set_value("General", "writer_b", SettingsValue::text(std::to_string(i)));
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    });
    // The engine's other users: status reactions (which add a default identity under the event
    // registry), saves, a logout, and a second batch of their own.
    std::thread engine([&] {
        for (int i = 0; !stop.load(); ++i) {
            sync->event_handler()->raise<us::Event_Sync_Status>(cs::Sync_Status::idle);
            (void)sync->sync_now();
            if (i % 10 == 0) sync->logout();
            glue->applyItems({action(V(1u), V(1u), M{{"name", "side " + std::to_string(i)}, {"nickname", "me"}})},
                             [](std::uint32_t) {});
        }
    });

    auto batches = std::async(std::launch::async, [&] {
        std::vector<std::uint32_t> codes;
        for (int round = 0; round < 100; ++round) {
            const std::string name = "b" + std::to_string(round);
            int answered = 0;
            {
                CallWatchdog::Scope watched(watchdog, "page call applySyncableItemActions (add)");
                glue->applyItems({action(V(1u), V(0u), M{{"name", V::from_string(name)}})},
                                 [&](std::uint32_t code) { codes.push_back(code), ++answered; });
            }
            const std::string uuid = uuid_of(name);
            {
                CallWatchdog::Scope watched(watchdog, "page call applySyncableItemActions (delete)");
                glue->applyItems({action(V(0u), V(0u), M{{"uuid", V::from_string(uuid)}, {"sort_order", ""}})},
                                 [&](std::uint32_t code) { codes.push_back(code), ++answered; });
            }
            EXPECT_EQ(answered, 2) << round;
        }
        return codes;
    });
    // Bounds only a hang; the watchdog's report then names its lock.
    const bool ended = batches.wait_for(std::chrono::seconds(240)) == std::future_status::ready;
    stop = true;
    if (!ended) {
        std::lock_guard<std::mutex> lock(reports_mutex);
        for (const auto& report : reports) std::fprintf(stderr, "%s\n", report.c_str());
        FAIL() << "a batch was not answered";
        std::abort();
    }
    settings_writer.join();
    engine.join();
    const auto codes = batches.get();
    EXPECT_EQ(codes.size(), 200u);
    // Every batch is answered: stored (0), or told as not saved (1) when its commit met the other
    // writer of the file, never taken for saved.
    for (std::uint32_t code : codes) EXPECT_TRUE(code == 0u || code == 1u) << code;
    std::lock_guard<std::mutex> lock(reports_mutex);
    for (const auto& report : reports) ADD_FAILURE() << report;
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
