// The server image cache's index ("cache.db" in the images folder): when each cached file was last
// asked for, and the maintenance that expires files after 30 days, keeps the cached files within
// a byte budget (the least recently asked for go first) and clears what the index does not know.
//
// File layout, little-endian, no header: u32 entry count, then per entry u32 path length (at most
// 512), the absolute path (UTF-8), i64 access time (100-ns ticks since 1970-01-01 UTC). A reader
// stops at a length above 512 or at a short entry and keeps what it read before.
//
// One ImageIndex serves every "cv3image" handler of the process: entries are added under its lock
// and one copy is saved, so no request's entry is lost to another's save. Maintenance is
// coalesced: at most one run is pending; a request while one is pending adds nothing.
//
// Only paths below the images folder are kept: an entry naming anything else is dropped when read
// and never deleted.
//
// Threads: any thread adds and schedules; loading and maintenance run on the poster's thread (the
// browser layer's file thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"

namespace com::corvelant::client::ui {

inline constexpr std::uint32_t kMaxIndexPathBytes = 512;
// 30 days in ticks of 100 ns.
inline constexpr std::int64_t kImageExpiryTicks = 25'920'000'000'000;
// What the cached files may take together: servers choose the images, the disk is the user's.
inline constexpr std::uint64_t kImageCacheBudgetBytes = 256ull * 1024 * 1024;

using ImageIndexEntries = std::map<std::string, std::int64_t>;  // absolute path -> access time

// The index file's bytes for `entries` (paths longer than 512 bytes are left out).
std::string encode_image_index(const ImageIndexEntries& entries);
// The entries of an index file's bytes; a later entry of a path wins.
ImageIndexEntries decode_image_index(const std::string& bytes);

class ImageIndex : public std::enable_shared_from_this<ImageIndex> {
public:
    using Poster = std::function<void(std::function<void()>)>;

    // `images_folder`: data folder/cache/images. The default poster is the browser layer's file
    // thread (TID_FILE_BACKGROUND); the default clock the system's.
    explicit ImageIndex(std::filesystem::path images_folder, Poster poster = {}, const ShellClock* clock = nullptr,
                        std::uint64_t budget_bytes = kImageCacheBudgetBytes);

    const std::filesystem::path& images_folder() const { return images_folder_; }
    std::filesystem::path index_file() const { return images_folder_ / "cache.db"; }

    // Reads "cache.db" once (later calls do nothing); schedules a maintenance when it was read.
    void load();
    // Records that `file` was asked for now.
    void touch(const std::filesystem::path& file);
    // Posts one maintenance unless one is pending.
    void schedule_maintenance();
    // Expiry, save and scan, at once on the calling thread.
    void maintain();

    ImageIndexEntries entries() const;
    std::int64_t now_ticks() const;
    // Whether `path` is the images folder itself or lies below it (lexically, after normalising).
    bool inside(const std::filesystem::path& path) const;

private:
    const std::filesystem::path images_folder_;
    Poster poster_;
    const ShellClock& clock_;
    const std::uint64_t budget_bytes_;

    mutable std::mutex mutex_;
    bool loaded_ = false;
    bool pending_ = false;
    ImageIndexEntries entries_;
};

}  // namespace com::corvelant::client::ui
