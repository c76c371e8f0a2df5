// For the benchmarks of a real page on a binding object (binding_page.h) against the loopback
// voice peer in this process: the benchmark's identity in the binding object, and the runs of the
// program around its page and peer.
#pragma once

#include <memory>
#include <string>

#include "bench_report.h"
#include "binding_page.h"
#include "page_binding/cv_binding_browser.h"
#include "page_environment.h"
#include "virtual_display.h"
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

// Every measurement of the program, on a display (without one the program runs itself again
// under xvfb-run, with the environment variable `marker` set) and with the engine's and the
// binding object's data in a temporary folder (`tmp`, for the benchmarks' set-up); then the page
// and the peer are closed. The report of the runs, for the program's figures; nothing when there
// was no display or no folder.
inline std::unique_ptr<Report> runPageBenchmarks(int argc, char** argv, const char* marker, std::string& tmp,
                                                 binding_host::BindingPage& page,
                                                 std::unique_ptr<voice_script::PeerServer>& peer) {
    if (!ensureDisplay(argc, argv, marker)) return nullptr;
    PageEnvironment env;
    if (!env.ok()) return nullptr;
    tmp = env.dir();
    auto report = std::make_unique<Report>(argc, argv);
    report->run();
    page.close();
    peer.reset();
    return report;
}

}  // namespace cvbench
