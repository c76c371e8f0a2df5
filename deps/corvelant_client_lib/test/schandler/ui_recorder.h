// Records the UI callbacks of the connection handler tests (plain C callbacks reach one recorder
// per test process) and captures log lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clientlib_api/cv3client_ui_functions.h"
#include "log_capture.h"
#include "corvelog/log.h"

struct StatusEvent {
    uint64_t handler;
    int status;
    unsigned error;
};
struct ServerErrorEvent {
    std::string message;
    unsigned error;
    std::optional<std::string> returnCode;
    std::optional<std::string> extra;
    std::optional<unsigned> failedPermission;
};

class UiRecorder {
public:
    static UiRecorder& instance() {
        static UiRecorder recorder;
        return recorder;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<StatusEvent> statuses;
    std::vector<ServerErrorEvent> errors;
    std::vector<std::string> stopMessages;
    std::vector<std::string> rawCommands;
    std::vector<std::pair<int, std::string>> selfUpdates;  // index, new value
    std::vector<uint16_t> protocolVersions;
    int refuseServer = 0;

    void reset() {
        std::lock_guard<std::mutex> guard(lock);
        statuses.clear();
        errors.clear();
        stopMessages.clear();
        rawCommands.clear();
        selfUpdates.clear();
        protocolVersions.clear();
        refuseServer = 0;
    }
    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return pred(); });
    }
    bool waitForStatus(int status) {
        return waitFor([&] {
            for (const auto& e : statuses)
                if (e.status == status) return true;
            return false;
        });
    }
    std::vector<int> statusList() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> out;
        for (const auto& e : statuses) out.push_back(e.status);
        return out;
    }
    std::optional<StatusEvent> last() {
        std::lock_guard<std::mutex> guard(lock);
        if (statuses.empty()) return std::nullopt;
        return statuses.back();
    }

    static ClientUIFunctions functions() {
        ClientUIFunctions f{};
        f.onConnectStatusChangeEvent = [](uint64_t id, int status, unsigned error) {
            auto& r = instance();
            std::lock_guard<std::mutex> guard(r.lock);
            r.statuses.push_back({id, status, error});
            r.changed.notify_all();
        };
        f.onServerProtocolVersionEvent = [](uint64_t, uint16_t pv) {
            auto& r = instance();
            std::lock_guard<std::mutex> guard(r.lock);
            r.protocolVersions.push_back(pv);
        };
        f.onServerErrorEvent = [](uint64_t, const char* msg, unsigned error, const char* code, const char* extra) {
            auto& r = instance();
            std::lock_guard<std::mutex> guard(r.lock);
            r.errors.push_back({msg, error, code ? std::optional<std::string>(code) : std::nullopt,
                                extra ? std::optional<std::string>(extra) : std::nullopt, std::nullopt});
            r.changed.notify_all();
        };
        f.onServerStopEvent = [](uint64_t, const char* message) {
            auto& r = instance();
            std::lock_guard<std::mutex> guard(r.lock);
            r.stopMessages.emplace_back(message);
        };
        f.onCheckServerUniqueIdentifierEvent = [](uint64_t, const char*, int* cancel) {
            *cancel = instance().refuseServer;
        };
        return f;
    }
    static ClientUIFunctionsRare rareFunctions() {
        ClientUIFunctionsRare f{};
        f.onClientSelfVariableUpdateEvent = [](uint64_t, int index, const char*, const char* now) {
            auto& r = instance();
            std::lock_guard<std::mutex> guard(r.lock);
            r.selfUpdates.emplace_back(index, now);
        };
        f.onServerPermissionErrorEvent = [](uint64_t, const char* msg, unsigned error, const char* code,
                                            unsigned perm) {
            auto& r = instance();
            std::lock_guard<std::mutex> guard(r.lock);
            r.errors.push_back({msg, error, code ? std::optional<std::string>(code) : std::nullopt, std::nullopt, perm});
            r.changed.notify_all();
        };
        f.onRawServerCommandEvent = [](uint64_t, const char* command) {
            auto& r = instance();
            std::lock_guard<std::mutex> guard(r.lock);
            r.rawCommands.emplace_back(command);
        };
        return f;
    }
};

