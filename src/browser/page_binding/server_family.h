// CVBindingBrowserServer: the page's Server family on the browser side: connection handlers, the
// connect path (identity, nickname, name lookup, one host per attempt) and the stop of a
// connection. Members of the family that this class does not override reach the interface's default
// body.
//
// Connect path: startConnection picks the identity and completes the parameters; a numeric address
// is tried at once, anything else is looked up first. The lookup's answer is handed to the
// message-handler thread, which stores the host list in the handler's ConnectInfo and calls
// connect(), which takes the front host per attempt. Each failure is reported as status 0 with an
// error through ClientLibEvents::onConnectStatusEvent, which also starts the next attempt after a
// failed initialisation (1797) while hosts remain.
//
// Threads: page functions on the message-handler thread; connect_infos is read and written there,
// on the library's callback threads and by the status handler, under its own lock (records are
// handed out as copies). The lookup service answers on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cef/cef_base.h"
#include "machine_id/machine_id.h"
#include "page_api/binding_bases.h"
#include "server_lookup/server_lookup.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;

// The parameters of one connection attempt of one handler.
struct ConnectInfo {
    std::string address;
    std::string identity;
    std::string nickname;
    std::string phonetic_nickname;
    std::uint16_t port = 9987;
    std::string server_password;
    std::string default_channel;
    std::string default_channel_password;
    std::uint64_t default_channel_id = 0;
    bool send_mycvid = true;
    std::string token;
    std::vector<cvdns::CVDNSHostTuple> hosts;  // still to try, front first
};

// What the connect path and the status handler call in other families (permissions, audio, account
// glue), as ports so each can be left out in a test. An empty port does nothing.
struct ConnectPorts {
    std::function<void(std::uint64_t build, std::uint64_t connection)> load_permission_list;
    std::function<void(std::uint64_t connection)> retrieve_permissions;
    std::function<void(std::uint64_t connection, const std::vector<std::uint16_t>& clients)>
        apply_client_volume_settings;
    std::function<void()> send_sync_state_to_servers;
    std::function<void(std::uint64_t connection)> send_own_badges;
    // The account's id, integrations text and user name (empty without an account glue).
    std::function<std::string()> mycorvelant_id;
    std::function<std::string()> integrations_text;
    std::function<std::string()> username;
};

using LookupServiceFactory =
    std::function<std::unique_ptr<cvdns::LookupService>(const com::corvelant::cvdns::Named_Server_Lookup_Info&)>;

class CVBindingBrowserServer : public CVBindingBaseServer<CVBindingBrowserServer> {
public:
    explicit CVBindingBrowserServer(CVBindingBrowser* binding);
    ~CVBindingBrowserServer() override;

    void spawnNewServerConnectionHandler(Callback<uint32, uint64> reply) override;
    void destroyServerConnectionHandler(uint64 handler, Callback<uint32> reply) override;
    void stopConnection(uint64 handler, string quit_message, Callback<uint32> reply) override;
    void usePrivilegeKey(uint64 handler, string key, Callback<uint32> reply) override;
    void startConnection(uint64 handler, PropertyMap params) override;
    // Downloads a channel's file into the user's download folder, never over a file already there
    // (file_downloads.cpp).
    void downloadFile(uint64 handler, string channel_id, string path, Callback<uint32, uint64> reply,
                      PersistentCallback<uint64, uint64, uint64, uint64> progress) override;

