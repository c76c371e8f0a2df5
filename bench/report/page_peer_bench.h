// For the benchmarks of a real page on a binding object (binding_page.h) against the loopback
// voice peer in this process: the benchmark's identity in the binding object, and the program's
// runs with the page and the peer closed after them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "binding_page.h"
#include "page_binding/cv_binding_browser.h"
#include "page_folder.h"
#include "page_loop.h"
#include "page_results.h"
#include "page_runs.h"
#include "voice_server_script/peer_server.h"

namespace cvbench {

// The binding object's default identity, nickname "Bench", a new identity of the voice library.
inline bool addBenchIdentity(com::corvelant::client::ui::CVBindingBrowser& binding) {
    const auto& api = binding.voiceLib();
    char* identity = nullptr;
    if (api.createIdentity(&identity) != 0) return false;
    binding.identitySync().add({"bench-uuid", identity, "Default", "Bench", "", true});
    api.freeMemory(identity);
    return true;
}

// Our page's files under the "cvbench" scheme instead of the one-page default: `folder`, or the
// copy CV_BENCH_PAGE_DIR names (an older page, for the figures before a change).
inline void serveOurPage(const char* folder) {
    const char* other = std::getenv("CV_BENCH_PAGE_DIR");
    CefRegisterSchemeHandlerFactory("cvbench", "", new FolderFactory(other && *other ? other : folder));
}

// The page functions every benchmark of our page puts in beside its own (`script`): a report
// back by key, and every connection's tab closed (reported as "closed").
inline const char kOurPageFunctions[] = R"(
function benchReport(key, value) { CVClient.call_method('result', key, String(value)); }
function benchClose() {
  CVServers.all().forEach(function (m) { CVServers.closeTab(String(m.id)); });
  (function gone() {
    if (CVServers.all().length === 0) benchReport('closed', 1); else setTimeout(gone, 20);
  })();
}
)";

inline void runInPage(binding_host::BindingPage& page, const std::string& script) {
    page.client->browser->GetMainFrame()->ExecuteJavaScript(script, "", 1);
}

// Opens our page on the binding object (made by `bind`), whose reports reach `notes`, with the benchmark's
// identity, and puts `script` in once the page's own scripts ran (again until it reports "ready");
// false when it never does.
inline bool openOurPage(binding_host::BindingPage& page, PageResults& notes, const std::string& script) {
    namespace ui = com::corvelant::client::ui;
    ui::CVBindingBrowser& binding = *page.client->binding;
    binding.registerBinding("call_method",
                            ui::makeBinding<PageResults>("call_method", &PageResults::call_method, &notes));
    if (!addBenchIdentity(binding) || !page.open()) return false;
    for (int i = 0; i < 60 && !notes.has("ready"); ++i) {
        runInPage(page, "if (!window.bench && window.CVServers) {" + std::string(kOurPageFunctions) + script + "}");
        runUntil([&] { return notes.has("ready"); }, 2);
    }
    if (!notes.has("ready")) std::fprintf(stderr, "bench: our page did not reach its main route\n");
    return notes.has("ready");
}

// Closes every connection's tab; false when the page does not report it.
inline bool closeOurTabs(binding_host::BindingPage& page, PageResults& notes) {
    notes.take("closed");
    runInPage(page, "benchClose()");
    return runUntil([&] { return notes.has("closed"); }, 60);
}

// runPageBenchmarks for a page and its peer, closed after the runs.
inline std::unique_ptr<Report> runPageBenchmarks(int argc, char** argv, const char* marker, std::string& tmp,
                                                 binding_host::BindingPage& page,
                                                 std::unique_ptr<voice_script::PeerServer>& peer) {
    return runPageBenchmarks(argc, argv, marker, tmp, [&] {
        page.close();
        peer.reset();
    });
}

}  // namespace cvbench
