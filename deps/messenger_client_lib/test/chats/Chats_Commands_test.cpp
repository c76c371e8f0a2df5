// The chats commands as the application layer sends them through the root: each reaches its
// member with its fields in order and is answered exactly once, with the answer class of its type
// (the command's type plus one) and an empty payload on an error.
#include <algorithm>
#include <set>

#include "../messages/Messaging_World.h"
#include "chats/Chats_Commands.h"
#include "incoming/Incoming_Messages.h"

#include "chats.pb.h"
#include "messages.pb.h"
#include "messages_common.pb.h"

namespace messenger_test {
namespace {

using lib::chat::Id;

// One reply together with the number of times the command was answered. Without a reply, type()
// and error() give -1, which no expected value in these tests uses, so a missing answer shows as a
// failed comparison and not as a crash.
struct Answer {
    lib::Message_Ptr reply;
    int count = 0;

    int type() const { return reply ? reply->type_id() : -1; }
    // A reply that is not an External_Message_Return also gives -1, so 0 means that a return
    // message really carried no error.
    int error() const {
        const auto* r = dynamic_cast<const lib::External_Message_Return*>(reply.get());
        return r ? r->error.value() : -1;
    }
    template <typename T>
    const T& as() const {
        // The reference points into the reply that this Answer owns, so it is valid only while the
        // Answer lives; the tests keep the Answer in a variable or finish within the same
        // expression. On a wrong class the exception ends the test, where a null reference would
        // crash it.
        const auto* r = dynamic_cast<const T*>(reply.get());
        if (r == nullptr) throw std::runtime_error("answer of another class");
        return *r;
    }
};

// Sends `command` as the application layer does and counts its answers. A second answer would be
// sent on the worker thread: one more round trip there lets it arrive before counting.
Answer ask(Client& c, lib::Message_Ptr command) {
    // The counter and the promise are shared with the callback because an answer may come after
    // ask() has given up waiting. It then writes to memory the callback still holds and not to a
    // stack frame that is gone.
    auto count = std::make_shared<std::atomic<int>>(0);
    auto first = std::make_shared<std::promise<lib::Message_Ptr>>();
    auto future = first->get_future();
    c.root().send_message(std::move(command), [count, first](lib::Message_Ptr reply) {
        // fetch_add returns the old value, so the first answer sees 0 and fills the promise, while
        // a second sees 1 and only raises the count to 2. Setting the promise twice would throw
        // inside the callback.
        if (count->fetch_add(1) == 0) first->set_value(std::move(reply));
    });
    // A command that is never answered ends here after kHangBound. The count of 0 and the null
    // reply then fail the caller's checks, so the test does not hang.
    if (future.wait_for(kHangBound) != std::future_status::ready) return {nullptr, 0};
    Answer answer{future.get(), 0};
    c.on_worker([] { return 0; });
    answer.count = count->load();
    return answer;
}

// Messaging_World with a listener for removal events added. Starting is a method the tests call
// themselves, not a SetUp(), because a test may have to change a client's service list before its
// library starts.
class ChatsCommandsTest : public ::testing::Test {
protected:
    void start() {
        m.start();
        chat = m.chat;
        for (Client* c : {&m.w.a, &m.w.b}) {
            // The callback writes the event map while the test's thread may read it, so it takes
            // the client's mutex. It captures the pointer c by value; the client it points to is
            // part of m, not of this loop.
            c->root().register_ui_callback("removed_from_chat", [c](lib::Message_Ptr e) {
                std::lock_guard lock(c->mutex);
                c->events["removed_from_chat"].push_back(e);
            });
        }
    }
    // A chat of Alice's to which Bob is invited; Bob knows the invitation.
    Id invite_bob(const std::string& name) {
        // Alice creates the chat with Bob as its one invitee, the helper takes the id from the
        // answer, waits for the invitation to reach the peer and then lets Bob fetch it. If the
        // answer is of another class, as() throws and no later step runs on a made-up id.
        auto made = ask(m.w.a, std::make_shared<lib::External_Message_Chats_Create_Chat>(
                                   m.w.a.id, name, lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0,
                                   lib::Chats_Invitees{{m.w.b.id, "bob"}}));
        EXPECT_EQ(made.error(), 0);
        const Id id = made.as<lib::External_Message_Chats_Create_Chat_Return>().chat_id;
        // The wait is for a total number of calls, not for a new one, so the counter is raised
        // before it is used: the first use waits for call 2, the second for call 3. Without the
        // wait Bob could ask for his invitations before this one exists.
        EXPECT_TRUE(m.w.peer.wait_for_calls("inviteToChat", ++invites, kHangBound));
        EXPECT_FALSE(m.w.b.run([&](auto done) { m.w.b.chats().on_chat_invites_changed(done); }));
        return id;
    }

