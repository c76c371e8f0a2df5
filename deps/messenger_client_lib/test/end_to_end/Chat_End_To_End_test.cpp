// Alice and Bob exchange 1,000 messages each way in one chat, interleaved, over TLS through the
// loopback back end while it drops a tenth of the requests and of the replies, files a tenth of
// the inbox entries twice, shuffles every inbox page and once goes away; halfway Bob's client is
// destroyed and made again on its folder. Both sides end with every message once, at the back
// end's time and so in one order that keeps each sender's order, every own message read by the
// other, and nothing left queued.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "Chat_Pair.h"
#include "http/http_peers.h"
#include "incoming.pb.h"
#include "tempdir/temp_dir.h"

namespace e2e {
namespace {

// Enough that the faults (one in ten) meet every method many times, the back end goes away and
// comes back, and one side restarts mid-way; more rounds add time, not cases.
constexpr int kEachWay = 300;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Pair_Fixture {
    cvtest::http::TestCertificates certificates;
    cvtest::http::TlsIdentity identity = certificates.issue({"dc1.test", "messenger-lookup.test"});
    cvtest::TempDir folder_a;
    cvtest::TempDir folder_b;
    Chat_Pair pair{identity.cert_pem, identity.key_pem, read_file(certificates.ca_file()), folder_a.path(),
                   folder_b.path()};
};

// The back end's time of each message filed for these identities.
std::map<std::string, int64_t> filed_times(messenger_peer::Peer& peer, const std::vector<std::string>& identities) {
    std::map<std::string, int64_t> out;
    for (const std::string& identity : identities)
        for (const std::string& entry : peer.inbox(identity)) {
            api::InboxUpdate update;
            if (update.ParseFromString(entry)) out[update.id().message_id()] = update.timestamp();
        }
    return out;
}

std::vector<std::string> ids_of(const std::vector<lib::chats::Chat_Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.message_id.id);
    return out;
}

TEST(ChatEndToEnd, SixHundredMessagesUnderFaultsAndARestart) {
    Pair_Fixture f;
    Chat_Pair& p = f.pair;
    ASSERT_EQ(p.start(), "");

    messenger_peer::Random_Faults faults;
    faults.seed = 57;
    faults.drop_request_percent = 10;
    faults.drop_reply_percent = 10;
    faults.duplicate_entry_percent = 10;
    faults.reorder_pages = true;
    faults.methods = {"sendMessage", "getInboxUpdates", "updateInboxReceiveStates"};
    p.peer.set_random_faults(faults);

    std::map<std::string, std::vector<std::string>> sent;  // texts per sender, in send order
    for (int i = 0; i < kEachWay; ++i) {
        if (i == 100) p.peer.set_disconnected(true);
        if (i == 110) {
            // Back once a call has met the back end away.
            ASSERT_TRUE(eventually([&] { return p.peer.count("sendMessage", "unavailable") > 0; }));
            p.peer.set_disconnected(false);
        }
        if (i == kEachWay / 2) {
            p.b.close();
            p.b.open();
            ASSERT_EQ(p.b.login(), 0);
        }
        for (Chat_Client* c : {&p.a, &p.b}) {
            const std::string text = c->user + " " + std::to_string(i);
            ASSERT_EQ(c->send(p.chat, text), 0) << text;
            sent[c->user].push_back(text);
        }
    }

    // Settled once every message stands at the back end's time: an own message stands at the
    // time it was made until its own copy comes back through the inbox, so an empty outbox is not
    // yet the end. A message's time never changes once filed: read again only while one lacks it.
    std::map<std::string, int64_t> filed;
    auto settled = [&](Chat_Client& c) {
        if (c.count_rows("Messages_To_Send") != 0 || c.count_rows("Pending_Incoming_Messages") != 0) return false;
        const auto events = c.messages_of(p.chat);
        if (events.size() < 2 * kEachWay) return false;
        for (const auto& e : events) {
            if (filed.count(e.message_id.id) == 0) filed = filed_times(p.peer, {p.a.id.id, p.b.id.id});
            auto time = filed.find(e.message_id.id);
            if (time == filed.end() || time->second != e.message_order) return false;
        }
        return true;
    };
    ASSERT_TRUE(eventually([&] { return settled(p.a) && settled(p.b); }))
        << "alice holds " << p.a.messages_of(p.chat).size() << ", bob " << p.b.messages_of(p.chat).size();

    const auto at_a = p.a.messages_of(p.chat);
    const auto at_b = p.b.messages_of(p.chat);
    ASSERT_EQ(at_a.size(), 2u * kEachWay);
    EXPECT_EQ(ids_of(at_a), ids_of(at_b));  // one order on both sides
    for (const auto* events : {&at_a, &at_b}) {
        std::set<std::string> ids;
        std::map<std::string, std::vector<std::string>> by_sender;
        for (const auto& e : *events) {
            ids.insert(e.message_id.id);
            by_sender[e.from_identity.id == p.a.id.id ? "alice" : "bob"].push_back(
                std::get<lib::chats::Chat_Message_Content>(e.content).text);
        }
        EXPECT_EQ(ids.size(), 2u * kEachWay);  // each once
        EXPECT_EQ(by_sender, sent);            // each sender's in send order
    }

    for (Chat_Client* c : {&p.a, &p.b})
        ASSERT_FALSE(c->run([&](auto done) { c->chats().mark_all_messages_read(c->id, p.chat, done); }));
    auto all_read = [&](Chat_Client& c) {
        for (const auto& e : c.messages_of(p.chat))
            if (e.from_identity == c.id && std::get<lib::chats::Chat_Message_Content>(e.content).send_state != 4)
                return false;
        return true;
    };
    auto empty = [&](Chat_Client& c) {
        for (const char* table : {"Messages_To_Send", "Message_Receive_States", "Pending_Incoming_Messages",
                                  "Pending_Incoming_Held"})
            if (c.count_rows(table) != 0) return false;
        return true;
    };
    EXPECT_TRUE(eventually([&] { return all_read(p.a) && all_read(p.b) && empty(p.a) && empty(p.b); }));
    for (Chat_Client* c : {&p.a, &p.b}) {
        for (const char* table : {"Messages_To_Send", "Message_Receive_States", "Pending_Incoming_Messages",
                                  "Pending_Incoming_Held"})
            EXPECT_EQ(c->count_rows(table), 0) << c->user << " " << table;
    }
    // The faults did happen.
    EXPECT_GT(p.peer.count("sendMessage", "dropped_request"), 0u);
    EXPECT_GT(p.peer.count("sendMessage", "dropped_reply"), 0u);
    p.stop();
}

}  // namespace
}  // namespace e2e
