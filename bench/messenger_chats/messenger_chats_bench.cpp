// Chat store figures: paging a 1,000-event chat by 50 through the store (a page is 51 events, both
// bounds inclusive, plus the chat's highest index) against the same rows read by one prepared
// statement on the same file; and the store's share of a combined fetch reply of 200 chats with
// 20 members each and 1,000 contacts, against one plain multi-row insert of the same rows; and the
// whole way of such a reply (two keys per member and contact) through the chats and contacts
// services, from the parsed reply messages to the last fetch bit reported. And what must grow no
// faster than its list: one message to chats of 1,000 and 4,000 members, an unchanged contact
// list of 10,000 and 40,000 refreshed.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_report.h"
#include "chats/Chat_Queries.h"
#include "chats/Chats_Dao.h"
#include "contacts/Contacts_Dao.h"
#include "contacts/Contacts_Service.h"
#include "crypto/Key_Records.h"
#include "keys/Keys_Service.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "database/Database_Manager.h"
#include "root/Client_Root.h"

#include "chats.pb.h"
#include "contacts.pb.h"
#include "messages.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace db = lib::database;
using lib::chats::Chat;
using lib::chats::Chat_Contact_PublicKeys;
using lib::chats::Chat_Event;
using lib::chats::Chats_Dao;
using lib::contacts::Contact;
using lib::contacts::Contacts_Dao;

constexpr int kEvents = 1000;
constexpr int kPage = 50;
const lib::chat::Id kChat{"room", "dc1"};

std::string folder() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / ("cv_chats_bench_" + std::to_string(getpid()));
        std::filesystem::remove_all(p);
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return path;
}

db::Database_Manager& paging_file() {
    static db::Database_Manager* manager = [] {
        auto* m = new db::Database_Manager(folder());
        if (m->open_account("paging")) std::abort();
        Chats_Dao dao(m->database());
        dao.create_tables();
        (void)m->database()->begin_transaction();
        for (int i = 1; i <= kEvents; ++i) {
            Chat_Event event;
            event.chat_id = kChat;
            event.from_identity = {"bob", "dc1"};
            event.to_identity = {"me", "dc1"};
            event.message_order = 1'700'000'000'000 + i;
            event.message_id = {"m" + std::to_string(i)};
            event.receive_state = 2;
            event.content = lib::chats::Chat_Message_Content{"a message of ordinary length, " + std::to_string(i), 2, false};
            int64_t index = 0;
            if (dao.store_outgoing_event(event, index)) std::abort();
        }
        (void)m->database()->commit();
        return m;
    }();
    return *manager;
}

void BM_Page_Store(benchmark::State& state) {
    Chats_Dao dao(paging_file().database());
    int64_t start = 1;
    for (auto _ : state) {
        auto [error, events, highest] = dao.get_events_of_chat(kChat, start, kPage);
        if (error || events.empty()) cvbench::fail(state, "page");
        benchmark::DoNotOptimize(highest);
        start = start + kPage > kEvents ? 1 : start + kPage;
    }
}

void BM_Page_Prepared(benchmark::State& state) {
    sqlite3* connection = nullptr;
    if (sqlite3_open(paging_file().get_database_path("paging").c_str(), &connection) != SQLITE_OK) {
        cvbench::fail(state, "open");
        return;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection,
                       "SELECT chat_id, from_identity, to_identity, message_order, message_index, message_id, "
                       "receive_state, type, message, send_state FROM Chat_Events WHERE chat_id = ? AND "
                       "message_index >= ? AND message_index <= ? ORDER BY message_index",
                       -1, &statement, nullptr);
    int64_t start = 1;
    for (auto _ : state) {
        sqlite3_bind_text(statement, 1, "room@dc1", -1, SQLITE_STATIC);
        sqlite3_bind_int64(statement, 2, start);
        sqlite3_bind_int64(statement, 3, start + kPage);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement, 8)));
            benchmark::DoNotOptimize(text);
            ++rows;
        }
        sqlite3_reset(statement);
        if (rows == 0) cvbench::fail(state, "rows");
        start = start + kPage > kEvents ? 1 : start + kPage;
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
}

struct Reply {
    std::vector<Chat> chats;
    std::vector<Chat_Contact_PublicKeys> members;
    std::vector<Contact> contacts;
};

