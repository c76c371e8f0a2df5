// One messenger client against the loopback back end, for the account tests: a data folder, the
// peer with the account "alice" (identity "alice-id" on "dc1.test", domain "test"), and a
// Client_Root that can be closed and opened again on the same folder. Commands wait at most a
// bound that only guards against a hang.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <future>
#include <memory>
#include <string>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "messenger_peer/messenger_peer.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

#include "key_update.pb.h"
#include "keys.pb.h"
#include "private_data.pb.h"
#include "user.pb.h"

namespace messenger_test {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

inline constexpr auto kHangBound = 120s;
inline const std::string kHash = "PwHash-9f3kQ";
inline const std::string kSecret = "Secret-x7q2Z";

// The hash equals the one the World gives the peer's account, so the defaults log in. Tests vary
// just the flag or the secret.
inline lib::account::Login_Data alice(bool new_account = false, const std::string& secret = kSecret) {
    return {"alice", kHash, "test", secret, new_account};
}

// Set up in two stages: the constructor only prepares the peer, so a test can still change
// accounts, lookups or scripts before open_root makes the client. Commands and database reads go
// through root and need it open, while the peer can be asked at any time, even after close_root.
struct World {
    World() {
        messenger_peer::Account account;
        account.username = "alice";
        account.password_hash = kHash;
        account.identities = {{"alice-id", "Alice"}};
        peer.add_account(account);
        peer.set_lookup("alice", 1, "dc1.test");
        messenger_peer::Login_Script script;
        // The highest minimum this client accepts; the tests show that 14 is refused.
        script.client_minimal_version = 13;
        peer.script_login(script);
        // Both the lookup service and the datacenter resolve to the one loopback peer, so its call
        // log holds the traffic for both.
        endpoints.resolve["messenger-lookup.test:9200"] = peer.address();
        endpoints.resolve["dc1.test:9000"] = peer.address();
    }
    // The client must go first. Members are destroyed in reverse order, so the counters and the
    // list declared after root would otherwise vanish while its callbacks, which hold this, could
    // still run. After an explicit close_root this does nothing.
    ~World() { close_root(); }

    // The same data file and folder are used each time, so a reopened client finds what the last
    // one stored. Call close_root before opening again: the assignment builds the new client
    // before it destroys the old one. The event counters are not reset and keep counting across
    // clients.
    void open_root(lib::Client_Root::Service_Factory factory = {}) {
        root = std::make_unique<lib::Client_Root>(folder.file("data"), folder.path(), true, "", std::move(factory),
                                                  endpoints);
        root->initialise("system");
        // The callbacks are registered before start, so no event of the running client can slip by
        // uncounted.
        root->register_ui_callback("outdated_state", [this](lib::Message_Ptr) { ++outdated; });
        root->register_ui_callback("loggedout_state", [this](lib::Message_Ptr m) {
            // Stored before the counter is raised, so a test that has seen the counter move reads
            // the error that belongs to it.
            loggedout_error = static_cast<lib::External_Message_Logged_Out_State&>(*m).error.value();
            ++loggedout;
        });
        root->register_ui_callback("private_identities_updated", [this](lib::Message_Ptr m) {
            last_identities = static_cast<lib::External_Message_Private_Identities_Updated&>(*m).identities;
            ++identities_updated;
        });
        root->start();
    }
    void close_root() { root.reset(); }

