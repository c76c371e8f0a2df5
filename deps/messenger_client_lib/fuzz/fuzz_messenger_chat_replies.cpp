// Arbitrary chat replies (the bytes of one combined reply: chats, members, invitations) through
// the parsers into a real account file and back: whatever the parsers keep is stored (no list is
// refused for one record) and reads back with the same ids and names, zero characters included.
// CV_CHAT_REPLY_SEEDS=<folder> writes the seed corpus again.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "chats/Chats_Dao.h"
#include "chats/Chats_Reply_Parser.h"
#include "database/Database_Manager.h"
#include "database/Database_Row.h"
#include "tempdir/temp_dir.h"

#include "chats.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;

// Members are built in declaration order, and each needs the one before it: the folder must exist
// before the manager opens a file in it, and the dao works on the manager's database. Moving
// `folder` below `manager` would hand out a path from an object not yet constructed.
struct World {
    World() : manager(folder.file("data")), dao(manager.database()) {
        // A result that converts to true is an error here. Without an open account no later
        // comparison means anything, so the process stops before the first input.
        if (manager.open_account("fuzz")) std::abort();
        dao.create_tables();
    }
    cvtest::TempDir folder;
    lib::database::Database_Manager manager;
    lib::chats::Chats_Dao dao;
    lib::Log_Source log{"fuzz_messenger_chat_replies"};
};

// Set once in LLVMFuzzerInitialize and shared by all inputs, so what one input stores is still
// there when the next one arrives.
World* world = nullptr;

// Ids are compared in the store's own text form, which also makes them usable as map keys.
std::string text_of(const lib::chat::Id& id) { return lib::database::chat_id_to_db_string(id); }
std::string text_of(const lib::identity::Id& id) { return lib::database::identity_id_to_db_string(id); }

// The abort is what makes the fuzzer report the input and keep it; returning from a failed check
// would count as a pass.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_messenger_chat_replies: %s\n", what);
    std::abort();
}

// The stored texts of each list, keyed as the store keys them.
using Texts = std::map<std::string, std::vector<std::string>>;

// A map makes the comparison independent of row order. Two records with one chat id collapse to
// the later one. std::string compares by length, so "Te\0am" and "Te" differ.
Texts chats_texts(const std::vector<lib::chats::Chat>& chats) {
    Texts out;
    for (const auto& chat : chats) out[text_of(chat.chat_id)] = {chat.name, text_of(chat.owner_identity_id)};
    return out;
}

// A template, so the parser's members and the rows read back need not be one type, only have these
// three fields.
template <typename Member>
Texts member_texts(const std::vector<Member>& members) {
    Texts out;
    for (const auto& m : members) out[text_of(m.chat_id) + "\n" + text_of(m.contact_identity_id)] = {m.contact_name};
    return out;
}

// Three ids form the key, so invitations of one person to one chat by two inviters stay separate
// entries.
Texts invite_texts(const std::vector<lib::chats::Chat_Invite>& invites) {
    Texts out;
    for (const auto& i : invites) {
        out[text_of(i.chat_id) + "\n" + text_of(i.inviter_identity_id) + "\n" + text_of(i.invitee_identity_id)] = {
            i.chat_name, i.inviter_name, i.invitee_name};
    }
    return out;
}

