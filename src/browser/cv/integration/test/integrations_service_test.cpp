// The integration service over the engine's fakes and a scripted cloud integration service: the
// static and user lists, bind results, the delayed reactions (fake clock) and the kept list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "clock/fake_clock.h"
#include "cv/integration/integrations_service.h"
#include "glue_test_support.h"
#include "log_capture.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"

namespace com::corvelant::client::ui::integration {
namespace {

using namespace std::chrono_literals;
using glue_test::eventually;
namespace us = ::com::corvelant::client::ui::sync;
namespace acc = ::com::corvelant::account;
namespace pb = ::com::corvelant::mycorvelant::proto::integration;
namespace cloud_integration = ::com::corvelant::integration;

// The fields that the tests vary. static_list gives every entry the same version and the same
// single response.
struct Static_Entry {
    int type;
    std::string name;
};

// Builds the serialized list as the service receives it. The types are plain numbers cast to the
// enum, so that a test can write 0 and see the entry refused.
std::string static_list(const std::vector<Static_Entry>& entries) {
    pb::StaticIntegrationInformationList list;
    for (const auto& e : entries) {
        auto* s = list.add_static_integrations();
        s->set_type(static_cast<pb::IntegrationType>(e.type));
        s->set_integration_name(e.name);
        s->set_integration_icon("https://icons.example/" + e.name);
        s->set_version(4);
        auto* r = s->add_available_responses();
        r->set_type(static_cast<pb::ResponseType>(1));
        r->set_response_type_name("subscription");
        r->add_possible_values("tier1");
        r->add_possible_values("tier2");
    }
    return list.SerializeAsString();
}

// The status is a plain int so that a row can carry a number that is no binding status, such as 7.
struct User_Entry {
    int type;
    int binding_status;
    std::string text;
};

std::string user_data(const std::vector<User_Entry>& entries) {
    pb::IntegrationUserData data;
    for (const auto& e : entries) {
        auto* u = data.add_integrations();
        u->set_type(static_cast<pb::IntegrationType>(e.type));
        u->set_binding_status(static_cast<pb::IntegrationBindingStatus>(e.binding_status));
        u->set_integration_text(e.text);
        // The id has a zero byte in its third place, so the length 3 must be given: from the bare
        // literal the string would end after "id". For the text "bound" the id is 8 bytes long,
        // and a service that passed it on as a C string would fail the comparison in
        // UserIntegrationsAndTheirTypes.
        u->set_integration_id(std::string("id\0", 3) + e.text);
    }
    return data.SerializeAsString();
}

// Keeps what init was handed and counts the user requests. The tests then play the cloud side
// themselves by calling the kept receiver.
class Fake_Integration_Service final : public cloud_integration::IIntegration_Service {
public:
    void init(cloud_integration::IIntegration_Service_Func_Ptr* callback, const std::string& list,
              uint64_t expiry) override {
        receiver = callback;
        init_list = list;
        init_expiry = expiry;
        // Plays a cached list that arrives before init has returned, on the caller's own thread. A
        // non-recursive mutex held by the service across init and needed again in the callback
        // would block here for ever.
        if (deliver_at_init) callback->on_static_integration_information(list, expiry);
    }
    void request_user_integration_information() override { ++user_requests; }
    bool request_static_integration_information() override { return true; }
    bool bind_integration(const std::string&, cloud_integration::Integration_Payload) override { return true; }
    bool unbind_integration(const std::string&) override { return true; }

    // Null until init runs, which is how a test can tell that init was not called.
    std::atomic<cloud_integration::IIntegration_Service_Func_Ptr*> receiver{nullptr};
    std::string init_list;
    uint64_t init_expiry = 0;
    bool deliver_at_init = false;
    // Atomic because the delayed request runs on the service's TaskRunner while the test thread
    // polls the count.
    std::atomic<int> user_requests{0};
};

class Integrations_Test : public ::testing::Test {
protected:
    // Ends the service while the fakes, the mutex and the records its callbacks write to are still
    // there. After a test that has already reset the service this does nothing.
    void TearDown() override { service.reset(); }

