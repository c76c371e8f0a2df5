// A loopback messenger back end for tests: one in-process gRPC server on 127.0.0.1 (port 0,
// plain text or TLS) serving the eleven messenger services, and an embedded push peer on a port
// of its own (always plain text) for PushService.longPull. State lives in memory; sealed content
// is relayed without crypto. docs/messenger-backend-peer.md gives its rules.
//
// Every method not modelled answers OK with a reply of default fields, so each operation of the
// client can reach it. Fault switches apply per method (the method's name, e.g. "getIdentities")
// and are drawn from a seeded generator where a choice is random.
//
// Every function may be called from any thread. Destruction ends every call and stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace messenger_peer {

struct Tls {
    std::string cert_pem;
    std::string key_pem;
};

struct Identity {
    std::string identity;  // IdentityId.identity
    std::string alias;
};

struct Account {
    std::string username;
    std::string password_hash;
    std::string datacenter = "dc1.test";
    std::vector<Identity> identities;
};

// What one method does to the calls it receives, while `times` lasts (-1: until cleared).
struct Fault {
    int times = -1;
    // Answer this status and message, nothing applied (code 0: no rejection).
    int reject_code = 0;
    std::string reject_message;
    std::chrono::milliseconds delay{0};
    bool drop_request = false;  // not applied, never answered: the client's deadline ends it
    bool drop_reply = false;    // applied, never answered
    bool duplicate = false;     // inbox entries and notices delivered twice
    bool reorder = false;       // inbox pages and notices shuffled (seeded)
};

// How a login is answered, for scripted bad replies. Unset fields take the normal value.
struct Login_Script {
    std::optional<std::string> token;       // "" gives a reply without token
    std::optional<int64_t> expire_seconds;  // seconds of expire_date
    bool omit_expiry = false;
    int64_t server_version = 100;
    int64_t client_minimal_version = 0;  // a client below it gets FAILED_PRECONDITION
};

struct Call_Record {
    std::string method;         // e.g. "login"
    std::string authorization;  // "" when absent
    std::string outcome;        // ok, rejected, unauthenticated, precondition, not_found, dropped_request,
                                // dropped_reply, unavailable
    int64_t client_version = 0;  // clientMinimalVersion of a login
};

class Peer {
public:
    explicit Peer(std::optional<Tls> tls = std::nullopt, uint32_t seed = 1);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string address() const;       // "127.0.0.1:<port>" of the eleven services
    std::string push_address() const;  // "127.0.0.1:<port>" of the push peer

    void add_account(const Account& account);
    // The lookup answer for an identity or user name (result 1 found, 2 not found).
    void set_lookup(const std::string& name, int result, const std::string& datacenter);
    void script_login(Login_Script script);
    void set_fault(const std::string& method, Fault fault);
    void clear_faults();
    // While disconnected every call answers UNAVAILABLE and push streams are closed.
    void set_disconnected(bool disconnected);
    // A token for `username` as a login would hand it out (for clients set up with one).
    std::string issue_token(const std::string& username);
    // Expire every token handed out so far (the next call with one is UNAUTHENTICATED).
    void expire_tokens();

    // updateDeviceValidity answers is_valid true for every device guid the test did not mark.
    void set_device_valid(const std::string& device_guid, bool valid);
    // While set, getPushToken answers OK with an empty token.
    void set_empty_push_tokens(bool empty);
    // The account's private-data backup: a serialized PrivateDataContainer, as stored.
    void set_private_data(const std::string& username, const std::string& container);
    std::string private_data(const std::string& username) const;
    // The keys updateUserKeys published for an identity: a serialized UpdatedIdentityKeys
    // holding every key published so far in arrival order ("" when none).
    std::string published_keys(const std::string& identity) const;

    // The inbox of an identity: serialized InboxUpdate messages in delivery order.
    std::vector<std::string> inbox(const std::string& identity) const;
    // Serialized NotifyPriority messages the peer sent, per push token, in sending order.
    std::vector<std::string> notices(const std::string& push_token) const;

    // Bounded wait (only against a hang) until exactly n push streams are open.
    bool wait_for_push_streams(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    std::vector<Call_Record> calls() const;
    // Calls of `method` that ended with `outcome` ("" counts all).
    size_t count(const std::string& method, const std::string& outcome = "") const;
    bool wait_for_calls(const std::string& method, size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace messenger_peer
