// Two clients through the loopback back end sharing one chat ("Team", Alice and Bob), with their
// outboxes on timers fired by hand, and the means to open a sealed copy with a client's own keys
// as the recipient would.
#pragma once

#include <sodium.h>

#include <optional>

#include "../services/Two_Clients.h"
#include "../support/Log_Capture.h"
#include "chats/Chats_Messages.h"
#include "crypto/Crypto_Provider.h"
#include "keys/Keys_Service.h"
#include "messages/Message_Sealing.h"
#include "outgoing/Outgoing_Messages.h"
#include "outgoing/Outgoing_Service.h"

#include "messages.pb.h"
#include "outgoing.pb.h"

namespace messenger_test {

using lib::outgoing::Outgoing_Service;

// Polls every 5 ms until the condition holds or kHangBound has passed. The condition is tested
// before the clock, so it runs at least once and an already true one returns without sleeping. The
// steady clock keeps the bound independent of changes to the system time.
template <typename F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Never fires. Whatever callback a service wanted to run periodically happens only when a test
// asks for it.
struct Idle_Timer final : lib::account::Periodic_Timer {
    void start() override {}
    void stop() override {}
    void set_interval(int64_t) override {}
};

// Protobuf keeps bytes in strings while the crypto code uses Bytes. Both helpers copy by iterator
// range, so zero bytes in keys and ciphertext survive.
inline std::string bytes_text(const com::corvelant::messenger::crypto::Bytes& b) { return std::string(b.begin(), b.end()); }
inline com::corvelant::messenger::crypto::Bytes text_bytes(const std::string& s) {
    return com::corvelant::messenger::crypto::Bytes(s.begin(), s.end());
}

// The system identity ("system") with key pairs of the test's own: the clients take its public
// keys as their built-in ones, and the back end seals its notices with them.
struct System_Keys {
    using Pair = com::corvelant::messenger::keys::Public_Private_Key_Pair;
    using Key_Usage = com::corvelant::messenger::crypto::Key_Usage;
    // Generated anew for each object, so builtin() and sealer() fit together only when they come
    // from the same System_Keys.
    Pair sign = com::corvelant::messenger::crypto::get_crypto_provider().get_signature_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_SIGN);
    Pair encrypt =
        com::corvelant::messenger::crypto::get_crypto_provider().get_encryption_key_pair_generator().generate_key_pair(
            Key_Usage::IDENTITY_ENCRYPT);

    // The encoded length of libsodium includes the terminating zero, which must not end up in the
    // string. A 32-byte key gets a buffer of 45, of which the first 44 characters are kept.
    static std::string base64(const com::corvelant::messenger::crypto::Bytes& bytes) {
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.find('\0'));
        return out;
    }
    // The encryption key goes first and the signing key second. Both are plain strings here, so a
    // swap would still compile.
    lib::keys::Builtin_Keys builtin() const { return {base64(encrypt.public_key), base64(sign.public_key)}; }
    // Seals as the system identity for the recipient's encryption key.
    messenger_peer::System_Sealer sealer() const {
        // The lambda keeps its own copy of the signing pair and so does not depend on how long
        // this object lives.
        Pair signer = sign;
        return [signer](const std::string& serialized, const std::vector<std::string>& keys) -> std::string {
            api::MessageContent content;
            if (!content.ParseFromString(serialized)) return {};
            for (const std::string& k : keys) {
                api::PublicKey key;
                // Entries that do not parse or serve another usage are skipped and the first
                // usable one decides: given a signing key and then an encryption key, the second
                // is used. With no usable key, or when sealing fails, the result is an empty
                // string.
                if (!key.ParseFromString(k) || key.key_usage() != api::IDENTITY_ENCRYPT) continue;
                const com::corvelant::messenger::keys::Public_Key recipient{text_bytes(key.public_key()),
                                                                            Key_Usage::IDENTITY_ENCRYPT};
                auto [sealed, error] = lib::messages::seal_message_content(content, signer, recipient);
                return error ? std::string() : sealed;
            }
            return {};
        };
    }
};

