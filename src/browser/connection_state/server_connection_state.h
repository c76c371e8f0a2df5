// ServerConnectionState: what the browser side keeps for one established connection, from the
// connection's first status 2 (the server accepted the client) to its next status 0. Held by
// shared_ptr in the binding's connection table: a callback that found it keeps it for its whole
// run, even if the connection drops meanwhile.
//
// The group, permission, privilege-key and integration lists are filled one entry per library
// callback and handed out by their "finished" callback or by the page request that asked for
// them. Their operations take the record's own list lock (any thread); `mutex` guards the plain
// members below it. A hostile server may never finish a list: each pending list and each value
// store keeps at most kMaxListEntries entries and drops the rest, with one log line per list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection_state/whisper_receive_manager.h"
#include "browser/filetransfer/filetransfer_manager.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

struct GroupEntry {
    std::uint64_t id = 0;
    std::string name;
    std::int32_t type = 0, icon_id = 0;
    bool save_to_database = false;
    std::int32_t sort_id = 0, name_mode = 0, needed_modify_power = 0, needed_member_add_power = 0,
                 needed_member_remove_power = 0;
};

struct PermissionInfo {
    std::uint32_t id = 0;
    std::string name, description;
};

struct PermissionEntry {
    bool skip = false, negated = false;
    std::int32_t value = 0;
    std::uint32_t permission_id = 0;
};

struct IntegrationEntry {
    std::string name;
    std::vector<std::uint8_t> data;
    std::int32_t value = 0;
};

struct PrivilegeKeyEntry {
    std::string key;
    std::int32_t type = 0;
    std::uint64_t id = 0, id_2 = 0, created = 0;
    std::string description;
};

// The permission catalogue as one finished listing gave it: definitions by ascending id, and the
// group end ids in arrival order.
struct PermissionCatalogue {
    std::vector<PermissionInfo> definitions;
    std::vector<std::int32_t> group_end_ids;
};

struct ServerConnectionState {
    // Entries kept per pending list and per permission value store.
    static constexpr std::size_t kMaxListEntries = 65536;

    ServerConnectionState(const VoiceLibApi& api, std::uint64_t handler_id);
    // Cancels the connection's downloads that still run or wait.
    ~ServerConnectionState();

    const std::uint64_t handler_id;

    // Group kinds 0 (server groups) and 1 (channel groups); a later entry with the same id
    // overwrites the earlier one. Other kinds are ignored.
    void add_group(std::int32_t kind, const GroupEntry& entry);
    // The pending list of the kind becomes the current one; the pending list is left empty.
    void finish_groups(std::int32_t kind);
    // A copy of the current groups of kind 0 or 1; any other kind throws std::logic_error.
    std::unordered_map<std::uint64_t, GroupEntry> groups(std::int32_t kind) const;

    // Permission value kinds 0 server group, 1 channel group, 2 channel, 3 client (each by its id
    // alone) and 4 client in a channel (by channel id and client database id). Any other kind
    // throws std::logic_error.
    void add_permission_value(std::int32_t kind, std::uint64_t key, std::uint32_t permission_id, std::int32_t value,
                              bool negated, bool skip, std::uint64_t second_key);
    // A copy of the list under the key, created empty when absent.
    std::vector<PermissionEntry> permission_values(std::int32_t kind, std::uint64_t key, std::uint64_t second_key);
    // The list under the key, removed from the store; empty when absent (nothing is created).
    std::vector<PermissionEntry> take_permission_values(std::int32_t kind, std::uint64_t key,
                                                        std::uint64_t second_key);

    // The catalogue: the first definition of an id stays.
    void add_permission_info(std::uint32_t id, std::string name, std::string description);
    void add_group_end_id(std::int32_t id);
    // The pending catalogue and group end ids become the current ones (pending left empty);
    // returns a copy of both.
    PermissionCatalogue finish_permission_info();

    // Never emptied while the record lives: each finished listing reports every id seen.
    void set_needed_permission(std::int32_t id, std::int32_t value);
    std::map<std::int32_t, std::int32_t> needed_permissions() const;

    void add_privilege_key(PrivilegeKeyEntry entry);
    // Every pending key as {"key", "type", "id", "id_2", "created", "description"} in arrival
    // order; the pending list is left empty.
    std::vector<PropertyMap> take_privilege_keys();

    void add_integration_entry(std::int32_t value, const void* data, std::size_t data_size, const char* name,
                               std::size_t name_size);
    std::vector<IntegrationEntry> integration_entries() const;

    // Guards the plain members below.
    std::mutex mutex;

    WhisperReceiveManager whisper_receive;
    // Channels the own client created, oldest first; at most kCreatedChannelsKept (a server that
    // names the own client as creator without a createChannel waiting cannot grow it).
    static constexpr std::size_t kCreatedChannelsKept = 64;
    std::deque<std::uint64_t> created_channels;
    std::vector<std::uint64_t> pending_subscribed_channels, pending_unsubscribed_channels;
    // The page's downloads and the file lists of this connection; made with the record.
    const CefRefPtr<FiletransferManager> file_transfers;
    // Clients that came into view through a channel subscription.
    std::vector<std::uint16_t> pending_client_ids;

    // The pending lists of a subscription listing: the add functions append, the take functions
    // move the whole list out and leave it empty, so one "finished" report delivers every item
    // since the previous one, in arrival order. Each list keeps at most kMaxListEntries between
    // two takes, like the other pending lists. Each takes `mutex`.
    struct Subscription {
        std::vector<std::uint64_t> channels;
        std::vector<std::uint16_t> clients;
    };
    void add_client_id(std::uint16_t client_id);
    void add_subscribed_channel(std::uint64_t channel_id);
    Subscription take_subscription();
    void add_unsubscribed_channel(std::uint64_t channel_id);
    std::vector<std::uint64_t> take_unsubscription();
    // The created-channel queue: appended by the creation report, taken oldest first by the
    // createChannel answer (nothing when empty). Each takes `mutex`.
    void add_created_channel(std::uint64_t channel_id);
    std::optional<std::uint64_t> take_created_channel();

private:
    using PermissionKey = std::pair<std::uint64_t, std::uint64_t>;
    struct PermissionStore {
        std::map<PermissionKey, std::vector<PermissionEntry>> lists;
        std::size_t entries = 0;
        bool overflow_logged = false;
    };
    // Whether one more entry fits a list now holding `size`; logs the first drop of the list.
    bool fits(std::size_t size, bool& overflow_logged, const char* list) const;
    PermissionStore& store_of(std::int32_t kind);

    mutable std::mutex lists_mutex_;
    std::unordered_map<std::uint64_t, GroupEntry> groups_[2], pending_groups_[2];
    bool groups_overflow_[2] = {false, false};
    std::unordered_map<std::uint32_t, PermissionInfo> permission_info_, pending_permission_info_;
    std::vector<std::int32_t> group_end_ids_, pending_group_end_ids_;
    bool info_overflow_ = false, end_ids_overflow_ = false;
    PermissionStore permission_stores_[5];
    std::map<std::int32_t, std::int32_t> needed_permissions_;
    bool needed_overflow_ = false;
    std::vector<PrivilegeKeyEntry> pending_privilege_keys_;
    bool keys_overflow_ = false;
    std::vector<IntegrationEntry> integration_entries_;
    bool integrations_overflow_ = false;
    // Guarded by `mutex`, with the subscription lists.
    bool subscribed_overflow_ = false, unsubscribed_overflow_ = false, subscription_clients_overflow_ = false;
};

}  // namespace com::corvelant::client::ui
