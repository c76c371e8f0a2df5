#include "update_handoff/handoff.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <utility>

#include "update_client/update_folder.h"
#include "update_handoff/launch.h"
#include "updater/archive.h"
#include "updater/file_ops.h"
#include "updater/patch.h"
#include "updater/release.h"
#include "updater_log/updater_log.h"

namespace client::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* PATCHER_FILE_NAME = "patcher";
constexpr const char* HANDOFF_OS = "linux";
constexpr const char* HANDOFF_ARCH = "x64";

class Handoff_Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "update hand-off"; }
    std::string message(int value) const override {
        switch (static_cast<Handoff_Error>(value)) {
            case Handoff_Error::patcher_is_link: return "the patcher is a symbolic link";
            case Handoff_Error::patcher_not_regular: return "the patcher is not a regular file";
            case Handoff_Error::patcher_not_executable: return "the patcher is not executable";
            case Handoff_Error::patch_missing: return "there is no staged patch";
            case Handoff_Error::patch_is_link: return "the staged patch is a symbolic link";
            case Handoff_Error::patch_not_regular: return "the staged patch is not a regular file";
            case Handoff_Error::patch_not_owned: return "the staged patch belongs to another user";
            case Handoff_Error::patch_refused: return "the staged patch does not fit this installation";
            case Handoff_Error::patch_replaced: return "the staged patch was replaced while it was handed over";
        }
        return "unknown hand-off error";
    }
};

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

// One descriptor, closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // The close's own error, which for a written file can be the write's.
    int reset() {
        const int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies everything readable from `in` to `out`; errno tells why when false.
bool copy_content(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(out, buffer, static_cast<size_t>(got))) {
            if (errno == 0) errno = EIO;
            return false;
        }
    }
}

int default_writable_error(const fs::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int default_exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// The install folder without a trailing separator, so that its parent is the folder holding it.
fs::path normal_folder(const fs::path& folder) {
    fs::path normal = fs::absolute(folder).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// The identity of the file that was checked, so the move can be confirmed to have taken it.
struct File_Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens the staged patch as the check requires: no link, a regular file, this user's.
Fd open_staged_patch(const fs::path& path, File_Identity& identity, std::error_code& error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) error = Handoff_Error::patch_missing;
        else if (errno == ELOOP) error = Handoff_Error::patch_is_link;
        else error = errno_code(errno);
        return Fd();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = errno_code(errno);
        return Fd();
    }
    if (!S_ISREG(info.st_mode)) error = Handoff_Error::patch_not_regular;
    else if (info.st_uid != ::geteuid()) error = Handoff_Error::patch_not_owned;
    if (error) return Fd();
    identity = {info.st_dev, info.st_ino};
    return fd;
}

// The staged patch's signature, release record and installed files, read from the descriptor
// that was checked. The channel is not known here; the Updater checked it when it staged the patch.
bool patch_fits_installation(Fd fd, const fs::path& install_folder) {
    auto log = ::updater::logger();
    try {
        __gnu_cxx::stdio_filebuf<char> buffer(fd.release(), std::ios::in | std::ios::binary);
        std::istream in(&buffer);
        Patch patch(in, install_folder);
        Archive archive(patch.stream());
        const auto summary = patch.read_summary(archive);
        if (!summary) return false;
        const auto record = patch.read_release_record(archive);
        if (!record) return false;
        const uint64_t installed = installed_build(install_folder);
        if (record->os != HANDOFF_OS || record->arch != HANDOFF_ARCH) {
            log->error("the staged patch is for {} {}, not {} {}", record->os, record->arch, HANDOFF_OS,
                       HANDOFF_ARCH);
            return false;
        }
        if (record->from != 0 && record->from != installed) {
            log->error("the staged patch starts from build {}, the installed build is {}", record->from, installed);
            return false;
        }
        if (record->to <= installed) {
            log->error("the staged patch leads to build {}, not above the installed build {}", record->to, installed);
            return false;
        }
        return patch.check_installed_files(*summary);
    } catch (const std::exception& e) {
        log->error("the staged patch is refused: {}", e.what());
        return false;
    }
}

