/*
 * Serves a request in two phases joined by the callback. Open copies what it needs from the
 * request and posts the file step, which finds and opens the file, settles type and range, and
 * then continues the request. After that the browser layer asks for the headers and pulls the body
 * through Read and Skip, which share one position. The descriptor and the failed flag are the
 * state that links the phases: without an open file, or with the flag set, the headers stay
 * untouched and Read and Skip report ERR_FAILED.
 */
#include "resource_handlers/base_resource_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app_logger/app_logger.h"
#include "avatar/avatar_image.h"
#include "avatar/cache_files.h"
#include "avatar/image_kind.h"
#include "cef/cef_task.h"
#include "resource_handlers/range_rules.h"
#include "resource_handlers/scheme_paths.h"

namespace com::corvelant::client::ui {

namespace {

constexpr const char kFallbackMime[] = "application/octet-stream";
// Ends the name of each stored frame and is also how PruneFrames recognises them. If it changes,
// frames already stored are no longer found or removed.
constexpr const char kFrameSuffix[] = "_manipulated_gif";

// Changes only A to Z, independent of the locale, which is enough for comparing HTTP header names.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string mime_by_extension(const std::string& name) {
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/file" has no extension, while
    // "/a/pic.png" asks for "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return CefGetMimeType(name.substr(dot + 1)).ToString();
}

}  // namespace

BaseResourceHandler::BaseResourceHandler(FileStepPoster poster) : poster_(std::move(poster)) {
    if (!poster_) poster_ = [](std::function<void()> step) { CefPostTask(TID_FILE_BACKGROUND, std::move(step)); };
}

BaseResourceHandler::~BaseResourceHandler() { CloseFile(); }

bool BaseResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) {
    // Returning true with this flag false tells CEF that the decision comes later, through the
    // callback.
    handle_request = false;
    failed_ = false;
    url_ = request ? request->GetURL().ToString() : std::string();
    app_log(spdlog::level::debug, "Requesting file {}", url_);
    CefURLParts parts;
    // After a failed parse the parts are reset, so both the path check and the concrete handler
    // see empty parts, not half-filled ones.
    if (!CefParseURL(url_, parts)) parts = CefURLParts();

    HeaderMap headers;
    if (request) {
        CefRequest::HeaderMap cef_headers;
        request->GetHeaderMap(cef_headers);
        for (const auto& [name, value] : cef_headers) headers.emplace(name.ToString(), value.ToString());
    }

    // A refusal is still accepted as handled; the failed flag then makes the first Read report the
    // error. No file step is posted.
    if (has_traversal(parts.host.ToString(), parts.path.ToString())) {
        app_log(spdlog::level::debug, "Failed to get file, bad request, contains invalid directory traversal");
        failed_ = true;
        handle_request = true;
        return true;
    }
    // The reference held by the posted step keeps this object alive until the step has run, even
    // if the browser layer lets go of it earlier.
    CefRefPtr<BaseResourceHandler> self(this);
    poster_([self, headers = std::move(headers), parts, callback] {
        self->HandleProcessRequest(headers, parts, callback);
    });
    return true;
}

void BaseResourceHandler::HandleProcessRequest(const HeaderMap& headers, const CefURLParts& parts,
                                               CefRefPtr<CefCallback> callback) {
    status_code_ = 200;
    std::optional<std::string> range;
    for (const auto& [name, value] : headers) {
        // Header names are case-insensitive in HTTP, so "Range" and "range" both match. Only the
        // first match is used.
        if (ascii_lower(name) == "range") {
            range = value;
            break;
        }
    }
    CefRefPtr<BaseResourceHandler> self(this);
    // The file is opened before Continue, since the response calls may start right after it. If
    // the result is false the continuation never runs, so the request is continued below, once on
    // either path.
    const bool named = GetFilePath(parts, [self, range, callback](std::optional<std::filesystem::path> path) {
        self->OpenFile(path, range);
        if (callback) callback->Continue();
    });
    if (!named) {
        failed_ = true;
        if (callback) callback->Continue();
    }
}