    Messaging_World m;
    Id chat;
    // inviteToChat calls the peer has seen so far, 1 of them from the set-up. invite_bob counts
    // only its own, so in a test that also sends invitations by command the helper has to be used
    // before them.
    size_t invites = 1;
};

TEST_F(ChatsCommandsTest, EveryCommandAnswersOnceWithItsType) {
    start();
    Client& a = m.w.a;
    Client& b = m.w.b;
    // An identity that neither client owns. It shares the datacenter of the real ones, so only the
    // identity part tells it apart; the same holds for the unknown chat below.
    const lib::identity::Id stranger{"carol-id", "dc1.test"};
    const Id unknown{"chat-x", "dc1.test"};
    api::MetaData long_topic;
    long_topic.set_topic(std::string(65, 't'));
    // Only the sender and the chat are set, since the sender is what the row expects to be
    // refused.
    auto file = std::make_shared<lib::External_Message_Chats_Send_File_Message>();
    file->sending_identity = stranger;
    file->to_chat_id = chat;

    // One command, the client that sends it and the error code expected in its answer. The rows
    // with code 0 are queries, for which an unknown id is an empty result and not an error; the
    // others are refused with the code given.
    struct Row {
        const char* what;
        Client* client;
        lib::Message_Ptr command;
        int error;
    };
    using namespace lib;
    // Each refusal depends on the field it names, so a field passed in the wrong place shows.
    const std::vector<Row> rows = {
        {"chats of an unknown id", &b, std::make_shared<External_Message_Chats_Get_Chats_With_Contacts>(std::vector<Id>{unknown}), 0},
        {"events of an unknown chat", &b, std::make_shared<External_Message_Chats_Get_Events>(unknown, 5, 10), 0},
        {"unread counter", &b, std::make_shared<External_Message_Chats_Get_Unread_Messages_Counter>(), 0},
        {"invitations", &b, std::make_shared<External_Message_Chats_Get_Invites>(), 0},
        {"permission groups", &b, std::make_shared<External_Message_Chats_Get_Permission_Groups>(), 0},
        {"file message by a stranger", &b, file, 1001},
        {"message by a stranger", &b, std::make_shared<External_Message_Chats_Send_Message>(stranger, chat, "x"), 1001},
        {"message into an unknown chat", &b, std::make_shared<External_Message_Chats_Send_Message>(b.id, unknown, "x"), 1003},
        {"mark read by a stranger", &b, std::make_shared<External_Message_Chats_Mark_All_Messages_Read>(stranger, chat), 1001},
        {"create a peer chat", &a,
         std::make_shared<External_Message_Chats_Create_Chat>(a.id, "x", chat::Type::PEER, std::chrono::seconds(0), 0,
                                                             Chats_Invitees{}), 1100},
        {"create with a 151-byte name", &a,
         std::make_shared<External_Message_Chats_Create_Chat>(a.id, std::string(151, 'n'), chat::Type::PUBLIC,
                                                             std::chrono::seconds(0), 0, Chats_Invitees{}), 1100},
        {"leave an unknown chat", &b, std::make_shared<External_Message_Chats_Leave_Chat>(b.id, unknown, false), 1003},
        {"invite without the right (checks not skipped)", &b,
         std::make_shared<External_Message_Chats_Invite_To_Chat>(b.id, chat, Chats_Invitees{{stranger, "c"}}), 2004},
        {"cancel without the right", &b, std::make_shared<External_Message_Chats_Cancel_Chat_Invite>(b.id, chat, stranger), 2004},
        {"accept by a stranger", &b, std::make_shared<External_Message_Chats_Accept_Chat_Invite>(stranger, chat), 1001},
        {"reject by a stranger", &b, std::make_shared<External_Message_Chats_Reject_Chat_Invite>(stranger, chat), 1001},
        {"remove an own identity", &a, std::make_shared<External_Message_Chats_Remove_From_Chat>(a.id, chat, a.id), 1001},
        {"negative permission group", &b, std::make_shared<External_Message_Chats_Set_Permission_Group>(b.id, unknown, a.id, -1), 2009},
        {"delete ids not stored, without the right", &b,
         std::make_shared<External_Message_Chats_Delete_Messages>(b.id, chat, std::vector<message::Id>{{"none"}}), 1003},
        {"delete all without the right", &b, std::make_shared<External_Message_Chats_Delete_All_Messages>(b.id, chat), 2004},
        {"delete locally in an unknown chat", &b, std::make_shared<External_Message_Chats_Delete_All_Local_Messages>(b.id, unknown), 1001},
        {"meta data with a 65-byte topic", &a, std::make_shared<External_Message_Chats_Set_Meta_Data>(a.id, chat, long_topic), 1100},
    };
    // The calls the refused commands would make had they passed. Background work of the two clients
    // (inbox runs, presence, invitation and key fetches after the set-up's invitation) may still be
    // under way and is not counted.
    const auto command_calls = [&] {
        // The set-up's own invitation is among these calls, so the total is not zero at the start
        // and only its change says something. For a set, count() is 0 or 1, so the sum below is
        // the number of listed calls.
        static const std::set<std::string> methods = {
            "createChat", "sendMessage", "leaveChat", "inviteToChat", "cancelChatInvite", "acceptChatInvite",
            "rejectChatInvite", "removeFromChat", "setPermissionGroup", "deleteMessages", "deleteAllMessages",
            "setMetaData", "uploadFile"};
        size_t n = 0;
        for (const auto& call : m.w.peer.calls()) n += methods.count(call.method);
        return n;
    };
    // Taken before the first row is sent; the same count after the last row shows that no refused
    // command made its call.
    const size_t calls = command_calls();
    std::set<int> types;
    for (const auto& row : rows) {
        // The rows keep their commands: ask() gets a copy of the shared pointer, so the same
        // command can be sent again after the loop.
        const int type = row.command->type_id();
        types.insert(type);
        const Answer answer = ask(*row.client, row.command);
        EXPECT_EQ(answer.count, 1) << row.what;
        // For example, a command of type 40 has to be answered by type 41, also when it is
        // refused.
        EXPECT_EQ(answer.type(), type + 1) << row.what;
        EXPECT_EQ(answer.error(), row.error) << row.what;
    }
    // There are 22 rows but 20 types, because sending a message and creating a chat appear twice
    // each. A new row with a new type raises this number.
    EXPECT_EQ(types.size(), 20u);
    EXPECT_EQ(command_calls(), calls) << "a refused command reached the back end";

    // Empty payloads: a chat without events, an unknown id, a refused creation.
    const auto events = ask(b, std::make_shared<External_Message_Chats_Get_Events>(unknown, 5, 10));
    EXPECT_TRUE(events.as<External_Message_Chats_Get_Events_Return>().events.empty());
    EXPECT_EQ(events.as<External_Message_Chats_Get_Events_Return>().highest_index, 0);
    const auto chats = ask(b, std::make_shared<External_Message_Chats_Get_Chats_With_Contacts>(std::vector<Id>{unknown}));
    EXPECT_TRUE(chats.as<External_Message_Chats_Get_Chats_With_Contacts_Return>().chats.empty());
    // Row 9, counted from 0, is the creation of a peer chat. A row inserted above it shifts the
    // index, and as() below then throws because the answer is of another class.
    const auto refused = ask(a, rows[9].command);
    // The refusal still comes as the creation's own answer class, with a default id in place of a
    // chat id.
    EXPECT_EQ(refused.as<External_Message_Chats_Create_Chat_Return>().chat_id, Id{});
}

TEST_F(ChatsCommandsTest, QueriesAnswerWithTheStoredState) {
    start();
    Client& a = m.w.a;
    Client& b = m.w.b;
    // Later than the chat's history, so they are its newest events.
    for (int i = 1; i <= 3; ++i) m.store_received(b, a.id, "m" + std::to_string(i), 4'000'000'000'000 + i);

    // A count of 0 does not mean an empty page here: the query has to bring at least the three
    // messages just stored. It may bring more, because the chat's earlier history is in the same
    // list, hence the lower bound in place of an exact size.
    const auto all = ask(b, std::make_shared<lib::External_Message_Chats_Get_Events>(chat, 0, 0));
    ASSERT_EQ(all.error(), 0);
    const auto& every = all.as<lib::External_Message_Chats_Get_Events_Return>();
    ASSERT_GE(every.events.size(), 3u);
    // Index -1 asks for the newest page. With m1, m2 and m3 stored last and a count of 2, the page
    // holds m2 and m3, the older one first.
    const auto newest = ask(b, std::make_shared<lib::External_Message_Chats_Get_Events>(chat, -1, 2));
    const auto& page = newest.as<lib::External_Message_Chats_Get_Events_Return>();
    ASSERT_EQ(page.events.size(), 2u);
    EXPECT_EQ(page.events[0].message_id.id, "m2");
    EXPECT_EQ(page.events[1].message_id.id, "m3");
    // The highest index is that of the chat's newest event, so it has to match the last entry of
    // the full list read above.
    EXPECT_EQ(page.highest_index, every.events.back().message_index);

    const auto unread = ask(b, std::make_shared<lib::External_Message_Chats_Get_Unread_Messages_Counter>());
    ASSERT_EQ(unread.error(), 0);
    const auto& counts = unread.as<lib::External_Message_Chats_Get_Unread_Messages_Counter_Return>().counts;
    // One entry, for the one chat with unread messages. The count is exactly 3, so the chat's
    // earlier history adds nothing to it.
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.at(chat), 3u);
    // Alice sent them: nothing unread on her side.
    EXPECT_TRUE(ask(a, std::make_shared<lib::External_Message_Chats_Get_Unread_Messages_Counter>())
                    .as<lib::External_Message_Chats_Get_Unread_Messages_Counter_Return>()
                    .counts.empty());

