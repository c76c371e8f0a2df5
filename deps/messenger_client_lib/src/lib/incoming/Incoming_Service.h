// The inbox service (kind 2): fetches the account's inbox page by page, opens each entry, keeps
// the opened ones as pending rows, and hands them to the chats service in server order, queueing a
// RECEIVED receipt for each new message. It also routes the push notices of the application layer.
// Pending messages are first processed, and the inbox first fetched, once the five initial fetches
// (contacts, chats, invitations, members, own keys) have reported.
//
// No message is lost to the order in which keys, chats and messages arrive: an entry missing only
// a key is kept unopened and opened again at each processing; an opened message of a chat not
// stored yet, or from a sender not (yet) a member, is kept too. Kept rows are dropped with a
// WARNING only once a refresh of every kind begun after their arrival could not place them, or 7
// days after it. Worker thread only.
//
// Writes are grouped: a fetched page is stored and processed in one commit, and the processing of
// the pending rows (chat events, receipts to send, kept and cleared rows, the event order) is
// applied whole or not at all, its UI events shown only once it is committed. An entry whose
// handling fails is rolled back alone and stays pending.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "messenger_client_lib/src/lib/account/Device.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "incoming/Incoming_Dao.h"
#include "incoming/Incoming_Message_Dispatch.h"
#include "root/Internal_Service.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"

namespace com::corvelant::messenger::api {
class GetInboxUpdatesReply;
}

namespace com::corvelant::messenger::lib {
class External_Message_Push_Update;
}

namespace com::corvelant::messenger::lib::incoming {

enum Incoming_Service_Fetch_Event : uint8_t {
    CONTACTS_FETCHED = 1,
    CHATS_FETCHED = 2,
    CHAT_INVITES_FETCHED = 4,
    CHAT_CONTACTS_FETCHED = 8,
    OWN_KEYS_FETCHED = 16,
};

// Drop counts per reason, for the logs and the tests.
struct Drop_Counts {
    uint64_t no_id = 0;
    uint64_t unstorable_id = 0;  // an id holding a zero character
    uint64_t unparsable = 0;
    uint64_t open_failed = 0;  // opening threw
    uint64_t not_opened = 0;
    uint64_t bad_receive_state = 0;
    uint64_t unplaced = 0;
    uint64_t replayed = 0;  // a (sender, nonce) received before
    uint64_t no_nonce = 0;  // a sealed copy without a nonce
};

class Incoming_Service : public Internal_Service<Incoming_Service> {
public:
    explicit Incoming_Service(Client_Root& root);
    ~Incoming_Service() override;

    void on_client_init(Done_Callback done) override;
    void on_network_offline() override;
    void create_tables() override { dao_->create_tables(); }
    void migrate_tables(int stored_version) override { dao_->migrate_tables(stored_version); }

    // Virtual so that tests can record the fetches instead.
    virtual void on_fetch_event_completed(int event_bit, Done_Callback done);

    // One run reads at most kMaxPagesPerRun pages; the rest is read by the next run, which the
    // retry timer starts when nothing else does.
    void do_get_inbox_updates(Done_Callback done) { get_inbox_page(std::move(done), 1); }
    static constexpr int kMaxPagesPerRun = 20;
    void do_handle_inbox_updates(const std::shared_ptr<api::GetInboxUpdatesReply>& reply, Done_Callback done);
    void do_process_pending_incoming_messages(int64_t last_timestamp, Done_Callback done);
    void do_handle_message(const std::shared_ptr<External_Message_Push_Update>& push, Done_Callback done);

    // A run that ended with an error is tried again after kRetryMs (tests shorten it); a push may
    // not come again for what the failed run left on the server. Replaces the timer.
    void set_retry_timer_factory(const account::Periodic_Timer_Factory& factory);
    static constexpr int64_t kRetryMs = 10000;

    // Tests set the clock of arrival times and the 7-day limit.
    void set_clock(std::function<Time_Point()> clock) { clock_ = std::move(clock); }
    const Drop_Counts& drops() const { return drops_; }
    Incoming_Dao& dao() { return *dao_; }

private:
    void get_inbox_page(Done_Callback done, int page);
    // The body of a run's page: its entries stored and the pending rows processed, in one
    // commit. Returns the storing's result; `processed` gets the processing's.
    std::error_code store_and_process(const api::GetInboxUpdatesReply& reply, int64_t last_timestamp,
                                      std::error_code& processed);
    // A page's entries that are kept: opened ones, and unopened ones lacking only a key (`held`).
    struct Opened_Entries {
        std::vector<Pending_Incoming> kept;
        std::vector<std::string> held;
    };
    Opened_Entries open_entries(const api::GetInboxUpdatesReply& reply);
    std::error_code store_entries(const Opened_Entries& opened);
    std::error_code process_pending(int64_t last_timestamp);
    // Whether a refresh of every kind began after `arrived`: per kind refreshes run one at a time,
    // so the one that ended last began after the one before it ended.
    bool refreshed_since(Time_Point arrived) const;
    void keep(const std::string& message_id);
    // Ends a run: `done` and every caller that asked while it ran hear its result.
    void finish_run(const Done_Callback& done, std::error_code result);
    void log_drop(const char* reason, const std::string& message_id);
    void retry_failed_run();

    std::unique_ptr<Incoming_Message_Dispatch> dispatch_;
    std::unique_ptr<Incoming_Dao> dao_;
    Log_Source logger_;
    uint8_t fetch_mask_ = 0;
    std::atomic<bool> busy_{false};
    std::atomic<bool> again_{false};
    // Callers that asked for a run while one was busy; answered when the runs end.
    std::vector<Done_Callback> waiting_;
    std::function<Time_Point()> clock_;
    // Per fetch kind (bit index): the last two completion times.
    std::array<std::array<Time_Point, 2>, 5> completions_{};
    Drop_Counts drops_;
    Time_Point last_drop_log_{};
    uint64_t drops_since_log_ = 0;
    std::unique_ptr<account::Periodic_Timer> retry_timer_;
    bool retry_running_ = false;
    // The key tables' generation the unopened rows were last tried with: until it changes they
    // are not opened again.
    std::optional<uint64_t> reopened_generation_;
};

}  // namespace com::corvelant::messenger::lib::incoming
