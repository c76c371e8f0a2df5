// IntegrationsService: keeps, for the page and the voice layer, the static integration list (which
// integration types exist, their names, icons and responses) and the logged-in user's
// integrations (binding status, text, type, id). Log channel "IntegrationsService", id 0.
//
// Threads: the cloud integration service's callbacks on its threads (a cached static list may
// arrive inside initialize, on the caller's thread); the listeners on the account manager's
// callback thread; the delayed reactions on the service's TaskRunner; the getters on the page-call
// thread and get_user_integration_types_text on the voice layer's thread. The two lists have a
// mutex each; no operation holds both; getters return copies; callbacks run without a lock.
//
// Lifetime: the cloud integration service is handed a receiver that outlives this object (a gate
// the destructor closes, waiting for a running call). The destructor closes it, removes the
// listeners (waiting for a running one), then ends the TaskRunner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cv/sync/engine/sync_events.h"
#include "services/integration_service.h"

class ShellClock;
class TaskRunner;

namespace com::corvelant::client::ui::sync {
class Sync;
}

namespace com::corvelant::client::ui::integration {

// The result of a bind or unbind request, as the page side sees it.
enum class IntegrationError : int32_t { success = 0, failure = 1, invalid_time_stamp = 2 };

// The wire IntegrationError: 1 (ok) -> success, 11 (invalid time stamp) -> invalid_time_stamp,
// anything else -> failure.
IntegrationError integration_error_from_wire(int32_t wire);

struct StaticIntegrationResponse {
    int32_t type = 0;  // a ResponseType
    std::string name;
    std::vector<std::string> values;

    bool operator==(const StaticIntegrationResponse&) const = default;
};

struct StaticIntegration {
    std::string name;
    std::string icon;  // the icon address + ".svg"
    int32_t type = 0;  // an IntegrationType, never 0 here
    uint32_t version = 0;
    std::vector<StaticIntegrationResponse> responses;

    bool operator==(const StaticIntegration&) const = default;
};

struct UserIntegration {
    int32_t binding_status = 0;  // 1 not bound, 2 bound, 3 binding in progress, 0 anything else
    std::string text;
    int32_t type = 0;
    std::string id;  // bytes

    bool operator==(const UserIntegration&) const = default;
};

// Seams and delays of the integration service (IntegrationsService::Options).
struct Integrations_Service_Options {
    ShellClock* clock = nullptr;  // of the TaskRunner; null: the system clock
    // The cloud integration service; empty: the facade's (null without an account manager).
    std::function<::com::corvelant::integration::IIntegration_Service*()> integration_service;
    int64_t login_delay_ms = 500;   // login result -> request the user's integrations
    int64_t logout_delay_ms = 100;  // status 0 -> clear the user's integrations
};

class IntegrationsService final : public ::com::corvelant::integration::IIntegration_Service_Func_Ptr {
public:
    using Integration_Payload = ::com::corvelant::integration::Integration_Payload;

    // Each may be empty (then skipped). Called without a lock.
    struct IntegrationCallbacks {
        std::function<void()> integrations_changed;
        std::function<void(const std::string& serialized_list, uint64_t expiry_seconds)> static_information_received;
        std::function<void(IntegrationError)> bind_result;
        std::function<void(IntegrationError)> unbind_result;
        std::function<void(uint64_t connection, const std::string& integration_id)> bind_failed;
    };

    using Options = Integrations_Service_Options;

    // Registers the listeners for events 0 and 1. `sync` outlives the service.
    IntegrationsService(sync::Sync& sync, IntegrationCallbacks&& callbacks, Options options = {});
    ~IntegrationsService() override;
    IntegrationsService(const IntegrationsService&) = delete;
    IntegrationsService& operator=(const IntegrationsService&) = delete;

    // Starts the cloud integration service with the cached static list of the item store (when
    // there is a service). Called once, after construction.
    void initialize();

    // IIntegration_Service_Func_Ptr.
    // Replaces the user's integrations; a text that does not parse empties them (no callback).
    void on_user_integration_information(const std::string& serialized_user_data) override;
    // Replaces the static list with one that parses (entries of type 0 skipped with a warning); a
    // list that is not empty is written back to the item store's "Integrations" with its expiry.
    // Then static_information_received with the text and expiry as received.
    void on_static_integration_information(const std::string& serialized_list, uint64_t expiry_seconds) override;
    void on_bind_integration(::com::corvelant::integration::Integration_Error error, Integration_Payload payload) override;
    void on_unbind_integration(::com::corvelant::integration::Integration_Error error) override;

    void request_user_integration_information();
    std::vector<StaticIntegration> get_static_integrations() const;
    std::vector<UserIntegration> get_user_integrations() const;
    // The distinct types of the user's integrations, in order of first appearance.
    std::vector<int32_t> get_user_integration_types() const;
    // Those types joined with ";" ("1;100"; empty without any).
    std::string get_user_integration_types_text() const;

private:
    class Receiver;

    ::com::corvelant::integration::IIntegration_Service* integration_service();
    // Starts `action` on the TaskRunner after `delay_ms`, replacing one that still waits.
    void schedule(std::function<void()> action, int64_t delay_ms);

    sync::Sync& m_sync;
    IntegrationCallbacks m_callbacks;
    Options m_options;
    mutable std::mutex m_user_mutex;
    std::vector<UserIntegration> m_user_integrations;
    mutable std::mutex m_static_mutex;
    std::vector<StaticIntegration> m_static_integrations;
    std::shared_ptr<Receiver> m_receiver;
    std::mutex m_schedule_mutex;  // the TaskRunner takes requests from one thread at a time
    std::unique_ptr<TaskRunner> m_task_runner;
    std::unique_ptr<sync::SyncEventOwner> m_listeners;  // the two listeners
};

}  // namespace com::corvelant::client::ui::integration