    // Reading the chat goes through the command too, and empties the counter.
    const auto read = ask(b, std::make_shared<lib::External_Message_Chats_Mark_All_Messages_Read>(b.id, chat));
    EXPECT_EQ(read.error(), 0);
    // The answer is a temporary that lives until the end of this whole expression, so reading
    // through the reference from as() is valid here. Storing only that reference for later lines
    // would not be.
    EXPECT_TRUE(ask(b, std::make_shared<lib::External_Message_Chats_Get_Unread_Messages_Counter>())
                    .as<lib::External_Message_Chats_Get_Unread_Messages_Counter_Return>()
                    .counts.empty());

    // Without a list of ids the query covers the stored chats as a whole, unlike the unknown id in
    // the test above, which matches none.
    const auto listed = ask(b, std::make_shared<lib::External_Message_Chats_Get_Chats_With_Contacts>());
    const auto& list = listed.as<lib::External_Message_Chats_Get_Chats_With_Contacts_Return>().chats;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].chat.chat_id, chat);
    EXPECT_EQ(list[0].chat.name, "Team");
    // Alice and Bob: the contacts listed with the chat include the asking user.
    EXPECT_EQ(list[0].contacts.size(), 2u);

    // Invited only now, so the list read above holds just the one chat. The invitation to that
    // first chat is no longer pending, which leaves exactly one below.
    const Id second = invite_bob("Second");
    const auto invited = ask(b, std::make_shared<lib::External_Message_Chats_Get_Invites>());
    const auto& pending = invited.as<lib::External_Message_Chats_Get_Invites_Return>().invites;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].chat_id, second);

    const auto groups = ask(b, std::make_shared<lib::External_Message_Chats_Get_Permission_Groups>());
    ASSERT_EQ(groups.error(), 0);
    // The store is read on the client's worker thread, not on the test's thread. This is the same
    // data the command answers from, so the comparison checks that the answer passes it on
    // unchanged, not what the groups contain.
    const auto stored = b.on_worker([&] { return std::get<1>(b.chats().dao().get_serialized_permission_groups()); });
    EXPECT_EQ(groups.as<lib::External_Message_Chats_Get_Permission_Groups_Return>().permission_groups, stored);
}

