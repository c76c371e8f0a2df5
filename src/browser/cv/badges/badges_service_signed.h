// BadgesServiceSigned: the browser-side keeper of badges. It holds the global badge list (what
// every badge is), the badges the logged-in user owns (signed records, kept opaque and never
// checked here), works out which owned badges the own client shows (from the synchronised
// configuration item), sends those in their signed form to every voice server, and reads the
// badges other clients show. Log channel "BadgesService", id 0.
//
// Threads: the cloud badge service's callbacks on the account manager's I/O thread; the
// listeners for events 0 and 1 on the account manager's callback thread, event 11 on the sync
// library's thread; the delayed reactions on the service's TaskRunner; the page operations on the
// page-call thread; update_server_badges also on the voice-event thread. `m_mutex` guards the
// two maps and the active list; the active list is recomputed under it (lock order: this mutex,
// then the sync layer's). The three callbacks and the voice library are called without it.
//
// Lifetime: the cloud badge service is handed a receiver that outlives this object (a gate that
// the destructor closes, waiting for a running call), because it may still deliver calls posted
// before. The destructor closes that gate, removes the listeners (waiting for a running one), then
// ends the TaskRunner (a waiting reaction is cancelled, a running one awaited).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/mycv/payload.h"
#include "cv/sync/engine/sync_events.h"
#include "services/badges_service.h"
#include "voice_lib/voice_lib_api.h"

class ShellClock;
class TaskRunner;

namespace com::corvelant::client::ui::sync {
class Sync;
}

namespace com::corvelant::client::ui::badges {

using Badges_Request_Error = ::com::corvelant::common::Badges_Request_Error;
using Badge_Payload = ::com::corvelant::cloud::Badge_Payload;

// One badge of the global list. A default-constructed record (empty uuid) stands for "no
// information"; lookups of an unknown uuid give it.
struct BadgeInfo {
    std::string uuid;
    std::string name;
    std::string url;  // base address of the badge's images
    std::string description;
    int64_t created = 0;
    int32_t version = 0;

    bool operator==(const BadgeInfo&) const = default;
};

// Client property 65 of the voice library's client table: the badges a client shows.
inline constexpr std::size_t kClientSignedBadgesProperty = 65;
// How many badges another client's property may show.
inline constexpr std::size_t kMaxShownBadgesOfOthers = 3;
// Badges shown by default (no choice stored): the most recently received ones.
inline constexpr std::size_t kDefaultShownBadges = 3;

// What the service asks of the voice library. `api` provides getClientID,
// getClientVariableAsString, getClientSelfVariableAsString, freeMemory and
// getServerConnectionHandlerList; `update_data` sends "updatemycvdata" to one connection
// (cv3client_updateMyCorvelantData with the certificate, the serialized signed-badge list, no
// avatar and `flags`) and answers the library's error code. An empty `update_data` answers 1.
struct Badge_Voice {
    VoiceLibApi api{};
    std::function<unsigned int(uint64_t connection, const std::string& certificate, const std::string& signed_badges,
                               int flags)>
        update_data;
};

// Seams and delays of the badge service (BadgesServiceSigned::Options).
struct Badges_Service_Options {
    ShellClock* clock = nullptr;  // of the TaskRunner; null: the system clock
    // The cloud badge service; empty: the facade's (null without an account manager).
    std::function<cloud::IBadges_Service*()> badges_service;
    int64_t login_delay_ms = 500;    // login result -> request the owned badges
    int64_t logout_delay_ms = 100;   // status 0 -> logout reset
    int64_t redeem_delay_ms = 1000;  // redemption answer -> request the owned badges
};

class BadgesServiceSigned final : public cloud::IBadges_Func_Ptr {
public:
    // Each may be empty (then skipped). Called without the service's lock.
    struct BadgeCallbacks {
        std::function<void(Badges_Request_Error, const BadgeInfo&, Badge_Payload)> redeem_result;
        std::function<void()> badges_changed;
        std::function<void(const std::string& serialized_list, uint64_t expiry_seconds)> badge_list_received;
    };

    using Options = Badges_Service_Options;

    // Reads the cached global list from the item store and starts the cloud badge service with it
    // (when there is one), then registers the listeners for events 0, 1 and 11. `sync` outlives
    // the service.
    BadgesServiceSigned(sync::Sync& sync, BadgeCallbacks&& callbacks, Badge_Voice voice, Options options = {});
    ~BadgesServiceSigned() override;
    BadgesServiceSigned(const BadgesServiceSigned&) = delete;
    BadgesServiceSigned& operator=(const BadgesServiceSigned&) = delete;

    // IBadges_Func_Ptr (the cloud badge service's thread).
    // Takes over a list that parses (known uuids keep their record); a list delivered with status 0
    // that is not empty is written back to the item store's "Badges" with its expiry. Then
    // badge_list_received with the text and expiry as received.
    void on_global_badge_list(uint32_t status, const std::string& list, uint64_t expiry_seconds) override;
    // Replaces the owned badges by a list that parses; a failed answer or a list that does not
    // parse keeps the previous ones (and calls nothing).
    void on_user_badges(bool failed, const std::string& serialized_list) override;
    // redeem_result with the badge's record (empty when unknown); requests the owned badges again
    // redeem_delay_ms later in every case.
    void on_redeem_badge_code(uint32_t result, const std::string& badge_uuid, Badge_Payload payload) override;

    // Page operations.
    std::vector<std::string> get_active_badges();
    // Owned badges with information, oldest received first.
    std::vector<BadgeInfo> get_user_badges();
    std::unordered_map<std::string, BadgeInfo> get_badge_infos();
    // The own client (connection and client 0, or the connection's own id): the active badges with
    // information, in order. Another client: the known uuids of its property 65, at most three.
    std::vector<BadgeInfo> get_badges_of_client(uint64_t connection, uint16_t client_id);
    // Stores the choice in the configuration item; false when there is none.
    bool set_active_badges(const std::vector<std::string>& uuids);
    bool redeem_badge_code(const std::string& code, Badge_Payload payload);
    bool request_user_badges();

    // Voice servers.
    void update_server_badges(uint64_t connection);
    void update_all_server_badges();

private:
    class Receiver;
    struct Owned_Badge {
        std::string uuid;
        int64_t received = 0;
        std::string signed_badge;  // the SignedUserBadge, serialized
    };

    cloud::IBadges_Service* badge_service();
    // Starts `action` on the TaskRunner after `delay_ms`, replacing one that still waits.
    void schedule(std::function<void()> action, int64_t delay_ms);
    void logout_reset();
    // Under m_mutex.
    const std::vector<std::string>& active_badges_locked();
    std::vector<std::string> owned_by_receipt_locked() const;

    sync::Sync& m_sync;
    BadgeCallbacks m_callbacks;
    Badge_Voice m_voice;
    Options m_options;
    std::mutex m_mutex;
    std::unordered_map<std::string, BadgeInfo> m_badge_infos;
    std::unordered_map<std::string, Owned_Badge> m_user_badges;
    std::vector<std::string> m_active_badges;
    std::atomic<bool> m_active_dirty{true};
    std::shared_ptr<Receiver> m_receiver;
    std::mutex m_schedule_mutex;  // the TaskRunner takes requests from one thread at a time
    std::unique_ptr<TaskRunner> m_task_runner;
    std::unique_ptr<sync::SyncEventOwner> m_listeners;  // the three listeners
};

}  // namespace com::corvelant::client::ui::badges
