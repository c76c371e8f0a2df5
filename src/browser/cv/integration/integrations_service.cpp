/*
 * Keeps the latest static and user integration lists in memory and reports changes to its owner
 * through callbacks. initialize hands the stored static list to the cloud service together with a
 * receiver; service events then pass through the receiver's gate to the on_ methods, which parse
 * the data or map the error code and call the matching callbacks. Account events take a second
 * path: listeners set up in the constructor queue delayed jobs that request user data after a
 * login or clear it after a logout. Each list has its own mutex, and the getters return copies
 * taken under it.
 */
#include "cv/integration/integrations_service.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "corvelog/log.h"
#include "cv/badges/cache_support.h"
#include "cv/sync/facade/sync.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "task_runner/task_runner.h"

namespace com::corvelant::client::ui::integration {

namespace {

namespace integration_pb = ::com::corvelant::mycorvelant::proto::integration;
namespace cloud_integration = ::com::corvelant::integration;
namespace acc = ::com::corvelant::account;

constexpr char kChannel[] = "IntegrationsService";
constexpr int32_t kSessionResumed = 2;
constexpr int32_t kLoginSucceeded = 5;
constexpr int32_t kWireOk = 1;
constexpr int32_t kWireInvalidTimestamp = 11;

void log(int level, const std::string& text) { writeLogEntry(text, level, kChannel, 0); }

StaticIntegration static_from(const integration_pb::StaticIntegrationInformation& entry) {
    StaticIntegration record;
    record.name = entry.integration_name();
    // The same suffix is added by the image manager before it fetches, so this text equals the
    // address it requests.
    record.icon = entry.integration_icon() + ".svg";
    record.type = static_cast<int32_t>(entry.type());
    record.version = entry.version();
    for (const auto& response : entry.available_responses()) {
        StaticIntegrationResponse r;
        r.type = static_cast<int32_t>(response.type());
        r.name = response.response_type_name();
        r.values.assign(response.possible_values().begin(), response.possible_values().end());
        record.responses.push_back(std::move(r));
    }
    return record;
}

UserIntegration user_from(const integration_pb::IntegrationUserDataEntry& entry) {
    UserIntegration record;
    const auto status = static_cast<int32_t>(entry.binding_status());
    // Values outside 1 to 3 become 0: a status of 2 stays 2, while 4 or -1 gives 0.
    record.binding_status = status >= 1 && status <= 3 ? status : 0;
    record.text = entry.integration_text();
    record.type = static_cast<int32_t>(entry.type());
    record.id = entry.integration_id();
    return record;
}

}  // namespace

// Just the codes 1 and 11 have results of their own; any other code, 0 included, counts as
// failure.
IntegrationError integration_error_from_wire(int32_t wire) {
    if (wire == kWireOk) return IntegrationError::success;
    if (wire == kWireInvalidTimestamp) return IntegrationError::invalid_time_stamp;
    return IntegrationError::failure;
}

// What the cloud integration service holds: forwards to the service object while the gate is open.
class IntegrationsService::Receiver final : public cloud_integration::IIntegration_Service_Func_Ptr {
public:
    void on_user_integration_information(const std::string& data) override {
        gate.run([&](IntegrationsService& s) { s.on_user_integration_information(data); });
    }
    void on_static_integration_information(const std::string& list, uint64_t expiry) override {
        gate.run([&](IntegrationsService& s) { s.on_static_integration_information(list, expiry); });
    }
    void on_bind_integration(cloud_integration::Integration_Error error, Integration_Payload payload) override {
        gate.run([&](IntegrationsService& s) { s.on_bind_integration(error, payload); });
    }
    void on_unbind_integration(cloud_integration::Integration_Error error) override {
        gate.run([&](IntegrationsService& s) { s.on_unbind_integration(error); });
    }

