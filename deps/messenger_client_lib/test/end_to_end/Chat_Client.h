// A messenger client of the tests and benchmarks that run against the loopback back end: account
// `name` (password hash kHash, identity "<name>-id" in datacenter "dc1.test", domain "test") with
// its own data folder, over TLS trusting a CA or in plain text. It uses no test framework: every
// failure is an error value or an empty result, and is also handed to report() (which a test's
// client turns into a test failure). Waits are bounded only against a hang.
#pragma once

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "messenger_client_lib/src/lib/account/Device.h"
#include "chats/Chats_Messages.h"
#include "chats/Chats_Service.h"
#include "contacts/Contacts_Service.h"
#include "incoming/Incoming_Messages.h"
#include "incoming/Incoming_Service.h"
#include "messenger_peer/messenger_peer.h"
#include "outgoing/Outgoing_Service.h"
#include "root/Client_Root.h"
#include "root/Services.h"

#include "messages.pb.h"
#include "user_notification.pb.h"

namespace e2e {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;
using Clock = std::chrono::steady_clock;

inline constexpr auto kHangBound = std::chrono::seconds(600);
inline const std::string kHash = "PwHash-9f3kQ";

// Accounts `names` on the back end (password hash kHash, identity "<name>-id", datacenter
// "dc1.test"), whose logins ask for client version 13 at least.
inline void add_accounts(messenger_peer::Peer& peer, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        peer.add_account({name, kHash, "dc1.test", {{name + "-id", name}}});
        peer.set_lookup(name, 1, "dc1.test");
    }
    messenger_peer::Login_Script script;
    script.client_minimal_version = 13;
    peer.script_login(script);
}

// A message event as a client showed it.
struct Shown {
    std::string message_id;
    std::string text;
    Clock::time_point at;
};

class Chat_Client {
public:
    struct Options {
        // Over TLS trusting this CA (PEM); in plain text when empty.
        std::string ca_pem;
        // The outbox's send and resend timers, the receive-state timer and the inbox's retry
        // timer at a tenth of a second at most, so that a lost call costs little.
        bool short_timers = true;
        std::chrono::milliseconds call_deadline{300};
        // How long a wait may take before it counts as a hang.
        std::chrono::seconds hang_bound = kHangBound;
    };

    Chat_Client(messenger_peer::Peer& peer, std::string name, std::string folder, Options options)
        : user(std::move(name)), id{user + "-id", "dc1.test"}, options(std::move(options)), folder_(std::move(folder)) {
        endpoints_.resolve["messenger-lookup.test:9200"] = peer.address();
        endpoints_.resolve["dc1.test:9000"] = peer.address();
    }
    // Over TLS trusting `ca_pem`, or in plain text when it is empty.
    Chat_Client(messenger_peer::Peer& peer, std::string name, std::string ca_pem, std::string folder,
                bool short_timers = true, std::chrono::milliseconds call_deadline = std::chrono::milliseconds(300))
        : Chat_Client(peer, std::move(name), std::move(folder), Options{std::move(ca_pem), short_timers, call_deadline}) {}
    virtual ~Chat_Client() { close(); }

