// The page side of the binding benchmarks: the program's main frame on the home page, the one
// browser that holds it, and a binding object on them whose folders lie in a temporary folder. A
// page call is handed to the binding object as from the renderer. Frames are called on the
// binding's threads; the rest on the benchmark's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <future>
#include <memory>

#include "cef/cef_task.h"
#include "cef/cef_v8.h"
#include "page_binding/cv_binding_browser.h"
#include "settings_db/settings_database.h"

namespace binding_host {

namespace ui = com::corvelant::client::ui;

// A main frame on the home page; what the binding object sends through it goes to Sent.
class HomeFrame : public CefFrame {
public:
    bool IsValid() override { return true; }
    bool IsMain() override { return true; }
    std::int64_t GetIdentifier() override { return 1; }
    CefString GetURL() override { return CefString("cvui://default/index.html"); }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override { Sent(std::move(message)); }
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

protected:
    virtual void Sent(CefRefPtr<CefProcessMessage>) {}

    IMPLEMENT_REFCOUNTING(HomeFrame);
};

class OneBrowser : public CefBrowser {
public:
    explicit OneBrowser(CefRefPtr<CefFrame> frame) : frame_(std::move(frame)) {}
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    int GetIdentifier() override { return 1; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return true; }
    bool IsLoading() override { return false; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }
    void Reload() override {}
    void ReloadIgnoreCache() override {}
    void StopLoad() override {}
    bool CanGoBack() override { return false; }
    void GoBack() override {}

private:
    CefRefPtr<CefFrame> frame_;
    IMPLEMENT_REFCOUNTING(OneBrowser);
};

// The data, log and program folders of a binding object in `base`.
inline ui::BindingFolders folders_in(const std::filesystem::path& base) {
    ui::BindingFolders folders;
    folders.data = base;
    folders.logs = base / "logs";
    folders.program = base / "program";
    return folders;
}

// The set-up of a benchmark's binding object: the real voice library and stand-in back ends, with
// every folder (the browser engine's too) in `name` below the temporary folder, away from the
// user's own.
inline ui::BindingSetup setup_in_temp(const std::string& name) {
    const auto base = std::filesystem::temp_directory_path() / name;
    ui::BindingSetup setup;
    setup.folders = folders_in(base);
    setup.folders.browser_user_data = base / "user data";
    return setup;
}

// A page call "CVClient.`name`" without arguments; its reply carries `callback_id`.
inline CefRefPtr<CefProcessMessage> page_call(const std::string& name, int callback_id) {
    auto message = CefProcessMessage::Create("CVClient." + name);
    message->GetArgumentList()->SetInt(0, callback_id);
    return message;
}

// The program's settings file in `data_folder`, in the process-wide slot while it lives, as the
// program has it before its binding object starts: without it the binding starts no sync engine,
// so it holds no identity and every page connect gives up. A binding object made on it is shut
// down (its final saves done) before it goes.
class BenchSettings {
public:
    // A benchmark that put its own settings file in the slot keeps it.
    explicit BenchSettings(const std::filesystem::path& data_folder) {
        if (get_settings_database()) return;
        std::filesystem::create_directories(data_folder);
        if (database_.open(data_folder)) {
            set_settings_database(&database_);
        } else {
            std::fprintf(stderr, "bench: the settings file in %s does not open: nothing is stored\n",
                         data_folder.string().c_str());
        }
    }
    ~BenchSettings() {
        if (get_settings_database() == &database_) set_settings_database(nullptr);
    }
    BenchSettings(const BenchSettings&) = delete;
    BenchSettings& operator=(const BenchSettings&) = delete;

private:
    SettingsDatabase database_;
};

// Waits until the binding's message-handler thread ran its first task, which starts the sync
// engine: identities added before it would go nowhere. False after a minute (a hang).
inline bool wait_for_start(ui::CVBindingBrowser& binding) {
    auto started = std::make_shared<std::promise<void>>();
    auto done = started->get_future();
    binding.messageHandlerRunner()->PostTask(CefCreateClosureTask([started] { started->set_value(); }));
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// A binding object made from `setup` (over its own settings file in the data folder), on one
// browser holding `frame`, once its engine has started. `prepare` runs on the new object before
// the browser is added.
template <class Frame = HomeFrame>
struct PageBinding {
    PageBinding(ui::BindingSetup setup, CefRefPtr<Frame> page_frame,
                const std::function<void(ui::CVBindingBrowser&)>& prepare = {})
        : settings(std::make_unique<BenchSettings>(setup.folders.data)),
          frame(std::move(page_frame)),
          browser(new OneBrowser(frame)),
          binding(new ui::CVBindingBrowser(std::move(setup))) {
        if (!wait_for_start(*binding)) std::fprintf(stderr, "bench: the binding's engine did not start\n");
        if (prepare) prepare(*binding);
        binding->addBrowser(browser);
    }
    ~PageBinding() {
        // The final saves run while the settings file is still there.
        if (binding) binding->shutdown();
        binding = nullptr;
    }
    // A page call, as the renderer hands it over.
    void Call(const CefRefPtr<CefProcessMessage>& message) {
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER, message);
    }
    // The page goes: no more connection statuses, and the browser leaves the binding object.
    void Close() {
        binding->setConnectStatusListener(nullptr);
        binding->removeBrowser(browser);
    }

    std::unique_ptr<BenchSettings> settings;  // first: it outlives the binding object
    CefRefPtr<Frame> frame;
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<ui::CVBindingBrowser> binding;
};

// The page's startConnection of `connection` to 127.0.0.1:`port`.
inline CefRefPtr<CefProcessMessage> start_connection(std::uint64_t connection, int port) {
    auto message = CefProcessMessage::Create("CVClient.startConnection");
    auto arguments = message->GetArgumentList();
    arguments->SetDouble(0, static_cast<double>(connection));
    auto params = CefDictionaryValue::Create();
    params->SetString("address", "127.0.0.1");
    params->SetInt("port", port);
    arguments->SetDictionary(1, params);
    return message;
}

// A new identity from the voice library's own functions; empty when it made none.
inline std::string new_identity(unsigned int (*create_identity)(char**), unsigned int (*free_memory)(void*)) {
    char* text = nullptr;
    std::string identity;
    if (create_identity(&text) == 0 && text) identity = text;
    if (text) free_memory(text);
    return identity;
}

// One awaited value (a connection status, a transfer status, a reply); -1 is none. Waits are
// bounded only against a hang. Any thread.
class Signal {
public:
    void set(int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = value;
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = -1;
    }
    bool wait(int value) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kHangBound, [&] { return value_ == value; });
    }
    int wait_any() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kHangBound, [&] { return value_ != -1; });
        return value_;
    }

private:
    static constexpr auto kHangBound = std::chrono::seconds(120);
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = -1;
};

}  // namespace binding_host
