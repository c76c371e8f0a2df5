#include "update_client/update_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "updater/file_ops.h"
#include "updater/release.h"

namespace client::updater {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint64_t MAX_FLOORS_BYTES = 1u << 20;

fs::path floors_path(const fs::path& update_folder) { return update_folder / "floors.json"; }

json read_floors(const fs::path& update_folder) {
    std::ifstream in(floors_path(update_folder), std::ios::binary);
    if (!in) return json::object();
    std::string text(MAX_FLOORS_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (static_cast<uint64_t>(in.gcount()) > MAX_FLOORS_BYTES) return json::object();
    text.resize(static_cast<size_t>(in.gcount()));
    if (!json_depth_within(text, MAX_JSON_DEPTH)) return json::object();
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return json::object();
    return value;
}

}  // namespace

fs::path open_update_folder(const fs::path& data_folder, std::error_code& error) {
    error.clear();
    const fs::path folder = data_folder / "update";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error.assign(errno, std::generic_category());
        return {};
    }
    // O_NOFOLLOW and O_DIRECTORY refuse a link or a file; the checks then look at what was opened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error.assign(errno == ELOOP ? EPERM : errno, std::generic_category());
        return {};
    }
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (ok && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) error.assign(errno, std::generic_category());
    ::close(fd);
    if (!ok) error = std::make_error_code(std::errc::operation_not_permitted);
    return error ? fs::path() : folder;
}

uint64_t read_release_floor(const fs::path& update_folder, std::string_view channel) {
    try {
        const json floors = read_floors(update_folder);
        auto it = floors.find(std::string(channel));
        return it != floors.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void raise_release_floor(const fs::path& update_folder, std::string_view channel, uint64_t version,
                         std::error_code& error) {
    error.clear();
    try {
        json floors = read_floors(update_folder);
        auto it = floors.find(std::string(channel));
        if (it != floors.end() && it->is_number_unsigned() && it->get<uint64_t>() >= version) return;
        floors[std::string(channel)] = version;
        const std::string text = floors.dump();
        const fs::path temporary = unique_temp_path(update_folder, ".floors", error);
        if (error) return;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            error.assign(errno, std::generic_category());
            return;
        }
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                             ::fsync(fd) == 0;
        if (!written) error.assign(errno ? errno : EIO, std::generic_category());
        ::close(fd);
        if (!error) fs::rename(temporary, floors_path(update_folder), error);
        if (error) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::io_error);
    }
}

}  // namespace client::updater
