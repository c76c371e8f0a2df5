// The private-data pull and push against the loopback back end, after a login of "alice" (two
// identities).
#include "Account_World.h"
#include "messenger_client_lib/src/lib/account/Private_Data_Encryptor.h"
#include "secret_memory/secret_bytes.h"

namespace messenger_test {
namespace {

using com::corvelant::messenger::keys::Identity_Keys;
using Callback = std::function<void(const std::error_code&)>;

// Runs `op` on the worker and waits for its one callback.
std::error_code run(World& w, std::function<void(Callback)> op) {
    // Promise and counter are shared with the callback, so a reply after the timeout, when this
    // function has already returned, does not touch dead stack memory.
    auto done = std::make_shared<std::promise<std::error_code>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    w.on_worker([&] {
        op([done, calls](const std::error_code& e) {
            // fetch_add returns the old value: 0 on the first call, which delivers the result. A
            // second call sees 1 and is reported as a test failure, where another set_value would
            // throw on the worker.
            if (calls->fetch_add(1) == 0) done->set_value(e);
            else ADD_FAILURE() << "called twice";
        });
        return 0;
    });
    auto future = done->get_future();
    // A callback that does not come within the bound ends as a `timed_out` error and not as a
    // hanging test run.
    if (future.wait_for(kHangBound) != std::future_status::ready) return std::make_error_code(std::errc::timed_out);
    return future.get();
}

// A real Curve25519 pair: the key table checks that the halves belong together.
std::pair<std::string, std::string> curve_pair() {
    // Strings are used because the protobuf fields take them; both are sized before libsodium
    // writes into their storage.
    std::string public_key(crypto_box_PUBLICKEYBYTES, '\0'), private_key(crypto_box_SECRETKEYBYTES, '\0');
    crypto_box_keypair(reinterpret_cast<uint8_t*>(public_key.data()), reinterpret_cast<uint8_t*>(private_key.data()));
    return {public_key, private_key};
}

// A version-1 container as the old clients wrote it, for one identity and one pair.
std::string backup_v1(const std::string& username, const std::string& secret, const std::string& public_key,
                      const std::string& private_key) {
    // The user name enters only through this digest, the salt of the first derivation. A container
    // made for another name therefore does not open with this login.
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<uint8_t*>(digest.data()), reinterpret_cast<const uint8_t*>(username.data()),
                       username.size());
    const Bytes account_key = argon2id(secret, digest);
    const std::string salt(24, 't');
    // The account key takes the place of the password in the second derivation, together with the
    // set's own salt.
    const Bytes outer = argon2id(std::string(account_key.begin(), account_key.end()), salt);
    const Bytes inner(32, 0x42);
    api::PublicPrivateKeys inner_keys;
    auto* key = inner_keys.add_keys();
    key->set_key_usage(api::PRIVATE_DATA_ENCRYPT);
    // The inner key travels alone, without a public half; it is a symmetric key and only seals the
    // pairs.
    key->set_private_key(std::string(inner.begin(), inner.end()));
    api::PublicPrivateKeys pairs;
    auto* pair = pairs.add_keys();
    pair->set_key_usage(api::GROUP_ENCRYPT);
    pair->set_private_key(private_key);
    pair->set_public_key(public_key);
    api::PrivateDataV1 container;
    auto* set = container.add_identity_keys();
    set->mutable_identity_id()->set_identity("alice-id");
    set->mutable_identity_id()->set_datacenter("dc1.test");
    set->set_token_salt(salt);
    // Two layers: the derived outer key seals the inner key, and the inner key seals the pairs.
    // Swapping the two keys would make both fields unreadable.
    set->set_token_encrypted_keys(seal(inner_keys.SerializeAsString(), outer));
    set->set_encrypted_identity_keys(seal(pairs.SerializeAsString(), inner));
    return container.SerializeAsString();
}

// Gives each test a logged-in root, so the sync manager already holds the secrets that open a
// backup. Tests then replace the backup at the back end and start a pull or push.
class PrivateDataSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        w_.peer.add_account({"alice", kHash, "dc1.test", {{"alice-id", "Alice"}, {"alice-2", "Work"}}});
        w_.open_root();
        ASSERT_EQ(w_.login(), 0);
    }
    lib::account::Private_Data_Sync_Manager& sync() { return w_.root->private_data_sync_manager(); }
    // Looks only at the pairs of "alice-id", the identity used when own_public_keys gets no
    // argument; tests about "alice-2" pass that name themselves.
    bool holds(const std::string& public_key) {
        for (const auto& key : w_.own_public_keys()) {
            if (std::string(key.begin(), key.end()) == public_key) return true;
        }
        return false;
    }
    // Opens what the back end holds at this moment, and only as version 2. A version 1 backup
    // still lying there would fail the expectation.
    std::vector<Identity_Keys> open_backup() {
        const std::string data = w_.backup().private_data();
        auto [keys, error] = lib::account::Private_Data_Encryptor_V2().decrypt(Bytes(data.begin(), data.end()), alice());
        EXPECT_FALSE(error);
        return keys;
    }
    World w_;
};