const Reply& reply() {
    static const Reply value = [] {
        Reply r;
        for (int c = 0; c < 200; ++c) {
            Chat chat;
            chat.chat_id = {"chat" + std::to_string(c), "dc1"};
            chat.name = "Chat " + std::to_string(c);
            chat.chat_type = lib::chat::Type::PRIVATE;
            chat.owner_identity_id = {"owner", "dc1"};
            r.chats.push_back(chat);
            for (int m = 0; m < 20; ++m) {
                Chat_Contact_PublicKeys member;
                member.chat_id = chat.chat_id;
                member.contact_identity_id = {"member" + std::to_string(m), "dc1"};
                member.contact_name = "Member " + std::to_string(m);
                member.permission_group = 3;
                r.members.push_back(member);
            }
        }
        for (int i = 0; i < 1000; ++i) {
            Contact contact;
            contact.identity_id = {"me", "dc1"};
            contact.contact_identity_id = {"contact" + std::to_string(i), "dc1"};
            contact.state = 1;
            contact.display_name = "Contact " + std::to_string(i);
            contact.alias = "alias" + std::to_string(i);
            contact.invitation_ids = {"inv" + std::to_string(i)};
            r.contacts.push_back(contact);
        }
        return r;
    }();
    return value;
}

void BM_Store_Reply(benchmark::State& state) {
    db::Database_Manager manager(folder());
    if (manager.open_account("reply")) cvbench::fail(state, "open");
    Chats_Dao chats(manager.database());
    Contacts_Dao contacts(manager.database());
    chats.create_tables();
    contacts.create_tables();
    const Reply& r = reply();
    for (auto _ : state) {
        if (chats.replace_chats(r.chats)) cvbench::fail(state, "chats");
        (void)manager.database()->begin_transaction();
        if (chats.replace_chat_contacts(r.members)) cvbench::fail(state, "members");
        (void)manager.database()->commit();
        if (contacts.replace_contacts(r.contacts)) cvbench::fail(state, "contacts");
    }
}

namespace api = com::corvelant::messenger::api;

std::string key_bytes(int owner, int usage) {
    std::string bytes(32, static_cast<char>(usage));
    bytes.replace(0, std::to_string(owner).size(), std::to_string(owner));
    return bytes;
}

void add_keys(google::protobuf::RepeatedPtrField<api::PublicKey>* keys, int owner) {
    for (int usage : {3, 4}) {
        auto* key = keys->Add();
        key->set_key_usage(static_cast<api::KeyUsage>(usage));
        key->set_public_key(key_bytes(owner, usage));
    }
}

