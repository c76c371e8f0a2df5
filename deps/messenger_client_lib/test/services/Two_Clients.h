// Two messenger clients, "alice" (identity "alice-id") and "bob" ("bob-id"), on one loopback back
// end (datacenter "dc1.test", domain "test") in plain text, each with its own data folder and its
// inbox service replaced by a recorder of the fetch bits. The peer's notices are not followed: tests
// call the refresh handlers themselves. A client's failures are test failures; waits are bounded
// only against a hang.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../end_to_end/Chat_Client.h"
#include "messenger_client_lib/src/lib/account/Account_Messages.h"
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
using e2e::kHash;

struct Recording_Incoming final : lib::incoming::Incoming_Service {
    using Incoming_Service::Incoming_Service;
    void on_fetch_event_completed(int bit, lib::Done_Callback done) override {
        bits.push_back(bit);
        done({});
    }
    std::vector<int> bits;  // worker thread only
};

// The data folder, made before the client that uses it and removed after it.
struct Client_Folder {
    cvtest::TempDir folder;
};

// The end-to-end client with the library's own timers, recording the UI events the tests look at.
struct Client : Client_Folder, e2e::Chat_Client {
    Client(messenger_peer::Peer& peer, std::string name)
        : e2e::Chat_Client(peer, std::move(name), folder.path(), Options{"", false, 10s, kHangBound}) {}
    // The root goes before what its callbacks write to.
    ~Client() override { close(); }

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

    Recording_Incoming* incoming = nullptr;
    std::mutex mutex;
    std::map<std::string, std::vector<lib::Message_Ptr>> events;

protected:
    void prepare_services(lib::Client_Root& r, std::vector<lib::Service_Entry>& list) override {
        for (auto& entry : list) {
            if (entry.kind != lib::Service_Kind::INCOMING) continue;
            auto recorder = std::make_unique<Recording_Incoming>(r);
            incoming = recorder.get();
            entry.service = std::move(recorder);
        }
    }
    void prepare_root(lib::Client_Root& r) override {
        for (const char* name : {"chats_updated", "chat_invites_updated", "chat_new_event", "contacts_updated",
                                 "permission_groups_updated", "chat_all_chat_events_deleted",
                                 "presence_updated", "message_send_state_update", "chat_event_deleted"}) {
            r.register_ui_callback(name, [this, name](lib::Message_Ptr m) {
                std::lock_guard lock(mutex);
                events[name].push_back(m);
            });
        }
    }
    void report(const std::string& failure) override { ADD_FAILURE() << failure; }
};

struct Two_Clients {
    Two_Clients() { e2e::add_accounts(peer, {"alice", "bob"}); }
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
