// Push_Wrapper: the push endpoint, one push client for the current push token, and the handler of
// pushed items. It wires the client's callbacks to log lines and the handler, and starts,
// replaces or stops the client when the account manager asks.
//
// The slots are called from the account manager's threads, never from inside a push callback
// (restart and stop join the old client's thread). The handler is read by the push thread under
// a lock of its own, so replacing it while a stream runs is safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "vivevuzoze_sync_lib/src/lib/push/push_client.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_notification_call.h"

namespace com::corvelant::push {

class Push_Wrapper_Base {
public:
    virtual ~Push_Wrapper_Base() = default;
    // Takes the handler; the previous one is destroyed.
    virtual void set_notification_call(std::unique_ptr<Push_Notification_Call_Base> handler) = 0;
    // Starts a client for the token unless one exists (whatever its token).
    virtual void start_if_idle(const std::string& token) = 0;
    // Replaces the client, if any, by a new one for the token, and starts it.
    virtual void restart(const std::string& token) = 0;
    // Destroys the client, if any (its thread is joined).
    virtual void stop() = 0;
};

class Push_Wrapper final : public Push_Wrapper_Base {
public:
    // `endpoint` is the push service's "host:port".
    explicit Push_Wrapper(std::string endpoint, Push_Client_Timing timing = {});
    ~Push_Wrapper() override;

    void set_notification_call(std::unique_ptr<Push_Notification_Call_Base> handler) override;
    void start_if_idle(const std::string& token) override;
    void restart(const std::string& token) override;
    void stop() override;

    bool has_client() const { return m_client != nullptr; }

private:
    struct Handler_Slot {
        std::mutex lock;
        std::shared_ptr<Push_Notification_Call_Base> handler;
    };

    void init(const std::string& token);

    const std::string m_endpoint;
    const Push_Client_Timing m_timing;
    const std::shared_ptr<Handler_Slot> m_handler = std::make_shared<Handler_Slot>();
    std::unique_ptr<Grpc_Push_Client> m_client;
};

}  // namespace com::corvelant::push
