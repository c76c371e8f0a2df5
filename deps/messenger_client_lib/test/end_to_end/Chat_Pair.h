// Two messenger clients (Chat_Client.h), "alice" and "bob", each with its own data folder, talking
// over TLS through the loopback back end and sharing one chat. A forwarding thread hands the
// notices the back end sends to each client's devices to that client as push commands (type 17),
// as the application's push system does; notices that come while a client is closed are not
// handed over. Unless told otherwise, the timers of the outbox and the inbox run at a short period
// so that a lost call costs little.
// Shared by the end-to-end test and the benchmark, so it uses no test framework: every failure is
// an error value or an empty result. Waits are bounded only against a hang.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Chat_Client.h"
#include "messenger_peer/messenger_peer.h"

namespace e2e {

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
        add_accounts(peer, {"alice", "bob"});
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
