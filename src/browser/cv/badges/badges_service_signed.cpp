/*
 * Tracks the known badges and the user's own signed ones, derives from them and the sync
 * configuration which are shown, and sends those to the connected servers. Service results arrive
 * through Receiver; login, logout and redeeming lead to delayed work on the task runner. The shown
 * list is a cache: new owned badges, configuration changes and logout set m_active_dirty, and the
 * next active_badges_locked rebuilds it. m_mutex guards both badge maps and that cache, and
 * methods ending in _locked expect it held. Page callbacks and voice library calls run without it.
 */
#include "cv/badges/badges_service_signed.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "corvelog/log.h"
#include "cv/badges/cache_support.h"
#include "cv/sync/facade/sync.h"
#include "global_badge_list.pb.h"
#include "mycorvelant_user.pb.h"
#include "task_runner/task_runner.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui::badges {

namespace {

namespace cloud_pb = ::com::corvelant::mycorvelant::proto::cloud;
namespace user_pb = ::com::corvelant::mycorvelant::proto::user;
namespace acc = ::com::corvelant::account;

constexpr char kChannel[] = "BadgesService";
// The two common results after which the constructor's listener requests the user's badges.
constexpr int32_t kSessionResumed = 2;
constexpr int32_t kLoginSucceeded = 5;
// Flag bit 0: send the signed-badge parameter even when the list is empty (clears the server's).
constexpr int kSendEmptyBadges = 1;

void log(int level, const std::string& text) { writeLogEntry(text, level, kChannel, 0); }

BadgeInfo info_from(const cloud_pb::Badge& badge) {
    BadgeInfo info;
    info.uuid = badge.uuid();
    info.name = badge.name();
    info.url = badge.url();
    info.description = badge.description();
    info.created = badge.created();
    info.version = badge.version();
    return info;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", a trailing separator adds an empty piece,
// and an empty text gives one empty piece.
std::vector<std::string> split_keep_empty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

}  // namespace

// What the cloud badge service holds: forwards to the service object while the gate is open.
class BadgesServiceSigned::Receiver final : public cloud::IBadges_Func_Ptr {
public:
    void on_global_badge_list(uint32_t status, const std::string& list, uint64_t expiry) override {
        gate.run([&](BadgesServiceSigned& s) { s.on_global_badge_list(status, list, expiry); });
    }
    void on_user_badges(bool failed, const std::string& list) override {
        gate.run([&](BadgesServiceSigned& s) { s.on_user_badges(failed, list); });
    }
    void on_redeem_badge_code(uint32_t result, const std::string& uuid, Badge_Payload payload) override {
        gate.run([&](BadgesServiceSigned& s) { s.on_redeem_badge_code(result, uuid, payload); });
    }

