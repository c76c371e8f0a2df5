// Two messenger clients, "alice" (identity "alice-id") and "bob" ("bob-id"), on one loopback back
// end (datacenter "dc1.test", domain "test"), each with its own data folder and its inbox service
// replaced by a recorder of the fetch bits. The peer's notices are not followed: tests call the
// refresh handlers themselves. Waits are bounded only against a hang.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/Account_Messages.h"
#include "chats/Chats_Messages.h"
#include "contacts/Contacts_Messages.h"
#include "messenger_peer/messenger_peer.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

namespace messenger_test {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;
using namespace std::chrono_literals;

inline constexpr auto kHangBound = 120s;
inline const std::string kHash = "PwHash-9f3kQ";

struct Recording_Incoming final : lib::incoming::Incoming_Service {
    using Incoming_Service::Incoming_Service;
    void on_fetch_event_completed(int bit, lib::Done_Callback done) override {
        bits.push_back(bit);
        done({});
    }
    std::vector<int> bits;  // worker thread only
};

struct Client {
    Client(messenger_peer::Peer& peer, std::string name) : user(std::move(name)), id{user + "-id", "dc1.test"} {
        endpoints.resolve["messenger-lookup.test:9200"] = peer.address();
        endpoints.resolve["dc1.test:9000"] = peer.address();
    }
    ~Client() { root.reset(); }

    void open() {
        root = std::make_unique<lib::Client_Root>(
            folder.file("data"), folder.path(), true, "",
            [this](lib::Client_Root& r, const std::string& system) {
                auto list = lib::Client_Root::create_services(r, system);
                for (auto& entry : list) {
                    if (entry.kind != lib::Service_Kind::INCOMING) continue;
                    auto recorder = std::make_unique<Recording_Incoming>(r);
                    incoming = recorder.get();
                    entry.service = std::move(recorder);
                }
                if (customise) customise(r, list);
                return list;
            },
            endpoints);
        root->initialise("system");
        for (const char* name : {"chats_updated", "chat_invites_updated", "chat_new_event", "contacts_updated",
                                 "permission_groups_updated", "chat_all_chat_events_deleted",
                                 "presence_updated", "message_send_state_update", "chat_event_deleted"}) {
            root->register_ui_callback(name, [this, name](lib::Message_Ptr m) {
                std::lock_guard lock(mutex);
                events[name].push_back(m);
            });
        }
        root->start();
    }

    lib::Message_Ptr command(lib::Message_Ptr message) {
        auto promise = std::make_shared<std::promise<lib::Message_Ptr>>();
        auto future = promise->get_future();
        root->send_message(std::move(message), [promise](lib::Message_Ptr reply) { promise->set_value(reply); });
        if (future.wait_for(kHangBound) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return nullptr;
        }
        return future.get();
    }
    int login() {
        auto reply = command(std::make_shared<lib::External_Message_Login>(user, kHash, "test", "Secret-" + user, false));
        auto* empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
        if (!empty || empty->error) return empty ? empty->error.value() : -1;
        // Invitations carry the account-service id.
        reply = command(std::make_shared<lib::External_Message_Set_MyCorvelantID>("cv-" + user));
        empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
        return empty ? empty->error.value() : -1;
    }
    // The result of a command whose reply derives from External_Message_Return.
    int result_of(lib::Message_Ptr message) {
        auto reply = command(std::move(message));
        auto* answer = dynamic_cast<lib::External_Message_Return*>(reply.get());
        return answer ? answer->error.value() : -1;
    }

    template <typename F>
    auto on_worker(F work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(*root->io_context(), [&task] { task(); });
        EXPECT_EQ(result.wait_for(kHangBound), std::future_status::ready);
        return result.get();
    }
    // Runs an operation taking a completion on the worker and waits for that completion.
    std::error_code run(std::function<void(lib::Done_Callback)> operation) {
        auto done = std::make_shared<std::promise<std::error_code>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        on_worker([&] {
            operation([done, calls](std::error_code e) {
                if (calls->fetch_add(1) == 0) done->set_value(e);
                else ADD_FAILURE() << "a completion was called twice";
            });
            return 0;
        });
        auto future = done->get_future();
        if (future.wait_for(kHangBound) != std::future_status::ready) return std::make_error_code(std::errc::timed_out);
        return future.get();
    }

    lib::chats::Chats_Service& chats() { return root->get_chats_service(); }
    lib::contacts::Contacts_Service& contacts() {
        return dynamic_cast<lib::contacts::Contacts_Service&>(root->get_service(lib::Service_Kind::CONTACTS));
    }
    std::vector<int> bits() {
        return on_worker([&] { return incoming->bits; });
    }
    template <typename Event>
    std::vector<std::shared_ptr<Event>> events_of(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Event>> out;
        for (const auto& m : events[name]) out.push_back(std::dynamic_pointer_cast<Event>(m));
        return out;
    }
    void clear_events() {
        std::lock_guard lock(mutex);
        events.clear();
    }
    int count_rows(const std::string& table) {
        return on_worker([&] {
            auto [error, rows] = root->database_manager()->database()->select_query<int>(
                "SELECT COUNT(*) FROM " + table, [](const lib::database::IDatabase_Row& row) { return row.get_int(0); });
            return error || rows.empty() ? -1 : rows[0];
        });
    }
    bool execute(const std::string& sql) {
        return on_worker([&] { return root->database_manager()->database()->execute_query(sql); });
    }

    std::string user;
    lib::identity::Id id;
    cvtest::TempDir folder;
    lib::Backend_Endpoints endpoints;
    std::unique_ptr<lib::Client_Root> root;
    Recording_Incoming* incoming = nullptr;
    // Runs on the new service list before the root starts (replace or adjust services).
    std::function<void(lib::Client_Root&, std::vector<lib::Service_Entry>&)> customise;
    std::mutex mutex;
    std::map<std::string, std::vector<lib::Message_Ptr>> events;
};

struct Two_Clients {
    Two_Clients() {
        for (const char* name : {"alice", "bob"}) {
            peer.add_account({name, kHash, "dc1.test", {{std::string(name) + "-id", name}}});
            peer.set_lookup(name, 1, "dc1.test");
        }
        messenger_peer::Login_Script script;
        script.client_minimal_version = 13;
        peer.script_login(script);
    }
    // Both clients logged in and through their first fetches.
    void start() {
        for (Client* c : {&a, &b}) {
            c->open();
            ASSERT_EQ(c->login(), 0);
        }
    }
    // How many calls of `method` the peer has seen.
    size_t calls(const std::string& method) const { return peer.count(method); }

    messenger_peer::Peer peer;
    Client a{peer, "alice"};
    Client b{peer, "bob"};
};

}  // namespace messenger_test
