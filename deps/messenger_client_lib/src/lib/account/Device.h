// The account's current device: its id, type, push service and push token. While it lives it
// sends a heartbeat every 10 s and asks once a day whether the device is still valid; on request
// it fetches the desktop push token. Held by a shared pointer: every reply holds it weakly, so a
// reply that arrives after the device was replaced touches nothing. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "timer/Service_Timer.h"

namespace com::corvelant::messenger::lib {

class Client_Root;

namespace device {

// Numbered as the back end's DeviceType and PushServiceType.
enum class Device_Type : int32_t { DEFAULT = 0, WEB = 1, ANDROID = 2, IOS = 3, DESKTOP = 4 };
enum class Push_Service_Type : int32_t { DEFAULT = 0, FBCM = 1, CVPM = 2 };

}  // namespace device

namespace account {

// A periodic timer as the device needs it; the seam through which tests run it on their clock.
class Periodic_Timer {
public:
    virtual ~Periodic_Timer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Applies from the next start.
    virtual void set_interval(int64_t interval_ms) { (void)interval_ms; }
};
using Periodic_Timer_Factory =
    std::function<std::unique_ptr<Periodic_Timer>(int64_t interval_ms, std::function<void()> callback)>;

template <typename Timer>
Periodic_Timer_Factory make_periodic_timer_factory(Basic_Timer_Factory<Timer> factory) {
    struct Adapter final : Periodic_Timer {
        explicit Adapter(std::unique_ptr<Timer> t) : timer(std::move(t)) {}
        void start() override { timer->start(); }
        void stop() override { timer->stop(); }
        void set_interval(int64_t interval_ms) override { timer->set_interval(interval_ms); }
        std::unique_ptr<Timer> timer;
    };
    return [factory](int64_t interval_ms, std::function<void()> callback) {
        return std::unique_ptr<Periodic_Timer>(
            std::make_unique<Adapter>(factory.create_timer(interval_ms, std::move(callback))));
    };
}

// A random version-4 UUID in lower-case 8-4-4-4-12 form (36 characters), from getrandom.
// Throws std::system_error when the system has no random bytes to give.
std::string make_random_uuid_string();

class Device : public std::enable_shared_from_this<Device> {
public:
    static constexpr int64_t kHeartbeatIntervalMs = 10000;
    static constexpr int64_t kValidityIntervalMs = 86400000;

    // Starts the validity timer, then the heartbeat timer.
    Device(Client_Root& root, const Periodic_Timer_Factory& timers, std::string id,
           device::Device_Type type, std::string token, device::Push_Service_Type push_service);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Fetches the push token and reports the device's push settings; `callback` once.
    void update_push_data(std::function<void(const std::error_code&)> callback);
    // Both timers stop (a logout); they do not start again.
    void stop_timers();

    const std::string& id() const { return id_; }
    device::Device_Type device_type() const { return device_type_; }
    device::Push_Service_Type push_service_type() const { return push_service_type_; }
    const std::string& token() const { return token_; }
    void set_token(std::string token) { token_ = std::move(token); }

private:
    void do_send_heartbeat();
    void do_update_device_validity();

    std::string id_;
    device::Device_Type device_type_;
    std::string token_;
    device::Push_Service_Type push_service_type_;
    std::unique_ptr<Periodic_Timer> heartbeat_timer_;
    std::unique_ptr<Periodic_Timer> device_validity_timer_;
    Log_Source log_;
    Client_Root& root_;
};

}  // namespace account
}  // namespace com::corvelant::messenger::lib
