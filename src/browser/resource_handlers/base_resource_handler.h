// BaseResourceHandler: serves one custom-scheme request from one local file. Open refuses a URL
// whose host or path holds "../" or "..\" at once; otherwise the file step runs on the file
// thread: it asks the concrete handler for the file (GetFilePath), opens it, applies a "Range"
// header (200, 206 or 416, see range_rules.h), settles the MIME type by the file's extension, else
// by the image signature of its first bytes ("application/octet-stream" when unknown), and
// continues the request. A GIF asked for with "?frame=1" is served as a PNG of its first frame,
// kept in the frame folder (when one is set) under its path, size and modification time, at most
// kMaxFrames of them. The response and body calls then stream the file; nothing is read past the
// body's end.
//
// One object serves exactly one request. Threads: Open, GetResponseHeaders, Read, Skip and Cancel
// come one after another from the browser layer; the file step runs on the file thread (or where
// the injected poster runs it) and writes the fields before it continues the request, which
// orders them before the response calls read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "cef/cef_request.h"
#include "cef/cef_url.h"

namespace com::corvelant::client::ui {

class BaseResourceHandler : public CefResourceHandler {
public:
    // Runs the file step; the default posts it to the browser layer's file thread.
    using FileStepPoster = std::function<void(std::function<void()>)>;
    // Called once with the file's path, or with nothing when there is no such file.
    using PathContinuation = std::function<void(std::optional<std::filesystem::path>)>;

    explicit BaseResourceHandler(FileStepPoster poster = {});
    ~BaseResourceHandler() override;

    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                            CefString& redirect_url) override;
    bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override;
    bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped, CefRefPtr<CefResourceSkipCallback> callback) override;
    void Cancel() override;

    // At most this many first frames are kept in the frame folder; past it the oldest written go.
    static constexpr std::size_t kMaxFrames = 256;

    // Where first frames of GIFs are kept (a cache folder of ours); none: GIFs are served whole.
    void set_frame_folder(std::filesystem::path folder) { frame_folder_ = std::move(folder); }

    // For tests and logs.
    bool failed() const { return failed_; }
    int status_code() const { return status_code_; }
    const std::string& mime_type() const { return mime_type_; }
    const std::filesystem::path& file_path() const { return file_path_; }

protected:
    // False when the URL names no file (the continuation is then not called); otherwise true,
    // and the continuation is called exactly once, now or later from any thread.
    virtual bool GetFilePath(const CefURLParts& parts, PathContinuation continuation) = 0;

private:
    using HeaderMap = std::multimap<std::string, std::string>;
    void HandleProcessRequest(const HeaderMap& headers, const CefURLParts& parts, CefRefPtr<CefCallback> callback);
    void OpenFile(const std::optional<std::filesystem::path>& path, const std::optional<std::string>& range);
    void CloseFile();
    // Sets the type from the signature; may swap the open file for a GIF's first frame (`info`
    // then describes the new file).
    void SettleMimeBySignature(struct stat& info);
    // The frame of the open GIF, keyed by its path, size and modification time; made when missing.
    std::optional<std::filesystem::path> ExtractGifFirstFrame(const struct stat& info);
    // After `kept` was written: removes the other frames of its source and the oldest past kMaxFrames.
    void PruneFrames(const std::string& source_key, const std::string& kept);

    FileStepPoster poster_;
    std::string url_;
    std::filesystem::path file_path_;
    int fd_ = -1;
    std::int64_t position_ = 0;
    std::int64_t content_start_ = 0;
    std::int64_t content_length_ = 0;
    int status_code_ = 0;
    std::multimap<std::string, std::string> response_headers_;
    bool failed_ = false;
    std::string mime_type_;
    std::filesystem::path frame_folder_;
};

}  // namespace com::corvelant::client::ui