    // The reply of one command.
    lib::Message_Ptr command(lib::Message_Ptr message) {
        // Promise and counter are shared with the callback because it can outlive this call,
        // either after a missed bound or when a second reply comes in.
        auto promise = std::make_shared<std::promise<lib::Message_Ptr>>();
        auto future = promise->get_future();
        auto answered = std::make_shared<std::atomic<int>>(0);
        // fetch_add returns the old value: the first reply sees 0 and fulfils the promise, a
        // second sees 1 and fails the test. Setting the promise twice would throw on the client's
        // thread instead.
        root->send_message(std::move(message), [promise, answered](lib::Message_Ptr reply) {
            if (answered->fetch_add(1) == 0) promise->set_value(reply);
            else ADD_FAILURE() << "a command was answered twice";
        });
        if (future.wait_for(kHangBound) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return nullptr;
        }
        return future.get();
    }
    // -1 stands for both no reply and a reply of another type, since dynamic_cast turns a null
    // pointer into null. It differs from the 0 and the positive codes the tests expect.
    int result_of(lib::Message_Ptr message) {
        auto reply = command(std::move(message));
        auto* empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
        return empty ? empty->error.value() : -1;
    }
    int login(const lib::account::Login_Data& data = alice()) {
        return result_of(std::make_shared<lib::External_Message_Login>(data.username, data.password_hash, data.domain,
                                                                       data.secret, data.new_account));
    }
    int logout() { return result_of(std::make_shared<lib::External_Message_Logout>()); }

    template <typename F>
    auto on_worker(F work) {
        // The packaged task carries the result, or an exception from the work, back to the test
        // thread. The posted job refers to the task in this frame, and get() waits for the result
        // even after a missed bound was reported. Do not call this from inside a job, as it would
        // block the worker that has to run the next one.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(*root->io_context(), [&task] { task(); });
        EXPECT_EQ(result.wait_for(kHangBound), std::future_status::ready);
        return result.get();
    }

    // ---- what the client holds ----
    std::vector<com::corvelant::messenger::keys::Identity_Keys> own_keys(const std::string& id = "alice-id") {
        // The datacenter is fixed, so only identities on "dc1.test" can be asked for.
        return on_worker([&] {
            auto [error, keys] = root->get_keys_service().get_private_keys_for_identities({{id, "dc1.test"}});
            EXPECT_FALSE(error);
            return keys;
        });
    }
    std::vector<Bytes> own_public_keys(const std::string& id = "alice-id") {
        std::vector<Bytes> out;
        for (const auto& entry : own_keys(id))
            for (const auto& pair : entry.key_pairs) out.push_back(pair.public_key);
        std::sort(out.begin(), out.end());  // the table keeps no order
        return out;
    }
    int count_rows(const std::string& table) {
        // The table name is joined into the text because SQL cannot bind a name as a parameter. A
        // failed query gives -1, which keeps it apart from an empty table with 0.
        return on_worker([&] {
            auto [error, rows] = root->database_manager()->database()->select_query<int>(
                "SELECT COUNT(*) FROM " + table, [](const lib::database::IDatabase_Row& row) { return row.get_int(0); });
            return error || rows.empty() ? -1 : rows[0];
        });
    }
    lib::device::Device_Data device_row() {
        return on_worker([&] { return std::get<1>(root->account_manager().account_dao().get_current_device_data()); });
    }

