// Arbitrary inbox entries (the bytes of one InboxUpdate) at a logged-in client, handled as an
// entry fetched from the back end: opened, kept or dropped, dispatched and placed by the chats
// service. Bob holds fixed key pairs and one chat with Alice, whose fixed public keys he knows, so
// the seed corpus (entries Alice sealed with those keys) opens. CV_INBOX_SEEDS=<folder> writes the
// seeds again.
//
// After each entry: it was stored as a pending row or counted as dropped (nothing is refused
// silently), every stored message lies in Bob's chat and comes from one of its members, and the
// library still answers. The chat's messages and the pending rows are then cleared, so each entry
// meets the same state.
#include <sodium.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "chats/Chats_Service.h"
#include "crypto/Key_Records.h"
#include "database/Database.h"
#include "incoming/Incoming_Service.h"
#include "keys/Keys_Service.h"
#include "messages/Message_Sealing.h"
#include "messenger_peer/messenger_peer.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

#include "incoming.pb.h"
#include "messages.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;
namespace ckeys = com::corvelant::messenger::keys;
using com::corvelant::messenger::crypto::Bytes;
using com::corvelant::messenger::crypto::Key_Usage;

const lib::identity::Id kAlice{"alice-id", "dc1.test"};
const lib::identity::Id kBob{"bob-id", "dc1.test"};
// Not a member of the chat set up below; the "non_member" seed names her as the sender.
const lib::identity::Id kCarol{"carol-id", "dc1.test"};
const lib::chat::Id kChat{"fuzz-chat", "dc1.test"};
const std::string kHash = "PwHash-9f3kQ";
// Upper limit for each wait on the library. A stuck worker or an unanswered login ends in an
// abort, not in an endless wait.
constexpr auto kHangBound = std::chrono::seconds(60);

// The secret is one byte repeated, and the public key is computed from it. The same `fill` gives
// the same pair in every run, which is what lets seeds written in one run open in another.
ckeys::Public_Private_Key_Pair encryption_pair(uint8_t fill) {
    Bytes secret(crypto_scalarmult_SCALARBYTES, fill);
    Bytes public_key(crypto_scalarmult_BYTES);
    if (crypto_scalarmult_base(public_key.data(), secret.data()) != 0) std::abort();
    return ckeys::Public_Private_Key_Pair(std::move(public_key), std::move(secret), Key_Usage::IDENTITY_ENCRYPT);
}

// Here `fill` makes the seed, not the secret key: an Ed25519 secret key in libsodium also contains
// the public key, so it has to come from the key generation and cannot be filled with a constant.
ckeys::Public_Private_Key_Pair signing_pair(uint8_t fill) {
    const Bytes seed(crypto_sign_SEEDBYTES, fill);
    Bytes public_key(crypto_sign_PUBLICKEYBYTES);
    Bytes secret(crypto_sign_SECRETKEYBYTES);
    if (crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data()) != 0) std::abort();
    return ckeys::Public_Private_Key_Pair(std::move(public_key), std::move(secret), Key_Usage::IDENTITY_SIGN);
}

std::vector<ckeys::Public_Key> public_halves(const ckeys::Public_Private_Key_Pair& encrypt,
                                             const ckeys::Public_Private_Key_Pair& sign) {
    return {{encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT}, {sign.public_key, Key_Usage::IDENTITY_SIGN}};
}

struct World {
    // Runs `work` on the library's worker thread and waits for it.
    template <typename F>
    auto on_worker(F work) {
        // The packaged task carries the result of `work`, or an exception it throws, back to the
        // calling thread, where `get` returns or rethrows it.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(*root->io_context(), [&task] { task(); });
        // A timeout has to abort: the posted handler refers to `task` in this frame, so returning
        // would leave the worker with a dangling reference. For the same reason of waiting, `work`
        // must not call on_worker itself, as it would wait for a task queued behind it.
        if (result.wait_for(kHangBound) != std::future_status::ready) std::abort();
        return result.get();
    }