const api::chats::GetChatsCombinedReturn& combined_reply() {
    static const api::chats::GetChatsCombinedReturn value = [] {
        api::chats::GetChatsCombinedReturn r;
        for (int c = 0; c < 200; ++c) {
            auto* chat = r.mutable_chats()->add_chats();
            chat->mutable_chat_id()->set_id("chat" + std::to_string(c));
            chat->mutable_chat_id()->set_datacenter("dc1");
            chat->set_name("Chat " + std::to_string(c));
            chat->set_chat_type(api::CHAT_TYPE_PRIVATE);
            chat->set_request_state(api::chats::CHAT_REQUEST_STATE_OK);
            chat->mutable_owner_identity_id()->set_identity("member0");
            chat->mutable_owner_identity_id()->set_datacenter("dc1");
            auto* history = r.mutable_chat_contacts()->add_chat_contacts_history();
            *history->mutable_chat_id() = chat->chat_id();
            for (int m = 0; m < 20; ++m) {
                auto* member = r.mutable_chat_contacts()->add_chat_contacts();
                *member->mutable_chat_id() = chat->chat_id();
                member->mutable_contact_identity_id()->set_identity("member" + std::to_string(m));
                member->mutable_contact_identity_id()->set_datacenter("dc1");
                member->set_contact_name("Member " + std::to_string(m));
                member->mutable_join_date()->set_seconds(1'700'000'000 + m);
                member->set_permission_group(m == 0 ? 1 : 3);
                add_keys(member->mutable_public_keys(), m);
                auto* action = history->add_actions();
                action->set_type(api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN);
                *action->mutable_contact_identity_id() = member->contact_identity_id();
                *action->mutable_actor_identity_id() = member->contact_identity_id();
                action->set_timestamp(1'700'000'000'000 + m);
            }
        }
        return r;
    }();
    return value;
}

// `count` accepted contacts, two keys each (owners numbered from `first_key_owner`).
api::contacts::GetContactListReturn contact_list(int count, int first_key_owner) {
    api::contacts::GetContactListReturn r;
    for (int i = 0; i < count; ++i) {
        auto* contact = r.add_contacts();
        contact->mutable_identity_id()->set_identity("me");
        contact->mutable_identity_id()->set_datacenter("dc1");
        contact->mutable_contact_identity_id()->set_identity("contact" + std::to_string(i));
        contact->mutable_contact_identity_id()->set_datacenter("dc1");
        contact->set_state(api::contacts::CONTACT_STATE_ACCEPTED);
        contact->set_display_name("Contact " + std::to_string(i));
        contact->set_alias("alias" + std::to_string(i));
        contact->mutable_add_time()->set_seconds(1'700'000'000);
        add_keys(contact->mutable_public_keys(), first_key_owner + i);
    }
    return r;
}

const api::contacts::GetContactListReturn& contact_reply() {
    static const api::contacts::GetContactListReturn value = contact_list(1000, 1000);
    return value;
}

// The reply handlers run on the calling thread: the root is never started, its inbox answers every
// fetch bit at once, and no back-end client exists.
void BM_Reply_Through_Services(benchmark::State& state) {
    lib::Client_Root root(folder() + "/root", folder(), true, "");
    root.initialise("system");
    if (root.database_manager()->open_account("services")) cvbench::fail(state, "open");
    root.setup_service_tables();
    auto& chats = root.get_chats_service();
    auto& contacts = dynamic_cast<lib::contacts::Contacts_Service&>(root.get_service(lib::Service_Kind::CONTACTS));
    const auto& chats_reply = combined_reply();
    const auto& contacts_reply = contact_reply();
    for (auto _ : state) {
        int bits = 0;
        std::error_code outcome;
        const auto done = [&](std::error_code e) {
            ++bits;
            if (e) outcome = e;
        };
        auto known = lib::chats::get_chat_ids(chats.dao());
        auto [old_error, old_list] = contacts.dao().get_contact_list({});
        chats.handle_chats_combined_reply({}, chats_reply, known, done);
        contacts.handle_contact_list_reply({}, contacts_reply, old_list, done);
        if (bits != 2 || outcome) cvbench::fail(state, "reply");
    }
}

// ---- sending to a large chat, refreshing a large contact list ----

// A root with the own identity "me" (its signing key), one chat of `members` members with an
// encryption key each, never started: the message is sealed and queued, nothing is sent.
struct Sending_Root {
    explicit Sending_Root(int members)
        : root(folder() + "/send-" + std::to_string(members), folder(), true, "") {
        root.initialise("system");
        // The account's local key seals the own private keys in the file.
        if (root.database_manager()->set_local_key(std::vector<uint8_t>(32, 7))) std::abort();
        if (root.database_manager()->open_account("sending")) std::abort();
        root.setup_service_tables();
        root.account_manager().account_dao().create_tables();
        if (root.account_manager().account_dao().set_user_identities({{me, "Me"}})) std::abort();
        lib::keys::Bytes sign_public(crypto_sign_PUBLICKEYBYTES), sign_secret(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(sign_public.data(), sign_secret.data());
        lib::keys::Bytes box_public(crypto_box_PUBLICKEYBYTES), box_secret(crypto_box_SECRETKEYBYTES);
        crypto_box_keypair(box_public.data(), box_secret.data());
        com::corvelant::messenger::keys::Identity_Keys own{me, {}};
        own.key_pairs.emplace_back(sign_public, sign_secret, com::corvelant::messenger::crypto::Key_Usage::IDENTITY_SIGN);
        own.key_pairs.emplace_back(box_public, box_secret, com::corvelant::messenger::crypto::Key_Usage::IDENTITY_ENCRYPT);
        auto& keys = root.get_keys_service();
        if (keys.store_private_keys({own})) std::abort();
        Chat chat;
        chat.chat_id = chat_id;
        chat.name = "Large";
        chat.chat_type = lib::chat::Type::PRIVATE;
        chat.owner_identity_id = me;
        auto& chats = root.get_chats_service();
        if (chats.dao().replace_chats({chat})) std::abort();
        std::vector<Chat_Contact_PublicKeys> list;
        std::vector<lib::keys::Chat_Member_Public_Keys> member_keys;
        for (int m = 0; m < members; ++m) {
            Chat_Contact_PublicKeys member;
            member.chat_id = chat_id;
            member.contact_identity_id = m == 0 ? me : lib::identity::Id{"member" + std::to_string(m), "dc1"};
            member.contact_name = "Member " + std::to_string(m);
            member.public_keys = {{box_public, com::corvelant::messenger::crypto::Key_Usage::IDENTITY_ENCRYPT}};
            member_keys.push_back({chat_id, member.contact_identity_id, member.public_keys});
            list.push_back(std::move(member));
        }
        if (chats.dao().replace_chat_contacts(list) || keys.store_chat_public_keys(member_keys)) std::abort();
    }

    const lib::identity::Id me{"me", "dc1"};
    const lib::chat::Id chat_id{"large", "dc1"};
    lib::Client_Root root;
};

// One message to a chat of range(0) members: de-duplication, key look-ups, sealing and queueing,
// or the refusal of a chat too large to write to (every copy would not fit one request).
void BM_Send_To_Members(benchmark::State& state) {
    Sending_Root setup(static_cast<int>(state.range(0)));
    auto& chats = setup.root.get_chats_service();
    api::ChatMessageExtraContent extra;
    extra.set_message_text("a message of ordinary length");
    int refused = 0;
    for (auto _ : state) {
        std::error_code outcome;
        chats.send_message(setup.me, setup.chat_id, extra.message_text(), extra,
                           [&](std::error_code e) { outcome = e; });
        if (outcome == lib::make_client_error_code(1004)) ++refused;
        else if (outcome) state.SkipWithError("send");
    }
    state.counters["refused"] = refused > 0 ? 1 : 0;
}

// A contact list of range(0) accepted contacts refreshed unchanged: parsed, stored with two keys
// each, compared with the list before.
void BM_Contact_Refresh(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    lib::Client_Root root(folder() + "/contacts-" + std::to_string(count), folder(), true, "");
    root.initialise("system");
    if (root.database_manager()->open_account("contacts")) state.SkipWithError("open");
    root.setup_service_tables();
    auto& contacts = dynamic_cast<lib::contacts::Contacts_Service&>(root.get_service(lib::Service_Kind::CONTACTS));
    const api::contacts::GetContactListReturn reply = contact_list(count, 0);
    const auto refresh = [&] {
        auto [old_error, old_list] = contacts.dao().get_contact_list({});
        std::error_code outcome;
        contacts.handle_contact_list_reply({}, reply, old_list, [&](std::error_code e) { outcome = e; });
        return outcome;
    };
    if (refresh()) state.SkipWithError("first refresh");
    for (auto _ : state) {
        if (refresh()) state.SkipWithError("refresh");
    }
}

BENCHMARK(BM_Page_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Prepared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_Reply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reply_Through_Services)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Send_To_Members)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Contact_Refresh)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto page = report.spread("BM_Page_Store", "real_ns").scaled(1e-9);
    const auto prepared = report.spread("BM_Page_Prepared", "real_ns").scaled(1e-9);
    report.row("one page of 50 from a 1,000-event chat", page, "s", cvbench::Bound::atMost(2e-3),
               "same rows, one prepared statement", prepared, "s", cvbench::Report::ratioOfMedians(page, prepared),
               cvbench::Bound::none());
    report.figure("store share of a combined reply (200 chats x 20 members, 1,000 contacts)",
                  report.spread("BM_Store_Reply", "real_ns").scaled(1e-9), "s", cvbench::Bound::atMost(0.3));
    report.figure("combined reply (200 chats x 20 members, 1,000 contacts, two keys each) to the last fetch bit",
                  report.spread("BM_Reply_Through_Services", "real_ns").scaled(1e-9), "s", cvbench::Bound::atMost(0.3));
    // Work that grows with the member or contact count: four times the count, at most six times
    // the cost.
    const auto send_small = report.spread("BM_Send_To_Members/1000", "real_ns").scaled(1e-9);
    const auto send_large = report.spread("BM_Send_To_Members/4000", "real_ns").scaled(1e-9);
    report.row("one message to a chat of 4,000 members (refused: too large to write to)", send_large, "s",
               cvbench::Bound::none(), "one message to a chat of 1,000 members", send_small, "s",
               cvbench::Report::ratioOfMedians(send_large, send_small), cvbench::Bound::atMost(6.0));
    const auto refresh_small = report.spread("BM_Contact_Refresh/10000", "real_ns").scaled(1e-9);
    const auto refresh_large = report.spread("BM_Contact_Refresh/40000", "real_ns").scaled(1e-9);
    report.row("unchanged contact list of 40,000 refreshed", refresh_large, "s", cvbench::Bound::none(),
               "the same of 10,000", refresh_small, "s", cvbench::Report::ratioOfMedians(refresh_large, refresh_small),
               cvbench::Bound::atMost(6.0));
    std::filesystem::remove_all(folder());
    return 0;
}
