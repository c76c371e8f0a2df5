// A connection on loopback from the page's startConnection to the status-4 listener: the page call
// arrives at the binding object as from the program's page, goes through the Server family, the
// real voice library and the loopback voice peer over UDP, and ends when the binding's listener
// hears status 4 (after the channel tree and the own channel's clients were sent). Yardstick: the
// library's own connect, from cv3client_startConnection to its status-4 callback, in the same
// process against the same peer. One connect per repetition, 20 repetitions each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "bench_report.h"
#include "cef/cef_v8.h"
#include "clientlib_api/cv3client.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_server_script/peer_server.h"

namespace ui = com::corvelant::client::ui;

namespace {

constexpr int kRepetitions = 20;

// The statuses one connection reports, waited for with a deadline that only bounds a hang.
class Statuses {
public:
    void heard(int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = status;
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = -1;
    }
    bool wait(int status) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return last_ == status; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int last_ = -1;
};

Statuses g_library;

voice_script::PeerServer& peer() {
    static voice_script::PeerServer server;
    return server;
}

const char* kHome = "cvui://default/index.html";

class HomeFrame : public CefFrame {
public:
    bool IsValid() override { return true; }
    bool IsMain() override { return true; }
    std::int64_t GetIdentifier() override { return 1; }
    CefString GetURL() override { return CefString(kHome); }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

private:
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

std::string make_identity() {
    char* text = nullptr;
    std::string identity;
    if (cv3client_createIdentity(&text) == 0 && text) identity = text;
    if (text) cv3client_freeMemory(text);
    return identity;
}

void BM_LibraryConnect(benchmark::State& state) {
    ClientUIFunctions ui_functions{};
    ClientUIFunctionsRare rare{};
    ui_functions.onConnectStatusChangeEvent = [](cv3_scHandlerID, int status, unsigned int) {
        g_library.heard(status);
    };
    if (cv3client_initClientLib(&ui_functions, &rare, 0, nullptr, "") != 0) {
        state.SkipWithError("the library did not start");
        return;
    }
    static const std::string identity = make_identity();
    const char* path[] = {""};
    for (auto _ : state) {
        std::uint64_t id = 0;
        (void)cv3client_spawnNewServerConnectionHandler(0, &id);
        g_library.reset();
        const auto start = std::chrono::steady_clock::now();
        const unsigned int error = cv3client_startConnection(id, identity.c_str(), "127.0.0.1", peer().port(),
                                                             "127.0.0.1", "Bench", path, 0, "", "", "");
        const bool established = error == 0 && g_library.wait(4);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!established) state.SkipWithError("the library did not connect");
        (void)cv3client_stopConnection(id, "");
        g_library.wait(0);
        (void)cv3client_destroyServerConnectionHandler(id);
    }
    (void)cv3client_destroyClientLib();
}
BENCHMARK(BM_LibraryConnect)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_PageStartConnection(benchmark::State& state) {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cv-bench-connect-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ui::BindingSetup setup;
    setup.folders.data = folder;
    setup.folders.logs = folder / "logs";
    setup.folders.program = folder / "program";
    CefRefPtr<ui::CVBindingBrowser> binding = new ui::CVBindingBrowser(std::move(setup));
    CefRefPtr<CefFrame> frame = new HomeFrame();
    CefRefPtr<CefBrowser> browser = new OneBrowser(frame);
    binding->addBrowser(browser);
    Statuses page;
    binding->setConnectStatusListener([&page](std::uint64_t, int status, int, bool) { page.heard(status); });
    static const std::string identity = [] {
        // The library is running now (started by the binding object).
        return make_identity();
    }();
    binding->identitySync().add({"bench-uuid", identity, "Default", "Bench", "", true});
    for (auto _ : state) {
        std::uint64_t id = 0;
        (void)binding->voiceLib().spawnNewServerConnectionHandler(0, &id);
        page.reset();
        auto message = CefProcessMessage::Create("CVClient.startConnection");
        auto arguments = message->GetArgumentList();
        arguments->SetDouble(0, static_cast<double>(id));
        auto params = CefDictionaryValue::Create();
        params->SetString("address", "127.0.0.1");
        params->SetInt("port", peer().port());
        arguments->SetDictionary(1, params);
        const auto start = std::chrono::steady_clock::now();
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER, message);
        const bool established = page.wait(4);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!established) state.SkipWithError("the page's connection did not reach status 4");
        (void)binding->voiceLib().stopConnection(id, "");
        page.wait(0);
        (void)binding->voiceLib().destroyServerConnectionHandler(id);
    }
    binding->setConnectStatusListener(nullptr);
    binding->removeBrowser(browser);
    binding = nullptr;
}
BENCHMARK(BM_PageStartConnection)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Goal: the page's connect takes under 100 ms more than the library's own connect (medians of 20).
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto page = report.spread("BM_PageStartConnection", "real_ns").scaled(1e-9);
    const auto library = report.spread("BM_LibraryConnect", "real_ns").scaled(1e-9);
    report.row("page startConnection to status-4 listener, loopback (median of 20)", page, "s",
               cvbench::Bound::atMost(library.median + 0.100), "library's own connect", library, "s",
               cvbench::Report::ratioOfMedians(page, library), cvbench::Bound::none());
    std::printf("page minus library (medians): %.1f ms\n", (page.median - library.median) * 1e3);
    return 0;
}