    // The peer is given its account, lookup answer and login script before the client starts, so
    // the login finds them ready. The fixed keys and the chat follow only after a successful
    // login.
    World() {
        peer.add_account({"bob", kHash, "dc1.test", {{"bob-id", "bob"}}});
        peer.set_lookup("bob", 1, "dc1.test");
        messenger_peer::Login_Script script;
        script.client_minimal_version = 13;
        peer.script_login(script);
        lib::Backend_Endpoints endpoints;
        // Both the lookup name and the datacenter name lead to the one local peer, so the peer
        // plays both servers.
        endpoints.resolve["messenger-lookup.test:9200"] = peer.address();
        endpoints.resolve["dc1.test:9000"] = peer.address();
        root = std::make_unique<lib::Client_Root>(folder.file("data"), folder.path(), true, "",
                                                  lib::Client_Root::Service_Factory{}, endpoints);
        root->initialise("system");
        root->start();
        // Held by shared_ptr because a promise can only be moved, while a callback may need to be
        // copied; the callback's share also keeps the promise alive until the reply comes.
        auto answered = std::make_shared<std::promise<lib::Message_Ptr>>();
        root->send_message(std::make_shared<lib::External_Message_Login>("bob", kHash, "test", "Secret-bob", false),
                           [answered](lib::Message_Ptr reply) { answered->set_value(std::move(reply)); });
        auto reply = answered->get_future();
        if (reply.wait_for(kHangBound) != std::future_status::ready) std::abort();
        const lib::Message_Ptr answer = reply.get();
        // Success is an empty message without an error. A reply of another type gives a null
        // pointer here and counts as a failed login.
        const auto* empty = dynamic_cast<const lib::External_Message_Empty*>(answer.get());
        if (empty == nullptr || empty->error) {
            std::fprintf(stderr, "fuzz_messenger_inbox: login failed\n");
            std::abort();
        }
        on_worker([this] {
            set_up_keys_and_chat();
            return 0;
        });
    }

    lib::database::Database& database() { return *root->database_manager()->database(); }
    // The cast to a reference throws std::bad_cast if the service is of another type, so no null
    // check is needed by the callers.
    lib::incoming::Incoming_Service& incoming() {
        return dynamic_cast<lib::incoming::Incoming_Service&>(root->get_service(lib::Service_Kind::INCOMING));
    }

    // Fixed own keys instead of the ones made at login, the chat with both members and Alice's
    // keys as a member's. Worker thread.
    void set_up_keys_and_chat() {
        auto& keys = root->get_keys_service();
        // Bob's keys from the login go first, so that the fixed pairs are the ones he holds
        // afterwards. The encryption pair matches the public key the seeds are sealed for.
        if (keys.delete_private_keys({kBob})) std::abort();
        ckeys::Identity_Keys own{kBob, {}};
        own.key_pairs.push_back(bob_encrypt);
        own.key_pairs.push_back(bob_sign);
        if (keys.store_private_keys({own})) std::abort();

        auto& chats = root->get_chats_service();
        lib::chats::Chat chat;
        chat.chat_id = kChat;
        chat.name = "Fuzz";
        chat.chat_type = lib::chat::Type::PRIVATE;
        chat.owner_identity_id = kAlice;
        if (chats.dao().replace_chats({chat})) std::abort();
        std::vector<lib::chats::Chat_Contact_PublicKeys> members(2);
        members[0].chat_id = kChat;
        members[0].contact_identity_id = kAlice;
        members[0].contact_name = "alice";
        members[0].public_keys = public_halves(alice_encrypt, alice_sign);
        members[1].chat_id = kChat;
        members[1].contact_identity_id = kBob;
        members[1].contact_name = "bob";
        members[1].public_keys = public_halves(bob_encrypt, bob_sign);
        if (chats.dao().replace_chat_contacts(members)) std::abort();
        // The keys service gets the same public keys as the member rows above. Both are filled
        // from `members`, so the two stores cannot disagree about who has which key.
        std::vector<lib::keys::Chat_Member_Public_Keys> entries;
        for (const auto& member : members) entries.push_back({kChat, member.contact_identity_id, member.public_keys});
        if (keys.store_chat_public_keys(entries)) std::abort();
        // The ids are read back as the store wrote them, because check_and_reset compares them
        // with raw columns of Chat_Events. The counts are checked since later code indexes entries
        // 0 and 1 of the members and entry 0 of the chats.
        member_forms = select_texts("SELECT contact_identity_id FROM Chat_Contacts");
        chat_forms = select_texts("SELECT chat_id FROM Chats");
        if (member_forms.size() != 2 || chat_forms.size() != 1) std::abort();
    }

    // Returns the first column of each row, so the query should select the wanted text first. It
    // uses the database directly and is called from work already on the worker thread.
    std::vector<std::string> select_texts(const std::string& sql) {
        auto [error, rows] = database().select_query<std::string>(
            sql, [](const lib::database::IDatabase_Row& row) { return row.get_string(0); });
        if (error) std::abort();
        return rows;
    }