    // Builds the service and initializes it at once, so whatever initialize is to find (the kept
    // list in the store, deliver_at_init) must be set before this call.
    void make(bool with_cloud = true) {
        IntegrationsService::IntegrationCallbacks callbacks;
        callbacks.integrations_changed = [this] { ++changed; };
        // The callbacks that fill a vector or list take m, and the tests lock m to compare them. A
        // test must not hold m while it calls the receiver, because the callback runs inside that
        // call and would wait for its own thread.
        callbacks.static_information_received = [this](const std::string& text, uint64_t expiry) {
            std::lock_guard<std::mutex> g(m);
            statics.emplace_back(text, expiry);
        };
        callbacks.bind_result = [this](IntegrationError e) {
            std::lock_guard<std::mutex> g(m);
            binds.push_back(e);
        };
        callbacks.unbind_result = [this](IntegrationError e) {
            std::lock_guard<std::mutex> g(m);
            unbinds.push_back(e);
        };
        callbacks.bind_failed = [this](uint64_t connection, const std::string& id) {
            std::lock_guard<std::mutex> g(m);
            failed.emplace_back(connection, id);
        };
        IntegrationsService::Options options;
        options.clock = &clock;
        // The service gets a function and not a pointer; with_cloud = false makes that function
        // return null, the case of a service without a cloud side.
        options.integration_service = [this, with_cloud]() -> cloud_integration::IIntegration_Service* {
            return with_cloud ? &cloud : nullptr;
        };
        service = std::make_unique<IntegrationsService>(*facade.sync, std::move(callbacks), options);
        service->initialize();
    }
    // Gives the clock the deadline the reaction should be waiting for before any time passes;
    // moved too early, the clock would let a reaction scheduled late count from a later start.
    // Time then moves 50 ms per poll, so a delay of 500 ms takes ten polls. A failed assertion
    // here leaves only this helper, and the calling test goes on.
    void run_delayed(std::chrono::milliseconds delay, const std::function<bool()>& done) {
        clock.await_wait_for(clock.steady_now() + delay);
        ASSERT_TRUE(eventually([&] {
            clock.advance(50ms);
            return done();
        }));
    }
    // Keeps the order of the records, so one comparison checks both which entries were taken and
    // where they stand.
    static std::vector<int32_t> types_of(const std::vector<StaticIntegration>& records) {
        std::vector<int32_t> out;
        for (const auto& r : records) out.push_back(r.type);
        return out;
    }

