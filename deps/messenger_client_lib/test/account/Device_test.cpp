// The device record: its timers on a clock of the test's own, its push-data exchange with the
// back end, and replies that arrive after the device was replaced.
#include <map>
#include <set>

#include "Account_World.h"
#include "../support/Log_Capture.h"

namespace messenger_test {
namespace {

using lib::account::Device;
using lib::account::Periodic_Timer;
using lib::account::Periodic_Timer_Factory;

// A steady clock that moves only when the test says so.
struct Manual_Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Manual_Clock>;
    [[maybe_unused]] static constexpr bool is_steady = true;  // the Clock requirement
    static time_point now() { return current; }
    static inline time_point current{};
};
struct Poll_Every_Time {
    static Manual_Clock::duration to_wait_duration(const Manual_Clock::duration&) { return {}; }
    static Manual_Clock::duration to_wait_duration(const Manual_Clock::time_point&) { return {}; }
};
using Test_Timer = lib::Basic_Service_Timer<Manual_Clock, Poll_Every_Time>;

TEST(DeviceTest, MakesVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = lib::account::make_random_uuid_string();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        for (int dash : {8, 13, 18, 23}) EXPECT_EQ(id[dash], '-');
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// The device's two timers on the manual clock, counted by their interval; the root is not
// started and has no back-end client, so only the timers are seen.
TEST(DeviceTest, HeartbeatEveryTenSecondsAndValidityOnceADay) {
    cvtest::TempDir folder;
    lib::Client_Root root(folder.file("data"), folder.path(), true, "");
    root.initialise("system");
    Manual_Clock::current = Manual_Clock::time_point(std::chrono::hours(1));
    std::map<int64_t, int> fired;
    std::vector<int64_t> started_order;
    const auto base = lib::account::make_periodic_timer_factory(lib::Basic_Timer_Factory<Test_Timer>(root.io_context()));
    Periodic_Timer_Factory counting = [&](int64_t interval_ms, std::function<void()> callback) {
        struct Recorder final : Periodic_Timer {
            std::unique_ptr<Periodic_Timer> inner;
            std::vector<int64_t>* order;
            int64_t interval;
            void start() override {
                order->push_back(interval);
                inner->start();
            }
            void stop() override { inner->stop(); }
        };
        auto recorder = std::make_unique<Recorder>();
        recorder->inner = base(interval_ms, [&fired, interval_ms, callback] {
            ++fired[interval_ms];
            callback();
        });
        recorder->order = &started_order;
        recorder->interval = interval_ms;
        return std::unique_ptr<Periodic_Timer>(std::move(recorder));
    };
    auto& io = *root.io_context();
    const auto advance = [&](std::chrono::milliseconds by) {
        Manual_Clock::current += by;
        io.restart();
        while (io.poll() > 0) io.restart();
    };
    auto device = std::make_shared<Device>(root, counting, "id", lib::device::Device_Type::DESKTOP, "",
                                           lib::device::Push_Service_Type::CVPM);
    EXPECT_EQ(started_order, (std::vector<int64_t>{86400000, 10000}));  // validity first

    advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(fired[10000], 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fired[10000], 1);
    // To one millisecond before the day is over, one heartbeat interval at a time.
    for (int step = 1; step < 8639; ++step) advance(std::chrono::milliseconds(10000));
    advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(fired[10000], 8639);
    EXPECT_EQ(fired[86400000], 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fired[86400000], 1);
    EXPECT_EQ(fired[10000], 8640);

    device->stop_timers();
    advance(std::chrono::milliseconds(86400000));
    EXPECT_EQ(fired[10000], 8640);
    EXPECT_EQ(fired[86400000], 1);
}

// Timers the test fires itself, on the worker, against the back end.
struct Hand_Timers {
    struct Timer final : Periodic_Timer {
        void start() override {}
        void stop() override {}
        std::function<void()> callback;
    };
    Periodic_Timer_Factory factory() {
        return [this](int64_t interval_ms, std::function<void()> callback) {
            auto timer = std::make_unique<Timer>();
            timer->callback = std::move(callback);
            latest[interval_ms] = timer.get();
            return std::unique_ptr<Periodic_Timer>(std::move(timer));
        };
    }
    std::map<int64_t, Timer*> latest;  // of the newest device
};

TEST(DeviceTest, PushDataPeriodicCallsAndLateReplies) {
    Log_Capture log;
    World w;
    Hand_Timers timers;
    w.open_root();
    w.on_worker([&] {
        w.root->account_manager().set_device_timer_factory(timers.factory());
        return 0;
    });
    ASSERT_EQ(w.login(), 0);
    auto& manager = w.root->account_manager();
    auto device = w.on_worker([&] { return manager.device(); });
    // The fetched token lives in memory only.
    EXPECT_EQ(w.on_worker([&] { return device->token(); }), "push-alice-" + device->id());
    EXPECT_EQ(w.device_row().token, "");

    // A failed heartbeat still writes only its INFO line.
    messenger_peer::Fault reject;
    reject.reject_code = 13;
    w.peer.set_fault("heartBeat", reject);
    w.on_worker([&] {
        timers.latest.at(10000)->callback();
        return 0;
    });
    EXPECT_TRUE(w.wait_until([&] { return log.count("Device", "heartbeat") == 1; }));

    // The daily check only logs an invalid device.
    w.peer.set_device_valid(device->id(), false);
    w.on_worker([&] {
        timers.latest.at(86400000)->callback();
        return 0;
    });
    EXPECT_TRUE(w.wait_until([&] { return log.count("Device", "device not valid") == 1; }));
    EXPECT_EQ(w.on_worker([&] { return manager.device(); }), device);

    // An empty push token: ILLEGAL_STATE, the token stays, no push settings sent.
    w.peer.set_empty_push_tokens(true);
    const size_t infos = w.peer.count("updatePushMessageInfo");
    std::promise<std::error_code> empty_done;
    w.on_worker([&] {
        device->update_push_data([&](const std::error_code& e) { empty_done.set_value(e); });
        return 0;
    });
    auto empty_future = empty_done.get_future();
    ASSERT_EQ(empty_future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(empty_future.get().value(), 1001);
    EXPECT_EQ(w.on_worker([&] { return device->token(); }), "push-alice-" + device->id());
    EXPECT_EQ(w.peer.count("updatePushMessageInfo"), infos);
    w.peer.set_empty_push_tokens(false);
    EXPECT_EQ(log.count("Device", "getPushToken returned empty token but no error"), 1u);

    // A reply for a device replaced meanwhile touches nothing of the new one.
    std::promise<std::error_code> late_done;
    std::weak_ptr<Device> old_device = device;
    device.reset();
    w.on_worker([&] {
        manager.device()->update_push_data([&](const std::error_code& e) { late_done.set_value(e); });
        EXPECT_FALSE(manager.handle_invalid_device("alice", ""));
        return 0;
    });
    auto late_future = late_done.get_future();
    ASSERT_EQ(late_future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(late_future.get().value(), 1001);
    EXPECT_TRUE(old_device.expired());
    EXPECT_EQ(w.on_worker([&] { return manager.device()->token(); }), "");
}

}  // namespace
}  // namespace messenger_test