// The client hooks set up in the constructor capture this, so a world has to stay at the address
// where it was made and must not be copied or moved.
struct Messaging_World {
    Messaging_World() {
        w.peer.set_system_identity("system", system.sealer());
        for (Client* c : {&w.a, &w.b}) {
            // Installed in the constructor so that it is in place before start() brings the
            // clients up. The casts are to references: a service of an unexpected type throws
            // std::bad_cast instead of being left unprepared.
            c->customise = [this](lib::Client_Root&, std::vector<lib::Service_Entry>& list) {
                for (auto& entry : list) {
                    if (entry.kind == lib::Service_Kind::KEYS)
                        dynamic_cast<lib::keys::Keys_Service&>(*entry.service).set_builtin_keys(system.builtin());
                    if (entry.kind != lib::Service_Kind::OUTGOING) continue;
                    // The factory drops both the interval and the callback, so queued messages
                    // stay in the outbox, where tests can inspect them, until flush() is called.
                    dynamic_cast<Outgoing_Service&>(*entry.service).set_timer_factory([](int64_t, std::function<void()>) {
                        return std::unique_ptr<lib::account::Periodic_Timer>(std::make_unique<Idle_Timer>());
                    });
                }
            };
        }
    }

    // Logged in, contacts of each other, and members of one chat.
    void start() {
        // Uses ASSERTs, which leave only this function; callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        w.start();
        std::promise<std::pair<std::error_code, lib::chat::Id>> made;
        w.a.on_worker([&] {
            w.a.chats().create_chat(w.a.id, "Team", lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0,
                                    {{w.b.id, "bob"}},
                                    [&made](std::error_code e, lib::chat::Id id) { made.set_value({e, id}); });
            return 0;
        });
        // Also keeps the promise alive until the callback, which holds a reference to it, has
        // delivered its value.
        auto [error, id] = made.get_future().get();
        ASSERT_FALSE(error);
        chat = id;
        // Bob can find the invitation only after Alice's call has reached the back end, so this
        // waits for the call before he looks.
        ASSERT_TRUE(w.peer.wait_for_calls("inviteToChat", 1, kHangBound));
        ASSERT_FALSE(w.b.run([&](auto done) { w.b.chats().on_chat_invites_changed(done); }));
        ASSERT_FALSE(w.b.run([&](auto done) { w.b.chats().accept_chat_invite(w.b.id, chat, done); }));
        // Done for both after Bob has accepted, so that each client knows the chat with its two
        // members before a test sends to it.
        for (Client* c : {&w.a, &w.b}) {
            ASSERT_FALSE(c->run([&](auto done) { c->chats().on_chats_changed(done); }));
            ASSERT_FALSE(c->run([&](auto done) { c->chats().on_chat_contacts_changed(done); }));
        }
    }

    // Within this struct it is called on the client's worker, inside on_worker; keep to that when
    // using it elsewhere.
    Outgoing_Service& outbox(Client& c) {
        return dynamic_cast<Outgoing_Service&>(c.root().get_service(lib::Service_Kind::OUTGOING));
    }
    // Sends what `c` has queued and waits until its batch is answered.
    void flush(Client& c) {
        c.on_worker([&] {
            outbox(c).flush_messages();
            return 0;
        });
        // Each poll asks on the worker, where the outbox does its work. A client that is not
        // sending is done at the first check.
        ASSERT_TRUE(eventually([&] { return !c.on_worker([&] { return outbox(c).sending_messages(); }); }));
    }
    // The requests the peer received from anyone, in order.
    std::vector<api::SendMessageRequest> sent() {
        // Covers the recorded calls of both clients, so a test counting requests has to allow for
        // earlier flushes by either.
        std::vector<api::SendMessageRequest> out;
        for (const auto& call : w.peer.calls()) {
            if (call.method != "sendMessage") continue;
            out.emplace_back();
            out.back().ParseFromString(call.request);
        }
        return out;
    }
    // Text or file message of `sender`; the completion's code.
    int send(Client& c, const lib::identity::Id& sender, const lib::chat::Id& to_chat, const std::string& text) {
        // The text is passed twice: plain, for the sender's own stored event, and inside the extra
        // content, which is what the recipient finds in the opened copy.
        api::ChatMessageExtraContent extra;
        extra.set_message_text(text);
        return c.run([&](auto done) { c.chats().send_message(sender, to_chat, text, extra, done); }).value();
    }

