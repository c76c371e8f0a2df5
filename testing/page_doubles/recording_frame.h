// Recording doubles of a frame and a browser for page-API tests: the frame keeps every process
// message sent through it (name, a copy of the argument list, target process) instead of
// delivering it, and tests wait for messages with a deadline that only bounds a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_process_message.h"
#include "cef/cef_v8.h"

namespace cv_testing {

struct SentMessage {
    std::string name;
    CefRefPtr<CefListValue> arguments;  // a copy, taken when sent
    CefProcessId target;
};

class RecordingBrowser;

class RecordingFrame : public CefFrame {
public:
    RecordingFrame(std::string url, bool is_main, std::int64_t id = 1)
        : url_(std::move(url)), is_main_(is_main), id_(id) {}

    bool IsValid() override { return true; }
    bool IsMain() override { return is_main_; }
    std::int64_t GetIdentifier() override { return id_; }
    CefString GetURL() override { return CefString(url_); }
    CefRefPtr<CefBrowser> GetBrowser() override;
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        if (!message) return;
        SentMessage sent{message->GetName().ToString(), message->GetArgumentList()->Copy(), target};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back(std::move(sent));
        }
        changed_.notify_all();
    }
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

    void set_browser(RecordingBrowser* browser) { browser_ = browser; }

    std::vector<SentMessage> sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::size_t sent_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_.size();
    }
    // Waits until at least `count` messages were sent; false when the deadline passed first.
    bool wait_for(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return sent_.size() >= count; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.clear();
    }

private:
    const std::string url_;
    const bool is_main_;
    const std::int64_t id_;
    RecordingBrowser* browser_ = nullptr;  // not owned: the browser owns its main frame
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SentMessage> sent_;
    IMPLEMENT_REFCOUNTING(RecordingFrame);
};

class RecordingBrowser : public CefBrowser {
public:
    // `main_frame` may be null: a browser whose page is gone.
    RecordingBrowser(int id, CefRefPtr<RecordingFrame> main_frame) : id_(id), main_frame_(std::move(main_frame)) {
        if (main_frame_) main_frame_->set_browser(this);
    }
    ~RecordingBrowser() override {
        if (main_frame_) main_frame_->set_browser(nullptr);
    }

    CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
    // The host GetHost hands out (none by default).
    void set_host(CefRefPtr<CefBrowserHost> host) { host_ = std::move(host); }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return true; }
    bool IsLoading() override { return false; }
    CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_.get(); }
    void Reload() override {}
    void ReloadIgnoreCache() override {}
    void StopLoad() override {}
    bool CanGoBack() override { return false; }
    void GoBack() override {}

    RecordingFrame& frame() { return *main_frame_; }

private:
    const int id_;
    CefRefPtr<RecordingFrame> main_frame_;
    CefRefPtr<CefBrowserHost> host_;
    IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

inline CefRefPtr<CefBrowser> RecordingFrame::GetBrowser() { return browser_; }

}  // namespace cv_testing
