#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings_db/chat_history_writer.h"
#include "settings_db/test/held_settings.h"
#include "settings_test_support.h"

using namespace settings_test;

namespace {

// The settings file's store, with its batches counted; a batch holding a line of content "bad"
// is refused.
class CountingStore : public ChatMessageStore {
public:
    explicit CountingStore(SettingsDatabase& db) : db_(db) {}
    int64_t save_message(std::string_view identity, std::string_view server_uuid, std::string_view unique_id,
                         const StoredChatMessage& message) override {
        return db_.save_message(identity, server_uuid, unique_id, message);
    }
    std::vector<int64_t> save_messages(const std::vector<ChatLineToSave>& lines) override {
        ++batches;
        for (const auto& line : lines)
            if (line.message.content == "bad") throw std::runtime_error("refused");
        return db_.save_messages(lines);
    }
    StoredChatPage get_messages(std::string_view identity, std::string_view server_uuid, std::string_view unique_id,
                                int64_t start, int64_t count) override {
        return db_.get_messages(identity, server_uuid, unique_id, start, count);
    }
    std::atomic<int> batches{0};

private:
    SettingsDatabase& db_;
};

class ChatHistoryWriterTest : public ::testing::Test, public Fixture {
protected:
    ChatLineToSave line(const std::string& conversation, const std::string& content) {
        ChatLineToSave l;
        l.identity = "me";
        l.server_uuid = "srv";
        l.unique_id = conversation;
        l.message.content = content;
        l.message.sender_name = "Name";
        l.message.timestamp = 7;
        return l;
    }
    // Saves `content` to `conversation`, its answer kept in order.
    void save(ChatHistoryWriter& writer, const std::string& conversation, const std::string& content) {
        writer.save(line(conversation, content), [this, conversation, content](int64_t id, const std::string& error) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back({conversation, content, id, error});
        });
    }
    std::vector<std::string> contents(const std::string& conversation) {
        std::vector<std::string> out;
        for (const auto& m : db->get_messages("me", "srv", conversation, -1, 100000).messages) out.push_back(m.content);
        return out;
    }
    struct Answer {
        std::string conversation, content;
        int64_t id;
        std::string error;
    };
    std::mutex mutex;
    std::vector<Answer> answers;
};

TEST_F(ChatHistoryWriterTest, EveryLineKeepsItsPlaceAcrossAFlushAndAClose) {
    SettingsDatabase& database = open();
    ChatHistoryWriter writer([&]() -> ChatMessageStore* { return &database; });
    std::vector<std::string> sent[2];
    const auto send = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const int c = i % 3 == 0;  // two conversations, interleaved unevenly
            sent[c].push_back("line " + std::to_string(i));
            save(writer, c ? "alice" : "bob", sent[c].back());
        }
    };
    send(0, 300);
    writer.flush();
    // What was saved before the flush is there once it returns, answered.
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(answers.size(), 300u);
    }
    EXPECT_EQ(contents("bob"), sent[0]);
    EXPECT_EQ(contents("alice"), sent[1]);
    send(300, 700);
    // A read of one conversation finds every line of it saved before.
    writer.flush("me", "srv", "alice");
    EXPECT_EQ(contents("alice"), sent[1]);
    send(700, 1000);
    writer.close();
    save(writer, "bob", "after the close");
    EXPECT_EQ(contents("bob"), sent[0]);
    EXPECT_EQ(contents("alice"), sent[1]);
    // Answered in the order they came, each with its id: 1, 2, 3, ... of its conversation.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), 1001u);
    std::map<std::string, int64_t> next{{"bob", 1}, {"alice", 1}};
    for (size_t i = 0; i < 1000; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].content, "line " + std::to_string(i));
        EXPECT_EQ(answers[i].id, next[answers[i].conversation]++);
    }
    EXPECT_EQ(answers.back().id, 0);
    EXPECT_FALSE(answers.back().error.empty());
    // The history as another connection reads it once the file is closed.
    const std::string path = file();
    close();
    EXPECT_EQ(raw(path, "SELECT COUNT(*) FROM ChatMessages"), std::vector<std::string>{"1000"});
}

TEST_F(ChatHistoryWriterTest, LinesThatCameWhileTheFileWasBusyGoInOneCommit) {
    SettingsDatabase& database = open();
    CountingStore store(database);
    ChatHistoryWriter writer([&]() -> ChatMessageStore* { return &store; });
    {
        // Another thread's long write holds the file (its wait bounds a hang only): the first
        // line's write waits for it, the others queue meanwhile.
        HeldSettings held(database, /*let_go_when_a_reader_gives_up=*/false, std::chrono::seconds(60));
        for (int i = 0; i < 200; ++i) save(writer, "chat", "line " + std::to_string(i));
        // A read of another conversation waits for none of them.
        writer.flush("me", "srv", "other");
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(answers.empty());
    }
    writer.flush();
    EXPECT_LE(store.batches.load(), 2);
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(contents("chat"), expected);
}

TEST_F(ChatHistoryWriterTest, ALineTheStoreRefusesCostsTheOthersNothing) {
    SettingsDatabase& database = open();
    CountingStore store(database);
    std::atomic<bool> present{true};
    ChatHistoryWriter writer([&]() -> ChatMessageStore* { return present.load() ? &store : nullptr; });
    {
        HeldSettings held(database, /*let_go_when_a_reader_gives_up=*/false, std::chrono::seconds(60));
        save(writer, "chat", "first");  // its write waits for the holder: the next three go together
        save(writer, "chat", "before");
        save(writer, "chat", "bad");
        save(writer, "chat", "after");
    }
    writer.flush();
    present = false;
    save(writer, "chat", "no store");
    writer.flush();
    EXPECT_EQ(contents("chat"), (std::vector<std::string>{"first", "before", "after"}));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0].id, 1);
    EXPECT_EQ(answers[1].id, 2);
    EXPECT_EQ(answers[2].id, 0);
    EXPECT_EQ(answers[2].error, "refused");
    EXPECT_EQ(answers[3].id, 3);
    EXPECT_EQ(answers[4].id, 0);
    EXPECT_EQ(answers[4].error, "no settings database");
}

TEST_F(ChatHistoryWriterTest, LinesPastTheQueuesBoundAreRefusedAtOnce) {
    SettingsDatabase& database = open();
    ChatHistoryWriter writer([&]() -> ChatMessageStore* { return &database; });
    // The writer's first batch, which waits for the file, takes up to kMaxBatch of them.
    const int sent = static_cast<int>(ChatHistoryWriter::kMaxQueued + ChatHistoryWriter::kMaxBatch) + 1;
    {
        HeldSettings held(database, /*let_go_when_a_reader_gives_up=*/false, std::chrono::seconds(60));
        for (int i = 0; i < sent; ++i) save(writer, "chat", std::to_string(i));
        // Answered while the file is still held: the queue was full.
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back().content, std::to_string(sent - 1));
        EXPECT_EQ(answers.back().id, 0);
        EXPECT_FALSE(answers.back().error.empty());
    }
    writer.flush();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), static_cast<size_t>(sent));
    size_t stored = 0;
    for (const auto& a : answers) stored += a.id > 0;
    EXPECT_GE(stored, ChatHistoryWriter::kMaxQueued);
    EXPECT_EQ(contents("chat").size(), stored);
}

}  // namespace
