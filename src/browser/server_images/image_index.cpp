/*
 * Remembers when each cached image was last asked for and keeps the images folder within an age
 * limit and a byte budget. load merges the saved index into the map in memory, touch stamps a
 * file, and maintain drops old entries and their files, saves the index and removes files it does
 * not know. A mutex guards the map and the flags and is released during most disk work, so touch
 * can run meanwhile. A new file must be touched before it gets its final name, or a scan may
 * delete it.
 */
#include "server_images/image_index.h"

#include <cstring>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "app_logger/app_logger.h"
#include "asyncfile/file_ops.h"
#include "cef/cef_task.h"
#include "browser/filetransfer/filetransfer_manager.h"

namespace com::corvelant::client::ui {

namespace fs = std::filesystem;

namespace {

// Low byte first whatever the machine's own order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
void put_i64(std::string& out, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}
// Moves the position only on success, so it does not pass the end and the subtraction cannot wrap.
// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
// ones.
bool get_u64(const std::string& in, std::size_t& at, int bytes, std::uint64_t& value) {
    if (in.size() - at < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += static_cast<std::size_t>(bytes);
    return true;
}

}  // namespace

std::string encode_image_index(const ImageIndexEntries& entries) {
    std::string body;
    // Counted while writing, because paths over the limit are skipped; the count therefore goes in
    // front once the body is complete. One 5-byte path makes 4 + 4 + 5 + 8 = 21 bytes.
    std::uint32_t count = 0;
    for (const auto& [path, time] : entries) {
        if (path.size() > kMaxIndexPathBytes) continue;
        put_u32(body, static_cast<std::uint32_t>(path.size()));
        body += path;
        put_i64(body, time);
        ++count;
    }
    std::string out;
    put_u32(out, count);
    return out + body;
}

// Keeps the records read before the first damaged one. The count is used just as a loop bound, so
// with a huge false count the loop still stops when the bytes run out.
ImageIndexEntries decode_image_index(const std::string& bytes) {
    ImageIndexEntries entries;
    std::size_t at = 0;
    std::uint64_t count = 0;
    if (!get_u64(bytes, at, 4, count)) return entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t length = 0, time = 0;
        if (!get_u64(bytes, at, 4, length) || length > kMaxIndexPathBytes) break;
        if (bytes.size() - at < length) break;
        std::string path = bytes.substr(at, length);
        at += length;
        if (!get_u64(bytes, at, 8, time)) break;
        entries[std::move(path)] = static_cast<std::int64_t>(time);
    }
    return entries;
}

ImageIndex::ImageIndex(fs::path images_folder, Poster poster, const ShellClock* clock, std::uint64_t budget_bytes)
    : images_folder_(std::move(images_folder).lexically_normal()),
      poster_(std::move(poster)),
      clock_(clock ? *clock : system_shell_clock()),
      budget_bytes_(budget_bytes) {
    if (!poster_) poster_ = [](std::function<void()> task) { CefPostTask(TID_FILE_BACKGROUND, std::move(task)); };
}

std::int64_t ImageIndex::now_ticks() const { return static_cast<std::int64_t>(ticks_of(clock_.wall_now())); }

// Works on the text of the path and does not follow links: with the folder "/img", "/img/../x"
// becomes "/x" and is outside. The folder itself is inside, so callers that must exclude it test
// for it.
bool ImageIndex::inside(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    const fs::path normal = path.lexically_normal();
    auto f = images_folder_.begin(), c = normal.begin();
    for (; f != images_folder_.end(); ++f, ++c) {
        if (f->empty()) continue;  // a trailing separator of the folder
        if (c == normal.end() || *f != *c) return false;
    }
    return true;
}

void ImageIndex::load() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loaded_) return;
        loaded_ = true;
    }
    // A save that a crash ended before its rename left its temporary beside the index; the scan
    // keeps such names (a live save may be writing one).
    (void)cvplatform::removeStaleTemporaries(images_folder_.string(), index_file().filename().string());
    std::ifstream in(index_file(), std::ios::binary);
    if (!in) return;  // no index yet: the first maintenance writes one
    // The index is ours and small; a garbage file of any size is read at most this far.
    constexpr std::streamoff kMaxIndexBytes = 64 * 1024 * 1024;
    in.seekg(0, std::ios::end);
    const std::streamoff size = std::min<std::streamoff>(std::max<std::streamoff>(in.tellg(), 0), kMaxIndexBytes);
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() < 4) return;
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [path, time] : decode_image_index(bytes)) {
            if (!inside(path) || fs::path(path).lexically_normal() == images_folder_) {
                ++dropped;
                continue;
            }
            auto& slot = entries_[fs::path(path).lexically_normal().string()];
            // A touch may have come before this, so the later time wins; a new slot starts at 0.
            slot = std::max(slot, time);
        }
    }
    if (dropped) app_log(spdlog::level::warn, "image cache index: {} entries outside the images folder dropped", dropped);
    schedule_maintenance();
}