    // One entry through the inbox's two steps, as a fetched page of one entry.
    void handle(const api::InboxUpdate& update) {
        // Both steps and the checks between them run as one task, so no other work on that thread
        // can change the table or the counters in between. Capturing by reference works because
        // on_worker waits.
        on_worker([&] {
            auto reply = std::make_shared<api::GetInboxUpdatesReply>();
            *reply->add_updates() = update;
            auto& inbox = incoming();
            // The counters keep growing over the whole run, so only the difference tells about
            // this entry: with 7 before, a drop must leave exactly 8.
            const uint64_t dropped = dropped_when_stored();
            bool handled = false;
            inbox.do_handle_inbox_updates(reply, [&](std::error_code) { handled = true; });
            // Checked before the second step, which works on the pending rows. Expecting exactly
            // one row relies on check_and_reset having emptied the table after the previous entry.
            if (select_texts("SELECT message_id FROM Pending_Incoming_Messages").size() != 1 &&
                dropped_when_stored() != dropped + 1) {
                std::fprintf(stderr, "an entry was neither stored nor counted as dropped\n");
                std::abort();
            }
            bool processed = false;
            inbox.do_process_pending_incoming_messages(0, [&](std::error_code) { processed = true; });
            // Both complete before they return: nothing here waits for the back end.
            if (!handled || !processed) std::abort();
            return 0;
        });
    }

    // The entries dropped before they are stored, by every reason.
    uint64_t dropped_when_stored() {
        const auto& drops = incoming().drops();
        return drops.no_id + drops.unstorable_id + drops.unparsable + drops.open_failed;
    }

    void check_and_reset() {
        on_worker([&] {
            // An entry need not store a message, and then there is nothing to check. A stored one
            // must match the chat and one of the two members as text; a message from Carol would
            // abort here.
            for (const auto& [chat, from] : stored_messages()) {
                const bool in_chat = chat == chat_forms[0];
                const bool member = from == member_forms[0] || from == member_forms[1];
                if (!in_chat || !member) {
                    std::fprintf(stderr, "stored a message of %s from %s\n", chat.c_str(), from.c_str());
                    std::abort();
                }
            }
            // Only what an entry can leave behind is cleared; the chat, its members and the keys
            // stay for the next one. A leftover pending row would make the next stored entry count
            // as two rows and fail the check in `handle`.
            for (const char* sql : {"DELETE FROM Chat_Events", "DELETE FROM Message_Confirmations",
                                    "DELETE FROM Pending_Incoming_Messages", "DELETE FROM Pending_Incoming_Held"}) {
                // execute_query returns true on success, the opposite of the dao and key calls
                // above, whose result is true on an error.
                if (!database().execute_query(sql)) std::abort();
            }
            return 0;
        });
    }

    // Rows of other types are not looked at. The chat comes first and the sender second in each
    // pair, in the order of the selected columns, and check_and_reset unpacks them in that order.
    std::vector<std::pair<std::string, std::string>> stored_messages() {
        auto [error, rows] = database().select_query<std::pair<std::string, std::string>>(
            "SELECT chat_id, from_identity FROM Chat_Events WHERE type IN (1, 2)",
            [](const lib::database::IDatabase_Row& row) { return std::make_pair(row.get_string(0), row.get_string(1)); });
        if (error) std::abort();
        return rows;
    }

    // Four different fill bytes give four different pairs. They are initialised before the
    // constructor body runs, which stores them, and they call libsodium, so sodium_init must come
    // before a World is made.
    const ckeys::Public_Private_Key_Pair alice_encrypt = encryption_pair(0x21);
    const ckeys::Public_Private_Key_Pair alice_sign = signing_pair(0x22);
    const ckeys::Public_Private_Key_Pair bob_encrypt = encryption_pair(0x11);
    const ckeys::Public_Private_Key_Pair bob_sign = signing_pair(0x12);
    // Declared before `root`, as is the folder, because the client connects to the peer and keeps
    // its files in the folder; in reverse order of destruction the client would go first.
    messenger_peer::Peer peer;
    cvtest::TempDir folder;
    std::unique_ptr<lib::Client_Root> root;
    std::vector<std::string> member_forms;
    std::vector<std::string> chat_forms;
};

// Also read by sealed_entry and write_seeds for the key pairs, so it must be set before seeds are
// written.
World* world = nullptr;

// ---- the seed corpus ----

api::InboxUpdate sealed_entry(const std::string& id, const lib::chat::Id& chat, const lib::identity::Id& from,
                              const ckeys::Public_Private_Key_Pair& sign, const google::protobuf::Message& extra,
                              int64_t timestamp, int state = api::NOT_RECEIVED) {
    // The entry is built from the inside out: a message from `from` to Bob, its content with
    // `extra` packed in, sealed with the sender's signing pair, and wrapped in an update under the
    // same message id.
    api::MessageId message_id;
    message_id.set_message_id(id);
    api::Message copy = lib::messages::make_outgoing_message(message_id, chat, from, kBob, "device", false,
                                                             lib::messages::kNotifyMessage);
    api::MessageContent content = lib::messages::make_message_content(copy, lib::messages::kChatMessageDescription);
    content.mutable_extra_content()->PackFrom(extra);
    // The recipient key is Bob's whoever the sender is, since he is the one who opens it. That
    // holds for his own copy too, which differs only in sender and signing pair.
    auto [sealed, error] =
        lib::messages::seal_message_content(content, sign, {world->bob_encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT});
    if (error) std::abort();
    api::InboxUpdate update;
    *update.mutable_id() = message_id;
    update.set_content(sealed);
    // `state` is a plain int so that a seed can carry the number 0 as well as the named values.
    update.set_receive_state(static_cast<api::ReceiveState>(state));
    update.set_timestamp(timestamp);
    update.set_index(1);
    return update;
}