    cache_support::Target_Gate<BadgesServiceSigned> gate;
};

BadgesServiceSigned::BadgesServiceSigned(sync::Sync& sync, BadgeCallbacks&& callbacks, Badge_Voice voice,
                                         Options options)
    : m_sync(sync),
      m_callbacks(std::move(callbacks)),
      m_voice(std::move(voice)),
      m_options(std::move(options)),
      m_task_runner(std::make_unique<TaskRunner>(m_options.clock ? *m_options.clock : system_shell_clock())) {
    // Without a service there is no receiver, which is why the destructor tests m_receiver.
    if (cloud::IBadges_Service* service = badge_service()) {
        std::string cached;
        int64_t expiry = 0;
        m_sync.item_storage().get_badges_list(cached, expiry);
        m_receiver = cache_support::receiver_for<Receiver>(service);
        // Opened before init, since a result delivered while init runs would otherwise be dropped.
        // The task runner already exists by then, so such a result can schedule work.
        m_receiver->gate.open(this);
        // A negative stored expiry becomes 0; cast directly, -1 would turn into
        // 18446744073709551615.
        service->init(m_receiver.get(), cached, expiry < 0 ? 0 : static_cast<uint64_t>(expiry));
    }

    m_listeners = std::make_unique<sync::SyncEventOwner>(m_sync.event_handler());
    m_listeners->add(std::make_unique<sync::Listener<sync::Event_Common_Result>>(
        [this](acc::Error_Common result, acc::Payload_Ptr) {
            const auto value = static_cast<int32_t>(result);
            if (value == kSessionResumed || value == kLoginSucceeded)
                schedule([this] { (void)request_user_badges(); }, m_options.login_delay_ms);
        }));
    m_listeners->add(std::make_unique<sync::Listener<sync::Event_Account_Status>>([this](acc::Account_Status status) {
        if (static_cast<int32_t>(status) == 0) schedule([this] { logout_reset(); }, m_options.logout_delay_ms);
    }));
    m_listeners->add(std::make_unique<sync::Listener<sync::Event_Config_Changed>>([this] {
        // Marked before the upload, which reads the shown list and would otherwise send the one
        // from before the change.
        m_active_dirty.store(true);
        update_all_server_badges();
    }));
}

BadgesServiceSigned::~BadgesServiceSigned() {
    // The order matters. The gate closes first so that service results stop reaching this object,
    // then the listeners go because their handlers schedule on the runner. The runner is dropped
    // here in the body, while the members its actions use still exist.
    if (m_receiver) m_receiver->gate.close(this);
    m_listeners.reset();
    m_task_runner.reset();
}

void BadgesServiceSigned::schedule(std::function<void()> action, int64_t delay_ms) {
    // Lets one thread at a time hand work to the runner.
    std::lock_guard<std::mutex> lock(m_schedule_mutex);
    m_task_runner->run(std::move(action), delay_ms);
}

// Asked anew on each use and not stored; the result may be null, so callers check it. A supplier
// in the options takes precedence over the sync object.
cloud::IBadges_Service* BadgesServiceSigned::badge_service() {
    if (m_options.badges_service) return m_options.badges_service();
    return m_sync.badges_service();
}

void BadgesServiceSigned::on_global_badge_list(uint32_t status, const std::string& list, uint64_t expiry) {
    cloud_pb::BadgeList parsed;
    if (!parsed.ParseFromString(list)) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& badge : parsed.badges()) {
            // Keeps the empty key out of the map, so the empty pieces that split_keep_empty
            // produces never match a badge.
            if (badge.uuid().empty()) continue;
            // Entries are only added: badges from earlier lists stay known, and a uuid already
            // present keeps its entry.
            m_badge_infos.try_emplace(badge.uuid(), info_from(badge));
        }
    }
    // Kept for the next start; a failed download (empty text) never replaces a good list.
    if (status == 0 && !list.empty()) {
        // The storage takes a signed value. An expiry of 2^63 or more is capped at
        // 9223372036854775807 instead of turning negative.
        const auto stored = static_cast<int64_t>(std::min<uint64_t>(expiry, std::numeric_limits<int64_t>::max()));
        m_sync.item_storage().set_badges_list(list, stored);
    }
    // Reached for a failed status too, provided the text parsed. m_mutex is already released, so
    // the callback may call the getters.
    if (m_callbacks.badge_list_received) m_callbacks.badge_list_received(list, expiry);
}

void BadgesServiceSigned::on_user_badges(bool failed, const std::string& serialized_list) {
    if (failed) return;
    // Parsed before anything is replaced: a list that does not parse keeps the owned badges.
    user_pb::UserBadgesSignedList parsed;
    if (!parsed.ParseFromString(serialized_list)) return;
    std::unordered_map<std::string, Owned_Badge> owned;
    for (const auto& signed_badge : parsed.badges()) {
        const std::string& uuid = signed_badge.badge().uuid();
        // The first entry of a repeated uuid wins.
        if (owned.count(uuid) != 0) continue;
        // The whole signed message is kept in serialized form, because update_server_badges sends
        // it on together with its signature.
        owned.emplace(uuid, Owned_Badge{uuid, signed_badge.badge().received(), signed_badge.SerializeAsString()});
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaces the map as a whole, so badges missing from the new list are no longer owned.
        m_user_badges = std::move(owned);
    }
    // Set after the swap: a rebuild that ran just before it used the old map, and this mark makes
    // the next use rebuild again.
    m_active_dirty.store(true);
    if (m_callbacks.badges_changed) m_callbacks.badges_changed();
}

