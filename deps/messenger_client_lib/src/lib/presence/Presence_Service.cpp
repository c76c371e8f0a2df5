/*
 * Holds the own identities' presences in a map and brings it in line with the back end. Start-up
 * fills the map from defaults and stored rows and sends each entry; commands and expired
 * heartbeats send through the same update method, which changes the map only after a successful
 * reply. Pushed presences of own identities go into the map and the table, and pushes of own and
 * contact identities alike become a UI event. The map's states decide whether the heartbeat timer
 * runs. Callbacks hold a pointer to the service, so it has to outlive the calls it makes.
 */
#include "messenger_client_lib/src/lib/presence/Presence_Service.h"

#include <typeinfo>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "messenger_client_lib/src/lib/presence/Presence_Messages.h"
#include "root/Call_Rpc.h"
#include "root/Client_Root.h"
#include "root/Services.h"

#include "presence_common.pb.h"
#include "presence_service.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::presence {
namespace {

constexpr int64_t kHeartbeatMs = 40000;
// Compared with std::string::size(), so it limits bytes and not characters: 25 letters of two
// bytes each in UTF-8 already reach 50.
constexpr size_t kMaxCustomMessage = 50;

void fill(api::IdentityId& out, const identity::Id& id) {
    out.set_identity(id.id);
    out.set_datacenter(id.datacenter);
}

void fill(api::Presence& out, const Presence& presence) {
    out.set_state(static_cast<api::PresenceState>(presence.state));
    out.set_custom_message(presence.custom_message);
}

std::string error_text(const std::error_code& error) {
    return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

}  // namespace

// Needs the root's database manager to exist already, as the dao takes its database here;
// Client_Root::initialise creates the managers before the services for this reason. The timer is
// only made here, not started.
Presence_Service::Presence_Service(Client_Root& root)
    : Internal_Service(root),
      dao_(std::make_unique<Presence_Dao>(root.database_manager()->database())),
      logger_("Presence_Service") {
    set_heartbeat_timer_factory(account::make_periodic_timer_factory(root.timer_factory()));
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

Presence_Service::~Presence_Service() {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "dtor";
    // The timer's callback uses this object, so the timer goes while the map, the dao and the
    // logger still exist.
    heartbeat_.reset();
}

// Assigning the new timer destroys the old one. The flag is cleared with it because the new timer
// has not been started; it stays still until start_heartbeat() next runs.
void Presence_Service::set_heartbeat_timer_factory(const account::Periodic_Timer_Factory& factory) {
    heartbeat_ = factory(kHeartbeatMs, [this] { presence_alive_heartbeat(); });
    heartbeat_running_ = false;
}

void Presence_Service::create_tables() { dao_->create_tables(); }
void Presence_Service::migrate_tables(int stored_version) { dao_->migrate_tables(stored_version); }

bool Presence_Service::is_visible(const identity::Id& identity) const {
    const auto entry = own_.find(identity);
    return entry != own_.end() && is_visible_state(entry->second.state);
}

Presence Presence_Service::get_own_presence(const identity::Id& identity) const {
    const auto entry = own_.find(identity);
    return entry == own_.end() ? Presence{} : entry->second;
}

// The flag mirrors the timer, so start() is called once per stopped timer however many updates ask
// for it.
void Presence_Service::start_heartbeat() {
    if (heartbeat_running_) return;
    heartbeat_->start();
    heartbeat_running_ = true;
}

// Walks the whole map, since one identity going OFFLINE must not end the heartbeat of another.
// INVISIBLE counts as up: OFFLINE and INVISIBLE together keep the timer running, OFFLINE twice
// stops it, and so does an empty map. Repeating the call without a change does nothing.
void Presence_Service::apply_heartbeat_rule() {
    bool any_up = false;
    for (const auto& [id, presence] : own_) {
        if (presence.state != Presence_State::OFFLINE) any_up = true;
    }
    if (any_up) {
        start_heartbeat();
    } else if (heartbeat_running_) {
        heartbeat_->stop();
        heartbeat_running_ = false;
    }
}

void Presence_Service::on_client_init(Done_Callback done) {
    // Client_Root throws when a message type is registered a second time, and a client can start
    // again after a shut-down, so the registration must not simply run at each start.
    register_handlers_once([this] {
        root_.register_message_handler(82, [this](Message_Ptr message, Reply_Callback reply) {
            const auto* command = dynamic_cast<const External_Message_Presence_Own_Update*>(message.get());
            // The handler was picked by number alone; a message of another class with the number
            // 82 ends here.
            if (command == nullptr) {
                reply(std::make_shared<External_Message_Presence_Own_State_Update_Return>(
                    make_client_error_code(client_errors::ILLEGAL_STATE)));
                return;
            }
            // The reply callback is copied into the completion, which keeps the command open until
            // the back end has answered.
            do_update_own_presence(command->identity, command->presence, false, [reply](std::error_code error) {
                reply(std::make_shared<External_Message_Presence_Own_State_Update_Return>(error));
            });
        });
        root_.register_message_handler(84, [this](Message_Ptr message, Reply_Callback reply) {
            const auto* command =
                dynamic_cast<const External_Message_Presence_Get_Presence_Of_All_Contacts*>(message.get());
            if (command == nullptr) {
                reply(std::make_shared<External_Message_Presence_Get_Presence_Of_All_Contacts_Return>(
                    make_client_error_code(client_errors::ILLEGAL_STATE), std::vector<Contact_Presence>{}));
                return;
            }
            get_presence_of_all_contacts(command->identity,
                                         [reply](std::error_code error, std::vector<Contact_Presence> list) {
                                             reply(std::make_shared<
                                                   External_Message_Presence_Get_Presence_Of_All_Contacts_Return>(
                                                 error, std::move(list)));
                                         });
        });
    });
    // A start begins a new session: its shut-down sets the identities OFFLINE again.
    shut_down_ = false;

    auto [error, identities] = root_.account_manager().get_private_identity_ids();
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get list of private identities";
        // Completes without an error on purpose of the start-up chain: Client_Root ends the chain
        // at the first error, so passing this one on would keep later services from starting.
        done({});
        return;
    }
    // Each own identity begins as ONLINE, and a stored row then replaces that. With identities A
    // and B and a stored DND for A, the map ends as A DND and B ONLINE. On a repeated start
    // emplace leaves an existing entry as it is.
    for (const auto& id : identities) {
        own_.emplace(id, Presence{Presence_State::ONLINE, ""});
    }
    auto [stored_error, stored] = dao_->get_stored_presences();
    if (stored_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to load stored presences, not fatal";
    } else {
        for (const auto& [id, presence] : stored) {
            auto entry = own_.find(id);
            // Rows of identities that are not among the own ones stay out of the map, so they
            // neither keep the heartbeat running nor get an OFFLINE at shut-down.
            if (entry != own_.end()) entry->second = presence;
        }
    }
    apply_heartbeat_rule();
    for (const auto& id : identities) {
        // Sent as SET_IF_NOT_EXISTS, unlike a change the user asks for, which goes out as NORMAL.
        do_update_own_presence(id, get_own_presence(id), true, [this](std::error_code e) {
            if (e) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "presence update failed";
            } else {
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                    << "Updated current presence state due to client startup";
            }
        });
    }
    // Does not wait for the replies to the updates above; a slow or failing back end does not hold
    // up the start.
    done({});
}

