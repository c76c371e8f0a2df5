// A loopback messenger back end for tests: one in-process gRPC server on 127.0.0.1 (port 0,
// plain text or TLS) serving the eleven messenger services, and an embedded push peer on a port
// of its own (always plain text) for PushService.longPull. State lives in memory; sealed content
// is relayed without crypto. docs/messenger-backend-peer.md gives its rules.
//
// Contacts, chats with members, invitations and permission groups, presences and file slots are
// modelled; every other method not modelled answers OK with a reply of default fields, so each
// operation of the client can reach it. Fault switches apply per method (the method's name, e.g. "getIdentities")
// and are drawn from a seeded generator where a choice is random.
//
// Every function may be called from any thread. Destruction ends every call and stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    // Inbox pages shuffled (seeded); the call's notices held back until the next notice to the
    // same push token has overtaken them (or release_held_notices).
    bool reorder = false;
    // The call opens a window of this length (on the peer's clock) in which every call answers
    // UNAVAILABLE, open push streams are closed and new ones refused.
    std::chrono::milliseconds disconnect_for{0};
    // getInboxUpdates answers have_more_updates whatever is left (a back end that never ends).
    bool always_more = false;
    // When not empty, the fault applies only to sendMessage calls carrying one of these message
    // ids (as a back end refusing one message would); other calls pass and do not use up `times`.
    std::vector<std::string> message_ids;
};

// Faults drawn per call from a generator of their own (seeded), all off by default: requests and
// replies dropped as by Fault, each new inbox entry filed twice, every inbox page shuffled. They
// apply to the methods listed, or to every method when the list is empty.
struct Random_Faults {
    uint32_t seed = 1;
    int drop_request_percent = 0;
    int drop_reply_percent = 0;
    int duplicate_entry_percent = 0;
    bool reorder_pages = false;
    std::vector<std::string> methods;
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
                                // dropped_reply, unavailable, refused (a model said no)
    int64_t client_version = 0;  // clientMinimalVersion of a login
    std::string request;         // the serialized request as it arrived
};

// Seals what the back end says as the system identity: `content` a serialized MessageContent
// (envelope, nonce and extra content set), `recipient_keys` the serialized PublicKey messages the
// recipient published to the chat. Answers a serialized CryptoContainer, "" when it cannot.
// Called under the peer's lock: it must not call the peer.
using System_Sealer =
    std::function<std::string(const std::string& content, const std::vector<std::string>& recipient_keys)>;

class Peer {
public:
    explicit Peer(std::optional<Tls> tls = std::nullopt, uint32_t seed = 1);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string address() const;       // "127.0.0.1:<port>" of the eleven services
    std::string push_address() const;  // "127.0.0.1:<port>" of the push peer

    void add_account(const Account& account);
    bool has_account(const std::string& username) const;
    // The lookup answer for an identity or user name (result 1 found, 2 not found).
    void set_lookup(const std::string& name, int result, const std::string& datacenter);
    void script_login(Login_Script script);
    // The version stamp of the global permission definitions (1 at the start).
    void set_permission_stamp(int64_t stamp);
    void set_fault(const std::string& method, Fault fault);
    void clear_faults();
    // Replaces the random faults (a default value turns them off).
    void set_random_faults(Random_Faults faults);
    // While disconnected every call answers UNAVAILABLE and push streams are closed.
    void set_disconnected(bool disconnected);
    // The clock of disconnect windows (steady time by default); set it before the first call.
    void set_clock(std::function<std::chrono::steady_clock::time_point()> clock);
    // Sends the notices a reorder switch held back, in their order.
    void release_held_notices();
    // The system identity (its name; the datacenter is the recipient's) and the sealer of its
    // messages. Until set, deleteMessages and deleteAllMessages send no deletion notice.
    void set_system_identity(const std::string& identity, System_Sealer sealer);
    // Files the inbox entry `index` of `identity` again under `new_message_id` with a new timestamp
    // (the same sealed copy), as a back end replaying it would, and sends MESSAGE. False when
    // there is no such entry.
    bool replay_entry(const std::string& identity, size_t index, const std::string& new_message_id);
    // Replaces an account's identities and sends it a PRIVATE_IDENTITY_UPDATED notice.
    void update_identities(const std::string& username, const std::vector<Identity>& identities);
    // Every presence lapses (alive checks answer EXPIRED, contacts see offline).
    void expire_presences();
    // Starts the HTTPS storage server of file slots, addressed as "localhost" (the certificate
    // must be issued for it); until then uploadFile answers UNAVAILABLE.
    void start_file_store(const Tls& tls, uint16_t preferred_port = 0);
    std::string file_store_url() const;  // "https://localhost:<port>"
    // The bytes uploaded into a slot, none until its upload succeeded.
    std::optional<std::string> file_content(const std::string& file_id) const;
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
    // The push tokens handed to an account's devices, in the order they were first handed out.
    std::vector<std::string> push_tokens(const std::string& username) const;
    // Serialized NotifyPriority messages the peer sent, per push token, in sending order.
    std::vector<std::string> notices(const std::string& push_token) const;

    // Bounded wait (only against a hang) until exactly n push streams are open.
    bool wait_for_push_streams(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    std::vector<Call_Record> calls() const;
    // Calls of `method` that ended with `outcome` ("" counts all).
    size_t count(const std::string& method, const std::string& outcome = "") const;
    bool wait_for_calls(const std::string& method, size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // The state a durable back end keeps between runs (accounts with their identities, push
    // tokens, private data and published keys; lookups; inboxes; contacts; chats; file slots)
    // as JSON text, and back; faults, records, presences and login tokens are not kept (a client
    // logs in again). Restore before the first call; false, nothing changed, when the text is
    // not such a snapshot.
    std::string snapshot() const;
    bool restore(const std::string& text);
    // Rises with every call handled and every file stored: a snapshot is due when it moved.
    uint64_t generation() const;
    // Keeps only the last `limit` call records, notices per push token and push authorizations
    // (a back end that runs for days); default: every one.
    void set_history_limit(size_t limit);
    // Uploaded files' bytes are also kept in `folder` (see File_Store::set_folder).
    void set_file_folder(const std::string& folder);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace messenger_peer