void write_seeds(const std::string& folder) {
    const auto set_id = [](api::IdentityId* id, const std::string& text) {
        id->set_identity(text);
        id->set_datacenter("dc1.test");
    };
    // Builds two chats with alice and bob in each, so four member records, and one invitation to a
    // third chat that is not in the chat list. `member_name` is used both for bob as a member and
    // for the invitee.
    const auto reply = [&](const std::string& chat_name, const std::string& member_name, const std::string& inviter) {
        api::chats::GetChatsCombinedReturn r;
        for (const char* id : {"chat-1", "chat-2"}) {
            auto* chat = r.mutable_chats()->add_chats();
            chat->mutable_chat_id()->set_id(id);
            chat->mutable_chat_id()->set_datacenter("dc1.test");
            // Compared as a std::string because `==` on two char pointers would compare addresses.
            chat->set_name(std::string(id) == "chat-1" ? chat_name : "Plain");
            chat->set_chat_type(api::CHAT_TYPE_PRIVATE);
            set_id(chat->mutable_owner_identity_id(), "alice");
            for (const char* who : {"alice", "bob"}) {
                auto* member = r.mutable_chat_contacts()->add_chat_contacts();
                *member->mutable_chat_id() = chat->chat_id();
                set_id(member->mutable_contact_identity_id(), who);
                member->set_contact_name(std::string(who) == "bob" ? member_name : "Alice");
                member->mutable_join_date()->set_seconds(1'700'000'000);
            }
        }
        auto* invite = r.mutable_chat_invites()->add_chat_invites();
        invite->mutable_chat_id()->set_id("chat-3");
        invite->mutable_chat_id()->set_datacenter("dc1.test");
        invite->set_chat_name(chat_name);
        set_id(invite->mutable_inviter_identity_id(), "carol");
        invite->set_inviter_name(inviter);
        set_id(invite->mutable_invitee_identity_id(), "bob");
        invite->set_invitee_name(member_name);
        return r.SerializeAsString();
    };
    // The explicit length is needed: built from the literal alone, the string would end at the
    // zero and be empty.
    const std::string zero("\0", 1);
    // After the plain one, each seed puts zeros into one argument: inside a name ("Te\0am", five
    // characters) or at both ends (zero, "Carol", zero, seven characters).
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"plain", reply("Team", "Bob", "Carol")},
        {"zero_in_chat_name", reply("Te" + zero + "am", "Bob", "Carol")},
        {"zero_in_member_name", reply("Team", "B" + zero + "b", "Carol")},
        {"zero_in_inviter_name", reply("Team", "Bob", zero + "Carol" + zero)},
    };
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : seeds) std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    world = new World();  // lives until the process ends
    // `world` is never deleted, so no destructor runs for its folder and it is removed here
    // instead. The error_code overload keeps a failed removal from throwing out of an exit
    // handler, which would terminate the process.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(world->folder.path(), ignored);
    });
    if (const char* seeds = std::getenv("CV_CHAT_REPLY_SEEDS"); seeds != nullptr && *seeds != '\0') write_seeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    api::chats::GetChatsCombinedReturn reply;
    // Bytes that are not a valid protobuf message never reach the parsers and leave the store as
    // it was.
    if (!reply.ParseFromArray(data, static_cast<int>(size))) return 0;
    auto& w = *world;
    const auto chats = lib::chats::parse_chats(reply.chats(), w.log);
    const auto members = lib::chats::parse_chat_contacts(reply.chat_contacts(), w.log);
    const auto invites = lib::chats::parse_chat_invites(reply.chat_invites(), w.log);
    // All three lists are replaced for each input, even when empty. The comparisons below rely on
    // this: after an input with four members, one with none must read back none.
    if (w.dao.replace_chats(chats.chats)) fail("a chat list the parser kept was refused");
    if (w.dao.replace_chat_contacts(members.members)) fail("a member list the parser kept was refused");
    if (w.dao.replace_chat_invites(invites.invites)) fail("an invitation list the parser kept was refused");

    auto [chats_error, stored_chats] = w.dao.get_chats({});
    auto [members_error, stored_members] = w.dao.get_chat_contacts({});
    auto [invites_error, stored_invites] = w.dao.get_chat_invites({});
    if (chats_error || members_error || invites_error) fail("a list does not read back");
    // The stored rows are compared with what the parsers kept, not with the raw reply, so a record
    // the parsers leave out is no failure.
    if (chats_texts(stored_chats) != chats_texts(chats.chats)) fail("the chats read back differ");
    if (member_texts(stored_members) != member_texts(members.members)) fail("the members read back differ");
    if (invite_texts(stored_invites) != invite_texts(invites.invites)) fail("the invitations read back differ");
    return 0;
}
