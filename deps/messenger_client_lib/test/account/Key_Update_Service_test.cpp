// The key update service after a login of "alice" (identities "alice-id" and "alice-2"), with the
// inbox, contacts and chats services replaced by recorders.
#include "Account_World.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace messenger_test {
namespace {

using com::corvelant::messenger::crypto::Key_Usage;
using com::corvelant::messenger::keys::Identity_Keys;
using lib::Done_Callback;

// Keeps the reports of bit 16 and answers each report with error 1001, so a test can see that a
// private-data fetch was recorded and that the recorder's own failure does not become the result
// of the call under test.
struct Recording_Incoming final : lib::incoming::Incoming_Service {
    using Incoming_Service::Incoming_Service;
    void on_fetch_event_completed(int bit, Done_Callback done) override {
        if (bit == 16) bits.push_back(bit);  // the chats service reports its own bits (2, 4, 8)
        done(lib::make_client_error_code(1001));  // its own outcome is not passed on
    }
    // Holds one 16 for each recorded fetch. The login leaves one behind, so a test that pulls once
    // more expects {16, 16}.
    std::vector<int> bits;
};
// Replies at once with the scripted `error` instead of fetching a list, which lets a test choose
// whether the step after the contact list is reached.
struct Scripted_Contacts final : lib::contacts::Contacts_Service {
    using Contacts_Service::Contacts_Service;
    void update_contact_list(Done_Callback done) override {
        ++calls;
        done(error);
    }
    int calls = 0;
    // A default-constructed code means success. A value set here stays in force for later calls
    // until the test changes it.
    std::error_code error;
};
// Succeeds without doing anything else; its counter shows whether a contact-key reload got past
// the contacts service.
struct Recording_Chats final : lib::chats::Chats_Service {
    using Chats_Service::Chats_Service;
    void on_chat_contacts_changed(Done_Callback done) override {
        ++calls;
        done({});
    }
    int calls = 0;
};

// Starts `op` on the worker and waits for its callback on the test thread. A missing callback
// becomes `timed_out`, which is an error too, so it fails an EXPECT_FALSE as well as a comparison
// with an expected code.
std::error_code run(World& w, std::function<void(Done_Callback)> op) {
    // The promise is shared because std::function needs a copyable callable, and because a
    // callback arriving after the timeout must still find it alive.
    auto done = std::make_shared<std::promise<std::error_code>>();
    w.on_worker([&] {
        // `op` may call this once only: a second set_value on the same promise throws
        // std::future_error.
        op([done](std::error_code e) { done->set_value(e); });
        return 0;
    });
    // The wait is outside the worker's lambda, so the worker stays free for replies that the
    // operation still needs.
    auto future = done->get_future();
    if (future.wait_for(kHangBound) != std::future_status::ready) return std::make_error_code(std::errc::timed_out);
    return future.get();
}

// Logs in with three services swapped for recorders, so that the real key update service runs
// between recorders and the test back end. Each test starts after the login's own fetch has been
// recorded.
class KeyUpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The second identity is a control: a change to "alice-id" can be checked to leave
        // "alice-2" alone.
        w_.peer.add_account({"alice", kHash, "dc1.test", {{"alice-id", "Alice"}, {"alice-2", "Work"}}});
        // The swap happens while the service list is being built, so the recorders are already in
        // place for the login. Entries of other kinds keep their real service.
        w_.open_root([this](lib::Client_Root& root, const std::string& system) {
            auto list = lib::Client_Root::create_services(root, system);
            for (auto& entry : list) {
                if (entry.kind == lib::Service_Kind::INCOMING) {
                    auto service = std::make_unique<Recording_Incoming>(root);
                    // The plain pointer has to be taken before the move, which leaves `service`
                    // null. The entry owns the recorder from then on.
                    incoming_ = service.get();
                    entry.service = std::move(service);
                } else if (entry.kind == lib::Service_Kind::CONTACTS) {
                    auto service = std::make_unique<Scripted_Contacts>(root, system);
                    contacts_ = service.get();
                    entry.service = std::move(service);
                } else if (entry.kind == lib::Service_Kind::CHATS) {
                    auto service = std::make_unique<Recording_Chats>(root);
                    chats_ = service.get();
                    entry.service = std::move(service);
                }
            }
            return list;
        });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with
        // recorder pointers that were not set.
        ASSERT_EQ(w_.login(), 0);
        // The login has already pulled the private data once; later expectations on `bits` count
        // from this single entry.
        ASSERT_EQ(incoming_->bits, (std::vector<int>{16}));
    }
    // The cast to a reference throws std::bad_cast if the KEY_UPDATE slot holds another type, so a
    // wrong setup cannot pass unnoticed.
    lib::keys::Key_Update_Service& service() {
        return dynamic_cast<lib::keys::Key_Update_Service&>(w_.root->get_service(lib::Service_Kind::KEY_UPDATE));
    }
    // Usages published for an identity, in publication order.
    std::vector<int> published_usages(const std::string& id) {
        // The back end's record keeps earlier publications, so callers compare sizes or look at
        // the tail instead of expecting only the newest keys.
        api::UpdatedIdentityKeys keys;
        keys.ParseFromString(w_.peer.published_keys(id));
        std::vector<int> usages;
        for (const auto& key : keys.public_keys()) usages.push_back(key.key_usage());
        return usages;
    }
    // Replaces alice-id's own pairs with the given ones.
    void set_own_pairs(std::vector<com::corvelant::messenger::keys::Public_Private_Key_Pair> pairs) {
        ASSERT_FALSE(w_.on_worker([&] {
            auto& keys = w_.root->get_keys_service();
            // Deleting comes first so that the pairs from the login do not remain beside the given
            // ones; otherwise no usage would be missing. An error from either step is returned and
            // fails the assertion.
            if (auto error = keys.delete_private_keys({{"alice-id", "dc1.test"}})) return error;
            return keys.store_private_keys({Identity_Keys{{"alice-id", "dc1.test"}, std::move(pairs)}});
        }));
    }
    // Makes a fresh, matching Curve25519 pair on each call. The usage is only a label put on it,
    // so the same helper serves encryption and group pairs.
    com::corvelant::messenger::keys::Public_Private_Key_Pair curve_pair(Key_Usage usage) {
        Bytes public_key(crypto_box_PUBLICKEYBYTES), private_key(crypto_box_SECRETKEYBYTES);
        crypto_box_keypair(public_key.data(), private_key.data());
        return {public_key, private_key, usage};
    }

    World w_;
    // These three pointers own nothing: the services belong to the root inside the World, and
    // SetUp fills the pointers in.
    Recording_Incoming* incoming_ = nullptr;
    Scripted_Contacts* contacts_ = nullptr;
    Recording_Chats* chats_ = nullptr;
};