TEST_F(ChatsCommandsTest, MessagesAreSealedFromTheCommandsFields) {
    start();
    Client& a = m.w.a;
    Client& b = m.w.b;
    EXPECT_EQ(ask(a, std::make_shared<lib::External_Message_Chats_Send_Message>(a.id, chat, "hello")).error(), 0);
    // The fields get differing values, such as 640 for the width and 480 for the height, so two
    // that were swapped on the way would show in the checks below.
    auto file = std::make_shared<lib::External_Message_Chats_Send_File_Message>();
    file->sending_identity = a.id;
    file->to_chat_id = chat;
    file->download = "https://localhost:1/f";
    file->thumbnail = "thumb";
    // These fields serve the upload and hold a credential, so they must not be sealed into the
    // message; the last check of this test looks for them on Bob's side.
    file->headers = {{"Authorization", "Bearer uploader-only"}};
    file->content_type = "image/png";
    file->content_size = 1234;
    file->message_text = "a picture";
    file->content_width = 640;
    file->content_height = 480;
    file->content_extra = "extra";
    EXPECT_EQ(ask(a, file).error(), 0);
    // A successful answer does not yet mean that the message has gone out. Flushing first gives
    // m.sent() both messages to show.
    m.flush(a);

    std::vector<api::MessageContent> for_bob;
    // A request can carry several copies, each addressed to one identity. Only Bob's are opened,
    // with Bob as the reader and Alice as the sender. A copy that does not open is left out, and
    // the size check below then fails.
    for (const auto& request : m.sent())
        for (const auto& copy : request.message())
            if (copy.envelope().to().identity() == b.id.id)
                if (auto opened = m.open(copy.content(), b, a)) for_bob.push_back(*opened);
    // An assertion and not an expectation, because the next lines index both entries. They come in
    // the order sent: the text first, then the file.
    ASSERT_EQ(for_bob.size(), 2u);
    api::ChatMessageExtraContent text;
    // UnpackTo fails when the content is of another message type, so this also proves which kind
    // of message was sealed.
    ASSERT_TRUE(for_bob[0].extra_content().UnpackTo(&text));
    EXPECT_EQ(text.message_text(), "hello");
    api::FileMessageExtraContent sent;
    ASSERT_TRUE(for_bob[1].extra_content().UnpackTo(&sent));
    EXPECT_EQ(sent.message_text(), "a picture");
    EXPECT_EQ(sent.download(), "https://localhost:1/f");
    EXPECT_EQ(sent.thumbnail(), "thumb");
    EXPECT_EQ(sent.content_type(), "image/png");
    EXPECT_EQ(sent.content_size(), 1234);
    EXPECT_EQ(sent.content_width(), 640);
    EXPECT_EQ(sent.content_height(), 480);
    EXPECT_EQ(sent.content_extra(), "extra");
    EXPECT_TRUE(sent.headers().empty()) << "the upload's header fields left the uploader";
}

