// The container: what init builds, the record's events, the shut-down and destruction orders,
// and the identity text from the voice library.
#include <boost/asio/post.hpp>

#include "mycv_fixture.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

TEST_F(Mycv_Test, InitBuildsTheGlueWithItsSixListeners) {
    ASSERT_NE(container->default_items(), nullptr);
    ASSERT_NE(container->sync_glue(), nullptr);
    // Building again over a fresh facade replaces the glue; the old facade goes after its listeners.
    ASSERT_TRUE(pump.drain());
    auto facade = make_facade();
    us::Sync* fresh = facade.get();
    const std::size_t before = fresh->event_handler()->size();
    container->init(std::move(facade), MyCorvelant::init_mycv_ui_callbacks(page));
    sync = fresh;
    EXPECT_EQ(fresh->event_handler()->size(), before + 6);
    EXPECT_NE(container->sync_glue(), glue);
    // The new glue answers over the new facade.
    glue = container->sync_glue();
    defaults = container->default_items();
    EXPECT_EQ(apply({action(VariantType(1u), VariantType(0u), PropertyMap{{"name", "b"}})}), 0u);
    EXPECT_EQ(fresh->get_bookmarks().size(), 1u);
}

TEST_F(Mycv_Test, AccountStatusReachesThePageAsTwoEvents) {
    container->ui_callbacks()->on_account_status_changed(2);
    EXPECT_EQ(page.seen(), (std::vector<std::string>{"onAccountStatusChanged", "accountStatusChangedEvent"}));
    EXPECT_EQ(page.numbers, std::vector<std::uint32_t>{2});
}

TEST_F(Mycv_Test, IdentityTextFromTheVoiceLibrary) {
    const std::string made = MyCorvelant::create_identity_text(cv_testing::FakeVoiceLib::api());
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(voice.outstanding(), 0u);  // the library's copy was freed
    voice.set_result("createIdentity", 3);
    EXPECT_EQ(MyCorvelant::create_identity_text(cv_testing::FakeVoiceLib::api()), "");
    EXPECT_TRUE(app_log.contains("[error] Failed to create identity: 3"));
}

TEST_F(Mycv_Test, DefaultIdentityRecord) {
    const auto identity = MyCorvelant::Identity("key", "u-1", "nick");
    EXPECT_EQ(identity.location, us::Sync_Location_Remote);
    EXPECT_EQ(identity.uuid, "u-1");
    EXPECT_EQ(identity.id_name, "Default");
    EXPECT_EQ(identity.nickname, "nick");
    EXPECT_EQ(identity.unique_identity, "key");
    EXPECT_TRUE(identity.is_default);
    EXPECT_TRUE(identity.sync_version_uuid.empty() && identity.parent.empty() && identity.sort_order.empty());
    EXPECT_EQ(identity.timestamp, 0u);
}

TEST_F(Mycv_Test, ShutdownSavesAccountAndItemsThenStopsTheEngine) {
    am->record = "account record";
    const int item_saves = store->item_saves;
    container->shutdown();
    // Both saves needed the running engine, so they came before the stop.
    EXPECT_EQ(store->account, "account record");
    EXPECT_EQ(store->item_saves, item_saves + 1);
    EXPECT_FALSE(sync->is_sync_ready());  // the engine stopped (and released its account manager)
}

// Destruction: the worker drains its queued jobs before the record goes.
TEST_F(Mycv_Test, DestructionDrainsTheWorkerBeforeTheRecordGoes) {
    auto order = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    struct Tracer {
        std::shared_ptr<std::vector<std::string>> order;
        std::shared_ptr<std::mutex> mutex;
        ~Tracer() {
            std::lock_guard<std::mutex> g(*mutex);
            order->push_back("record gone");
        }
    };
    auto tracer = std::make_shared<Tracer>();
    tracer->order = order;
    tracer->mutex = mutex;
    container->ui_callbacks()->on_new_badge_info = [tracer] {};
    tracer.reset();
    boost::asio::post(container->io().get_io_context(), [order, mutex] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still queued when destruction starts
        std::lock_guard<std::mutex> g(*mutex);
        order->push_back("job ran");
    });
    container->shutdown();
    container.reset();
    EXPECT_EQ(*order, (std::vector<std::string>{"job ran", "record gone"}));
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
