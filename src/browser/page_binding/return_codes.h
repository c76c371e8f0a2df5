// ReturnCodeManager: the page calls waiting for an outcome that arrives later (a voice server's
// answer echoing a return code, a list that is finished, a connection that stops), by text key.
// make_random_id: the five-character return codes sent with voice commands.
//
// Threads: add and lookups on the message-handler thread, invoke there and on the voice library's
// threads, clear on the UI thread. One lock guards the table; invoke takes the key's functions
// out under it and runs them after releasing it, so a function may file a new key, and no two
// answers can run the same entry.
//
// Every entry is removed by the first answer for its key, whatever the answer. An entry also
// remembers the server connection it waits on, so the entries of a connection that drops can be
// completed at once (invoke_connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

class ReturnCodeManager {
public:
    using Function = std::function<void(uint32, string, PropertyMap)>;

    virtual ~ReturnCodeManager() = default;

    // Appends `function` under `key`; true when the key now holds exactly one function (the
    // caller is the first to wait and sends the command). An empty key or an empty function is
    // refused: nothing is filed and the result is false.
    [[nodiscard]] bool add(Function function, const std::string& key, uint64 connection_id = 0);
    // Calls every function of `key` in filing order, each with its own copy of `message` and
    // `extra`, after removing the key. An unknown or empty key calls nothing.
    void invoke(const std::string& key, uint32 error, const string& message, const PropertyMap& extra);
    // What answer_from did with a server's answer.
    enum class Answered { nothing_waiting, completed, other_connection };
    // A server's answer on `connection_id` carrying `key`: completes the key's functions as invoke
    // does only when they were filed for that connection. Return codes are keys of the whole
    // process and some are predictable, so an answer naming another connection's entry completes
    // nothing and leaves the entry waiting (other_connection).
    Answered answer_from(uint64 connection_id, const std::string& key, uint32 error, const string& message,
                         const PropertyMap& extra);
    // Completes every entry filed for `connection_id` with (error, "", {}), key by key.
    void invoke_connection(uint64 connection_id, uint32 error);
    // Removes `key` and its functions without calling them; true when it was filed.
    bool drop(const std::string& key);
    // Whether a function waits under `key`.
    bool contains(const std::string& key) const;
    // Destroys every pending function without calling it.
    void clear();
    // The number of keys waiting.
    std::size_t size() const;

private:
    struct Entry {
        uint64 connection_id = 0;
        std::vector<Function> functions;
    };
    static void run(std::vector<Function>& functions, uint32 error, const string& message, const PropertyMap& extra);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> pending_;
};

// 32 random bits per call; the source of make_random_id.
class RandomIdSource {
public:
    virtual ~RandomIdSource() = default;
    virtual std::uint32_t next() = 0;
};

// A source seeded from the system's random bytes (getrandom); each one draws its own sequence.
// Calls on one source are serialised by the caller.
std::unique_ptr<RandomIdSource> make_seeded_random_id_source();

// `length` characters of "a-zA-Z1-90" (in that order, 62 in all), drawn uniformly from `source`.
std::string make_random_id(unsigned int length, RandomIdSource& source);
// The same from one process-wide seeded source, under its own lock; any thread.
std::string make_random_id(unsigned int length);

}  // namespace com::corvelant::client::ui