    // Public because the service object opens it in initialize and closes it in its destructor.
    cache_support::Target_Gate<IntegrationsService> gate;
};

// The options parameter is moved from, so the clock is read from m_options; that member must
// therefore be declared before m_task_runner in the class, as members are initialized in
// declaration order.
IntegrationsService::IntegrationsService(sync::Sync& sync, IntegrationCallbacks&& callbacks, Options options)
    : m_sync(sync),
      m_callbacks(std::move(callbacks)),
      m_options(std::move(options)),
      m_task_runner(std::make_unique<TaskRunner>(m_options.clock ? *m_options.clock : system_shell_clock())) {
    // Registered once the task runner exists, because a listener may schedule a job as soon as an
    // event arrives.
    m_listeners = std::make_unique<sync::SyncEventOwner>(m_sync.event_handler());
    m_listeners->add(std::make_unique<sync::Listener<sync::Event_Common_Result>>(
        [this](acc::Error_Common result, acc::Payload_Ptr) {
            const auto value = static_cast<int32_t>(result);
            // Other results are ignored. The request is delayed by login_delay_ms instead of being
            // sent from inside the event.
            if (value == kSessionResumed || value == kLoginSucceeded)
                schedule([this] { request_user_integration_information(); }, m_options.login_delay_ms);
        }));
    m_listeners->add(std::make_unique<sync::Listener<sync::Event_Account_Status>>([this](acc::Account_Status status) {
        // Status 0 is the one that leads to the list being cleared; the others leave it alone.
        if (static_cast<int32_t>(status) != 0) return;
        schedule(
            [this] {
                std::lock_guard<std::mutex> lock(m_user_mutex);
                m_user_integrations.clear();
            },
            m_options.logout_delay_ms);
    }));
}

IntegrationsService::~IntegrationsService() {
    // Teardown follows the flow of events: the gate closes first so that service events stop
    // reaching this object, then the listeners go so that they schedule nothing more, and last the
    // task runner, whose jobs hold this. The receiver is null if initialize never ran or found no
    // service.
    if (m_receiver) m_receiver->gate.close(this);
    m_listeners.reset();
    m_task_runner.reset();
}

void IntegrationsService::schedule(std::function<void()> action, int64_t delay_ms) {
    // Events on different threads hand their jobs to the task runner one at a time.
    std::lock_guard<std::mutex> lock(m_schedule_mutex);
    m_task_runner->run(std::move(action), delay_ms);
}

cloud_integration::IIntegration_Service* IntegrationsService::integration_service() {
    // A configured source wins outright: if it returns null, the facade's service is not tried
    // instead.
    if (m_options.integration_service) return m_options.integration_service();
    return m_sync.integration_service();
}

void IntegrationsService::initialize() {
    cloud_integration::IIntegration_Service* service = integration_service();
    // Without a service nothing is read from the store and no receiver is made.
    if (service == nullptr) return;
    std::string cached;
    // Signed in the store but unsigned for the service. A negative value is passed as 0, since a
    // plain cast would turn -1 into 18446744073709551615, an expiry that practically never comes.
    int64_t expiry = 0;
    m_sync.item_storage().get_integrations_list(cached, expiry);
    m_receiver = cache_support::receiver_for<Receiver>(service);
    // Must come before init, which can deliver the cached list during the call; a gate still
    // closed would not let it through.
    m_receiver->gate.open(this);
    // A cached list still valid comes back at once, on this thread.
    service->init(m_receiver.get(), cached, expiry < 0 ? 0 : static_cast<uint64_t>(expiry));
}

void IntegrationsService::on_user_integration_information(const std::string& serialized_user_data) {
    integration_pb::IntegrationUserData parsed;
    // Unreadable user data clears the list. An empty text is different: it parses as a message
    // without entries, so it takes the normal path and reaches the callback.
    if (!parsed.ParseFromString(serialized_user_data)) {
        std::lock_guard<std::mutex> lock(m_user_mutex);
        m_user_integrations.clear();
        return;
    }
    // Built outside the lock, so getters wait just for the move below.
    std::vector<UserIntegration> records;
    records.reserve(static_cast<std::size_t>(parsed.integrations_size()));
    for (const auto& entry : parsed.integrations()) records.push_back(user_from(entry));
    {
        std::lock_guard<std::mutex> lock(m_user_mutex);
        m_user_integrations = std::move(records);
    }
    // Called after the lock is released, so the callback may use the getters; std::mutex is not
    // recursive and would otherwise deadlock.
    if (m_callbacks.integrations_changed) m_callbacks.integrations_changed();
}

void IntegrationsService::on_static_integration_information(const std::string& serialized_list,
                                                            uint64_t expiry_seconds) {
    integration_pb::StaticIntegrationInformationList parsed;
    // Unlike user data, an unreadable static list changes nothing: the records in memory and the
    // stored copy both stay.
    if (!parsed.ParseFromString(serialized_list)) return;
    std::vector<StaticIntegration> records;
    for (const auto& entry : parsed.static_integrations()) {
        // Skipped for the records in memory only; the text stored and passed to the callback below
        // is still the whole list as received.
        if (entry.type() == 0) {
            log(LogLevel_WARNING, "Invalid static integration type: " + std::to_string(static_cast<int32_t>(entry.type())));
            continue;
        }
        records.push_back(static_from(entry));
    }
    {
        std::lock_guard<std::mutex> lock(m_static_mutex);
        m_static_integrations = std::move(records);
    }
    // Kept for the next start; an empty text never replaces a stored list.
    if (!serialized_list.empty()) {
        // Capped at 9223372036854775807, the largest signed value. A larger expiry would otherwise
        // turn negative in the store and be read back by initialize as 0.
        const auto stored =
            static_cast<int64_t>(std::min<uint64_t>(expiry_seconds, std::numeric_limits<int64_t>::max()));
        m_sync.item_storage().set_integrations_list(serialized_list, stored);
    }
    if (m_callbacks.static_information_received) m_callbacks.static_information_received(serialized_list, expiry_seconds);
}

void IntegrationsService::on_bind_integration(cloud_integration::Integration_Error error, Integration_Payload) {
    // A failure triggers bind_failed first and bind_result second; success triggers bind_result
    // alone. Code 11, for example, gives bind_failed(0, "") and then
    // bind_result(invalid_time_stamp).
    const IntegrationError mapped = integration_error_from_wire(error);
    // The request records of this program carry no connection or integration id: a failure
    // reports them as absent (0 and an empty text).
    if (error != kWireOk && m_callbacks.bind_failed) m_callbacks.bind_failed(0, std::string());
    if (m_callbacks.bind_result) m_callbacks.bind_result(mapped);
}

void IntegrationsService::on_unbind_integration(cloud_integration::Integration_Error error) {
    if (m_callbacks.unbind_result) m_callbacks.unbind_result(integration_error_from_wire(error));
}

void IntegrationsService::request_user_integration_information() {
    // Looked up at the time of the call, because this may run from a delayed job; if there is no
    // service by then, the request is dropped.
    if (cloud_integration::IIntegration_Service* service = integration_service())
        service->request_user_integration_information();
}

std::vector<StaticIntegration> IntegrationsService::get_static_integrations() const {
    std::lock_guard<std::mutex> lock(m_static_mutex);
    return m_static_integrations;
}

std::vector<UserIntegration> IntegrationsService::get_user_integrations() const {
    std::lock_guard<std::mutex> lock(m_user_mutex);
    return m_user_integrations;
}

std::vector<int32_t> IntegrationsService::get_user_integration_types() const {
    // Each type is listed once, in order of first appearance: records of types 4, 2, 4 give 4, 2.
    std::lock_guard<std::mutex> lock(m_user_mutex);
    std::vector<int32_t> types;
    for (const auto& record : m_user_integrations)
        if (std::find(types.begin(), types.end(), record.type) == types.end()) types.push_back(record.type);
    return types;
}

std::string IntegrationsService::get_user_integration_types_text() const {
    std::string text;
    // Works on a copy of the types, so the lock is not held while the text is built. Types 4 and 2
    // give "4;2", and no integrations give an empty text.
    for (const int32_t type : get_user_integration_types()) {
        if (!text.empty()) text += ';';
        text += std::to_string(type);
    }
    return text;
}

}  // namespace com::corvelant::client::ui::integration
