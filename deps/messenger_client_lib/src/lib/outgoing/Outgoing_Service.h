// The outbox service (kind 6): sealed chat messages and receive states are stored first and sent
// in batches, one batch in flight per queue, so nothing queued is lost when the program ends or
// the network is gone. A timed-out batch is resent once at once; an anti-flood refusal waits the
// back end's seconds (clamped to 1 to 3600). Accepted messages are marked sent and announced as
// "message_send_state_update". A message queued at an idle outbox goes out after a few
// milliseconds (the send timer). A backlog goes out batch after batch, each as soon as the
// reply before it is handled; after a batch that took all that waited, what was queued during
// its flight waits one send-timer wait more, to travel together. Worker thread only.
//
// Refusals: only a refusal the back end gave for that very call with INVALID_ARGUMENT,
// FAILED_PRECONDITION or ALREADY_EXISTS counts. A refused batch of several rows is split (its
// rows go out one per batch, in order). A single refused row is held back while the rows behind
// it go out in the same run, and the resend timer retries it after a wait that doubles with
// each refusal (10 s up to an hour); refused so five times it is removed with a WARNING and
// shown to the page as unsent (send state 1). The counts and held rows live in memory only and
// end with the account's session (a logout). An anti-flood refusal without a wait of at least a
// second retries after a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "messenger_client_lib/src/lib/account/Device.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "outgoing/Outgoing_Dao.h"
#include "root/Internal_Service.h"

namespace com::corvelant::messenger::lib::outgoing {

inline constexpr int kMaxRefusals = 5;
// The send timer's wait: what a message queued at an idle outbox waits before its batch goes.
inline constexpr int64_t kMessageSendDelayMs = 30;

class Outgoing_Service final : public Internal_Service<Outgoing_Service> {
public:
    explicit Outgoing_Service(Client_Root& root);
    ~Outgoing_Service() override;

    void on_client_init(Done_Callback done) override;
    void on_client_shutdown(Done_Callback done) override;
    void on_network_online() override;
    void on_anti_flood_retry(int wait_seconds) override;
    void create_tables() override;

    [[nodiscard]] std::error_code queue_message(const api::SendMessageRequest& request);
    [[nodiscard]] std::error_code queue_receive_state_update(const api::ReceiveStateUpdate& update);
    [[nodiscard]] std::error_code queue_receive_state_updates(const std::vector<api::ReceiveStateUpdate>& updates);

    void flush_messages();
    void flush_receive_state_updates();

    // Tests run the three timers by hand: the send timer (kMessageSendDelayMs), the resend timer
    // (10000 ms, re-timed to the anti-flood wait; started by any failed send of either queue, and
    // flushing both) and the receive-state timer (250 ms). Replaces them.
    void set_timer_factory(const account::Periodic_Timer_Factory& factory);
    Outgoing_Dao& dao() { return *dao_; }
    bool sending_messages() const { return sending_messages_; }

private:
    struct Timer {
        std::unique_ptr<account::Periodic_Timer> timer;
        bool running = false;
        void start();
        void stop();
    };

    void send_waiting_messages_to_server(bool resend);
    void handle_send_reply(const Outgoing_Batch& batch, bool resend, const std::error_code& error,
                           int grpc_status);
    [[nodiscard]] std::error_code handle_send_message_reply(const api::SendMessageRequest& batch);
    void count_refusal(const Outgoing_Batch& batch);
    // The resend timer's run: held rows are tried again.
    void retry_all();
    void start_resend_timer(int64_t interval_ms);
    void send_waiting_receive_state_updates_to_server();

    std::unique_ptr<Outgoing_Dao> dao_;
    Log_Source logger_;
    Timer send_timer_;
    Timer resend_timer_;
    Timer receive_timer_;
    std::atomic<bool> sending_messages_{false};
    std::atomic<bool> sending_receive_states_{false};
    std::atomic<int32_t> anti_flood_seconds_{0};
    // Counted refusals per outbox row id, and the rows still to go out one per batch.
    std::map<int64_t, int> refusals_;
    std::vector<int64_t> split_rows_;
    // Refused rows left out until the resend timer's run, and that run's wait.
    std::set<int64_t> held_rows_;
    int64_t held_wait_ms_ = 0;
    int64_t next_held_wait_ms_;
};

}  // namespace com::corvelant::messenger::lib::outgoing
