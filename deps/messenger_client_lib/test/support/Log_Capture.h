// Collects the messages of the records pushed to the Boost.Log core while it lives (tests only).
#pragma once

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace messenger_test {

// A field stays empty when the record has no such attribute or holds it as a type other than
// std::string.
struct Captured_Record {
    std::string channel;
    std::string message;
};

// Only records pushed between construction and destruction are seen, from whichever thread logs
// them.
class Log_Capture {
public:
    Log_Capture() : backend_(boost::make_shared<Backend>()) {
        sink_ = boost::make_shared<Sink>(backend_);
        boost::log::core::get()->add_sink(sink_);
    }
    // The core shares ownership of the sink, so without this call it would go on feeding records
    // to it after the capture is gone.
    ~Log_Capture() { boost::log::core::get()->remove_sink(sink_); }

    // Returns a copy made under the backend's mutex, so a test can walk it while other threads
    // still log.
    std::vector<Captured_Record> records() const {
        std::lock_guard lock(backend_->mutex);
        return backend_->records;
    }
    // How many messages of `channel` contain `text`.
    size_t count(const std::string& channel, const std::string& text) const {
        // Searches a snapshot, so logging threads don't wait for the search. An empty `text`
        // matches every message of the channel.
        const auto all = records();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) {
            return r.channel == channel && r.message.find(text) != std::string::npos;
        }));
    }

private:
    // The frontend serialises the calls of consume(); the mutex is there for records(), which
    // reads the vector without going through the frontend.
    struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view& record) {
            Captured_Record captured;
            if (auto channel = boost::log::extract<std::string>("Channel", record)) {
                captured.channel = *channel;
            }
            if (auto message = boost::log::extract<std::string>("Message", record)) {
                captured.message = *message;
            }
            std::lock_guard lock(mutex);
            records.push_back(std::move(captured));
        }
        mutable std::mutex mutex;
        std::vector<Captured_Record> records;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Backend> backend_;
    boost::shared_ptr<Sink> sink_;
};

}  // namespace messenger_test
