// Where the back end is dialled and how long a call may take. The clients form their targets
// ("messenger-lookup.<domain>:9200", "<datacenter>:9000", "<datacenter>:9100"); an entry of
// `resolve` dials another address for such a target while TLS still checks the target's host
// name. The map is empty in a normal run.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace com::corvelant::messenger::lib {

struct Backend_Endpoints {
    std::map<std::string, std::string> resolve;
    std::chrono::milliseconds call_deadline{std::chrono::seconds(10)};

    // The address dialled for `target`: its entry, or the target itself.
    const std::string& address_of(const std::string& target) const {
        auto found = resolve.find(target);
        return found == resolve.end() ? target : found->second;
    }
};

}  // namespace com::corvelant::messenger::lib
