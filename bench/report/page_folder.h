// For the benchmark programs that load our own page's files into the real page engine: every
// file of a folder (and any page a benchmark adds) served from memory under the "cvbench" scheme,
// read once before the runs, so that no file read enters the figures.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "cef/cef_app.h"

namespace cvbench {

// One file's answer; an unknown path gets a 404 with no body.
class FolderHandler : public CefResourceHandler {
public:
    FolderHandler(std::string body, std::string mime) : body_(std::move(body)), mime_(std::move(mime)) {}
    bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
        handle_request = true;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> r, int64_t& length, CefString&) override {
        r->SetStatus(body_.empty() && mime_.empty() ? 404 : 200);
        r->SetMimeType(mime_.empty() ? "text/plain" : mime_);
        length = static_cast<int64_t>(body_.size());
    }
    bool Read(void* out, int to_read, int& n, CefRefPtr<CefResourceReadCallback>) override {
        const size_t left = body_.size() - offset_;
        n = static_cast<int>(std::min<size_t>(left, static_cast<size_t>(to_read)));
        std::memcpy(out, body_.data() + offset_, static_cast<size_t>(n));
        offset_ += static_cast<size_t>(n);
        return n > 0;
    }
    void Cancel() override {}

private:
    std::string body_, mime_;
    size_t offset_ = 0;
    IMPLEMENT_REFCOUNTING(FolderHandler);
};

// Every file below `folder` as cvbench://app/<its path below the folder>.
class FolderFactory : public CefSchemeHandlerFactory {
public:
    explicit FolderFactory(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string ext = entry.path().extension().string();
            const std::string mime = ext == ".js"     ? "text/javascript"
                                     : ext == ".css"  ? "text/css"
                                     : ext == ".html" ? "text/html"
                                     : ext == ".svg"  ? "image/svg+xml"
                                     : ext == ".png"  ? "image/png"
                                                      : "application/octet-stream";
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            add("/" + fs::relative(entry.path(), folder).string(), text.str(), mime);
        }
    }
    // Serves `body` at `path` ("/name.html") too, before the runs.
    void add(const std::string& path, std::string body, std::string mime) {
        files_[path] = {std::move(body), std::move(mime)};
    }

    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                         CefRefPtr<CefRequest> request) override {
        const std::string url = request->GetURL().ToString();
        const std::string origin = "cvbench://app";
        std::string path = url.rfind(origin, 0) == 0 ? url.substr(origin.size()) : url;
        path = path.substr(0, path.find_first_of("?#"));
        auto it = files_.find(path);
        if (it == files_.end()) return new FolderHandler("", "");
        return new FolderHandler(it->second.first, it->second.second);
    }

private:
    std::map<std::string, std::pair<std::string, std::string>> files_;
    IMPLEMENT_REFCOUNTING(FolderFactory);
};

}  // namespace cvbench
