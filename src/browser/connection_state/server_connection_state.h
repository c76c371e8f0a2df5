// ServerConnectionState: what the browser side keeps for one established connection, from the
// connection's first status 2 (the server accepted the client) to its next status 0. Held by
// shared_ptr in the binding's connection table: a callback that found it keeps it for its whole
// run, even if the connection drops meanwhile.
//
// The group, permission and list collections are filled by the voice-event handlers of later
// issues; `mutex` keeps one record's adds and takes from running at the same time.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection_state/whisper_receive_manager.h"
#include "filetransfer/filetransfer_manager.h"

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

struct ServerConnectionState {
    ServerConnectionState(const VoiceLibApi& api, std::uint64_t handler_id);
    // Cancels the connection's downloads that still run or wait.
    ~ServerConnectionState();

    const std::uint64_t handler_id;
    std::mutex mutex;

    // Groups: current and pending, server (0) and channel (1) groups.
    std::unordered_map<std::uint64_t, GroupEntry> server_groups, channel_groups;
    std::unordered_map<std::uint64_t, GroupEntry> pending_server_groups, pending_channel_groups;
    // The permission catalogue and its group end ids, current and pending.
    std::unordered_map<std::uint32_t, PermissionInfo> permission_info, pending_permission_info;
    std::vector<std::int32_t> group_end_ids, pending_group_end_ids;
    // Permission values of the five kinds (server group, channel group, channel, client,
    // channel-client), by their key.
    std::unordered_map<std::uint64_t, std::vector<PermissionEntry>> permission_values[5];
    std::unordered_map<std::int32_t, std::int32_t> needed_permissions;

    WhisperReceiveManager whisper_receive;
    // Channels the own client created, oldest first; at most kCreatedChannelsKept (a server that
    // names the own client as creator without a createChannel waiting cannot grow it).
    static constexpr std::size_t kCreatedChannelsKept = 64;
    std::deque<std::uint64_t> created_channels;
    std::vector<PrivilegeKeyEntry> pending_privilege_keys;
    std::vector<IntegrationEntry> pending_integration_entries;
    std::vector<std::uint64_t> pending_subscribed_channels, pending_unsubscribed_channels;
    // Clients that came into view through a channel subscription.
    // The page's downloads and the file lists of this connection; made with the record.
    const CefRefPtr<FiletransferManager> file_transfers;
    std::vector<std::uint16_t> pending_client_ids;

    // The pending lists of a subscription listing: the add functions append, the take functions
    // move the whole list out and leave it empty, so one "finished" report delivers every item
    // since the previous one, in arrival order. Each takes `mutex`.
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
};

}  // namespace com::corvelant::client::ui
