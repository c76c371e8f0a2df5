// Answers the host-name lookups of URL requests in place of the system resolver while it lives:
// the one known name is 127.0.0.1, every other name fails as unresolved, and every name asked is
// recorded, so no question leaves the machine. The system resolver comes back when it goes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cef/cef_urlrequest.h"

namespace cvtest {

class Loopback_Name_Lookup {
public:
    explicit Loopback_Name_Lookup(std::string known_host) : state_(std::make_shared<State>()) {
        // The lookup runs on request threads and may outlive this object by one call.
        installed_ = CefURLRequestSetNameLookupForTests(
            [state = state_, known = std::move(known_host)](const std::string& host, std::vector<std::string>& addresses) {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->asked.push_back(host);
                if (host != known) return std::make_error_code(std::errc::no_such_device_or_address);
                addresses = {"127.0.0.1"};
                return std::error_code();
            });
    }
    ~Loopback_Name_Lookup() { CefURLRequestSetNameLookupForTests({}); }
    Loopback_Name_Lookup(const Loopback_Name_Lookup&) = delete;
    Loopback_Name_Lookup& operator=(const Loopback_Name_Lookup&) = delete;

    // False when the lookup could not be put in place.
    bool installed() const { return installed_; }
    // The names asked so far, in order.
    std::vector<std::string> asked() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->asked;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> asked;
    };
    std::shared_ptr<State> state_;
    bool installed_ = false;
};

}  // namespace cvtest
