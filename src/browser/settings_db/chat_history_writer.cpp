/*
 * Queues chat lines within limits and stores them in batches on one thread. save() numbers each
 * accepted line, run() takes batches off the queue, and write() stores them and answers without
 * holding the lock. The flush calls wait until the count of answered lines reaches the number they
 * need. The queue, the counters and the closing flag are guarded by mutex_.
 */
#include "settings_db/chat_history_writer.h"

#include <pthread.h>

#include <exception>
#include <iterator>
#include <utility>
#include <vector>

// run() uses the mutex and the queue at once, so thread_ must be initialised after them.
ChatHistoryWriter::ChatHistoryWriter(StoreOf store) : store_(std::move(store)), thread_([this] { run(); }) {}

ChatHistoryWriter::~ChatHistoryWriter() { close(); }

std::size_t ChatHistoryWriter::bytes_of(const ChatLineToSave& line) {
    return line.identity.size() + line.server_uuid.size() + line.unique_id.size() + line.message.sender_uuid.size() +
           line.message.sender_name.size() + line.message.content.size();
}

// A refused line is answered on the caller's thread, after the lock is released; an accepted one
// is answered later on the writer thread.
void ChatHistoryWriter::save(ChatLineToSave line, Answer answer) {
    std::string refused;
    const std::size_t bytes = bytes_of(line);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The byte limit applies only when something is queued, so a single line larger than the
        // limit is still accepted into an empty queue.
        if (closing_)
            refused = "the chat history is closed";
        else if (queue_.size() >= kMaxQueued || (!queue_.empty() && queued_bytes_ + bytes > kMaxQueuedBytes))
            refused = "the chat history is not written fast enough";
        else {
            queued_bytes_ += bytes;
            last_queued_[Conversation(line.identity, line.server_uuid, line.unique_id)] = ++queued_;
            queue_.push_back({std::move(line), std::move(answer)});
            wake_.notify_one();
            return;
        }
    }
    answer(0, refused);
}

// Waits for lines queued before the call, not for later ones. Calling it from an answer would
// block forever, as answered_ rises only after the batch's answers return.
void ChatHistoryWriter::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t wanted = queued_;
    done_.wait(lock, [&] { return answered_ >= wanted; });
}

void ChatHistoryWriter::flush(const std::string& identity, const std::string& server_uuid,
                              const std::string& unique_id) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = last_queued_.find(Conversation(identity, server_uuid, unique_id));
    // Answered conversations are erased by run(), so no entry means nothing is pending.
    if (found == last_queued_.end()) return;
    const std::uint64_t wanted = found->second;
    done_.wait(lock, [&] { return answered_ >= wanted; });
}

void ChatHistoryWriter::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        closing_ = true;
        wake_.notify_one();
    }
    // The thread writes what is queued before it ends.
    if (thread_.joinable()) thread_.join();
}

void ChatHistoryWriter::run() {
    // Named for the process's thread lists (and the benchmarks that read them).
    pthread_setname_np(pthread_self(), "CV_Chat_History");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing, nothing left
        std::deque<Queued> batch;
        while (!queue_.empty() && batch.size() < kMaxBatch) {
            // Counted before the line is moved away, which would empty its strings.
            queued_bytes_ -= bytes_of(queue_.front().line);
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        lock.unlock();
        write(batch);
        lock.lock();
        answered_ += batch.size();
        // With 5 lines answered, a conversation whose last number is 5 is forgotten and one at 7
        // stays.
        for (auto it = last_queued_.begin(); it != last_queued_.end();)
            it = it->second <= answered_ ? last_queued_.erase(it) : std::next(it);
        done_.notify_all();
    }
}

void ChatHistoryWriter::write(std::deque<Queued>& batch) {
    std::vector<ChatLineToSave> lines;
    lines.reserve(batch.size());
    for (auto& q : batch) lines.push_back(std::move(q.line));
    std::vector<int64_t> ids(lines.size(), 0);
    std::vector<std::string> errors(lines.size());
    // Asked for again with each batch, so the store may come or go between batches.
    ChatMessageStore* store = store_ ? store_() : nullptr;
    if (!store) {
        errors.assign(lines.size(), "no settings database");
    } else {
        try {
            ids = store->save_messages(lines);
            // Ids missing from a short result become -1, which is reported below as not stored.
            ids.resize(lines.size(), -1);
        } catch (const std::exception& e) {
            // Line by line: a line the store cannot take costs the others nothing.
            if (lines.size() == 1) {
                errors[0] = e.what();
            } else {
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    try {
                        ids[i] = store->save_messages({lines[i]}).at(0);
                    } catch (const std::exception& each) {
                        ids[i] = 0;
                        errors[i] = each.what();
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const int64_t id = ids[i] > 0 ? ids[i] : 0;
        if (id == 0 && errors[i].empty()) errors[i] = "the line was not stored";
        if (batch[i].answer) batch[i].answer(id, errors[i]);
    }
}