// Sends one presence and takes it into the map when the reply has no error. The completion is
// called once on each path. It can run before this method returns: on the two checks below, and
// when call_rpc finds no client.
void Presence_Service::do_update_own_presence(const identity::Id& identity, const Presence& presence,
                                              bool set_if_not_exists, Done_Callback completion) {
    // A message of 50 bytes passes, one of 51 is refused with CANCELLED before anything is sent.
    if (presence.custom_message.size() > kMaxCustomMessage) {
        completion(make_client_error_code(client_errors::CANCELLED));
        return;
    }
    // The enum can carry any int32_t, so a command may bring a number that has no name; it is
    // stopped before the cast to the back end's enum.
    if (!is_known_state(static_cast<int32_t>(presence.state))) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Presence state of unknown value " << static_cast<int32_t>(presence.state) << " not sent";
        completion(make_client_error_code(client_errors::ILLEGAL_STATE));
        return;
    }
    auto request = std::make_unique<api::UpdatePresenceRequest>();
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_presence(), presence);
    request->mutable_device_id()->set_device_guid(root_.account_manager().current_device_id());
    request->set_device_type(api::PRESENCE_DEVICE_DESKTOP);
    request->set_type(set_if_not_exists ? api::UPDATE_PRESENCE_REQUST_TYPE_SET_IF_NOT_EXISTS
                                        : api::UPDATE_PRESENCE_REQUST_TYPE_NORMAL);
    // Identity and presence are captured by value, because the references belong to the caller and
    // may be gone when the reply arrives.
    call_rpc<api::UpdatePresenceRequest, api::UpdatePresenceReply>(
        root_, &IRpc::update_presence, std::move(request),
        [this, completion = std::move(completion), identity, presence](
            const std::error_code& error, std::shared_ptr<api::UpdatePresenceReply>) {
            // The map keeps the earlier presence after a failure. The timer is started whatever
            // the map's states are, so that a later EXPIRED reply to a heartbeat can send the
            // map's presence again.
            if (error) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "update presence failed";
                completion(error);
                start_heartbeat();
                return;
            }
            // Has to be read before the map is overwritten, or the change could not be seen.
            // OFFLINE to ONLINE and INVISIBLE to AWAY tell the chats service; ONLINE to DND does
            // not, as both are visible.
            const bool was_visible = is_visible(identity);
            // Not stored here: the table is written when the back end pushes the own presence, in
            // on_update_presence_state.
            update_own_presence(identity, presence, false);
            apply_heartbeat_rule();
            if (!was_visible && is_visible(identity)) {
                root_.get_chats_service().on_user_did_become_visible();
            }
            completion({});
        });
}

