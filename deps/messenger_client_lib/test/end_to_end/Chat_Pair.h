// Two messenger clients, "alice" and "bob", each with its own data folder, talking over TLS through
// the loopback back end and sharing one chat (a single client, over TLS or in plain text, serves
// other tests as the second party of a chat). A forwarding thread hands the notices the back end
// sends to each client's devices to that client as push commands (type 17), as the application's
// push system does; notices that come while a client is closed are not handed over. Unless told
// otherwise, the timers of the outbox and the inbox run at a short period so that a lost call
// costs little.
// Shared by the end-to-end test and the benchmark, so it uses no test framework: every failure is
// an error value or an empty result. Waits are bounded only against a hang.
#pragma once

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "account/Account_Messages.h"
#include "account/Device.h"
#include "chats/Chats_Messages.h"
#include "chats/Chats_Service.h"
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

// A message event as a client showed it.
struct Shown {
    std::string message_id;
    std::string text;
    Clock::time_point at;
};

// The client of account `name` (password hash kHash, identity "<name>-id" in "dc1.test"); over TLS
// trusting `ca_pem`, or in plain text when it is empty.
class Chat_Client {
public:
    Chat_Client(messenger_peer::Peer& peer, std::string name, std::string ca_pem, std::string folder,
                bool short_timers = true, std::chrono::milliseconds call_deadline = std::chrono::milliseconds(300))
        : user(std::move(name)), id{user + "-id", "dc1.test"}, ca_pem_(std::move(ca_pem)), folder_(std::move(folder)),
          short_timers_(short_timers) {
        endpoints_.resolve["messenger-lookup.test:9200"] = peer.address();
        endpoints_.resolve["dc1.test:9000"] = peer.address();
        endpoints_.call_deadline = call_deadline;
    }
    ~Chat_Client() { close(); }