    // Server variables, properties and connection queries (server_variables.cpp). The getters
    // answer 1538 for the server password (6). requestServerProperties answers once the library
    // accepted the request; the values follow as "serverUpdatedEvent".
    void getServerVariableAsString(uint64 connection, uint64 property, Callback<uint32, string> reply) override;
    void getServerVariableAsInt(uint64 connection, uint64 property, Callback<uint32, int> reply) override;
    void getServerVariableAsUInt64(uint64 connection, uint64 property, Callback<uint32, uint64> reply) override;
    void setServerVariableAsInt(uint64 connection, string server, uint64 property, int value,
                                Callback<uint32> reply) override;
    void setServerVariableAsString(uint64 connection, string server, uint64 property, string value,
                                   Callback<uint32> reply) override;
    void setServerVariableAsUInt64(uint64 connection, string server, uint64 property, uint64 value,
                                   Callback<uint32> reply) override;
    void setServerVariableAsDouble(uint64 connection, string server, uint64 property, double value,
                                   Callback<uint32> reply) override;
    void flushServerUpdates(uint64 connection, string server, Callback<uint32> reply) override;
    void getServerProperties(uint64 connection, Callback<uint32, PropertyMap> reply) override;
    void getServerLicenseType(uint64 connection, Callback<uint32, uint32> reply) override;
    void requestServerProperties(uint64 connection, Callback<uint32> reply) override;
    void requestServerConnectionInfo(uint64 connection, Callback<uint32, PropertyMap> reply) override;
    void getClientId(uint64 connection, Callback<uint32, uint32> reply) override;
    void getConnectionStatus(uint64 connection, Callback<uint32> reply) override;
    // Every visible client ({"id", "channel_id", "properties"}); an empty list when the clients
    // cannot be read.
    void getClients(uint64 connection, Callback<vector<PropertyMap>> reply) override;

    // Channel creation, deletion and client moves (channel_requests.cpp). createChannel answers
    // (0, the new id) with the oldest channel the own client created since; without one, (0, "0").
    void createChannel(uint64 connection, string parent, PropertyMap properties,
                       Callback<uint32, string> reply) override;
    void deleteChannel(uint64 connection, string channel, bool force, Callback<uint32> reply) override;
    // Into a channel with a password and without "remember", a password cached for the channel
    // replaces the page's; the answer keeps the cache (channel_password_cache.h).
    void requestClientMove(uint64 connection, vector<uint16> clients, string channel, string password,
                           bool remember, Callback<uint32> reply) override;
    // Group lists (answered by "groupInfoEvent"), privilege keys and whisper targets and modes.
    void requestServerGroupList(uint64 handler) override;
    void requestChannelGroupList(uint64 handler) override;
    void requestPrivilegeKeys(uint64 handler, Callback<uint32, vector<PropertyMap>> reply) override;
    void setGroupWhisperTarget(uint64 handler, int type, int target_mode, uint64 target_id,
                               Callback<uint32> reply) override;
    void setWhisperList(uint64 handler, vector<uint64> channels, vector<uint16> clients,
                        Callback<uint32> reply) override;
    void setWhisperReceiveMode(uint64 handler, int mode, Callback<uint32> reply) override;

    // A copy of every handler's connect record.
    std::unordered_map<uint64, ConnectInfo> getConnectInfos() const;
    // "md5(adapter part),md5(product part)", 65 characters; empty while a part is missing.
    std::string get_hardware_id();

    // Starts an attempt with the handler's next host (message-handler thread).
    void connect(uint64 handler);

    // For the status handler: a failed attempt of a handler that never connected. With error 1797
    // and hosts left, the next attempt is posted and true comes back (nothing is reported);
    // otherwise the record is erased.
    bool retry_or_forget(uint64 handler, std::uint32_t error);

    // True from the start of the lookup service to the shut-down; deferred work checks it first.
    std::shared_ptr<std::atomic<bool>> lifeToken() const { return open_; }

    // Posts `task` to the message-handler thread; it runs only while the family is open.
    void post(std::function<void()> task);

protected:
    // Called by the binding object: the lookup service with the back-end's named-server section,
    // and its end (first step of the shut-down: no answer reaches the family afterwards).
    void start_lookup_service(const LookupServiceFactory& factory,
                              const com::corvelant::cvdns::Named_Server_Lookup_Info& named_server,
                              MachineIdProvider machine_id);
    void stop_lookup_service();

    CVBindingBrowser* binding_;

private:
    void start_connection(uint64 handler, PropertyMap params, int reruns);
    void lookup_done(uint64 handler, ConnectInfo info, std::vector<cvdns::CVDNSHostTuple> hosts,
                     std::uint32_t error);
    void report_failure(uint64 handler, std::uint32_t error);

    mutable std::mutex connectInfosMutex_;
    std::unordered_map<uint64, ConnectInfo> connect_infos;
    std::unique_ptr<cvdns::LookupService> lookup_service;
    // Open from the start of the lookup service to the shut-down; every deferred task checks it.
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
    MachineIdProvider machineId_;
    std::mutex hardwareIdMutex_;
    std::string hardwareId_;
};

}  // namespace com::corvelant::client::ui