    com::corvelant::messenger::keys::Public_Private_Key_Pair own_key(Client& c, com::corvelant::messenger::crypto::Key_Usage usage) {
        return c.on_worker([&] {
            auto [error, entries] = c.root().get_keys_service().get_private_keys_for_identities({c.id});
            EXPECT_FALSE(error);
            for (auto& entry : entries)
                for (auto& pair : entry.key_pairs)
                    if (pair.key_usage == usage) return pair;
            // Reports the failure and returns an empty pair, because an ASSERT cannot be used in a
            // function that returns a value. Otherwise the first pair with the wanted usage is
            // taken.
            ADD_FAILURE() << "no key of usage " << static_cast<int>(usage) << " for " << c.user;
            return com::corvelant::messenger::keys::Public_Private_Key_Pair();
        });
    }

    // Opens a sealed copy with `reader`'s encryption key and checks the signature against
    // `signer`'s signing key; nothing when either fails.
    std::optional<api::MessageContent> open(const std::string& sealed, Client& reader, Client& signer) {
        using com::corvelant::messenger::crypto::Key_Usage;
        api::CryptoContainer container;
        if (!container.ParseFromString(sealed)) return std::nullopt;
        auto& provider = com::corvelant::messenger::crypto::get_crypto_provider();
        com::corvelant::messenger::crypto::Signature_Result record;
        record.data = text_bytes(container.crypted_content());
        record.signature = text_bytes(container.signature());
        // The signature is over the encrypted bytes, so it is checked before decrypting and needs
        // nothing from the reader. verify() returns an error, which is true on failure.
        if (provider.get_signature_engine().verify(record, own_key(signer, Key_Usage::IDENTITY_SIGN).public_key))
            return std::nullopt;
        auto opened = provider.get_message_encryption_engine().decrypt(
            record.data, own_key(reader, Key_Usage::IDENTITY_ENCRYPT).private_key);
        if (opened.error) return std::nullopt;
        api::MessageContent content;
        if (!content.ParseFromString(bytes_text(opened.data))) return std::nullopt;
        return content;
    }

    // A test that counts events calls clear_events() on the client first, so that earlier ones are
    // not included.
    std::vector<lib::chats::Chat_Event> new_events(Client& c) {
        std::vector<lib::chats::Chat_Event> out;
        for (const auto& e : c.events_of<lib::External_Message_UI_Chat_New_Event>("chat_new_event")) out.push_back(e->event);
        return out;
    }
    lib::chats::Chat_Event event_of(Client& c, const std::string& id) {
        return c.on_worker([&] {
            auto [error, event] = c.chats().dao().get_event(lib::message::Id{id});
            EXPECT_FALSE(error) << id;
            return event;
        });
    }
    // Gives -1 for an event that is not a chat message, which cannot be confused with the states
    // 1, 2 and 3 the tests look for.
    int32_t send_state(Client& c, const std::string& id) {
        const auto event = event_of(c, id);
        const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&event.content);
        return content ? content->send_state : -1;
    }
    // A message from `from` stored at `c` as the receiving side stores one (NOT_RECEIVED).
    void store_received(Client& c, const lib::identity::Id& from, const std::string& id, int64_t order,
                        int32_t receive_state = lib::message::NOT_RECEIVED) {
        // Written straight through the DAO, without the back end or the inbox, so the caller
        // chooses the order and receive state freely. The text follows from the id: "m1" holds
        // "text m1".
        lib::chats::Chat_Event event;
        event.chat_id = chat;
        event.from_identity = from;
        event.to_identity = c.id;
        event.message_order = order;
        event.message_id = {id};
        event.receive_state = receive_state;
        event.content = lib::chats::Chat_Message_Content{"text " + id, 2, false};
        // The DAO call needs somewhere to put the index; its value is not used here.
        int64_t index = 0;
        EXPECT_FALSE(c.on_worker([&] { return c.chats().dao().store_received_message(event, index); }));
    }
    // What `c` has queued, rows merged in order.
    api::SendMessageRequest queued(Client& c) {
        // Only reads: the rows stay in the outbox until a flush, so a test can look at them first
        // and count or send them afterwards.
        return c.on_worker([&] { return std::get<1>(outbox(c).dao().get_next_messages_to_send(1000)); });
    }

    // Declared before the clients and so destroyed after them, as their hooks read these keys.
    System_Keys system;
    Two_Clients w;
    lib::chat::Id chat;
};

}  // namespace messenger_test