    // A new client on the data folder (what an earlier one left there is kept).
    void open() {
        auto root = std::make_unique<lib::Client_Root>(
            folder_ + "/data", folder_, /*insecure=*/ca_pem_.empty(), ca_pem_,
            [shorten = short_timers_](lib::Client_Root& r, const std::string& system) {
                auto list = lib::Client_Root::create_services(r, system);
                if (!shorten) return list;
                const auto retry = short_timers(r);
                for (auto& entry : list) {
                    if (entry.kind == lib::Service_Kind::OUTGOING)
                        dynamic_cast<lib::outgoing::Outgoing_Service&>(*entry.service).set_timer_factory(retry);
                    if (entry.kind == lib::Service_Kind::INCOMING)
                        dynamic_cast<lib::incoming::Incoming_Service&>(*entry.service).set_retry_timer_factory(retry);
                }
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

    int login() {
        auto reply = command(std::make_shared<lib::External_Message_Login>(user, kHash, "test", "Secret-" + user, false));
        auto* empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
        if (!empty || empty->error) return empty ? empty->error.value() : -1;
        // Invitations carry the account-service id.
        reply = command(std::make_shared<lib::External_Message_Set_MyCorvelantID>("cv-" + user));
        empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
        if (!empty || empty->error) return empty ? empty->error.value() : -1;
        std::lock_guard lock(root_lock_);
        ready_ = true;
        return 0;
    }

    lib::Message_Ptr command(lib::Message_Ptr message) {
        auto promise = std::make_shared<std::promise<lib::Message_Ptr>>();
        auto future = promise->get_future();
        root_->send_message(std::move(message), [promise](lib::Message_Ptr reply) { promise->set_value(reply); });
        if (future.wait_for(kHangBound) != std::future_status::ready) return nullptr;
        return future.get();
    }
    // Hands a notice over without waiting for its answer; false while the client is closed.
    bool push(const api::NotifyPriority& notice) {
        std::lock_guard lock(root_lock_);
        if (!ready_) return false;
        root_->send_message(std::make_shared<lib::External_Message_Push_Update>(notice), [](lib::Message_Ptr) {});
        return true;
    }

    template <typename F>
    auto on_worker(F work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(*root_->io_context(), [&task] { task(); });
        if (result.wait_for(kHangBound) != std::future_status::ready) std::abort();  // a hang: nothing to return
        return result.get();
    }
    // Runs an operation taking a completion on the worker and waits for that completion.
    std::error_code run(std::function<void(lib::Done_Callback)> operation) {
        auto done = std::make_shared<std::promise<std::error_code>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        on_worker([&] {
            operation([done, calls](std::error_code e) {
                if (calls->fetch_add(1) == 0) done->set_value(e);
            });
            return 0;
        });
        auto future = done->get_future();
        if (future.wait_for(kHangBound) != std::future_status::ready) return std::make_error_code(std::errc::timed_out);
        return future.get();
    }

    lib::Client_Root& root() { return *root_; }
    lib::chats::Chats_Service& chats() { return root_->get_chats_service(); }
    lib::incoming::Incoming_Service& inbox() {
        return dynamic_cast<lib::incoming::Incoming_Service&>(root_->get_service(lib::Service_Kind::INCOMING));
    }
    int send(const lib::chat::Id& chat, const std::string& text) {
        api::ChatMessageExtraContent extra;
        extra.set_message_text(text);
        return run([&](auto done) { chats().send_message(id, chat, text, extra, done); }).value();
    }
    int count_rows(const std::string& table) {
        return on_worker([&] {
            auto [error, rows] = root_->database_manager()->database()->select_query<int>(
                "SELECT COUNT(*) FROM " + table, [](const lib::database::IDatabase_Row& row) { return row.get_int(0); });
            return error || rows.empty() ? -1 : rows[0];
        });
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

private:
    // The outbox's send and resend timers, the receive-state timer and the inbox's retry timer
    // at a tenth of a second at most.
    static constexpr int64_t kShortMs = 100;
    struct Short_Timer final : lib::account::Periodic_Timer {
        explicit Short_Timer(std::unique_ptr<lib::account::Periodic_Timer> t) : timer(std::move(t)) {}
        void start() override { timer->start(); }
        void stop() override { timer->stop(); }
        void set_interval(int64_t interval_ms) override { timer->set_interval(std::min(interval_ms, kShortMs)); }
        std::unique_ptr<lib::account::Periodic_Timer> timer;
    };
    static lib::account::Periodic_Timer_Factory short_timers(lib::Client_Root& root) {
        auto real = lib::account::make_periodic_timer_factory(root.timer_factory());
        return [real](int64_t interval_ms, std::function<void()> callback) {
            return std::unique_ptr<lib::account::Periodic_Timer>(
                std::make_unique<Short_Timer>(real(std::min(interval_ms, kShortMs), std::move(callback))));
        };
    }

    const std::string ca_pem_;
    const std::string folder_;
    const bool short_timers_;
    lib::Backend_Endpoints endpoints_;
    std::mutex root_lock_;  // the root's replacement against the forwarder
    std::unique_ptr<lib::Client_Root> root_;
    bool ready_ = false;
    std::mutex shown_lock_;
    std::vector<Shown> shown_;
};

// Hands each client the notices sent to its account's devices, polling the peer until destroyed.
class Push_Forwarder {
public:
    Push_Forwarder(messenger_peer::Peer& peer, std::vector<Chat_Client*> clients)
        : peer_(peer), clients_(std::move(clients)), thread_([this] { loop(); }) {}
    ~Push_Forwarder() {
        stop_ = true;
        thread_.join();
    }

private:
    void loop() {
        std::map<std::string, size_t> seen;  // per push token
        while (!stop_) {
            for (Chat_Client* client : clients_) {
                for (const std::string& token : peer_.push_tokens(client->user)) {
                    const auto notices = peer_.notices(token);
                    for (size_t& next = seen[token]; next < notices.size(); ++next) {
                        api::NotifyPriority notice;
                        if (notice.ParseFromString(notices[next])) (void)client->push(notice);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    messenger_peer::Peer& peer_;
    std::vector<Chat_Client*> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Polls `done` until it holds; false only when the hang bound passed first.
template <typename F>
bool eventually(F done) {
    const auto end = Clock::now() + kHangBound;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The back end with alice's and bob's accounts; both clients logged in and members of one chat.
struct Chat_Pair {
    Chat_Pair(const std::string& cert_pem, const std::string& key_pem, const std::string& ca_pem,
              const std::string& folder_a, const std::string& folder_b, bool short_timers = true)
        : peer(messenger_peer::Tls{cert_pem, key_pem}),
          a(peer, "alice", ca_pem, folder_a, short_timers),
          b(peer, "bob", ca_pem, folder_b, short_timers) {
        for (const char* name : {"alice", "bob"}) {
            peer.add_account({name, kHash, "dc1.test", {{std::string(name) + "-id", name}}});
            peer.set_lookup(name, 1, "dc1.test");
        }
        messenger_peer::Login_Script script;
        script.client_minimal_version = 13;
        peer.script_login(script);
    }

    // Empty on success, else what failed.
    std::string start() {
        for (Chat_Client* c : {&a, &b}) {
            c->open();
            if (int e = c->login()) return c->user + " login: " + std::to_string(e);
        }
        forwarder = std::make_unique<Push_Forwarder>(peer, std::vector<Chat_Client*>{&a, &b});
        std::promise<std::pair<std::error_code, lib::chat::Id>> made;
        a.on_worker([&] {
            a.chats().create_chat(a.id, "Team", lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0, {{b.id, "bob"}},
                                  [&made](std::error_code e, lib::chat::Id id) { made.set_value({e, id}); });
            return 0;
        });
        auto [error, id] = made.get_future().get();
        if (error) return "create_chat: " + std::to_string(error.value());
        chat = id;
        if (!peer.wait_for_calls("inviteToChat", 1, kHangBound)) return "no invitation";
        if (auto e = b.run([&](auto done) { b.chats().on_chat_invites_changed(done); })) return "invites";
        if (auto e = b.run([&](auto done) { b.chats().accept_chat_invite(b.id, chat, done); })) return "accept";
        for (Chat_Client* c : {&a, &b}) {
            if (c->run([&](auto done) { c->chats().on_chats_changed(done); })) return "chats";
            if (c->run([&](auto done) { c->chats().on_chat_contacts_changed(done); })) return "members";
        }
        return {};
    }
    void stop() {
        forwarder.reset();
        a.close();
        b.close();
    }

    messenger_peer::Peer peer;
    Chat_Client a;
    Chat_Client b;
    std::unique_ptr<Push_Forwarder> forwarder;
    lib::chat::Id chat;
};

}  // namespace e2e
