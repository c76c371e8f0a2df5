/*
 * Turns names from outside into names fit for the image caches, checks and makes their folders,
 * and hands out one lasting receiver per service object and receiver type. The receiver table is
 * the only state kept between calls and has its own lock; the other functions work on their
 * arguments and the file system.
 */
#include "cv/badges/cache_support.h"

#include <map>
#include <system_error>
#include <utility>

namespace com::corvelant::client::ui::cache_support {

std::string underscore_spaces(std::string name) {
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

bool is_safe_cache_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxCacheNameBytes || name == ".") return false;
    // Without this check "x..y" would pass, since a dot is in the allowed set below.
    if (name.find("..") != std::string::npos) return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::shared_ptr<void> parked_receiver(const void* service, std::type_index kind, std::shared_ptr<void> (*make)()) {
    struct Parking {
        std::mutex mutex;
        std::map<std::pair<const void*, std::type_index>, std::shared_ptr<void>> receivers;
    };
    // Never destroyed: a cloud service may call its receiver while the process ends.
    static Parking* const parking = new Parking;
    std::lock_guard<std::mutex> lock(parking->mutex);
    // A new key gets an empty slot, filled by make() under the lock, so two threads asking at once
    // share one receiver.
    auto& slot = parking->receivers[{service, kind}];
    if (!slot) slot = make();
    return slot;
}

void ensure_folder(const std::filesystem::path& folder, bool parents) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // A missing folder may be reported as an error too; that one goes on to the creation.
    if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", folder, error);
    if (fs::is_directory(status)) return;
    if (parents) {
        fs::create_directories(folder, error);
        if (error) throw fs::filesystem_error("create_directories", folder, error);
    } else {
        fs::create_directory(folder, error);
        if (error) throw fs::filesystem_error("create_directory", folder, error);
    }
}

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace com::corvelant::client::ui::cache_support
