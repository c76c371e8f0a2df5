// A real page on a binding object, for the benchmarks that measure what reaches a page's
// listeners: the page engine in a top-level window (with the renderer benchmark's web extension,
// which also answers the bare "bench.ping"), one page served from memory made of cvclient.js and
// the benchmark's own script, and a binding object that gets every message of the page. All of it
// runs on the benchmark's (UI) thread, which waits in the engine's loop.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "cef/cef_app.h"
#include "cef/cef_views.h"
#include "binding_host.h"
#include "page_binding/cv_binding_browser.h"
#include "page_loop.h"
#include "page_scheme.h"

namespace binding_host {

namespace ui = com::corvelant::client::ui;

inline std::string read_file(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The browser side: every page message goes to the binding object; bare pongs are counted here.
class PageClient : public CefClient, public CefLifeSpanHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefProcessId,
                                  CefRefPtr<CefProcessMessage> m) override {
        if (m->GetName() == CefString("bench.pong")) {
            ++pongs;
            return true;
        }
        if (binding) binding->onProcessMessageReceived(b, frame, PID_RENDERER, m);
        return true;
    }
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<ui::CVBindingBrowser> binding;
    long pongs = 0;
    IMPLEMENT_REFCOUNTING(PageClient);
};

// The page, its window and its binding object, in three steps: start (the page engine, with its
// user data in `tmp`), bind (the binding object, its folders in `tmp`) and open (the window; the
// browser joins the binding object). Close undoes them all.
class BindingPage {
public:
    // `title` names the page; `script` runs after cvclient.js.
    bool start(const std::string& tmp, const std::string& title, const char* script) {
        tmp_ = tmp;
        CefSettings settings;
        settings.web_extensions_path = CV_RENDERER_BENCH_EXTENSION_DIR;
        settings.user_data_path = tmp_ + "/user-data";
        if (!cef_initialize(CefMainArgs(0, nullptr), settings, new cvbench::PageApp(), nullptr)) return false;
        engine_started_ = true;
        page_ = "<!DOCTYPE html><title>" + title + "</title><script>" + read_file(CV_CVCLIENT_JS) + "</script><script>" +
                script + "</script>";
        CefRegisterSchemeHandlerFactory("cvbench", "", new cvbench::PageFactory(page_.data(), page_.size()));
        return true;
    }

    // The binding object on the page's origin, with its data in `tmp`/data (logs below it), its
    // program folder `tmp`/program and the engine's user data.
    ui::CVBindingBrowser& bind() {
        ui::BindingSetup setup;
        setup.home_origin = "cvbench://app";
        setup.folders.data = tmp_ + "/data";
        setup.folders.logs = tmp_ + "/data/logs";
        setup.folders.program = tmp_ + "/program";
        setup.folders.browser_user_data = tmp_ + "/user-data";
        std::filesystem::create_directories(tmp_ + "/data/logs");
        settings_ = std::make_unique<BenchSettings>(tmp_ + "/data");
        client = new PageClient();
        client->binding = new ui::CVBindingBrowser(std::move(setup));
        if (!wait_for_start(*client->binding)) std::fprintf(stderr, "bench: the binding's engine did not start\n");
        return *client->binding;
    }

    // Opens the page in its window and adds its browser to the binding object.
    bool open() {
        CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client.get(), "cvbench://app/index.html",
                                                                           CefBrowserSettings(), nullptr, nullptr, nullptr);
        if (!view) return false;
        window = CefWindow::CreateTopLevelWindow(new cvbench::PageWindow(view));
        window->Show();
        if (!cvbench::runUntil([this] { return client->browser != nullptr; })) return false;
        client->binding->addBrowser(client->browser);
        return true;
    }

    // The browser leaves the binding object and closes, the binding object goes, then the engine.
    void close() {
        if (client && client->binding && client->browser) client->binding->removeBrowser(client->browser);
        if (client && client->browser) client->browser->GetHost()->CloseBrowser(true);
        if (client) cvbench::runUntil([this] { return !client->browser; }, 10);
        // The final saves run while the settings file is still there.
        if (client && client->binding) client->binding->shutdown();
        if (client) client->binding = nullptr;
        settings_.reset();
        window = nullptr;
        client = nullptr;
        if (engine_started_) cef_shutdown();
        engine_started_ = false;
    }

    // Set by bind(); its browser is there once open() succeeded.
    CefRefPtr<PageClient> client;
    CefRefPtr<CefWindow> window;

private:
    std::string tmp_;
    std::string page_;
    std::unique_ptr<BenchSettings> settings_;
    bool engine_started_ = false;
};

}  // namespace binding_host