TEST_F(KeyUpdateServiceTest, CompleteIdentitiesCauseNoCall) {
    // Both counts are taken after the login, which may have sent such calls itself; the test is
    // about what the extra pull adds.
    const size_t uploads = w_.peer.count("setPrivateData"), publications = w_.peer.count("updateUserKeys");
    EXPECT_FALSE(run(w_, [&](Done_Callback done) { service().on_private_data_pulled(done); }));
    EXPECT_EQ(w_.peer.count("setPrivateData"), uploads);
    EXPECT_EQ(w_.peer.count("updateUserKeys"), publications);
    EXPECT_EQ(incoming_->bits, (std::vector<int>{16, 16}));
}

TEST_F(KeyUpdateServiceTest, OnlyTheMissingUsageIsMadeAndPublished) {
    // An encryption pair and a group pair (usage 5, which counts for neither 3 nor 4).
    set_own_pairs({curve_pair(Key_Usage::IDENTITY_ENCRYPT), curve_pair(Key_Usage::GROUP_ENCRYPT)});
    // Both lists are read before the run, because published keys accumulate and only the
    // difference tells what this run sent.
    const auto before_other = published_usages("alice-2");
    const auto before = published_usages("alice-id");
    EXPECT_FALSE(run(w_, [&](Done_Callback done) { service().maintain_own_keys(done); }));
    auto after = published_usages("alice-id");
    // One new entry, of usage 4: the stored encryption pair covers usage 3 and is not published
    // again by this run.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), 4);
    EXPECT_EQ(published_usages("alice-2"), before_other);
    // Two pairs were given and one was made, which gives three.
    EXPECT_EQ(w_.own_public_keys().size(), 3u);

    // With usage 5 alone, both maintained usages are missing.
    set_own_pairs({curve_pair(Key_Usage::GROUP_ENCRYPT)});
    EXPECT_FALSE(run(w_, [&](Done_Callback done) { service().maintain_own_keys(done); }));
    after = published_usages("alice-id");
    // Only the last two entries belong to this run, and their order is fixed: usage 3 comes before
    // usage 4.
    EXPECT_EQ(std::vector<int>(after.end() - 2, after.end()), (std::vector<int>{3, 4}));
}