void reject_staged_patch(const fs::path& data_folder, const std::error_code& why) {
    const fs::path staged = staged_patch_path(data_folder);
    fs::path rejected = staged;
    rejected += ".rejected";
    std::error_code error;
    // A rejected patch of an earlier start is replaced; the newest refusal is the one worth keeping.
    if (fs::is_directory(fs::symlink_status(rejected, error))) fs::remove_all(rejected, error);
    error.clear();
    fs::rename(staged, rejected, error);
    if (error)
        ::updater::logger()->error("{}; it cannot be renamed {}: {}", why.message(), rejected.string(), error.message());
    else
        ::updater::logger()->warn("{}; it was renamed {}", why.message(), rejected.string());
}

void check_staged_patch(const fs::path& data_folder, const fs::path& install_folder, std::error_code& error,
                        File_Identity& identity) {
    error.clear();
    Fd fd = open_staged_patch(staged_patch_path(data_folder), identity, error);
    if (!error && !patch_fits_installation(std::move(fd), install_folder)) error = Handoff_Error::patch_refused;
    if (!error || error == Handoff_Error::patch_missing || error.category() != handoff_category()) return;
    reject_staged_patch(data_folder, error);
}

}  // namespace

const std::error_category& handoff_category() {
    static const Handoff_Category category;
    return category;
}

std::error_code make_error_code(Handoff_Error error) { return {static_cast<int>(error), handoff_category()}; }

fs::path copy_patcher_to_temp(const fs::path& install_folder, const fs::path& update_folder, std::error_code& error) {
    error.clear();
    const fs::path source = install_folder / PATCHER_FILE_NAME;
    Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) {
        error = errno == ELOOP ? make_error_code(Handoff_Error::patcher_is_link) : errno_code(errno);
        return {};
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        error = errno_code(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) error = Handoff_Error::patcher_not_regular;
    else if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) error = Handoff_Error::patcher_not_executable;
    if (error) return {};

    const fs::path destination = unique_temp_path(update_folder, source.extension().string(), error);
    if (error) return {};
    // Only this user may run or change the copy, and it carries no set-id bit.
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!out) {
        error = errno_code(errno);
        return {};
    }
    errno = 0;
    bool copied = copy_content(in.get(), out.get()) && ::fchmod(out.get(), (info.st_mode & 0700) | S_IXUSR) == 0;
    if (!copied) error = errno_code(errno ? errno : EIO);
    if (out.reset() != 0 && !error) error = errno_code(errno);
    if (error) {
        ::unlink(destination.c_str());
        return {};
    }
    return destination;
}

fs::path move_staged_patch_to_temp(const fs::path& data_folder, const fs::path& update_folder, std::error_code& error) {
    const fs::path destination = unique_temp_path(update_folder, "", error);
    if (error) return {};
    move_file(staged_patch_path(data_folder), destination, error);
    return destination;
}

std::optional<std::string> switch_problem(const fs::path& install_folder, const Handoff_Seams& seams) {
    const fs::path install = normal_folder(install_folder);
    const fs::path parent = install.parent_path();
    const auto writable = seams.writable_error ? seams.writable_error : default_writable_error;
    for (const fs::path& folder : {install, parent})
        if (const int error = writable(folder))
            return "the folder " + folder.string() + " is not writable: " + std::strerror(error);

    // Two empty folders beside the install folder, on its file system, stand in for the staged
    // copy and the installation.
    std::vector<std::string> made;
    std::optional<std::string> problem;
    for (int i = 0; i < 2 && !problem; ++i) {
        std::string name = (parent / ("." + install.filename().string() + ".exchange-XXXXXX")).string();
        if (::mkdtemp(name.data())) made.push_back(name);
        else problem = "no folder can be made beside " + install.string() + ": " + std::strerror(errno);
    }
    if (!problem) {
        const auto exchange = seams.exchange ? seams.exchange : default_exchange;
        if (const int error = exchange(made[0], made[1]))
            problem = "the file system of " + install.string() + " cannot exchange two folders: " +
                      std::strerror(error);
    }
    for (const auto& folder : made) ::rmdir(folder.c_str());
    return problem;
}

void check_staged_patch(const fs::path& data_folder, const fs::path& install_folder, std::error_code& error) {
    File_Identity identity;
    check_staged_patch(data_folder, install_folder, error, identity);
}

