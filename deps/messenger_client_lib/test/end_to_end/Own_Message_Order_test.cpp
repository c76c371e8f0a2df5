// An own message is stored at its local send time and moves to the back end's time when its own
// copy comes back, which is later: it must then pass the messages of others filed in between, so
// that both ends of a chat show one order.
#include <gtest/gtest.h>

#include "../support/Database_Fixture.h"
#include "chats/Chats_Dao.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

const chat::Id kChat{"room", "dc1"};
const identity::Id kMe{"me", "dc1"}, kBob{"bob", "dc1"};

class OwnMessageOrderTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Chats_Dao>(database());
        dao_->create_tables();
    }
    void store(const std::string& id, int64_t order, const identity::Id& from) {
        Chat_Event event;
        event.chat_id = kChat;
        event.from_identity = from;
        event.to_identity = kMe;
        event.message_order = order;
        event.message_id = {id};
        event.receive_state = message::NOT_RECEIVED;
        event.content = Chat_Message_Content{id, 1, false};
        int64_t index = 0;
        if (from == kMe)
            ASSERT_FALSE(dao_->store_outgoing_event(event, index)) << id;
        else
            ASSERT_FALSE(dao_->store_received_message(event, index)) << id;
    }
    // The chat's ids in index order, each with its order.
    std::vector<std::string> by_index() {
        auto [error, events, highest] = dao_->get_events_of_chat(kChat, 0, 0);
        EXPECT_FALSE(error);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.message_id.id + "@" + std::to_string(e.message_order));
        return out;
    }
    std::unique_ptr<Chats_Dao> dao_;
};

TEST_F(OwnMessageOrderTest, AnOwnMessageMovedLaterPassesTheOthersFiledMeanwhile) {
    store("a1", 100, kMe);
    store("a2", 101, kMe);
    store("b1", 120, kBob);
    using V = std::vector<std::string>;
    EXPECT_EQ(by_index(), (V{"a1@100", "a2@101", "b1@120"}));

    const struct {
        const char* id;
        int64_t order;
        V expected;
    } steps[] = {
        {"a1", 130, {"a2@101", "b1@120", "a1@130"}},
        {"a2", 131, {"b1@120", "a1@130", "a2@131"}},
        {"a2", 131, {"b1@120", "a1@130", "a2@131"}},  // the same time again
        {"b1", 140, {"a1@130", "a2@131", "b1@140"}},
        {"a1", 90, {"a1@90", "a2@131", "b1@140"}},  // earlier, as before
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.id) + "@" + std::to_string(step.order));
        auto [error, index] = dao_->update_message_order(kChat, {step.id}, step.order);
        ASSERT_FALSE(error);
        EXPECT_EQ(by_index(), step.expected);
    }
    EXPECT_EQ(std::get<2>(dao_->get_events_of_chat(kChat, 0, 0)), 3);  // indexes stay dense
}

TEST_F(OwnMessageOrderTest, OwnMessagesStillAtTheLocalClockStayBehindTheOneMovedLater) {
    store("a1", 100, kMe);
    store("a2", 101, kMe);
    store("x", 110, kMe);  // sent from another device: filed at the back end's time
    store("a3", 112, kMe);
    store("b1", 120, kBob);
    using V = std::vector<std::string>;
    const std::vector<message::Id> still_local{{"a2"}, {"a3"}};
    auto [error, index] = dao_->update_message_order(kChat, {"a1"}, 130, still_local);
    ASSERT_FALSE(error);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(by_index(), (V{"x@110", "b1@120", "a1@130", "a2@130", "a3@130"}));
    std::tie(error, index) = dao_->update_message_order(kChat, {"a2"}, 131, {{"a3"}});
    ASSERT_FALSE(error);
    EXPECT_EQ(by_index(), (V{"x@110", "b1@120", "a1@130", "a2@131", "a3@131"}));
    // Moved earlier, nothing else is raised.
    std::tie(error, index) = dao_->update_message_order(kChat, {"a3"}, 125, {});
    ASSERT_FALSE(error);
    EXPECT_EQ(by_index(), (V{"x@110", "b1@120", "a3@125", "a1@130", "a2@131"}));
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::chats