    // A new client on the data folder (what an earlier one left there is kept), with the options
    // as they are now.
    void open() {
        endpoints_.call_deadline = options.call_deadline;
        auto root = std::make_unique<lib::Client_Root>(
            folder_ + "/data", folder_, /*insecure=*/options.ca_pem.empty(), options.ca_pem,
            [this](lib::Client_Root& r, const std::string& system) {
                auto list = lib::Client_Root::create_services(r, system);
                prepare_services(r, list);
                if (options.short_timers) shorten_timers(r, list);
                if (customise) customise(r, list);
                return list;
            },
            endpoints_);
        root->initialise("system");
        root->register_ui_callback("chat_new_event", [this](lib::Message_Ptr m) {
            const auto* event = dynamic_cast<const lib::External_Message_UI_Chat_New_Event*>(m.get());
            if (!event) return;
            const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&event->event.content);
            if (!content) return;
            std::lock_guard lock(shown_lock_);
            shown_.push_back({event->event.message_id.id, content->text, Clock::now()});
        });
        prepare_root(*root);
        root->start();
        std::lock_guard lock(root_lock_);
        root_ = std::move(root);
    }
    // Ends the client as the program's end would; its folder stays.
    void close() {
        std::unique_ptr<lib::Client_Root> root;
        {
            std::lock_guard lock(root_lock_);
            ready_ = false;
            root = std::move(root_);
        }
        root.reset();
    }

    // Logs in and sets the account-service id that invitations carry; 0 or the error.
    int login() {
        auto reply = command(std::make_shared<lib::External_Message_Login>(user, kHash, "test", "Secret-" + user, false));
        auto* empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
        if (!empty || empty->error) return empty ? empty->error.value() : -1;
        reply = command(std::make_shared<lib::External_Message_Set_MyCorvelantID>("cv-" + user));
        empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
        if (!empty || empty->error) return empty ? empty->error.value() : -1;
        std::lock_guard lock(root_lock_);
        ready_ = true;
        return 0;
    }

    // The reply to a command; null when none came.
    lib::Message_Ptr command(lib::Message_Ptr message) {
        auto promise = std::make_shared<std::promise<lib::Message_Ptr>>();
        auto future = promise->get_future();
        root_->send_message(std::move(message), [promise](lib::Message_Ptr reply) { promise->set_value(reply); });
        if (future.wait_for(options.hang_bound) != std::future_status::ready) {
            report("no reply");
            return nullptr;
        }
        return future.get();
    }
    // The result of a command whose reply derives from External_Message_Return; -1 without one.
    int result_of(lib::Message_Ptr message) {
        auto reply = command(std::move(message));
        auto* answer = dynamic_cast<lib::External_Message_Return*>(reply.get());
        return answer ? answer->error.value() : -1;
    }
    // Hands a notice over without waiting for its answer; false while the client is closed.
    bool push(const api::NotifyPriority& notice) {
        std::lock_guard lock(root_lock_);
        if (!ready_) return false;
        root_->send_message(std::make_shared<lib::External_Message_Push_Update>(notice), [](lib::Message_Ptr) {});
        return true;
    }

    // Runs `work` on the client's worker and returns its result.
    template <typename F>
    auto on_worker(F work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(*root_->io_context(), [&task] { task(); });
        if (result.wait_for(options.hang_bound) != std::future_status::ready) {
            report("the worker hangs");
            std::abort();  // the task still refers to this frame: nothing to return
        }
        return result.get();
    }
    // Runs an operation taking a completion on the worker and waits for that completion.
    std::error_code run(std::function<void(lib::Done_Callback)> operation) {
        auto done = std::make_shared<std::promise<std::error_code>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        on_worker([&] {
            operation([this, done, calls](std::error_code e) {
                if (calls->fetch_add(1) == 0) done->set_value(e);
                else report("a completion was called twice");
            });
            return 0;
        });
        auto future = done->get_future();
        if (future.wait_for(options.hang_bound) != std::future_status::ready)
            return std::make_error_code(std::errc::timed_out);
        return future.get();
    }

    lib::Client_Root& root() { return *root_; }
    lib::chats::Chats_Service& chats() { return root_->get_chats_service(); }
    lib::contacts::Contacts_Service& contacts() {
        return dynamic_cast<lib::contacts::Contacts_Service&>(root_->get_service(lib::Service_Kind::CONTACTS));
    }
    lib::incoming::Incoming_Service& inbox() {
        return dynamic_cast<lib::incoming::Incoming_Service&>(root_->get_service(lib::Service_Kind::INCOMING));
    }
    int send(const lib::chat::Id& chat, const std::string& text) {
        api::ChatMessageExtraContent extra;
        extra.set_message_text(text);
        return run([&](auto done) { chats().send_message(id, chat, text, extra, done); }).value();
    }
    // The rows of a table of the client's database; -1 when it cannot be read.
    int count_rows(const std::string& table) {
        return on_worker([&] {
            auto [error, rows] = root_->database_manager()->database()->select_query<int>(
                "SELECT COUNT(*) FROM " + table, [](const lib::database::IDatabase_Row& row) { return row.get_int(0); });
            return error || rows.empty() ? -1 : rows[0];
        });
    }
    bool execute(const std::string& sql) {
        return on_worker([&] { return root_->database_manager()->database()->execute_query(sql); });
    }
    // The chat's message events as get_events hands them out.
    std::vector<lib::chats::Chat_Event> messages_of(const lib::chat::Id& chat) {
        std::vector<lib::chats::Chat_Event> out;
        on_worker([&] {
            chats().get_events(chat, 0, 0, [&](std::error_code e, std::vector<lib::chats::Chat_Event> events, int64_t) {
                if (!e)
                    for (auto& event : events)
                        if (std::holds_alternative<lib::chats::Chat_Message_Content>(event.content))
                            out.push_back(std::move(event));
            });
            return 0;
        });
        return out;
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(shown_lock_);
        return shown_;
    }

    const std::string user;
    const lib::identity::Id id;
    Options options;
    // Runs on the new service list before the root starts (replace or adjust services).
    std::function<void(lib::Client_Root&, std::vector<lib::Service_Entry>&)> customise;

protected:
    // What a client made for a test adds: services replaced first, and the root before it starts.
    virtual void prepare_services(lib::Client_Root&, std::vector<lib::Service_Entry>&) {}
    virtual void prepare_root(lib::Client_Root&) {}
    // A failure the caller also sees as an error value or an empty result.
    virtual void report(const std::string& /*failure*/) {}

private:
    static constexpr int64_t kShortMs = 100;
    struct Short_Timer final : lib::account::Periodic_Timer {
        explicit Short_Timer(std::unique_ptr<lib::account::Periodic_Timer> t) : timer(std::move(t)) {}
        void start() override { timer->start(); }
        void stop() override { timer->stop(); }
        void set_interval(int64_t interval_ms) override { timer->set_interval(std::min(interval_ms, kShortMs)); }
        std::unique_ptr<lib::account::Periodic_Timer> timer;
    };
    static void shorten_timers(lib::Client_Root& root, std::vector<lib::Service_Entry>& list) {
        auto real = lib::account::make_periodic_timer_factory(root.timer_factory());
        lib::account::Periodic_Timer_Factory retry = [real](int64_t interval_ms, std::function<void()> callback) {
            return std::unique_ptr<lib::account::Periodic_Timer>(
                std::make_unique<Short_Timer>(real(std::min(interval_ms, kShortMs), std::move(callback))));
        };
        for (auto& entry : list) {
            if (entry.kind == lib::Service_Kind::OUTGOING)
                dynamic_cast<lib::outgoing::Outgoing_Service&>(*entry.service).set_timer_factory(retry);
            if (entry.kind == lib::Service_Kind::INCOMING)
                dynamic_cast<lib::incoming::Incoming_Service&>(*entry.service).set_retry_timer_factory(retry);
        }
    }

    const std::string folder_;
    lib::Backend_Endpoints endpoints_;
    std::mutex root_lock_;  // the root's replacement against the forwarder
    std::unique_ptr<lib::Client_Root> root_;
    bool ready_ = false;
    std::mutex shown_lock_;
    std::vector<Shown> shown_;
};

}  // namespace e2e
