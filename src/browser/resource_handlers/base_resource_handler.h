// BaseResourceHandler: serves one custom-scheme request from one local file. Open refuses a URL
// whose host or path holds "../" or "..\" at once; otherwise the file step runs on the file
// thread: it asks the concrete handler for the file (GetFilePath), opens it, applies a "Range"
// header (200, 206 or 416, see range_rules.h), settles the MIME type by the file's extension
// ("application/octet-stream" when unknown) and continues the request. The response and body
// calls then stream the file; nothing is read past the body's end.
//
// One object serves exactly one request. Threads: Open, GetResponseHeaders, Read, Skip and Cancel
// come one after another from the browser layer; the file step runs on the file thread (or where
// the injected poster runs it) and writes the fields before it continues the request, which
// orders them before the response calls read them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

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
};

}  // namespace com::corvelant::client::ui