void BaseResourceHandler::OpenFile(const std::optional<std::filesystem::path>& path,
                                   const std::optional<std::string>& range) {
    CloseFile();
    if (!path || path->empty()) {
        failed_ = true;
        return;
    }
    // The checks run on the opened descriptor, so what is tested is the very file that is served,
    // even if the path is replaced meanwhile.
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        failed_ = true;
        return;
    }
    fd_ = fd;
    file_path_ = *path;
    app_log(spdlog::level::debug, "Try get file {}", file_path_.string());

    // The order matters: the signature is read only if the extension gave no type, and the swap to
    // a GIF's first frame happens only in that step.
    if (mime_type_.empty()) mime_type_ = mime_by_extension(file_path_.string());
    if (mime_type_.empty() && info.st_size > 0) SettleMimeBySignature(info);
    if (mime_type_.empty()) mime_type_ = kFallbackMime;

    // Must come after the type is settled, because a swap also replaces the size in info; the
    // range has to be measured against the file that is really sent.
    const RangeAnswer answer = answer_range(range, static_cast<std::int64_t>(info.st_size));
    status_code_ = answer.status;
    content_start_ = answer.status == 206 ? answer.start : 0;
    content_length_ = answer.length_bytes;
    position_ = content_start_;
    for (const auto& [name, value] : answer.headers) response_headers_.emplace(name, value);
}

void BaseResourceHandler::SettleMimeBySignature(struct stat& info) {
    // Zero-filled, so for a file shorter than 16 bytes the detector sees zeros, not stray memory.
    unsigned char head[16] = {};
    const ssize_t got = ::pread(fd_, head, sizeof head, 0);
    if (got <= 0) return;
    const int kind = detect_image_kind(head);
    mime_type_ = mime_for_image_kind(kind);
    if (kind != kGif || url_.find("?frame=1") == std::string::npos || frame_folder_.empty()) return;
    auto frame = ExtractGifFirstFrame(info);
    if (!frame) return;  // the GIF itself is served
    struct stat frame_info {};
    // The frame is opened and checked before the GIF is closed. If either fails, the GIF's
    // descriptor and type are still in place and it is served whole.
    const int frame_fd = ::open(frame->c_str(), O_RDONLY | O_CLOEXEC);
    if (frame_fd < 0 || ::fstat(frame_fd, &frame_info) != 0 || !S_ISREG(frame_info.st_mode)) {
        if (frame_fd >= 0) ::close(frame_fd);
        return;
    }
    ::close(fd_);
    fd_ = frame_fd;
    file_path_ = *frame;
    info = frame_info;
    mime_type_ = "image/png";
}

