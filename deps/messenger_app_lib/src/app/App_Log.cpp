#include "app/App_Log.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>

#include <filesystem>

namespace messenger::web {

App_Log::App_Log(const std::string& logs_folder) {
    namespace logging = boost::log;
    namespace sinks = boost::log::sinks;
    namespace keywords = boost::log::keywords;
    namespace expr = boost::log::expressions;

    logging::add_common_attributes();
    const std::filesystem::path folder(logs_folder);
    // A rotated file is collected into a folder of its own: collected beside the live file under
    // the same name, the next truncating open would overwrite it.
    const std::filesystem::path archive = folder / kArchiveFolder;
    auto backend = boost::make_shared<sinks::text_file_backend>(
        keywords::file_name = (folder / "app.log").string(),
        keywords::open_mode = std::ios_base::out | std::ios_base::trunc,
        keywords::rotation_size = 209715200,
        keywords::time_based_rotation = sinks::file::rotation_at_time_point(0, 0, 0),
        keywords::auto_flush = true,
        // At the end of a run the file stays "app.log" (the next run starts it afresh).
        keywords::enable_final_rotation = false);
    backend->set_file_collector(sinks::file::make_collector(keywords::target = archive.string(),
                                                            keywords::max_files = kMaxRotatedFiles));
    backend->scan_for_files();
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
    sink->set_formatter(expr::stream << "["
                                     << expr::format_date_time<boost::posix_time::ptime>(
                                            "TimeStamp", "%Y-%m-%d %H:%M:%S.%f")
                                     << "]" << expr::smessage);
    logging::core::get()->add_sink(sink);
}

App_Log::~App_Log() {
    boost::log::core::get()->remove_all_sinks();
}

}  // namespace messenger::web