    LogCapture log;
    FakeClock clock;
    glue_test::Facade_Fixture facade;
    Fake_Integration_Service cloud;
    std::mutex m;
    std::atomic<int> changed{0};
    std::vector<std::pair<std::string, uint64_t>> statics;
    std::vector<IntegrationError> binds, unbinds;
    std::vector<std::pair<uint64_t, std::string>> failed;
    std::unique_ptr<IntegrationsService> service;
};

TEST_F(Integrations_Test, WireErrorsMapToThePageSidesValues) {
    // The two numbers with a meaning of their own come first, then neighbours, a negative and a
    // large number, which must all end as failure.
    const std::vector<std::pair<int32_t, IntegrationError>> rows = {
        {1, IntegrationError::success},  {11, IntegrationError::invalid_time_stamp}, {0, IntegrationError::failure},
        {2, IntegrationError::failure},  {-5, IntegrationError::failure},            {1000, IntegrationError::failure},
    };
    for (const auto& [wire, mapped] : rows) EXPECT_EQ(integration_error_from_wire(wire), mapped) << wire;
}

TEST_F(Integrations_Test, InitializeHandsTheKeptListToTheCloudServiceAndKeepsNewLists) {
    const std::string kept = static_list({{1, "Stream"}});
    // Stored before make(), since initialize is the step that reads it.
    facade.store->put_integrations({kept, 4242});
    cloud.deliver_at_init = true;
    make();
    EXPECT_EQ(cloud.init_list, kept);
    EXPECT_EQ(cloud.init_expiry, 4242u);
    ASSERT_EQ(service->get_static_integrations().size(), 1u);  // delivered inside initialize

    // Three entries go in and two come out: type 0 is dropped with a warning, so "Test" moves up
    // to index 1 of the records.
    const std::string fresh = static_list({{1, "Stream"}, {0, "Invalid"}, {100, "Test"}});
    cloud.receiver.load()->on_static_integration_information(fresh, 9000);
    const auto records = service->get_static_integrations();
    EXPECT_EQ(types_of(records), (std::vector<int32_t>{1, 100}));
    EXPECT_TRUE(log.has(LogLevel_WARNING, "IntegrationsService", "Invalid static integration type: 0"));
    EXPECT_EQ(records[1].name, "Test");
    EXPECT_EQ(records[1].icon, "https://icons.example/Test.svg");
    EXPECT_EQ(records[1].version, 4u);
    ASSERT_EQ(records[1].responses.size(), 1u);
    EXPECT_EQ(records[1].responses[0], (StaticIntegrationResponse{1, "subscription", {"tier1", "tier2"}}));
    // The store holds the text exactly as received, with the refused entry of type 0 still in it,
    // and not a list built again from the records.
    EXPECT_EQ(facade.store->integrations_entry(), (glue_test::List_Store::Entry{fresh, 9000}));

    // A list that does not parse leaves everything as it is; an empty text keeps the stored list.
    cloud.receiver.load()->on_static_integration_information("\xff\xff", 1);
    EXPECT_EQ(types_of(service->get_static_integrations()), (std::vector<int32_t>{1, 100}));
    // Zero bytes are a valid protobuf message without entries, so this parses and replaces the two
    // records with none.
    cloud.receiver.load()->on_static_integration_information("", 0);
    EXPECT_TRUE(service->get_static_integrations().empty());
    EXPECT_EQ(facade.store->integrations_entry(), (glue_test::List_Store::Entry{fresh, 9000}));
    std::lock_guard<std::mutex> g(m);
    // Four lists were delivered but three are reported: the one that did not parse never reached
    // the callback.
    EXPECT_EQ(statics, (std::vector<std::pair<std::string, uint64_t>>{{kept, 4242}, {fresh, 9000}, {"", 0}}));
}

TEST_F(Integrations_Test, UserIntegrationsAndTheirTypes) {
    make();
    auto* receiver = cloud.receiver.load();
    // The types come as 1, 100, 1, 100, so the distinct list must drop the repeats and keep the
    // order of first appearance.
    receiver->on_user_integration_information(
        user_data({{1, 2, "bound"}, {100, 7, "odd status"}, {1, 3, "pending"}, {100, 1, "unbound"}}));
    const auto records = service->get_user_integrations();
    ASSERT_EQ(records.size(), 4u);
    // The record's order is status, text, type, id, while User_Entry starts with the type: the row
    // {1, 2, "bound"} becomes {2, "bound", 1, id}.
    EXPECT_EQ(records[0], (UserIntegration{2, "bound", 1, std::string("id\0", 3) + "bound"}));
    EXPECT_EQ(records[1].binding_status, 0);  // 7 is no binding status
    EXPECT_EQ(service->get_user_integration_types(), (std::vector<int32_t>{1, 100}));
    EXPECT_EQ(service->get_user_integration_types_text(), "1;100");
    // One callback for the whole delivery, not one for each of its four records.
    EXPECT_EQ(changed.load(), 1);

    // Data that does not parse empties the records without a callback; an empty text parses.
    receiver->on_user_integration_information("\x0a\xff");
    EXPECT_TRUE(service->get_user_integrations().empty());
    EXPECT_EQ(service->get_user_integration_types_text(), "");
    EXPECT_EQ(changed.load(), 1);
    receiver->on_user_integration_information("");
    // The count rises although the records were empty before and stay empty: the callback follows
    // a delivery that parses, not a difference in content.
    EXPECT_EQ(changed.load(), 2);
}

TEST_F(Integrations_Test, BindAndUnbindResults) {
    make();
    auto* receiver = cloud.receiver.load();
    // The null payload is part of the case: bind_failed is still called, with connection 0 and an
    // empty id.
    receiver->on_bind_integration(11, nullptr);
    receiver->on_bind_integration(1, nullptr);
    receiver->on_unbind_integration(3);
    receiver->on_unbind_integration(1);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(binds, (std::vector<IntegrationError>{IntegrationError::invalid_time_stamp, IntegrationError::success}));
    // One entry after four results: neither the successful bind nor the failed unbind calls
    // bind_failed.
    EXPECT_EQ(failed, (std::vector<std::pair<uint64_t, std::string>>{{0, ""}}));
    EXPECT_EQ(unbinds, (std::vector<IntegrationError>{IntegrationError::failure, IntegrationError::success}));
}

TEST_F(Integrations_Test, LoginRequestsTheUserIntegrationsOnceAndLogoutClearsThem) {
    make();
    auto* registry = facade.sync->event_handler();
    // Results 2 and 5 both count as a login. The second comes while the first one's delay still
    // runs and replaces it, so the two lead to a single request.
    registry->raise<us::Event_Common_Result>(static_cast<acc::Error_Common>(2), acc::Payload_Ptr());
    registry->raise<us::Event_Common_Result>(static_cast<acc::Error_Common>(5), acc::Payload_Ptr());
    run_delayed(500ms, [&] { return cloud.user_requests.load() >= 1; });

    cloud.receiver.load()->on_static_integration_information(static_list({{1, "Stream"}}), 10);
    cloud.receiver.load()->on_user_integration_information(user_data({{1, 2, "bound"}}));
    registry->raise<us::Event_Account_Status>(acc::Account_Status::disconnected);
    // The fake clock moves only when advanced, so this is still the moment of the status event and
    // the clearing is due 100 ms later.
    const auto now = clock.steady_now();
    clock.await_wait_for(now + 100ms);
    ASSERT_TRUE(eventually([&] {
        clock.advance(50ms);
        return service->get_user_integrations().empty();
    }));
    // The logout clears what belongs to the user; the static list belongs to no account and stays.
    EXPECT_EQ(service->get_static_integrations().size(), 1u);
    EXPECT_EQ(changed.load(), 1);  // the clearing tells nobody
    service.reset();
    // Read after the service has ended its TaskRunner, so a second request can no longer arrive
    // behind the check.
    EXPECT_EQ(cloud.user_requests.load(), 1);
}

TEST_F(Integrations_Test, WithoutCloudServiceNothingIsAsked) {
    make(/*with_cloud=*/false);
    // With a null cloud service the request must do nothing instead of using the pointer.
    service->request_user_integration_information();
    EXPECT_EQ(cloud.receiver.load(), nullptr);
    EXPECT_EQ(cloud.user_requests.load(), 0);
    EXPECT_TRUE(service->get_static_integrations().empty());
}

TEST_F(Integrations_Test, CallsAfterDestructionReachNothing) {
    make();
    // Fetched while the service lives and used after its end: the receiver is an object of its own
    // that outlives the service, and its closed gate has to swallow the four calls below.
    auto* receiver = cloud.receiver.load();
    service.reset();
    receiver->on_user_integration_information(user_data({{1, 2, "x"}}));
    receiver->on_static_integration_information(static_list({{1, "Stream"}}), 1);
    receiver->on_bind_integration(11, nullptr);
    receiver->on_unbind_integration(1);
    EXPECT_EQ(changed.load(), 0);
    EXPECT_TRUE(statics.empty());
    EXPECT_TRUE(binds.empty());
    EXPECT_TRUE(unbinds.empty());
}

}  // namespace
}  // namespace com::corvelant::client::ui::integration