TEST_F(KeyUpdateServiceTest, AFailedUploadPublishesNothingAndTheFetchIsRecorded) {
    // Without own pairs both maintained usages are missing, so the run has to make two pairs,
    // store them, upload the backup and publish, in that order.
    set_own_pairs({});
    messenger_peer::Fault reject;
    // Only the first upload is rejected; the repeated run further down gets through without
    // clearing the fault.
    reject.times = 1;
    reject.reject_code = 14;
    w_.peer.set_fault("setPrivateData", reject);
    const size_t publications = w_.peer.count("updateUserKeys");
    // The back end's code 14 reaches the caller as client error 2006.
    EXPECT_EQ(run(w_, [&](Done_Callback done) { service().on_private_data_pulled(done); }).value(), 2006);
    EXPECT_EQ(w_.peer.count("updateUserKeys"), publications);
    // One entry from the login and one from this pull, although the pull ended in an error.
    EXPECT_EQ(incoming_->bits.size(), 2u);
    EXPECT_EQ(w_.own_public_keys().size(), 2u);  // the new pairs stay stored

    // The next run finds nothing missing, and still uploads and publishes every own pair.
    const size_t uploads = w_.peer.count("setPrivateData", "ok");
    // The "ok" filter leaves the rejected upload out of the baseline, so the difference of one is
    // an accepted upload.
    EXPECT_FALSE(run(w_, [&](Done_Callback done) { service().maintain_own_keys(done); }));
    EXPECT_EQ(w_.peer.count("setPrivateData", "ok"), uploads + 1);
    EXPECT_EQ(w_.peer.count("updateUserKeys"), publications + 1);
    std::vector<Bytes> last_two;
    {
        api::UpdatedIdentityKeys keys;
        keys.ParseFromString(w_.peer.published_keys("alice-id"));
        // With n published keys this reads n-2 and n-1, the two that the repeated run added.
        for (int i = keys.public_keys_size() - 2; i < keys.public_keys_size(); ++i)
            last_two.emplace_back(keys.public_keys(i).public_key().begin(), keys.public_keys(i).public_key().end());
        // Publication order need not match the order in which the stored keys are listed, so the
        // keys are sorted before the comparison.
        std::sort(last_two.begin(), last_two.end());
    }
    EXPECT_EQ(last_two, w_.own_public_keys());

    // Published: the run after that sends nothing.
    EXPECT_FALSE(run(w_, [&](Done_Callback done) { service().maintain_own_keys(done); }));
    EXPECT_EQ(w_.peer.count("updateUserKeys"), publications + 1);
}

TEST_F(KeyUpdateServiceTest, AFailedPublicationIsRepeatedByTheNextRun) {
    // Usage 4 is missing, so the run makes a pair and uploads it; only the publication after that
    // is rejected.
    set_own_pairs({curve_pair(Key_Usage::IDENTITY_ENCRYPT)});
    messenger_peer::Fault reject;
    reject.times = 1;
    reject.reject_code = 14;
    w_.peer.set_fault("updateUserKeys", reject);
    EXPECT_EQ(run(w_, [&](Done_Callback done) { service().maintain_own_keys(done); }).value(), 2006);
    // Taken after the failure, so the next run must add exactly one accepted publication although
    // no usage is missing any more.
    const size_t ok = w_.peer.count("updateUserKeys", "ok");
    EXPECT_FALSE(run(w_, [&](Done_Callback done) { service().maintain_own_keys(done); }));
    EXPECT_EQ(w_.peer.count("updateUserKeys", "ok"), ok + 1);
}

TEST_F(KeyUpdateServiceTest, ContactKeysReloadStopsAtAFailingContactList) {
    // The contacts service's own first fetch at start-up is not counted here.
    w_.on_worker([&] { return contacts_->calls = 0; });
    // The reload asks for the contact list first and tells the chats service only once that has
    // succeeded, hence one call each.
    EXPECT_FALSE(run(w_, [&](Done_Callback done) { service().pull_updated_contact_public_keys(done); }));
    EXPECT_EQ(contacts_->calls, 1);
    EXPECT_EQ(chats_->calls, 1);
    contacts_->error = lib::make_client_error_code(2006);
    EXPECT_EQ(run(w_, [&](Done_Callback done) { service().pull_updated_contact_public_keys(done); }).value(), 2006);
    // The second reload did ask for the contacts, but its error ended the run before the chats
    // service was called again.
    EXPECT_EQ(contacts_->calls, 2);
    EXPECT_EQ(chats_->calls, 1);
}

// Sets up its own World because the fixture's account already has two identities, and here the
// account must have none.
TEST(KeyUpdateServiceNoIdentitiesTest, NothingIsMadeButTheFetchIsRecorded) {
    World w;
    Recording_Incoming* incoming = nullptr;
    w.peer.add_account({"alice", kHash, "dc1.test", {}});
    w.open_root([&](lib::Client_Root& root, const std::string& system) {
        auto list = lib::Client_Root::create_services(root, system);
        for (auto& entry : list) {
            // Only the incoming service is replaced; contacts and chats stay real, since this test
            // looks at the recorded bit and the back end's counters.
            if (entry.kind != lib::Service_Kind::INCOMING) continue;
            auto service = std::make_unique<Recording_Incoming>(root);
            incoming = service.get();
            entry.service = std::move(service);
        }
        return list;
    });
    ASSERT_EQ(w.login(), 0);
    EXPECT_EQ(incoming->bits, (std::vector<int>{16}));
    // The World is new, so plain zeros can be expected here where other tests need a baseline.
    EXPECT_EQ(w.peer.count("updateUserKeys"), 0u);
    EXPECT_EQ(w.peer.count("setPrivateData"), 0u);
}

}  // namespace
}  // namespace messenger_test
