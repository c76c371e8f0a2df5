// Doubles for the application layer's tests: a scripted library client, a clock stepped by hand,
// and the pieces of a Program wired together so that tests see the queue directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Callback_Queue.h"
#include "app/Program_Callbacks.h"
#include "app/Program_Config.h"
#include "app/Program_Method.h"
#include "app/WebFunctions.h"
#include "app/WebFunctions_MyCv.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "root/Client_Root.h"

namespace com::corvelant::messenger::api {
class IdentityId;
class ChatId;
}  // namespace com::corvelant::messenger::api

namespace app_test {

namespace lib = com::corvelant::messenger::lib;
using namespace std::chrono_literals;

struct Sent {
    lib::Message_Ptr command;
    lib::Reply_Callback reply;  // empty once answered or dropped
    const void* owner = nullptr;
};

// What every client made by one factory shares with the test; it outlives the clients.
struct Client_Script {
    std::mutex mutex;
    std::vector<Sent> sent;  // in sending order; answered replies are cleared
    std::map<std::string, std::vector<lib::Ui_Callback>> ui;
    int created = 0;
    int destroyed = 0;
    std::string system_identity_id;
    std::map<std::string, std::string> resolve;
    // Answers a command at once on the sending thread (null: the command stays pending).
    std::function<lib::Message_Ptr(const lib::Message_Ptr&)> responder;
    // Runs at the end of a client's destruction, once the reply callables it held are gone (and
    // the completions they held have run), on the destroying thread and without the lock.
    std::function<void()> on_destroyed;

    std::vector<int> sent_types();
    // The n-th sent command of a type id (null when there is none).
    lib::Message_Ptr command_of(int type_id, size_t n = 0);
    // Answers the first pending command of a type id; false when there is none.
    bool answer(int type_id, lib::Message_Ptr reply);
    // Raises a library event on the callbacks registered under its name.
    void emit(const std::string& event_name, const lib::Message_Ptr& event);
};

class Fake_Client final : public lib::IMessenger_Client {
public:
    explicit Fake_Client(std::shared_ptr<Client_Script> script);
    ~Fake_Client() override;
    int64_t interface_version() override { return 13; }
    void initialise(const std::string& system_identity_id) override;
    void start() override {}
    void release_work() override {}
    void stop() override {}
    void register_ui_callback(const std::string& event_name, lib::Ui_Callback callback) override;
    void send_message(lib::Message_Ptr command, lib::Reply_Callback reply) override;

private:
    std::shared_ptr<Client_Script> script_;
};

// Waits record the requested durations. With auto_advance every wait ends at once (time jumps
// to its deadline); otherwise a wait ends when advance() passes its deadline or it is woken.
class Manual_Clock final : public messenger::web::Wait_Clock {
public:
    explicit Manual_Clock(bool auto_advance) : auto_advance_(auto_advance) {}
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds duration,
                  const std::function<bool()>& done) override;
    void advance(std::chrono::milliseconds step) {
        std::lock_guard guard(mutex_);
        now_ms_ += step.count();
    }
    std::vector<std::chrono::milliseconds> waits();
    // Bounded (against a hang only) wait until n waits have started.
    bool wait_for_waits(size_t n, std::chrono::seconds limit = 20s);

private:
    bool auto_advance_;
    std::atomic<int64_t> now_ms_{0};
    std::mutex mutex_;
    std::condition_variable started_;
    std::vector<std::chrono::milliseconds> waits_;
};

// A Program's parts without the app log: queue, event producer, web functions, method table.
struct Rig {
    explicit Rig(bool auto_advance = true, std::function<void(messenger::web::Program_Config&)> tweak = {});
    ~Rig();

    messenger::web::Program_Config config;
    std::shared_ptr<Client_Script> script = std::make_shared<Client_Script>();
    std::shared_ptr<Manual_Clock> clock;
    messenger::web::Callback_Queue queue;
    messenger::web::Program_Callbacks callbacks{queue};
    std::unique_ptr<messenger::web::WebFunctions> web;
    std::unique_ptr<messenger::web::WebFunctions_MyCv> mycv;
    std::unique_ptr<messenger::web::Program_Method> methods;

    // Calls a web method with a serialized Params message and return id "r".
    void call(const std::string& name, const google::protobuf::MessageLite& params, const std::string& return_id = "r");
    // Every record queued so far, in order.
    std::vector<messenger::web::Callback_Data> drain();
    // Logs in through ui_loaded and _login with a responder answering the login and the push
    // initialisation with success; the records of the login are drained.
    void log_in(const std::string& domain = "example.test");
};

// The record's payload parsed as T (fails the test when it does not parse).
template <typename T>
T payload_as(const messenger::web::Callback_Data& record) {
    const std::vector<uint8_t> bytes = corvenative_crypto::base64_decode(record.payload);
    T message;
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) throw std::runtime_error("payload");
    return message;
}

// The error of a record whose payload is a T (field 1 of every Return message).
template <typename T>
int32_t error_of(const messenger::web::Callback_Data& record) {
    return payload_as<T>(record).error();
}

// An identity or chat id in the tests' datacenter "dc1.test".
void set_id(com::corvelant::messenger::api::IdentityId* out, const std::string& text);
void set_chat(com::corvelant::messenger::api::ChatId* out, const std::string& text);

std::string to_base64(const google::protobuf::MessageLite& message);
std::vector<std::string> names_of(const std::vector<messenger::web::Callback_Data>& records);

}  // namespace app_test