void ImageIndex::touch(const fs::path& file) {
    const std::int64_t now = now_ticks();
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[file.lexically_normal().string()] = now;
}

ImageIndexEntries ImageIndex::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

void ImageIndex::schedule_maintenance() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_) return;
        pending_ = true;
    }
    // Posted after the lock is released, so a poster that runs the task inline does not deadlock.
    // The task holds a shared pointer, so the object must be owned by one. The flag is cleared
    // before maintain runs, and a request made during the run therefore posts another.
    poster_([self = shared_from_this()] {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->pending_ = false;
        }
        self->maintain();
    });
}

void ImageIndex::maintain() {
    const std::int64_t cutoff = now_ticks() - kImageExpiryTicks;
    std::vector<std::string> expired;
    ImageIndexEntries kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second < cutoff || !inside(it->first)) {
                // An entry outside the folder is forgotten but its file is left alone.
                if (inside(it->first)) expired.push_back(it->first);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        kept = entries_;
    }
    std::error_code error;
    // Past the budget the least recently asked for go, oldest first.
    std::vector<std::pair<std::int64_t, std::string>> by_age;
    std::uint64_t total = 0;
    for (const auto& [path, time] : kept) {
        std::error_code size_error;
        const std::uintmax_t size = fs::file_size(path, size_error);
        // An entry without a file yet, such as a download just begun, stays in the index and
        // counts for nothing.
        if (size_error) continue;
        total += size;
        by_age.emplace_back(time, path);
    }
    if (total > budget_bytes_) {
        // With a budget of 100 and files of 60, 50 and 30 from oldest to newest, the total is 140;
        // dropping the first leaves 80 and the loop stops.
        std::sort(by_age.begin(), by_age.end());
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [time, path] : by_age) {
            if (total <= budget_bytes_) break;
            // Kept when it was asked for again meanwhile.
            const auto it = entries_.find(path);
            if (it == entries_.end() || it->second != time) continue;
            entries_.erase(it);
            kept.erase(path);
            std::error_code size_error;
            total -= std::min<std::uint64_t>(total, fs::file_size(path, size_error));
            expired.push_back(path);
        }
    }
    for (const auto& path : expired) fs::remove(path, error);

    // Save: a synced new file renamed over the old one, so neither a failed write nor a power
    // cut leaves half an index.
    fs::create_directories(images_folder_, error);
    if (const int failed = cvplatform::writeFileWhole(index_file().string(), encode_image_index(kept)))
        app_log(spdlog::level::err, "could not write the image index {}: {}", index_file().string(),
                std::generic_category().message(failed));

    // Scan: a file the index does not know goes, and so does a folder found empty, unless an
    // entry lies below it (a download into it may not have begun writing yet). A download's
    // partial file (".<name>.<id>.part") is the transfer's own: it removes or renames it itself.
    std::set<fs::path> holding;
    // Collects the parent folders of each entry. A folder already in the set has its own parents
    // there too, so the climb can stop.
    for (const auto& [path, time] : kept)
        for (fs::path folder = fs::path(path).parent_path(); inside(folder) && folder != images_folder_;
             folder = folder.parent_path())
            if (!holding.insert(folder).second) break;
    const fs::path index = index_file();
    fs::recursive_directory_iterator it(images_folder_, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    const fs::recursive_directory_iterator end;
    while (it != end) {
        const fs::path path = it->path();
        std::error_code status_error;
        // Does not follow links, so an unknown link is removed itself and its target is left
        // alone.
        const auto status = it->symlink_status(status_error);
        if (!status_error) {
            const std::string name = path.filename().string();
            const bool partial = name.size() > 6 && name.front() == '.' && name.ends_with(".part");
            if (fs::is_directory(status)) {
                // Judged before its contents are scanned, so a folder that this scan empties goes
                // at a later run. Recursion is switched off because the folder is about to vanish.
                if (!holding.count(path) && fs::is_empty(path, status_error) && !status_error) {
                    it.disable_recursion_pending();
                    fs::remove(path, status_error);
                }
            } else if (path != index && !name.starts_with(index.filename().string() + ".part") && !partial) {
                bool known;
                {
                    // Looks in the live map, not in the copy saved above, so a file touched since
                    // then survives; locking per file lets touch in between.
                    std::lock_guard<std::mutex> lock(mutex_);
                    known = entries_.count(path.lexically_normal().string()) != 0;
                }
                if (!known) fs::remove(path, status_error);
            }
        }
        it.increment(error);
        if (error) break;
    }
}

}  // namespace com::corvelant::client::ui
