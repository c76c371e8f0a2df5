/*
 * Builds a diagnostic line in memory and passes it to Boost.Log when the Log_Line goes out of
 * scope. The constructor writes the prefix, the caller streams the text, and the destructor opens
 * a record on the source's logger and pushes it to the core. The Log_Source must therefore outlive
 * its lines.
 */
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

#include <boost/log/attributes/constant.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

#include <mutex>

namespace com::corvelant::messenger::lib {

struct Log_Source::Impl {
    explicit Impl(const std::string& channel)
        : logger(boost::log::keywords::channel = channel, boost::log::keywords::severity = 0) {}
    // The logger is not thread-safe; this lock covers only opening a record.
    std::mutex mutex;
    boost::log::sources::severity_channel_logger<int, std::string> logger;
};

// channel_ is declared before impl_ and so is set first; impl_ reads the member because the
// parameter has been moved from.
Log_Source::Log_Source(std::string channel)
    : channel_(std::move(channel)), impl_(std::make_unique<Impl>(channel_)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
Log_Source::~Log_Source() = default;

std::string log_line_prefix(int severity, std::string_view source_path, int line) {
    std::string name;
    if (severity < 0) {
        // Severity -2 gives "VERBOSE2"; widening first keeps the negation of the lowest int from
        // overflowing.
        name = "VERBOSE" + std::to_string(-static_cast<long long>(severity));
    } else if (severity == 0) {
        name = "VERBOSE";
    } else if (severity <= 2) {
        name = "INFO";
    } else if (severity == 3) {
        name = "WARNING";
    } else if (severity == 4) {
        name = "ERROR";
    } else {
        name = "UNKNOWN";
    }
    const auto cut = source_path.find_last_of("\\/");
    const std::string_view file =
        cut == std::string_view::npos ? source_path : source_path.substr(cut + 1);
    std::string prefix;
    prefix.reserve(name.size() + file.size() + 16);
    prefix.append("[").append(name).append("][").append(file).append(":");
    prefix.append(std::to_string(line)).append("] ");
    return prefix;
}

Log_Line::Log_Line(Log_Source& source, std::string_view source_path, int line, int severity)
    : source_(source) {
    stream_ << log_line_prefix(severity, source_path, line);
}

Log_Line::~Log_Line() {
    try {
        const std::string text = stream_.str();
        auto core = boost::log::core::get();
        if (!core->get_logging_enabled()) {
            return;
        }
        boost::log::record record;
        {
            // The lock ends before the text is written and pushed, so threads do not wait here for
            // each other's sinks.
            std::lock_guard lock(source_.impl_->mutex);
            record = source_.impl_->logger.open_record(boost::log::keywords::severity = 0);
        }
        // The record is empty when the core's filters reject it.
        if (record) {
            boost::log::record_ostream out(record);
            out << text;
            out.flush();
            core->push_record(std::move(record));
        }
    } catch (...) {
        // A diagnostic line never ends its caller.
    }
}

}  // namespace com::corvelant::messenger::lib