// The map changes first and keeps the new value even if the write fails; the failure is only
// logged, and the next start then reads the older row.
void Presence_Service::update_own_presence(const identity::Id& identity, const Presence& presence, bool store) {
    own_[identity] = presence;
    if (!store) return;
    if (const auto error = dao_->store_presence(identity, presence)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to store new presence state: " << error_text(error);
    }
}

void Presence_Service::get_presence_of_all_contacts(const identity::Id& identity, Contacts_Callback callback) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Get presence of all contacts";
    auto request = std::make_unique<api::GetPresenceOfAllContactsRequest>();
    fill(*request->mutable_identity_id(), identity);
    call_rpc<api::GetPresenceOfAllContactsRequest, api::GetPresenceOfAllContactsReply>(
        root_, &IRpc::get_presence_of_all_contacts, std::move(request),
        [this, callback = std::move(callback)](const std::error_code& error,
                                               std::shared_ptr<api::GetPresenceOfAllContactsReply> reply) {
            if (error || !reply) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                    << "Failed to get presence of all contacts" << error.value();
                // A missing reply without an error still has to reach the caller as a failure, so
                // it becomes ILLEGAL_STATE.
                callback(error ? error : make_client_error_code(client_errors::ILLEGAL_STATE), {});
                return;
            }
            std::vector<Contact_Presence> list;
            for (const auto& entry : reply->contact_presence_list()) {
                const int32_t state = entry.presence().state();
                // One unknown state costs only its own entry: states 1, 7 and 3 give a list of
                // two, in the reply's order.
                if (!is_known_state(state)) {
                    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                        << "Contact presence of unknown state " << state << " ignored";
                    continue;
                }
                list.push_back({{entry.identity_id().identity(), entry.identity_id().datacenter()},
                                {static_cast<Presence_State>(state), entry.presence().custom_message()}});
            }
            callback({}, std::move(list));
        });
}