bool start_patcher(const fs::path& data_folder, const fs::path& log_folder, const fs::path& install_folder,
                   const Handoff_Seams& seams) {
    auto log = ::updater::logger();
    if (const auto problem = switch_problem(install_folder, seams)) {
        log->error("the staged patch is not handed over: {}", *problem);
        return false;
    }
    std::error_code error;
    const fs::path update_folder = open_update_folder(data_folder, error);
    if (error) {
        log->error("the staged patch is not handed over: the update folder is unusable: {}", error.message());
        return false;
    }
    File_Identity checked;
    check_staged_patch(data_folder, install_folder, error, checked);
    if (error == Handoff_Error::patch_missing) {
        log->error("failed to move patch into temp: {}", error.message());
        return false;
    }
    if (error) {
        // A rejection has been logged with the patch's new name.
        if (error.category() != handoff_category())
            log->error("the staged patch is not handed over: {}", error.message());
        return false;
    }

    const fs::path patcher = copy_patcher_to_temp(install_folder, update_folder, error);
    if (error) {
        log->error("failed to copy patcher into temp: {}", error.message());
        return false;
    }
    const fs::path patch = move_staged_patch_to_temp(data_folder, update_folder, error);
    struct stat moved {};
    // A rename keeps the checked file's identity; only a copy across file systems gets a new one.
    if (!error && (::lstat(patch.c_str(), &moved) != 0 || !S_ISREG(moved.st_mode) ||
                   (moved.st_dev == checked.device && moved.st_ino != checked.inode))) {
        // Something else took the checked file's place; it is never handed over.
        error = Handoff_Error::patch_replaced;
        std::error_code ignored;
        fs::remove(patch, ignored);
    }
    if (error) {
        log->error("failed to move patch into temp: {}", error.message());
        std::error_code ignored;
        fs::remove(patcher, ignored);
        return false;
    }

    // The patcher runs with another working folder and takes absolute paths only.
    const auto absolute = [](const fs::path& path) {
        std::error_code ignored;
        return fs::absolute(path, ignored).string();
    };
    const std::vector<std::string> arguments{
        absolute(patcher),        "--start-after-patching",   "--log-file",     absolute(log_folder / "update.log"),
        absolute(install_folder), std::to_string(::getpid()), absolute(patch),
    };
    const auto launch = seams.launch ? seams.launch : launch_process;
    const uint32_t pid = launch("open", arguments);
    if (pid != 0) {
        log->info("the staged patch was handed to the patcher (process {})", pid);
        return true;
    }
    // The download is kept: the patch goes back to wait for the next start.
    std::error_code back;
    if (!has_staged_patch(data_folder)) move_file(patch, staged_patch_path(data_folder), back);
    std::error_code ignored;
    fs::remove(patcher, ignored);
    if (back) log->error("the patcher did not start; the patch stays at {}: {}", patch.string(), back.message());
    else log->error("the patcher did not start; the patch waits as {}", staged_patch_path(data_folder).string());
    return false;
}

bool check_pending_update(const fs::path& data_folder, const fs::path& log_folder, const fs::path& install_folder,
                          Pending_Update* outcome, const Handoff_Seams& seams) {
    auto log = ::updater::logger();
    if (outcome) *outcome = Pending_Update::none;
    const Update_Lock lock =
        inspect_update_lock(install_folder, seams.process_name ? seams.process_name : running_process_name);
    if (lock.kind == Lock_Kind::held) {
        log->info("an update is being applied to {} by process {}", install_folder.string(), lock.owner);
        if (outcome) *outcome = Pending_Update::locked;
        return true;
    }
    if (lock.kind == Lock_Kind::stale) {
        std::error_code error;
        remove_update_lock(install_folder, error);
        if (error)
            log->error("the stale update lock of {} ({}) cannot be removed: {}", install_folder.string(), lock.reason,
                       error.message());
        else
            log->warn("removed the stale update lock of {}: {}", install_folder.string(), lock.reason);
    }
    if (has_staged_patch(data_folder) && start_patcher(data_folder, log_folder, install_folder, seams)) {
        if (outcome) *outcome = Pending_Update::handed_over;
        return true;
    }
    return false;
}

}  // namespace client::updater