void BadgesServiceSigned::on_redeem_badge_code(uint32_t result, const std::string& badge_uuid, Badge_Payload payload) {
    if (m_callbacks.redeem_result) {
        BadgeInfo info;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_badge_infos.find(badge_uuid);
            // An unknown uuid leaves info default-constructed, and the result is still reported.
            if (found != m_badge_infos.end()) info = found->second;
        }
        m_callbacks.redeem_result(static_cast<Badges_Request_Error>(result), info, std::move(payload));
    }
    // Requested whatever the result was, and also when no redeem_result callback is set.
    schedule([this] { (void)request_user_badges(); }, m_options.redeem_delay_ms);
}

// Oldest first, limited to badges whose signed message parses and whose description is known.
// get_user_badges relies on that second condition.
std::vector<std::string> BadgesServiceSigned::owned_by_receipt_locked() const {
    // Points at the keys of m_user_badges, which stay put because the caller holds m_mutex until
    // the uuids are copied out.
    std::vector<std::pair<int64_t, const std::string*>> by_receipt;
    by_receipt.reserve(m_user_badges.size());
    for (const auto& [uuid, owned] : m_user_badges) {
        user_pb::SignedUserBadge signed_badge;
        if (!signed_badge.ParseFromString(owned.signed_badge)) continue;
        if (m_badge_infos.count(uuid) == 0) {
            log(LogLevel_INFO, "No badgeinfo for " + uuid);
            continue;
        }
        by_receipt.emplace_back(owned.received, &uuid);
    }
    // Equal times keep every badge, in uuid order (a sort: a hostile list of many equal times
    // costs n log n).
    std::sort(by_receipt.begin(), by_receipt.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : *a.second < *b.second; });
    std::vector<std::string> ordered;
    ordered.reserve(by_receipt.size());
    for (const auto& entry : by_receipt) ordered.push_back(*entry.second);
    return ordered;
}

// The returned reference is to the cache itself, so it may be used only while m_mutex is held;
// get_active_badges hands out a copy.
const std::vector<std::string>& BadgesServiceSigned::active_badges_locked() {
    // Cleared before the work: a mark set meanwhile (another thread) survives for the next use.
    if (!m_active_dirty.exchange(false)) return m_active_badges;
    m_active_badges.clear();
    const sync::Config config = m_sync.get_config();
    if (config == sync::Config()) {  // no configuration item: try again next time
        m_active_dirty.store(true);
        return m_active_badges;
    }
    if (config.show_user_badges) {
        if (config.user_badges.empty()) {
            const std::vector<std::string> ordered = owned_by_receipt_locked();
            // The newest badges are at the end, so the surplus is cut from the front: with two
            // more badges than kDefaultShownBadges, skip is 2 and the two oldest drop out. The
            // comparison keeps the unsigned subtraction from wrapping when there are fewer.
            const std::size_t skip = ordered.size() > kDefaultShownBadges ? ordered.size() - kDefaultShownBadges : 0;
            m_active_badges.assign(ordered.begin() + static_cast<std::ptrdiff_t>(skip), ordered.end());
        } else {
            // Chosen badges keep the configuration's order; those the user doesn't own are left
            // out.
            for (const auto& uuid : config.user_badges)
                if (m_user_badges.count(uuid) != 0) m_active_badges.push_back(uuid);
        }
    }
    return m_active_badges;
}

std::vector<std::string> BadgesServiceSigned::get_active_badges() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return active_badges_locked();
}

std::vector<BadgeInfo> BadgesServiceSigned::get_user_badges() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<BadgeInfo> infos;
    // at() cannot throw here: owned_by_receipt_locked has dropped uuids without a description, and
    // the lock is still held.
    for (const auto& uuid : owned_by_receipt_locked()) infos.push_back(m_badge_infos.at(uuid));
    return infos;
}

std::unordered_map<std::string, BadgeInfo> BadgesServiceSigned::get_badge_infos() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badge_infos;
}