TEST_F(ChatsCommandsTest, ManagementCommandsReachTheBackEnd) {
    start();
    Client& a = m.w.a;
    Client& b = m.w.b;
    const lib::identity::Id carol{"carol-id", "dc1.test"};
    // Carol needs an account at the back end before she can be invited. No client runs for her,
    // since the invitation is cancelled again and never answered.
    m.w.peer.add_account({"carol", kHash, "dc1.test", {{"carol-id", "carol"}}});
    m.store_received(a, b.id, "from-bob", 10);
    // A message with Bob as its sender, for the row in which he deletes by id; an id that is not
    // stored would be refused with 1003.
    m.store_received(b, b.id, "own", 11);
    // Two chats, because rejecting and accepting each use up an invitation. They are made before
    // the rows run, while the helper's count of invitations still matches the peer's.
    const Id rejected = invite_bob("Rejected");
    const Id accepted = invite_bob("Accepted");
    api::MetaData meta;
    meta.set_topic("topic");

    struct Row {
        const char* method;
        Client* client;
        lib::Message_Ptr command;
    };
    using namespace lib;
    // The order matters, because the rows build on one another. Carol is invited before her
    // invitation is cancelled, Bob deletes his message before the whole chat is emptied, Bob is
    // removed while Alice is still a member, and Alice leaves last.
    const std::vector<Row> rows = {
        {"setMetaData", &a, std::make_shared<External_Message_Chats_Set_Meta_Data>(a.id, chat, meta)},
        {"setPermissionGroup", &a, std::make_shared<External_Message_Chats_Set_Permission_Group>(a.id, chat, b.id, 2)},
        {"inviteToChat", &a, std::make_shared<External_Message_Chats_Invite_To_Chat>(a.id, chat, Chats_Invitees{{carol, "carol"}})},
        {"cancelChatInvite", &a, std::make_shared<External_Message_Chats_Cancel_Chat_Invite>(a.id, chat, carol)},
        {"deleteMessages", &b, std::make_shared<External_Message_Chats_Delete_Messages>(b.id, chat, std::vector<message::Id>{{"own"}})},
        {"deleteAllMessages", &a, std::make_shared<External_Message_Chats_Delete_All_Messages>(a.id, chat)},
        {"rejectChatInvite", &b, std::make_shared<External_Message_Chats_Reject_Chat_Invite>(b.id, rejected)},
        {"acceptChatInvite", &b, std::make_shared<External_Message_Chats_Accept_Chat_Invite>(b.id, accepted)},
        {"removeFromChat", &a, std::make_shared<External_Message_Chats_Remove_From_Chat>(a.id, chat, b.id)},
        {"leaveChat", &a, std::make_shared<External_Message_Chats_Leave_Chat>(a.id, chat, true)},
    };
    for (const auto& row : rows) {
        // The count is compared before and after because some of these methods have run already:
        // inviteToChat was called by the set-up and twice by invite_bob. Exactly one more call
        // means the command was neither lost nor sent twice.
        const size_t before = m.w.peer.count(row.method);
        const Answer answer = ask(*row.client, row.command);
        EXPECT_EQ(answer.count, 1) << row.method;
        EXPECT_EQ(answer.type(), row.command->type_id() + 1) << row.method;
        EXPECT_EQ(answer.error(), 0) << row.method;
        EXPECT_EQ(m.w.peer.count(row.method), before + 1) << row.method;
    }
    // The fields arrive where the back end reads them.
    api::chats::SetPermissionGroupRequest group;
    api::chats::LeaveChatRequest left;
    // Parsing clears the message first, so the last matching call stays. The rows above made that
    // call, with group 2 for Bob and a forced leave for Alice.
    for (const auto& call : m.w.peer.calls()) {
        if (call.method == "setPermissionGroup") group.ParseFromString(call.request);
        if (call.method == "leaveChat") left.ParseFromString(call.request);
    }
    EXPECT_EQ(group.target_identity_id().identity(), "bob-id");
    EXPECT_EQ(group.permission_group(), 2);
    EXPECT_TRUE(left.force_leave());

    // Deleting locally touches only this device and answers after its event.
    b.clear_events();
    // Bob's store still holds the chat: the removal reaches it with the next refresh.
    const auto local = ask(b, std::make_shared<External_Message_Chats_Delete_All_Local_Messages>(b.id, chat));
    EXPECT_EQ(local.error(), 0);
    // There is no wait before this check: the event has to be there once the answer has come.
    EXPECT_EQ(b.events_of<External_Message>("chat_all_chat_events_deleted").size(), 1u);
}

