// For the benchmarks of a real page on a binding object (binding_page.h) against the loopback
// voice peer in this process: the benchmark's identity in the binding object, and the program's
// runs with the page and the peer closed after them.
#pragma once

#include <memory>
#include <string>

#include "binding_page.h"
#include "page_binding/cv_binding_browser.h"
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