std::vector<BadgeInfo> BadgesServiceSigned::get_badges_of_client(uint64_t connection, uint16_t client_id) {
    // Connection 0 with client 0 means the user, without asking the voice library.
    bool own = connection == 0 && client_id == 0;
    if (!own) {
        uint16_t own_id = 0;
        // A missing library function is treated like a failed call and ends in an empty answer.
        const unsigned int error =
            m_voice.api.getClientID ? m_voice.api.getClientID(connection, &own_id) : cverr::undefined;
        if (error != 0) {
            log(LogLevel_WARNING, "Failed to get own client id in get_badges_of_client: " + std::to_string(error));
            return {};
        }
        own = own_id == client_id;
    }

    std::vector<BadgeInfo> infos;
    if (own) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& uuid : active_badges_locked()) {
            // on_user_badges swaps the owned map before it sets the dirty mark, so for a moment
            // the cached list can name a badge that is no longer owned.
            if (m_user_badges.count(uuid) == 0) continue;
            const auto info = m_badge_infos.find(uuid);
            if (info != m_badge_infos.end()) infos.push_back(info->second);
        }
        return infos;
    }

    if (!m_voice.api.getClientVariableAsString || !m_voice.api.freeMemory) return infos;
    // Read before m_mutex is taken, so the library call doesn't hold up other users of the maps.
    const bind_helpers::TextResult shown =
        bind_helpers::get_client_variable_as_string(m_voice.api, connection, client_id, kClientSignedBadgesProperty);
    if (shown.error != 0 || shown.text.empty()) return infos;
    const std::vector<std::string> pieces = split_keep_empty(shown.text, ',');
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& piece : pieces) {
        const auto info = m_badge_infos.find(piece);
        // Unknown pieces are skipped without counting towards the limit below.
        if (info == m_badge_infos.end()) continue;
        infos.push_back(info->second);
        if (infos.size() == kMaxShownBadgesOfOthers) break;
    }
    return infos;
}

bool BadgesServiceSigned::set_active_badges(const std::vector<std::string>& uuids) {
    sync::Config config = m_sync.get_config();
    if (config == sync::Config()) return false;
    config.user_badges = uuids;
    // An empty choice turns the display off. Left on with no uuids, active_badges_locked would
    // show the newest owned badges instead.
    config.show_user_badges = !uuids.empty();
    if (!m_sync.update_config(config)) return false;
    // Only after the configuration was accepted; the upload that follows then rebuilds the list
    // from it.
    m_active_dirty.store(true);
    update_all_server_badges();
    return true;
}

bool BadgesServiceSigned::redeem_badge_code(const std::string& code, Badge_Payload payload) {
    cloud::IBadges_Service* service = badge_service();
    return service != nullptr && service->redeem_badge_code(code, std::move(payload));
}

bool BadgesServiceSigned::request_user_badges() {
    cloud::IBadges_Service* service = badge_service();
    return service != nullptr && service->request_user_badges();
}

void BadgesServiceSigned::update_server_badges(uint64_t connection) {
    if (connection == 0) return;
    const std::string certificate = m_sync.get_user_certificate();
    user_pb::UserBadgesSignedList list;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& uuid : active_badges_locked()) {
            const auto owned = m_user_badges.find(uuid);
            // The same brief gap between map swap and dirty mark as in get_badges_of_client.
            if (owned == m_user_badges.end()) continue;
            // The entry is added first and parsed in place, so a failed parse has to take it off
            // again or a partly filled badge would be sent.
            if (!list.add_badges()->ParseFromString(owned->second.signed_badge)) list.mutable_badges()->RemoveLast();
        }
    }
    // Called with m_mutex released, on a list that is already complete. It is called for an empty
    // list as well, and the flag makes that clear the server's badges.
    const unsigned int error = m_voice.update_data
                                   ? m_voice.update_data(connection, certificate, list.SerializeAsString(), kSendEmptyBadges)
                                   : cverr::undefined;
    if (error != 0) log(LogLevel_INFO, "failed to set badges");
}

void BadgesServiceSigned::update_all_server_badges() {
    if (!m_voice.api.getServerConnectionHandlerList || !m_voice.api.freeMemory) return;
    const bind_helpers::HandlerListResult listed =
        bind_helpers::get_server_connection_handler_list(m_voice.api, /*destroy_disconnected=*/false);
    if (listed.error != 0) {
        log(LogLevel_WARNING, "Failed to get schandlerid list: " + std::to_string(listed.error));
        return;
    }
    // A failure on one connection is logged in update_server_badges and doesn't stop the others.
    for (const uint64_t id : listed.ids) update_server_badges(id);
}

void BadgesServiceSigned::logout_reset() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_badge_infos stays, since the badges of other clients are still looked up there.
        m_user_badges.clear();
        m_active_badges.clear();
    }
    m_active_dirty.store(true);
    // With no owned badges left the rebuilt list is empty, so each connection gets an empty one.
    update_all_server_badges();
}

}  // namespace com::corvelant::client::ui::badges