TEST_F(PrivateDataSyncTest, VersionOneIsStoredAndUploadedAgainAsVersionTwoBeforeTheCallback) {
    const auto [public_key, private_key] = curve_pair();
    // The 41 is the upload count stored with the backup; the upload made by the pull must carry
    // 42.
    w_.peer.set_private_data("alice", container(1, backup_v1("alice", kSecret, public_key, private_key), 41));
    // Counts attempts of any outcome up to now, including those of the login, so the check below
    // sees only what the pull adds.
    const size_t uploads = w_.peer.count("setPrivateData");
    EXPECT_FALSE(run(w_, [&](Callback done) { sync().pull_remote_private_keys(done); }));
    EXPECT_EQ(w_.peer.count("setPrivateData", "ok"), uploads + 1);  // answered before the callback
    EXPECT_TRUE(holds(public_key));
    EXPECT_EQ(w_.backup().version(), 2);
    EXPECT_EQ(w_.backup().upload_count(), 42);
    // Looks for the pulled pair inside the new backup: version and count alone would also be right
    // for an upload made before the pair was stored.
    bool found = false;
    for (const auto& entry : open_backup())
        for (const auto& pair : entry.key_pairs) found |= std::string(pair.public_key.begin(), pair.public_key.end()) == public_key;
    EXPECT_TRUE(found);

    // The upload's failure is the pull's outcome.
    messenger_peer::Fault reject;
    // Only one upload fails, the one that the next pull makes.
    reject.times = 1;
    reject.reject_code = 14;
    w_.peer.set_fault("setPrivateData", reject);
    // The first half left a version 2 backup behind, and pulling that would cause no upload that
    // could fail. Version 1 has to be put back first.
    w_.peer.set_private_data("alice", container(1, backup_v1("alice", kSecret, public_key, private_key), 41));
    EXPECT_EQ(run(w_, [&](Callback done) { sync().pull_remote_private_keys(done); }).value(), 2006);
}

TEST_F(PrivateDataSyncTest, TheKeptLoginSecretsAreHeldInMemoryThatCoreDumpsLeaveOut) {
    // Only addresses are handed out: enough to ask the platform about the memory, without copying
    // the secrets into the test.
    const auto [secret, password_hash] = sync().secret_addresses();
    ASSERT_NE(secret, nullptr);
    ASSERT_NE(password_hash, nullptr);
    EXPECT_TRUE(cvplatform::excluded_from_dumps(secret));
    EXPECT_TRUE(cvplatform::excluded_from_dumps(password_hash));
    // They still open what the login's secret sealed.
    const auto [public_key, private_key] = curve_pair();
    w_.peer.set_private_data("alice", container(1, backup_v1("alice", kSecret, public_key, private_key), 41));
    EXPECT_FALSE(run(w_, [&](Callback done) { sync().pull_remote_private_keys(done); }));
    EXPECT_TRUE(holds(public_key));

    // Wiping drops both buffers, which shows as two null addresses.
    sync().wipe_login_data();
    EXPECT_EQ(sync().secret_addresses(), (std::pair<const void*, const void*>(nullptr, nullptr)));
}

