// Helpers shared by the badge and integration glue: the rule for names that become file and folder
// names of the image caches, and the receivers handed to the cloud services.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace com::corvelant::client::ui::cache_support {

// Longest name taken for a cache file or folder: the badge file name gains "_details" and the
// integration folder a version prefix, and both must stay below the file system's 255 bytes.
inline constexpr std::size_t kMaxCacheNameBytes = 200;

// `name` with every space replaced by "_".
std::string underscore_spaces(std::string name);

// True when `name` may become a cache file or folder name: 1 to kMaxCacheNameBytes bytes of
// [A-Za-z0-9_.-], not ".", and without "..". Such a name never leaves its folder.
bool is_safe_cache_name(const std::string& name);

// A pointer to the glue object that a cloud service's callbacks reach. The cloud services keep a
// raw receiver pointer and may call it (or run calls posted earlier) after the glue object is
// gone, so the receiver they hold is not the glue object but a Target_Gate that outlives it:
// calls run while the gate is open; close() waits for a running call and lets no later call
// through.
template <class T>
class Target_Gate {
public:
    // Runs f(target) under the gate when it is open; false when closed.
    template <class F>
    bool run(F&& f) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (target_ == nullptr) return false;
        f(*target_);
        return true;
    }
    void open(T* target) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        target_ = target;
    }
    // Closes the gate when it still leads to `target` (a newer owner keeps it open).
    void close(T* target) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (target_ == target) target_ = nullptr;
    }

private:
    // Recursive: a call through the gate that leads back into the cloud service, which calls the
    // receiver again on the same thread, must not wait for itself.
    std::recursive_mutex mutex_;
    T* target_ = nullptr;
};

// The receiver kept for one cloud service object for the rest of the process (never freed: the
// service may hold its pointer until it ends). One per service object, so a glue object built
// again over the same service reuses it. `Receiver` is default-constructible.
std::shared_ptr<void> parked_receiver(const void* service, std::type_index kind, std::shared_ptr<void> (*make)());

template <class Receiver>
std::shared_ptr<Receiver> receiver_for(const void* service) {
    return std::static_pointer_cast<Receiver>(parked_receiver(
        service, std::type_index(typeid(Receiver)), [] { return std::static_pointer_cast<void>(std::make_shared<Receiver>()); }));
}

// Makes `folder` a directory (with all missing parents when `parents`); throws the file-system
// error named after the failed step ("status", "create_directories" or "create_directory").
void ensure_folder(const std::filesystem::path& folder, bool parents);
// Whether `path` is a regular file; false on any error.
bool is_file(const std::filesystem::path& path);

}  // namespace com::corvelant::client::ui::cache_support
