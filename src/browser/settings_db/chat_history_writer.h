// The chat history's writer: the lines to save are queued and a thread of its own writes them,
// all the lines that came while it wrote the last ones in one commit. A disk slow to flush then
// costs each batch one commit, and neither the thread that saves (the page calls' thread) nor the
// lines behind it wait for the disk.
//
// Each line is answered once, from the writer's thread, in the order the lines were queued: its
// id (1 and up), or 0 with what went wrong when it was not stored. A batch the store refuses is
// written again line by line, so that a line the store cannot take costs no other line its place.
// The queue is bounded, in lines and in bytes: a line that finds it full (the disk has stalled)
// is answered 0 at once.
//
// Any thread may save, flush and close; an answer must not call back into the writer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "settings_db/chat_message_store.h"

class ChatHistoryWriter {
public:
    using Answer = std::function<void(int64_t id, const std::string& error)>;
    // The store to write to at the time of writing (null: there is none, the lines are not saved).
    using StoreOf = std::function<ChatMessageStore*()>;
    static constexpr std::size_t kMaxQueued = 20000;
    static constexpr std::size_t kMaxQueuedBytes = 64u << 20;
    static constexpr std::size_t kMaxBatch = 2000;

    explicit ChatHistoryWriter(StoreOf store);
    // Closes.
    ~ChatHistoryWriter();
    ChatHistoryWriter(const ChatHistoryWriter&) = delete;
    ChatHistoryWriter& operator=(const ChatHistoryWriter&) = delete;

    // Queues the line; answered at once (0) once closed or while the queue is full.
    void save(ChatLineToSave line, Answer answer);
    // Returns once every line queued before the call is written and answered.
    void flush();
    // Returns once the lines of this conversation queued before the call are written and answered
    // (a read of it then finds them; the other conversations' lines are not waited for).
    void flush(const std::string& identity, const std::string& server_uuid, const std::string& unique_id);
    // Writes and answers every queued line, then ends the thread; later lines are answered 0 at
    // once. A second call returns at once.
    void close();

private:
    struct Queued {
        ChatLineToSave line;
        Answer answer;
    };
    void run();
    void write(std::deque<Queued>& batch);
    static std::size_t bytes_of(const ChatLineToSave& line);

    const StoreOf store_;
    std::mutex mutex_;
    std::condition_variable wake_;  // the writer: a line came, or the close
    std::condition_variable done_;  // flush: a batch was answered
    std::deque<Queued> queue_;      // guarded by mutex_
    std::size_t queued_bytes_ = 0;  // the queued lines' texts; guarded by mutex_
    std::uint64_t queued_ = 0;      // lines queued so far; guarded by mutex_
    std::uint64_t answered_ = 0;    // lines written (or refused) and answered so far; guarded by mutex_
    // Of each conversation with lines not answered yet, the number (in queued_) of its last one.
    using Conversation = std::tuple<std::string, std::string, std::string>;
    std::map<Conversation, std::uint64_t> last_queued_;  // guarded by mutex_
    bool closing_ = false;                               // guarded by mutex_
    std::thread thread_;
};
