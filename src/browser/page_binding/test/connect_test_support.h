// A binding object on the fake voice library with a fake name lookup and recorded glue ports, and
// readers for the events the page receives.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "binding_test_support.h"
#include "page_binding/client_lib_events.h"

namespace binding_test {

// Answers each lookup on a thread of its own, from a table (unknown texts: status 2).
class FakeLookup {
public:
    struct Answer {
        std::vector<ui::cvdns::CVDNSHostTuple> hosts;
        std::uint32_t status = 0;
    };
    ~FakeLookup() { join(); }
    void set(const std::string& text, Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[text] = std::move(answer);
    }
    std::vector<std::string> asked() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    // Answers wait until release() while held.
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    void lookup(const std::string& text, ui::cvdns::LookupResult result) {
        Answer answer{{}, 2};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.push_back(text);
            if (auto found = answers_.find(text); found != answers_.end()) answer = found->second;
            threads_.emplace_back([this, result = std::move(result), answer, text] {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    released_.wait(lock, [&] { return !held_; });
                }
                result(answer.hosts, text, answer.status, false);
            });
        }
    }
    void join() {
        release();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    // The binding's service: forwards to the fake, and answers nothing once the binding let go.
    struct Service : ui::cvdns::LookupService {
        explicit Service(FakeLookup& fake) : fake(fake) {}
        ~Service() override { fake.join(); }
        void lookup(const std::string& text, ui::cvdns::LookupResult result) override {
            fake.lookup(text, std::move(result));
        }
        FakeLookup& fake;
    };

private:
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> asked_;
    std::vector<std::thread> threads_;
    std::condition_variable released_;
    bool held_ = false;
};

struct Event {
    std::string name;
    CefRefPtr<CefDictionaryValue> values;
};

inline double number(const CefRefPtr<CefDictionaryValue>& dict, const char* key) {
    if (!dict || !dict->HasKey(key)) return -1;
    return dict->GetType(key) == VTYPE_INT ? dict->GetInt(key) : dict->GetDouble(key);
}

class ConnectFixture : public ::testing::Test {
protected:
    ConnectFixture() {
        binding->addBrowser(browser);
        drain();  // the engine's start, the handler thread's first task
        binding->setConnectStatusListener([this](std::uint64_t id, int status, int error, bool replay) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(std::to_string(id) + ":" + std::to_string(status) + ":" + std::to_string(error) +
                            (replay ? ":replay" : ""));
        });
    }
    ~ConnectFixture() override {
        binding->setConnectStatusListener(nullptr);
        binding = nullptr;
    }

    ui::BindingSetup setup() {
        ui::BindingSetup s = fakes.setup();
        s.make_lookup = [this](const com::corvelant::cvdns::Named_Server_Lookup_Info&) {
            return std::make_unique<FakeLookup::Service>(lookup);
        };
        s.machine_id = [this] { return machine_id; };
        s.connect_ports.load_permission_list = [this](std::uint64_t build, std::uint64_t id) {
            record("load_permission_list(" + std::to_string(build) + "," + std::to_string(id) + ")");
        };
        s.connect_ports.retrieve_permissions = [this](std::uint64_t id) {
            record("retrieve_permissions(" + std::to_string(id) + ")");
        };
        s.connect_ports.apply_client_volume_settings = [this](std::uint64_t id, const std::vector<std::uint16_t>& c) {
            std::string text = "apply_client_volume_settings(" + std::to_string(id);
            for (auto client : c) text += "," + std::to_string(client);
            record(text + ")");
        };
        return s;
    }
    void record(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        ports.push_back(text);
    }
    std::vector<std::string> port_calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return ports;
    }
    std::vector<std::string> statuses_heard() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

    void send(CefRefPtr<CefProcessMessage> message) {
        binding->onProcessMessageReceived(browser, CefRefPtr<CefFrame>(frame), PID_RENDERER, message);
    }
    void drain() { drain_binding(*binding); }

    // startConnection(handler, params) as the page sends it.
    void start(std::uint64_t handler, const std::function<void(CefDictionaryValue&)>& fill) {
        send(page_call("CVClient.startConnection", [&](CefListValue& list) {
            list.SetDouble(0, static_cast<double>(handler));
            auto params = CefDictionaryValue::Create();
            fill(*params);
            list.SetDictionary(1, params);
        }));
        drain();
    }

    // The events of the connection path; those the sync glue raises when the first connect sets
    // up the offline account (account status, identities, hotkey profiles) are left out.
    std::vector<Event> events() const {
        static const std::set<std::string> glue_events = {"onAccountStatusChanged", "accountStatusChangedEvent",
                                                          "identitiesChangedEvent", "hotkeyProfilesChangedEvent"};
        std::vector<Event> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" && !glue_events.count(sent.arguments->GetString(0).ToString()))
                out.push_back({sent.arguments->GetString(0).ToString(),
                               sent.arguments->GetSize() > 1 && sent.arguments->GetType(1) == VTYPE_DICTIONARY
                                   ? sent.arguments->GetDictionary(1)
                                   : nullptr});
        return out;
    }
    // "name" per event; connect statuses as "status N/error".
    std::vector<std::string> event_summary() const {
        std::vector<std::string> out;
        for (const Event& e : events()) {
            if (e.name == "connectStatusChangeEvent")
                out.push_back("status " + std::to_string(static_cast<int>(number(e.values, "new_status"))) + "/" +
                              std::to_string(static_cast<int>(number(e.values, "error"))));
            else if (e.name == "clientMoveEvent")
                out.push_back("move " + std::to_string(static_cast<int>(number(e.values, "client_id"))));
            else
                out.push_back(e.name);
        }
        return out;
    }
    // The startConnection calls the library received.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        for (const auto& call : fakes.voice.calls())
            if (call.rfind("startConnection(", 0) == 0) out.push_back(call);
        return out;
    }

    CapturedAppLog log;
    ScopedSettings settings;
    FakeBackends fakes;
    FakeLookup lookup;
    ui::MachineId machine_id{"product-part", "adapter-part"};
    std::mutex mutex;
    std::vector<std::string> ports, heard;
    CefRefPtr<ui::CVBindingBrowser> binding{new ui::CVBindingBrowser(setup())};
    CefRefPtr<RecordingFrame> frame{new RecordingFrame(kHomePage, /*is_main=*/true)};
    CefRefPtr<RecordingBrowser> browser{new RecordingBrowser(1, frame)};
};

}  // namespace binding_test
