// A push being handled when the user logs out: the messenger client it calls is released only once
// the push stream's thread, and the callback it runs, have ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "messenger_app_lib/src/push/push_system.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_client.h"
#include "web_api.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace push = com::corvelant::push;
namespace web = messenger::web;
namespace wpb = com::corvelant::messenger::web;
using namespace std::chrono_literals;

// What happened, in order, across the threads; a gate the pushed update's handling waits at.
struct Timeline {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool gate_open = false;

    void record(const std::string& event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(event);
        }
        changed.notify_all();
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex);
            gate_open = true;
        }
        changed.notify_all();
    }
    // Bounded against a hang only.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, done);
    }
    bool seen(const std::string& event) {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

// A push client whose stream thread hands over one payload when the test asks. Its stop lets a
// callback that waits at the gate go on to its end, then joins the thread, as the real client's
// stop cancels the stream and waits for its thread.
class Threaded_Push_Client final : public push::Push_Client {
public:
    explicit Threaded_Push_Client(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
    ~Threaded_Push_Client() override { stop(); }
    bool is_connected() const override { return true; }
    void start() override {}
    void stop() override {
        timeline_->open_gate();
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // released by its own callback's last reference
            return;
        }
        thread_.join();
    }
    void set_on_message(std::function<void(const std::string&)> f) override { on_message_ = std::move(f); }
    void set_on_connection_changed(std::function<void()>) override {}
    void set_on_token_rejected(std::function<void()>) override {}
    void set_on_log(std::function<void(const std::string&)>) override {}

    void deliver(const std::string& payload) {
        thread_ = std::thread([this, payload] { on_message_(payload); });
    }

private:
    std::shared_ptr<Timeline> timeline_;
    std::function<void(const std::string&)> on_message_;
    std::thread thread_;
};

TEST(PushAtLogout, TheClientGoesOnlyAfterThePushItIsHandlingHasReturned) {
    auto timeline = std::make_shared<Timeline>();
    Threaded_Push_Client* stream = nullptr;
    app_test::Rig rig(/*auto_advance=*/true, [&](web::Program_Config& config) {
        config.push_system_factory = [&stream, timeline](const std::string&, lib::IMessenger_Client* client,
                                                         const std::string&) {
            auto made = std::make_unique<Threaded_Push_Client>(timeline);
            stream = made.get();
            return std::shared_ptr<web::Push_System_Interface>(
                web::Corvelant_Push_System::create(std::move(made), client));
        };
    });
    rig.log_in();
    ASSERT_NE(stream, nullptr);
    {
        std::lock_guard lock(rig.script->mutex);
        rig.script->responder = [timeline](const lib::Message_Ptr& command) -> lib::Message_Ptr {
            if (command->type_id() == 8) return std::make_shared<lib::External_Message_Empty>();
            if (command->type_id() != 17) return nullptr;
            // The push update is inside the client's send_message: it waits there.
            timeline->record("push handling");
            timeline->wait([&] { return timeline->gate_open; });
            timeline->record("push handled");
            return std::make_shared<lib::External_Message_Empty>();
        };
        // Without the stream stopped first, the client's destruction would begin while the push
        // is still inside it; the hook lets that push finish so that the order shows.
        rig.script->on_destroyed = [timeline] {
            timeline->record("client destroyed");
            timeline->open_gate();
            timeline->wait([&] { return timeline->seen("push handled"); });
        };
    }
    stream->deliver("");
    ASSERT_TRUE(timeline->wait([&] { return timeline->seen("push handling"); }));

    rig.call("logout", wpb::LogoutParams{});
    ASSERT_TRUE(timeline->wait([&] { return timeline->seen("client destroyed"); }));
    std::lock_guard lock(timeline->mutex);
    EXPECT_EQ(timeline->events, (std::vector<std::string>{"push handling", "push handled", "client destroyed"}));
}

}  // namespace