TEST_F(ChatsCommandsTest, AMissingSiblingServiceAnswersIllegalStateOnce) {
    // Bob's library runs without its outbox: sending needs it after every local check passed.
    m.w.b.customise = [](lib::Client_Root&, std::vector<lib::Service_Entry>& list) {
        // The OUTGOING entry is taken out of the list, so the service is never created. The other
        // services start as usual.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const auto& e) { return e.kind == lib::Service_Kind::OUTGOING; }),
                   list.end());
    };
    // Has to follow the assignment above, since the list can only be changed before the library
    // starts.
    start();
    Client& b = m.w.b;
    // Gives the second command below an unread message to mark, so that it has work to do.
    m.store_received(b, m.w.a.id, "unread", 10);
    // The temporary vector lives as long as the loop, and ask() gets a copy of the pointer, so the
    // command's type can still be read after it was sent.
    for (const auto& command : std::vector<lib::Message_Ptr>{
             std::make_shared<lib::External_Message_Chats_Send_Message>(b.id, chat, "x"),
             std::make_shared<lib::External_Message_Chats_Mark_All_Messages_Read>(b.id, chat)}) {
        const Answer answer = ask(b, command);
        EXPECT_EQ(answer.count, 1) << command->type_id();
        EXPECT_EQ(answer.type(), command->type_id() + 1);
        EXPECT_EQ(answer.error(), 1001);
    }
}

