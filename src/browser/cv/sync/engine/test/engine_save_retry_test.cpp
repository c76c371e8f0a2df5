// A save the store refuses is tried again on the engine's clock, with longer waits while it keeps
// failing, until the store takes it; the engine's stop ends the retries.
#include <future>

#include "clock/fake_clock.h"
#include "engine_fixture.h"

namespace com::corvelant::client::ui::sync::test {
namespace {

using namespace std::chrono_literals;

class Save_Retry_Test : public Engine_Test {
protected:
    void SetUp() override { clock = &fake; }

    void fail_saves(const std::string& error) {
        std::lock_guard<std::mutex> g(store->mutex);
        store->save_error = error;
    }
    int attempts() {
        std::lock_guard<std::mutex> g(store->mutex);
        return store->save_attempts;
    }
    // Adds a bookmark and saves; the store refuses the save.
    void change_on_a_full_disk() {
        fail_saves("database or disk is full");
        Bookmark b;
        b.name = "kept";
        b.address = "kept.example";
        ASSERT_TRUE(engine->add_bookmark(b));
        ASSERT_FALSE(engine->persist_items());
    }
    bool stored(const std::string& name) {
        std::lock_guard<std::mutex> g(store->mutex);
        for (const auto& record : store->items)
            if (record.find(name) != std::string::npos) return true;
        return false;
    }

    FakeClock fake;
};

TEST_F(Save_Retry_Test, AFailedSaveIsTriedAgainWithLongerWaitsUntilTheStoreTakesIt) {
    start();
    std::mutex m;
    std::vector<std::string> told;
    engine->set_unsaved_listener([&](const std::string& reason) {
        std::lock_guard<std::mutex> g(m);
        told.push_back(reason);
    });
    const auto t0 = fake.steady_now();
    change_on_a_full_disk();
    const int first = attempts();

    // Each try that fails again waits twice as long, up to five minutes.
    std::chrono::seconds due{0};
    int tries = 0;
    for (const auto wait : {5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s}) {
        due += wait;
        fake.await_wait_for(t0 + due);
        fake.advance(wait - 1ms);
        EXPECT_EQ(attempts(), first + tries) << "tried before its wait ended, at " << due.count() << " s";
        fake.advance(1ms);
        ++tries;
        ASSERT_TRUE(cvtest::eventually([&] { return attempts() == first + tries; })) << "at " << due.count() << " s";
    }
    EXPECT_FALSE(stored("kept"));

    // Space is freed: the next try saves the set, and whoever shows what is unsaved hears that
    // nothing is.
    fail_saves("");
    due += 300s;
    fake.await_wait_for(t0 + due);
    fake.advance(300s);
    ASSERT_TRUE(cvtest::eventually([&] { return stored("kept"); }));
    ASSERT_TRUE(cvtest::eventually([&] {
        std::lock_guard<std::mutex> g(m);
        return !told.empty() && told.back().empty();
    }));
    EXPECT_EQ(engine->unsaved_reason(), "");
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(told, (std::vector<std::string>{"the last change could not be saved: database or disk is full", ""}));
    }

    // Nothing is tried once the set is saved; a new failure starts again at five seconds.
    fake.await_no_waiter();
    const int settled = attempts();
    fake.advance(1h);
    EXPECT_EQ(attempts(), settled);
    fail_saves("disk I/O error");
    const auto t1 = fake.steady_now();
    EXPECT_FALSE(engine->persist_items());
    fake.await_wait_for(t1 + 5s);
}

// A save that fails at each change starts the wait again: the retry runs only after the user has
// left the items alone for the whole wait.
TEST_F(Save_Retry_Test, EachFailedSaveStartsTheWaitAgain) {
    start();
    const auto t0 = fake.steady_now();
    change_on_a_full_disk();
    fake.await_wait_for(t0 + 5s);
    fake.advance(3s);
    EXPECT_FALSE(engine->persist_items());
    const int after_change = attempts();
    fake.await_wait_for(t0 + 8s);
    fake.advance(2s);  // the first wait would have ended here
    EXPECT_EQ(attempts(), after_change);
    fake.advance(3s);
    ASSERT_TRUE(cvtest::eventually([&] { return attempts() == after_change + 1; }));
}

// The stop ends the retries: one armed never runs, and one saving when the stop comes ends before
// the stop returns; nothing is tried after it.
TEST_F(Save_Retry_Test, TheEngineStopEndsTheRetry) {
    start();
    const auto t0 = fake.steady_now();
    change_on_a_full_disk();
    fake.await_wait_for(t0 + 5s);

    // The try starts and is held inside the store's save.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    store->before_save = [&] {
        if (!first.exchange(false)) return;
        entered.set_value();
        released.wait();
    };
    fake.advance(5s);
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    std::atomic<bool> stopped{false};
    std::atomic<bool> shut_down{false};
    am->note = [&](const std::string& what) {
        if (what == "shutdown") shut_down = true;
    };
    std::thread stopper([&] {
        engine->stop_engine();
        stopped = true;
    });
    // While the save is held the stop neither returns nor goes past the retry to the account
    // manager. Looked at for half a second: a stop that does not wait gets there well within it
    // (on a machine too slow for that, this check sees nothing rather than failing).
    EXPECT_FALSE(cvtest::eventually([&] { return stopped.load() || shut_down.load(); }, 500ms, 1ms))
        << "the stop went on while the save was running";
    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped.load());

    const int after_stop = attempts();
    fake.advance(1h);
    EXPECT_EQ(attempts(), after_stop);
    EXPECT_FALSE(engine->persist_items());  // stopped: nothing saves, nothing is armed
    fake.await_no_waiter();
    engine.reset();
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync::test
