// CVBindingBrowserPermissions: the page's Permissions family on the browser side: server and
// channel groups, their members, the permissions of a group, channel, client or client in a
// channel, the permission catalogue (cached per server, see permission_cache.h) and the own
// client's needed permissions.
//
// Every command is filed first under its return code (with the connection, so only that
// connection's answer completes it), then sent; an argument or library refusal completes it at
// once through the registry. requestPermissions files under a fixed key per target, so identical
// requests share one server request and one answer; the answer takes the values the voice-event
// bridge collected for the target from the connection's record.
//
// Target types 0 server group ("sgid"), 1 channel group ("cgid"), 2 channel ("cid"), 3 client
// ("cldbid"), 4 client in a channel ("cid", "cldbid"); group kinds 0 server, 1 channel. Anything
// else is 1538, as is an id text that does not read or lists of unequal lengths.
//
// Threads: page functions on the message-handler thread; completions on the library's callback
// thread (or the message-handler thread for refusals); load_permission_list also on the
// library's callback thread (status 4).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "page_api/binding_bases.h"
#include "page_binding/permission_cache.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;

class CVBindingBrowserPermissions : public CVBindingBasePermissions<CVBindingBrowserPermissions> {
public:
    explicit CVBindingBrowserPermissions(CVBindingBrowser* binding) : binding_(binding) {}

    void requestPermissions(int type, uint64 connection, uint64 first_id, uint64 second_id,
                            Callback<uint32, PropertyMap> reply) override;
    void requestPermissionsAdd(int type, uint64 connection, uint64 first_id, uint64 second_id, bool continue_on_error,
                               PropertyMap permissions, Callback<uint32> reply) override;
    void requestPermissionsDel(int type, uint64 connection, uint64 first_id, uint64 second_id, bool continue_on_error,
                               vector<uint32> permission_ids, Callback<uint32> reply) override;
    void requestGroupAdd(uint64 connection, int kind, string name, int group_type, Callback<uint32> reply) override;
    void requestGroupCopy(uint64 connection, int kind, string name, int group_type, string source_id,
                          string target_id, Callback<uint32> reply) override;
    void requestGroupDel(uint64 connection, int kind, string group_id, bool force, Callback<uint32> reply) override;
    void requestGroupRename(uint64 connection, int kind, string group_id, string name,
                            Callback<uint32> reply) override;
    void requestServerGroupClientAction(uint64 connection, bool add, string group_id, string client_database_id,
                                        Callback<uint32> reply) override;
    void requestServerGroupsByClientID(uint64 connection, string client_database_id, Callback<uint32> reply) override;
    void requestServerGroupClientList(uint64 connection, string group_id, bool names,
                                      Callback<uint32> reply) override;
    void requestChannelGroupClientSet(uint64 connection, vector<string> group_ids, vector<string> channel_ids,
                                      vector<string> client_database_ids, Callback<uint32> reply) override;
    void requestChannelGroupClientList(uint64 connection, string channel_id, string client_database_id,
                                       string group_id, Callback<uint32> reply) override;
    // "neededPermissionsEvent", then the catalogue step.
    void retrievePermissions(uint64 connection) override;

    // For native callers only (no page name): "permoverview" of a client in a channel.
    void requestPermissionOverview(uint64 connection, string client_database_id, string channel_id,
                                   Callback<uint32> reply);
    // The catalogue step: "permissionListEvent" from the cache, or "permissionlist" to the server
    // (no return code) when this server's catalogue is not cached.
    void load_permission_list(std::uint64_t build, uint64 connection);
    // Stores a finished catalogue of the connection's server (nothing without a build number or
    // unique identifier) and sends "permissionListEvent". Library callback thread.
    void publish_permission_list(uint64 connection, const PermissionCatalogue& catalogue);

    // The catalogue cache's clock (tests).
    void set_cache_clock(permission_cache::SecondsClock clock) { cacheClock_ = std::move(clock); }
    // The cache key of the connection's server; empty when it has none.
    std::string permission_cache_key(std::uint64_t build, uint64 connection) const;

protected:
    CVBindingBrowser* binding_;

private:
    permission_cache::SecondsClock cacheClock_ = permission_cache::system_seconds();
    // The replies waiting on each requestPermissions key; all get the one answer.
    std::mutex permissionRepliesMutex_;
    std::unordered_map<std::string, std::vector<Callback<uint32, PropertyMap>>> permissionReplies_;
};

struct ConnectPorts;
// `ports` with the catalogue step and retrievePermissions of `family` where they are empty.
ConnectPorts with_permission_ports(ConnectPorts ports, CVBindingBrowserPermissions* family);

}  // namespace com::corvelant::client::ui