std::optional<std::filesystem::path> BaseResourceHandler::ExtractGifFirstFrame(const struct stat& info) {
    // Under the frame folder, so a user's own folders are never written. The name starts with a
    // digest of the source's path, so two GIFs of one name never share a frame, and goes on with
    // the source's size and modification time, so a GIF changed in place is read anew.
    const std::string source_key = hex_digest(file_path_.string()) + "_";
    // A 5000-byte GIF changed at second 100 and 25 nanoseconds gets
    // "<digest>_5000_100.25_manipulated_gif". Any change of size or time gives a new name and so a
    // new frame.
    const std::string name = source_key + std::to_string(info.st_size) + "_" + std::to_string(info.st_mtim.tv_sec) +
                             "." + std::to_string(info.st_mtim.tv_nsec) + kFrameSuffix;
    const auto target = frame_folder_ / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(target, error)) return target;
    // Checked before the buffer is allocated, as the whole GIF is read into memory.
    if (static_cast<std::uintmax_t>(info.st_size) > kAvatarMaxFileBytes) return std::nullopt;
    std::string gif(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // pread may return less than asked, so reading goes on until the buffer is full. An
    // interrupted call is repeated; an early end or an error gives up on the frame.
    while (done < gif.size()) {
        const ssize_t n = ::pread(fd_, gif.data() + done, gif.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    auto png = first_frame_png(gif);
    if (!png) return std::nullopt;
    std::filesystem::create_directories(frame_folder_, error);
    if (!write_file_replacing(target, *png)) return std::nullopt;
    PruneFrames(source_key, name);
    return target;
}

void BaseResourceHandler::PruneFrames(const std::string& source_key, const std::string& kept) {
    // A frame is written only when none matched, so the folder is walked only then. Other frames of
    // the same source are stale and go at once; past the cap, the oldest written go, so a session
    // that shows many GIFs does not grow the folder without end. Only our own frame names are touched.
    struct Frame {
        std::filesystem::file_time_type written;
        std::filesystem::path path;
    };
    std::vector<Frame> others;
    std::error_code error;
    for (std::filesystem::directory_iterator it(frame_folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        // The length test comes first because it keeps the subtraction in the suffix comparison
        // from going below zero.
        if (entry == kept || entry.size() <= std::strlen(kFrameSuffix) ||
            entry.compare(entry.size() - std::strlen(kFrameSuffix), std::string::npos, kFrameSuffix) != 0)
            continue;
        std::error_code ignored;
        if (entry.rfind(source_key, 0) == 0) {
            std::filesystem::remove(it->path(), ignored);
            continue;
        }
        const auto written = std::filesystem::last_write_time(it->path(), ignored);
        if (!ignored) others.push_back({written, it->path()});
    }
    // With a cap of 256, 255 others plus the new frame just fit. With 300 others the excess is 45,
    // which leaves 255 and the new one.
    if (others.size() < kMaxFrames) return;  // the new frame makes one more
    const std::size_t excess = others.size() + 1 - kMaxFrames;
    // Moves the oldest entries to the front without sorting the rest. The excess is at least 1
    // here, so the index is valid.
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(excess - 1), others.end(),
                     [](const Frame& a, const Frame& b) { return a.written < b.written; });
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code ignored;
        std::filesystem::remove(others[i].path, ignored);
    }
}

void BaseResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                             CefString&) {
    if (fd_ < 0 || failed_ || !response) return;
    response_length = status_code_ == 416 ? 0 : content_length_;
    response->SetMimeType(mime_type_);
    // Only 206 and 416 are passed on as they are; any other status goes out as 200.
    response->SetStatus(status_code_ == 206 || status_code_ == 416 ? status_code_ : 200);
    CefResponse::HeaderMap map;
    response->GetHeaderMap(map);
    for (const auto& [name, value] : response_headers_) map.emplace(name, value);
    response->SetHeaderMap(map);
}

bool BaseResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) {
    if (fd_ < 0 || failed_) {
        bytes_read = ERR_FAILED;
        return false;
    }
    // For bytes 100 to 199 with the position at 150, 50 are left, so a request for 4096 reads 50.
    // A 416 has no body at all.
    const std::int64_t left = status_code_ == 416 ? 0 : content_start_ + content_length_ - position_;
    const std::int64_t n = std::min<std::int64_t>(bytes_to_read, left);
    // False with zero bytes tells CEF that the body is complete; false with a negative value
    // reports an error.
    if (n <= 0) {
        bytes_read = 0;
        return false;
    }
    ssize_t got;
    do {
        got = ::pread(fd_, data_out, static_cast<size_t>(n), position_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        bytes_read = ERR_FAILED;
        return false;
    }
    if (got == 0) {  // the file shrank under us: the body ends here
        bytes_read = 0;
        return false;
    }
    position_ += got;
    bytes_read = static_cast<int>(got);
    return true;
}

bool BaseResourceHandler::Skip(int64_t bytes_to_skip, int64_t& bytes_skipped, CefRefPtr<CefResourceSkipCallback>) {
    if (fd_ < 0 || failed_ || bytes_to_skip < 0) {
        bytes_skipped = ERR_FAILED;
        return false;
    }
    const std::int64_t left = status_code_ == 416 ? 0 : content_start_ + content_length_ - position_;
    // Limited to what is left of the body: with 50 bytes left, a skip of 80 moves on by 50.
    bytes_skipped = std::min<std::int64_t>(bytes_to_skip, std::max<std::int64_t>(left, 0));
    position_ += bytes_skipped;
    return true;
}

void BaseResourceHandler::Cancel() { CloseFile(); }

// Used by OpenFile, Cancel and the destructor, so it may run more than once; the reset to -1
// prevents a second close of a number that may by then belong to another file.
void BaseResourceHandler::CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace com::corvelant::client::ui