TEST_F(PrivateDataSyncTest, VersionTwoIsStoredWithoutAnUpload) {
    const auto [public_key, private_key] = curve_pair();
    std::vector<Identity_Keys> keys(1);
    keys[0].identity = {"alice-2", "dc1.test"};
    keys[0].key_pairs.emplace_back(Bytes(public_key.begin(), public_key.end()), Bytes(private_key.begin(), private_key.end()),
                                   com::corvelant::messenger::crypto::Key_Usage::GROUP_ENCRYPT);
    // Sealed with the same login data as the session's, since the pull opens it with the secret
    // kept from the login.
    const Bytes data = lib::account::Private_Data_Encryptor_V2().encrypt(keys, alice());
    w_.peer.set_private_data("alice", container(2, std::string(data.begin(), data.end()), 9));
    const size_t uploads = w_.peer.count("setPrivateData");
    EXPECT_FALSE(run(w_, [&](Callback done) { sync().pull_remote_private_keys(done); }));
    // All attempts are compared and not only accepted ones, so even a rejected upload would show.
    EXPECT_EQ(w_.peer.count("setPrivateData"), uploads);
    bool stored = false;
    for (const auto& key : w_.own_public_keys("alice-2")) stored |= std::string(key.begin(), key.end()) == public_key;
    EXPECT_TRUE(stored);
}

TEST_F(PrivateDataSyncTest, IdentitiesThatCannotBeStoredAreLeftOut) {
    const auto [public_key, private_key] = curve_pair();
    // The storable identity stands between two that are refused, so the test notices a loop that
    // stops at the first refusal as well as one that drops everything before the last.
    std::vector<Identity_Keys> keys(3);
    keys[0].identity = {"bad@id", "dc1.test"};
    keys[1].identity = {"alice-2", "dc1.test"};
    keys[1].key_pairs.emplace_back(Bytes(public_key.begin(), public_key.end()), Bytes(private_key.begin(), private_key.end()),
                                   com::corvelant::messenger::crypto::Key_Usage::GROUP_ENCRYPT);
    // The explicit length 6 keeps the zero byte and the "id" behind it; without it the string
    // would end after "nul".
    keys[2].identity = {std::string("nul\0id", 6), "dc1.test"};
    const Bytes data = lib::account::Private_Data_Encryptor_V2().encrypt(keys, alice());
    w_.peer.set_private_data("alice", container(2, std::string(data.begin(), data.end()), 3));
    // The pull as a whole still succeeds: an identity that cannot be stored is no error for the
    // caller.
    EXPECT_FALSE(run(w_, [&](Callback done) { sync().pull_remote_private_keys(done); }));
    bool stored = false;
    for (const auto& key : w_.own_public_keys("alice-2")) stored |= std::string(key.begin(), key.end()) == public_key;
    EXPECT_TRUE(stored);
}

TEST_F(PrivateDataSyncTest, UnknownContainerVersionsAreNotOpened) {
    // The numbers just below and just above the two known versions, 1 and 2.
    for (int version : {0, 3}) {
        SCOPED_TRACE(version);
        w_.peer.set_private_data("alice", container(version, "not even a message"));
        // The data could not be parsed either, but the code is 1101 and not the encryptor's 1900,
        // so the version is checked before the content.
        EXPECT_EQ(run(w_, [&](Callback done) { sync().pull_remote_private_keys(done); }).value(), 1101);
    }
}

TEST_F(PrivateDataSyncTest, PushSealsEveryIdentityWithTheNextUploadCount) {
    // Identities without keys still get a set each, sealing an empty list.
    ASSERT_FALSE(w_.on_worker([&] {
        return w_.root->get_keys_service().delete_private_keys({{"alice-id", "dc1.test"}, {"alice-2", "dc1.test"}});
    }));
    // "old" is no valid container, and the push still succeeds: it needs only the count, 41, and
    // replaces the data without opening it.
    w_.peer.set_private_data("alice", container(2, "old", 41));
    EXPECT_FALSE(run(w_, [&](Callback done) { sync().push_local_private_keys(done); }));
    EXPECT_EQ(w_.backup().upload_count(), 42);
    EXPECT_EQ(w_.backup().version(), 2);
    const auto keys = open_backup();
    // One set for each identity, even though neither has a pair left.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].key_pairs.empty());
    EXPECT_TRUE(keys[1].key_pairs.empty());

    // No count, no upload.
    messenger_peer::Fault reject;
    // The fault hits the request for the count, which comes before the upload. Here code 13
    // reaches the caller as 2010.
    reject.times = 1;
    reject.reject_code = 13;
    w_.peer.set_fault("getPrivateDataUploadCount", reject);
    const size_t uploads = w_.peer.count("setPrivateData");
    EXPECT_EQ(run(w_, [&](Callback done) { sync().push_local_private_keys(done); }).value(), 2010);
    // Without a count the push stops early, so not even an attempted upload is counted.
    EXPECT_EQ(w_.peer.count("setPrivateData"), uploads);
}

}  // namespace
}  // namespace messenger_test