TEST_F(ChatsCommandsTest, RemovalNoticesReachTheUi) {
    start();
    Client& b = m.w.b;
    api::NotifyRemovedFromChatExtraContent removal;
    removal.mutable_chat_id()->set_id(chat.id);
    removal.mutable_chat_id()->set_datacenter(chat.datacenter);
    removal.set_chat_name("Team");
    removal.mutable_remover_identity_id()->set_identity("alice-id");
    removal.mutable_remover_identity_id()->set_datacenter("dc1.test");
    removal.set_remover_name("alice");
    api::ChatMessageExtraContent other;
    other.set_message_text("not a removal");

    // The rows differ only in how they fill the notice's content. The functions capture the two
    // messages above by reference, which is valid because both outlive the loop.
    struct Row {
        const char* what;
        std::function<void(google::protobuf::Any&)> fill;
        int error;
    };
    const std::vector<Row> rows = {
        {"a removal", [&](google::protobuf::Any& any) { any.PackFrom(removal); }, 0},
        {"another message", [&](google::protobuf::Any& any) { any.PackFrom(other); }, 1001},
        {"no content", [](google::protobuf::Any&) {}, 1001},
        {"a removal's type without its bytes' form",
         [&](google::protobuf::Any& any) {
             // Packing writes the type name and the bytes. Replacing only the bytes leaves a
             // content that still claims to be a removal, so the failure has to come from parsing
             // and not from the type check.
             any.PackFrom(removal);
             any.set_value("\xff\xff\xff");
         },
         1001},
    };
    for (const auto& row : rows) {
        b.clear_events();
        api::NotifyPriority notice;
        notice.set_notify_type(api::REMOVED_FROM_CHAT);
        // mutable_extra_content() creates the field even when fill does nothing, so the row
        // without content sends an empty Any and not an absent one.
        row.fill(*notice.mutable_extra_content());
        const Answer answer = ask(b, std::make_shared<lib::External_Message_Push_Update>(notice));
        EXPECT_EQ(answer.count, 1) << row.what;
        // A push update is answered by the plain empty message, not by a class of its own type
        // plus one, so the class is checked here directly.
        const auto* empty = dynamic_cast<const lib::External_Message_Empty*>(answer.reply.get());
        ASSERT_NE(empty, nullptr) << row.what;
        EXPECT_EQ(empty->error.value(), row.error) << row.what;
        const auto raised = b.events_of<lib::External_Message_UI_Removed_From_Chat>("removed_from_chat");
        // Has to stop the test on a mismatch, because raised[0] is read below. An unusable notice
        // raises no event at all, not one with empty fields.
        ASSERT_EQ(raised.size(), row.error == 0 ? 1u : 0u) << row.what;
        if (row.error != 0) continue;
        EXPECT_EQ(raised[0]->chat_id, chat);
        EXPECT_EQ(raised[0]->chat_name, "Team");
        // The notice carries the remover as two separate strings. Comparing with Alice's full id
        // shows that both the identity and the datacenter arrived.
        EXPECT_EQ(raised[0]->remover_identity_id, m.w.a.id);
        EXPECT_EQ(raised[0]->remover_name, "alice");
    }
    // The chat stays until the next chats update says otherwise.
    EXPECT_EQ(ask(b, std::make_shared<lib::External_Message_Chats_Get_Chats_With_Contacts>())
                  .as<lib::External_Message_Chats_Get_Chats_With_Contacts_Return>()
                  .chats.size(),
              1u);
}

}  // namespace
}  // namespace messenger_test