void write_seeds(const std::string& folder) {
    const auto& sign = world->alice_sign;
    api::ChatMessageExtraContent text;
    text.set_message_text("hello");
    api::ChatMessageExtraContent zero_text;
    // Six bytes: "hel", a zero, "lo". Without the length the text would end after "hel".
    zero_text.set_message_text(std::string("hel\0lo", 6));
    api::FileMessageExtraContent file;
    file.set_message_text("a file");
    file.set_download("https://localhost:1/f");
    file.set_content_type("image/png");
    file.set_content_size(10);
    file.set_content_extra("extra");
    // The receipts and the deletion by id name the message "text", the id of the first seed. Since
    // the tables are cleared after each entry, that message is not stored when one of them is
    // handled.
    api::NotifyRcvExtraContent received;
    received.mutable_subject_message_id()->set_message_id("text");
    api::NotifyReadExtraContent read;
    read.mutable_subject_message_id()->set_message_id("text");
    api::ChatMessagesDeletedExtraContent some;
    some.mutable_messages()->add_message_ids()->set_message_id("text");
    // Deletes by chat instead of by message id. Its timestamp, 5000, lies above those of all the
    // seeds, 1000 to 1011.
    api::ChatMessagesDeletedExtraContent all;
    all.mutable_chat()->mutable_chat_id()->set_id(kChat.id);
    all.mutable_chat()->mutable_chat_id()->set_datacenter(kChat.datacenter);
    all.mutable_chat()->set_timestamp(5000);
    // Beside ordinary entries, some seeds change one thing each: a chat Bob does not have, a
    // sender outside the chat, a receive state of 0, a zero inside the id or the text. The
    // "non_member" seed names Carol but is signed with Alice's pair.
    const std::vector<std::pair<std::string, api::InboxUpdate>> seeds = {
        {"text", sealed_entry("text", kChat, kAlice, sign, text, 1000)},
        {"file", sealed_entry("file", kChat, kAlice, sign, file, 1001)},
        {"received", sealed_entry("received", kChat, kAlice, sign, received, 1002)},
        {"read", sealed_entry("read", kChat, kAlice, sign, read, 1003, api::READ)},
        {"deleted_ids", sealed_entry("deleted-ids", kChat, kAlice, sign, some, 1004)},
        {"deleted_chat", sealed_entry("deleted-chat", kChat, kAlice, sign, all, 1005)},
        {"own_copy", sealed_entry("own", kChat, kBob, world->bob_sign, text, 1006)},
        {"unknown_chat", sealed_entry("elsewhere", {"other-chat", "dc1.test"}, kAlice, sign, text, 1007)},
        {"non_member", sealed_entry("carol", kChat, kCarol, sign, text, 1008)},
        {"receive_state_0", sealed_entry("state-0", kChat, kAlice, sign, text, 1009, 0)},
        {"zero_in_id", sealed_entry(std::string("ze\0ro", 5), kChat, kAlice, sign, text, 1010)},
        {"zero_in_text", sealed_entry("zero-text", kChat, kAlice, sign, zero_text, 1011)},
    };
    std::filesystem::create_directories(folder);
    for (const auto& [name, update] : seeds) {
        // Binary mode keeps the bytes as serialised; in text mode some platforms would rewrite
        // newline bytes.
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out << update.SerializeAsString();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Only a negative result is a failure; libsodium returns 1 when it was already initialised.
    if (sodium_init() < 0) std::abort();
    world = new World();  // lives until the process ends; its threads keep running
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(world->folder.path(), ignored);
    });
    // Comes after the World is made because the seeds are sealed with its keys. An unset or empty
    // variable writes nothing, and fuzzing goes on in either case.
    if (const char* seeds = std::getenv("CV_INBOX_SEEDS"); seeds != nullptr && *seeds != '\0') write_seeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    api::InboxUpdate update;
    // An input that does not parse changes nothing, so it can return without the reset.
    if (!update.ParseFromArray(data, static_cast<int>(size))) return 0;
    // The reset must follow each handled entry: it checks what was stored and then empties the
    // tables whose row count the next call depends on.
    world->handle(update);
    world->check_and_reset();
    return 0;
}