// The timer's callback. It asks the account manager for the identities at each tick instead of
// using the map, so the requests follow the account's present list. After an error it sends
// nothing, and the next tick tries again.
void Presence_Service::presence_alive_heartbeat() {
    auto [error, identities] = root_.account_manager().get_private_identity_ids();
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get list of private identities";
        return;
    }
    for (const auto& id : identities) {
        auto request = std::make_unique<api::PresenceAliveRequest>();
        request->mutable_device_id()->set_device_guid(root_.account_manager().current_device_id());
        fill(*request->mutable_identity_id(), id);
        call_rpc<api::PresenceAliveRequest, api::PresenceAliveReply>(
            root_, &IRpc::presence_alive, std::move(request),
            [this, id](const std::error_code& e, std::shared_ptr<api::PresenceAliveReply> reply) {
                if (e) {
                    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "presence alive failed";
                    return;
                }
                if (!reply) {
                    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "presence missing reply";
                    return;
                }
                if (reply->state() != api::ALIVE_REPLY_STATE_EXPIRED) return;
                // The presence is looked up when the reply arrives, not when the heartbeat was
                // sent, so a change made in between is the one sent. It goes as NORMAL because the
                // back end has just called its own entry expired.
                do_update_own_presence(id, get_own_presence(id), false, [this](std::error_code update_error) {
                    if (update_error) {
                        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "presence update failed";
                    } else {
                        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                            << "Updated current presence state due to server noting it is expired";
                    }
                });
            });
    }
}

void Presence_Service::on_update_presence_state(const api::ContactPresence& pushed) {
    // Both parts must be present: without the check an absent identity would read as empty strings
    // and an absent presence as protobuf defaults.
    if (&pushed == &api::ContactPresence::default_instance() || !pushed.has_identity_id() ||
        !pushed.has_presence()) {
        return;
    }
    const int32_t state = pushed.presence().state();
    if (!is_known_state(state)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Pushed presence of unknown state " << state
                                                            << " ignored";
        return;
    }
    const identity::Id id{pushed.identity_id().identity(), pushed.identity_id().datacenter()};
    // Contacts' presences are passed on but not kept; only own identities enter the map and the
    // table.
    if (root_.account_manager().is_private_identity(id)) {
        update_own_presence(id, {static_cast<Presence_State>(state), pushed.presence().custom_message()}, true);
    }
    std::string bytes;
    if (!pushed.SerializeToString(&bytes)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to serialize contact presence";
        bytes.clear();
    }
    // Sent even when serializing failed, with an empty payload, so listeners still learn that
    // something changed.
    root_.emit_ui_event("presence_updated", std::make_shared<External_Message_Ui_Presence_Changed>(std::move(bytes)));
}

void Presence_Service::on_client_shutdown(Done_Callback done) {
    // The exchange lets one call per session send the requests. A further call completes at once
    // and does not wait for the first one's replies; on_client_init opens the next session.
    if (shut_down_.exchange(true)) {
        done({});
        return;
    }
    // With no identities there would be no reply to count down, and the completion would never
    // run.
    if (own_.empty()) {
        done({});
        return;
    }
    // One completion once every identity's reply is in, whatever each one says.
    auto waiting = std::make_shared<size_t>(own_.size());
    auto shared_done = std::make_shared<Done_Callback>(std::move(done));
    // The counter holds the full number before the first request, since call_rpc may answer inside
    // the loop; with three identities it goes 3, 2, 1, 0 and the last reply completes. The map and
    // the table keep their presences, so the OFFLINE sent here is not what the next start
    // re-asserts.
    for (const auto& [id, presence] : own_) {
        auto request = std::make_unique<api::UpdatePresenceRequest>();
        fill(*request->mutable_identity_id(), id);
        fill(*request->mutable_presence(), Presence{});
        request->mutable_device_id()->set_device_guid(root_.account_manager().current_device_id());
        request->set_device_type(api::PRESENCE_DEVICE_DESKTOP);
        request->set_type(api::UPDATE_PRESENCE_REQUST_TYPE_NORMAL);
        call_rpc<api::UpdatePresenceRequest, api::UpdatePresenceReply>(
            root_, &IRpc::update_presence, std::move(request),
            [waiting, shared_done](const std::error_code&, std::shared_ptr<api::UpdatePresenceReply>) {
                if (--*waiting == 0) (*shared_done)({});
            });
    }
}

}  // namespace com::corvelant::messenger::lib::presence
