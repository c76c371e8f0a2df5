/*
 * Gives the patcher an spdlog logger that writes straight to a descriptor. open_patcher_log checks
 * the opened file and hands its descriptor to a Descriptor_Sink, which owns it for as long as the
 * logger keeps the sink.
 */
#include "patcher/patch_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "patcher/unique_fd.h"

namespace client::updater::patcher {

namespace {

class Descriptor_Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit Descriptor_Sink(Unique_Fd fd) : m_fd(std::move(fd)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t text;
        formatter_->format(message, text);
        // write may take only part of the text, so the loop resumes at the first unwritten byte.
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(m_fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a log that cannot be written must not stop the patcher
            done += static_cast<size_t>(n);
        }
    }
    // Nothing is buffered here: sink_it_ has already passed the text to write.
    void flush_() override {}

private:
    Unique_Fd m_fd;
};

}  // namespace

std::shared_ptr<spdlog::logger> open_patcher_log(const std::filesystem::path& file, std::string& problem) {
    // Makes one level only; a missing grandparent is an error.
    if (::mkdir(file.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot create " + file.parent_path().string() + ": " + std::strerror(errno);
        return nullptr;
    }
    Unique_Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    // Checked on the open descriptor, so the file tested is the file written.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem =
            "cannot open " + file.string() + (fd ? ": not a regular file" : std::string(": ") + std::strerror(errno));
        return nullptr;
    }
    // The umask can narrow the mode given to open, and an existing file keeps its own, so both
    // cases are settled here.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
        problem = "cannot set the mode of " + file.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    auto logger = std::make_shared<spdlog::logger>("patcher", std::make_shared<Descriptor_Sink>(std::move(fd)));
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [patcher %P] [%l] %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

}  // namespace client::updater::patcher