    // Bounded wait (only against a hang) until `done` holds.
    template <typename F>
    bool wait_until(F done) {
        // A steady clock, so a change of the system time cannot shorten or stretch the wait. The
        // condition is tested before any sleep, and it runs on the calling thread, so it should
        // read atomics or go through on_worker.
        const auto limit = std::chrono::steady_clock::now() + kHangBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // ---- what the back end holds ----
    api::PrivateDataContainer backup() {
        // Always alice's backup. Empty bytes parse as a message with default fields, so check the
        // stored string itself to learn whether a backup exists.
        api::PrivateDataContainer container;
        container.ParseFromString(peer.private_data("alice"));
        return container;
    }
    // In publication order.
    std::vector<Bytes> published(const std::string& id = "alice-id") {
        // An empty string from the peer parses to a message without keys and gives an empty list,
        // which is how tests see that nothing was published.
        api::UpdatedIdentityKeys keys;
        keys.ParseFromString(peer.published_keys(id));
        std::vector<Bytes> out;
        for (const auto& key : keys.public_keys()) out.emplace_back(key.public_key().begin(), key.public_key().end());
        return out;
    }

    // Declared first and so destroyed last, after the client and the peer that may still use files
    // in it.
    cvtest::TempDir folder;
    messenger_peer::Peer peer;
    lib::Backend_Endpoints endpoints;
    std::unique_ptr<lib::Client_Root> root;
    std::atomic<int> outdated{0};
    std::atomic<int> loggedout{0};
    std::atomic<int> loggedout_error{0};
    std::atomic<int> identities_updated{0};
    // Not atomic, unlike the counters: read it only after identities_updated shows that the event
    // has arrived.
    std::vector<lib::identity::Private_Id> last_identities;
};

// ---- backups built by the test itself (libsodium and libargon2, not the client's code) ----

inline Bytes argon2id(const std::string& password, const std::string& salt) {
    // 32 bytes, the key size of the cipher in seal. The cost is 3 passes over 65536 KiB in 2
    // lanes; the client has to derive with the same values, or a backup built here would not open
    // and would fail for another reason than the one tested.
    Bytes out(32);
    EXPECT_EQ(argon2id_hash_raw(3, 65536, 2, password.data(), password.size(), salt.data(), salt.size(), out.data(),
                                out.size()),
              ARGON2_OK);
    return out;
}

// ciphertext | tag | nonce
inline std::string seal(const std::string& plaintext, const Bytes& key) {
    // A new random nonce per call, so sealing the same text twice gives different bytes. Compare
    // such backups by the stored string, not by building them again.
    Bytes nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    randombytes_buf(nonce.data(), nonce.size());
    // Room for the text and the 16-byte tag; the 24-byte nonce is appended afterwards. A text of
    // 32 bytes thus becomes 32 + 16 + 24 = 72.
    Bytes out(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &length, reinterpret_cast<const uint8_t*>(plaintext.data()),
                                               plaintext.size(), nullptr, 0, nullptr, nonce.data(), key.data());
    out.insert(out.end(), nonce.begin(), nonce.end());
    return std::string(out.begin(), out.end());
}

// A version-2 container of one set for "alice-id" whose identity keys have the given usages.
inline std::string backup_v2(const std::string& secret, const std::string& salt, const std::vector<int>& usages) {
    // Two layers: the key pairs are sealed under this inner key, and the inner key is sealed under
    // one derived from the secret and the salt. The pairs can be malformed while both layers still
    // open, which is what the key usage cases need.
    const Bytes inner(32, 0x5a);
    api::PublicPrivateKeys inner_keys;
    auto* key = inner_keys.add_keys();
    key->set_key_usage(api::PRIVATE_DATA_ENCRYPT);
    key->set_private_key(std::string(inner.begin(), inner.end()));
    api::PublicPrivateKeys pairs;
    // The cast takes any number, so a test can write usages such as 0 or 7. The key bytes are
    // filler and do not form a real pair.
    for (int usage : usages) {
        auto* pair = pairs.add_keys();
        pair->set_key_usage(static_cast<api::KeyUsage>(usage));
        pair->set_private_key(std::string(32, 'p'));
        pair->set_public_key(std::string(32, 'q'));
    }
    api::PrivateDataV2 container;
    auto* set = container.add_identity_keys();
    set->mutable_identity_id()->set_identity("alice-id");
    set->mutable_identity_id()->set_datacenter("dc1.test");
    set->set_token_salt(salt);
    // A salt below 16 bytes skips the derivation and takes a fixed key, so a container with a
    // short salt can still be built.
    const Bytes outer = salt.size() >= 16 ? argon2id(secret, salt) : Bytes(32, 0);
    set->set_token_encrypted_keys(seal(inner_keys.SerializeAsString(), outer));
    set->set_encrypted_identity_keys(seal(pairs.SerializeAsString(), inner));
    return container.SerializeAsString();
}

// Version and data are not checked against each other, which lets a test put version 2 data under
// version 3 or plain garbage under version 2.
inline std::string container(int32_t version, const std::string& data, int64_t upload_count = 5) {
    api::PrivateDataContainer message;
    message.set_version(version);
    message.set_private_data(data);
    message.set_upload_count(upload_count);
    return message.SerializeAsString();
}

}  // namespace messenger_test
