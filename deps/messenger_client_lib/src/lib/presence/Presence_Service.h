// The presence service (kind 5): re-asserts the own identities' presences at start, changes one
// on the page's request, keeps them alive on the back end every 40 s while any is not OFFLINE,
// sets them OFFLINE at shut-down, answers the contacts' presences and passes pushed presences on
// as "presence_updated". Worker thread only.
//
// States from the back end are outside input: a state outside 0 to 4 is ignored with a WARNING.
// Start-up and shut-down each complete exactly once, whatever the number of own identities.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "messenger_client_lib/src/lib/account/Device.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "messenger_client_lib/src/lib/presence/Presence_Dao.h"
#include "root/Internal_Service.h"

namespace com::corvelant::messenger::api {
class ContactPresence;
}

namespace com::corvelant::messenger::lib::presence {

class Presence_Service final : public Internal_Service<Presence_Service> {
public:
    using Contacts_Callback = std::function<void(std::error_code, std::vector<Contact_Presence>)>;

    explicit Presence_Service(Client_Root& root);
    ~Presence_Service() override;

    void on_client_init(Done_Callback done) override;
    void on_client_shutdown(Done_Callback done) override;
    void create_tables() override;
    void migrate_tables(int stored_version) override;

    // A presence the back end pushed.
    void on_update_presence_state(const api::ContactPresence& pushed);
    bool is_visible(const identity::Id& identity) const;
    // OFFLINE with an empty message for an identity not in the map.
    Presence get_own_presence(const identity::Id& identity) const;

    void do_update_own_presence(const identity::Id& identity, const Presence& presence,
                                bool set_if_not_exists, Done_Callback completion);
    void get_presence_of_all_contacts(const identity::Id& identity, Contacts_Callback callback);
    void presence_alive_heartbeat();

    // Tests run the heartbeat on timers of their own; replaces the timer (stopped).
    void set_heartbeat_timer_factory(const account::Periodic_Timer_Factory& factory);
    bool heartbeat_running() const { return heartbeat_running_; }

private:
    void update_own_presence(const identity::Id& identity, const Presence& presence, bool store);
    void apply_heartbeat_rule();
    void start_heartbeat();

    std::unique_ptr<Presence_Dao> dao_;
    Presence_Map own_;
    mutable Log_Source logger_;
    std::unique_ptr<account::Periodic_Timer> heartbeat_;
    bool heartbeat_running_ = false;
    std::atomic<bool> shut_down_{false};
};

}  // namespace com::corvelant::messenger::lib::presence
