#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "revocation/revoke_list.h"
#include "revoke_cache.pb.h"
#include "signed_list.h"

using namespace com::corvelant3::cv_common;
using namespace revocation_test;
using com::corvelant::proto::revocation::RevokeListCachedData;
using std::chrono::seconds;

namespace {

constexpr seconds kDefault{3600};
constexpr seconds kMax{2592000};

// A fetcher whose downloads the test completes.
class Fake_Fetcher : public IGet_Revocation_List {
public:
    struct State {
        std::vector<Callback> pending;
        std::vector<seconds> defaults;
        int cancels = 0;
    };
    explicit Fake_Fetcher(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void get_list(Callback callback, seconds default_interval) override {
        m_state->pending.push_back(std::move(callback));
        m_state->defaults.push_back(default_interval);
    }
    void cancel() override { ++m_state->cancels; }

private:
    std::shared_ptr<State> m_state;
};

struct ListFixture : ::testing::Test {
    boost::asio::io_context io;
    std::shared_ptr<Fake_Fetcher::State> fetches = std::make_shared<Fake_Fetcher::State>();
    std::vector<std::pair<bool, uint32_t>> finished;
    Revoke_List list{io, std::make_unique<Fake_Fetcher>(fetches),
                     [this](bool ok, uint32_t failures) { finished.emplace_back(ok, failures); }, kDefault, kMax};

    // Completes the oldest open download.
    void complete(std::shared_ptr<const Revoked_Set> set, seconds interval) {
        ASSERT_FALSE(fetches->pending.empty());
        auto callback = std::move(fetches->pending.front());
        fetches->pending.erase(fetches->pending.begin());
        callback(std::move(set), interval);
    }
    static std::shared_ptr<const Revoked_Set> set_of(std::initializer_list<uint8_t> fills) {
        auto set = std::make_shared<Revoked_Set>();
        for (uint8_t f : fills) set->insert(key_of(f));
        return set;
    }
    // Seconds from now until the next download.
    int64_t due_in() const {
        return static_cast<int64_t>(list.next_download_unix_seconds()) - static_cast<int64_t>(unix_now());
    }
};

RevokeListCachedData record(std::vector<std::string> entries, uint64_t expiration, uint64_t last_success) {
    RevokeListCachedData r;
    for (auto& e : entries) r.add_cache_entry(e);
    r.set_expiration_timestamp(expiration);
    r.set_last_download_success(last_success);
    return r;
}

}  // namespace

TEST_F(ListFixture, CheckRefreshDownloadsAtOnceOnlyWhenDue) {
    EXPECT_EQ(list.next_download_unix_seconds(), 0u);
    list.check_refresh();  // never scheduled: downloads now, on this thread
    ASSERT_EQ(fetches->pending.size(), 1u);
    EXPECT_EQ(fetches->defaults[0], kDefault);
    complete(set_of({1}), seconds(600));
    EXPECT_NEAR(due_in(), 600, 1);

    list.check_refresh();  // due in the future: keeps waiting
    poll(io);                // (the replaced wait ends aborted)
    EXPECT_TRUE(fetches->pending.empty());
    EXPECT_NEAR(due_in(), 600, 1);
}

TEST_F(ListFixture, FailedDownloadKeepsTheListAndRetriesAfterTheDefault) {
    list.check_refresh();
    complete(set_of({1}), seconds(0));  // due at once: the timer starts the next download
    ASSERT_EQ(run_one(io), 1u);
    ASSERT_EQ(fetches->pending.size(), 1u);
    complete(nullptr, kDefault);
    EXPECT_NEAR(due_in(), kDefault.count(), 1);  // no back-off
    EXPECT_TRUE(list.is_revoked(key_of(1)));
    EXPECT_EQ(finished, (std::vector<std::pair<bool, uint32_t>>{{true, 0}, {false, 1}}));
}

TEST_F(ListFixture, ConsecutiveFailuresAreCountedUntilASuccess) {
    list.check_refresh();
    for (int i = 0; i < 3; ++i) {
        complete(nullptr, seconds(0));
        ASSERT_EQ(run_one(io), 1u) << i;
    }
    complete(set_of({4}), seconds(600));
    EXPECT_EQ(finished, (std::vector<std::pair<bool, uint32_t>>{{false, 1}, {false, 2}, {false, 3}, {true, 0}}));
    EXPECT_EQ(list.failures(), 0u);
}

TEST_F(ListFixture, IntervalIsCappedAtTheMaximum) {
    list.check_refresh();
    complete(set_of({1}), seconds(99999999));
    EXPECT_NEAR(due_in(), kMax.count(), 1);
}

TEST_F(ListFixture, StopCancelsAndSchedulesNothingMore) {
    list.check_refresh();
    list.stop();
    EXPECT_EQ(fetches->cancels, 1);
    complete(set_of({2}), seconds(0));  // a reply that was already on its way
    EXPECT_EQ(finished, (std::vector<std::pair<bool, uint32_t>>{{true, 0}}));
    EXPECT_TRUE(list.is_revoked(key_of(2)));
    EXPECT_EQ(list.next_download_unix_seconds(), 0u);
    poll(io);
    EXPECT_TRUE(fetches->pending.empty());
}

TEST_F(ListFixture, PauseKeepsTheDueTimeAndResumeFiresWhenPassed) {
    list.check_refresh();
    complete(set_of({1}), seconds(0));
    list.pause();  // before the due timer's completion ran
    EXPECT_EQ(fetches->cancels, 1);
    poll(io);  // the cancelled wait completes as aborted: no download
    EXPECT_TRUE(fetches->pending.empty());
    list.resume();
    ASSERT_EQ(run_one(io), 1u);
    EXPECT_EQ(fetches->pending.size(), 1u);

    complete(set_of({1}), seconds(600));
    list.pause();
    EXPECT_NEAR(due_in(), 600, 1);
    list.resume();
    poll(io);
    EXPECT_TRUE(fetches->pending.empty());  // waits for its time again
}

TEST_F(ListFixture, QueriesAnswerFromThePublishedSet) {
    const std::vector<Revoked_Key> keys = {key_of(1), key_of(2), key_of(3), key_of(1)};
    EXPECT_FALSE(list.is_revoked(key_of(1)));
    EXPECT_TRUE(list.find_revoked(keys).empty());
    list.check_refresh();
    complete(set_of({1, 3}), seconds(600));
    EXPECT_TRUE(list.is_revoked(key_of(3)));
    EXPECT_FALSE(list.is_revoked(key_of(2)));
    EXPECT_FALSE(list.is_revoked(Revoked_Key{}));
    auto found = list.find_revoked(keys);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(&found[0].get(), &keys[0]);
    EXPECT_EQ(&found[1].get(), &keys[2]);
    EXPECT_EQ(&found[2].get(), &keys[3]);
}

// A verified list's max-age decides the next download only within [5 minutes, 24 hours]: a
// responder on the list's address can neither force back-to-back downloads nor stop them.
TEST(RevokeListRefresh, SignedMaxAgeIsHonouredOnlyWithinBounds) {
    Signer signer("lists.example.com");
    const std::string url = "https://lists.example.com/revocation-mycorvelantid";
    const struct {
        const char* cache_control;
        int64_t due_in;
    } cases[] = {{"max-age=0", 300},
                 {"max-age=1", 300},
                 {"max-age=600", 600},
                 {"max-age=99999999", 86400},
                 {"max-age=18446744073709551615", 86400}};
    for (const auto& c : cases) {
        boost::asio::io_context io;
        auto requests = std::make_shared<Scripted_Getter::State>();
        Revoke_List list(io,
                         std::make_unique<Get_Revocation_List_HTTP>(url, std::make_unique<Scripted_Getter>(requests),
                                                                    signer.issuer.root()),
                         nullptr, kDefault, kMax);
        list.check_refresh();
        ASSERT_EQ(requests->pending.size(), 1u) << c.cache_control;
        const uint64_t before = unix_now();
        requests->pending[0](signer.reply(list_body({key_bytes(1)}), c.cache_control));
        EXPECT_TRUE(list.is_revoked(key_of(1))) << c.cache_control;
        // The due time is read back, not waited for; the margin covers a slow machine only.
        const int64_t due_in = static_cast<int64_t>(list.next_download_unix_seconds()) - static_cast<int64_t>(before);
        EXPECT_GE(due_in, c.due_in - 1) << c.cache_control;
        EXPECT_LE(due_in, c.due_in + 60) << c.cache_control;
        poll(io);  // nothing is due yet: no download starts, not even when a refresh is asked for
        list.check_refresh();
        poll(io);
        EXPECT_EQ(requests->pending.size(), 1u) << c.cache_control;
    }
}

TEST(RevokeListCache, RestoreRules) {
    const uint64_t now = unix_now();
    struct Case {
        const char* name;
        RevokeListCachedData record;
        bool restored;
        int64_t due_in;
    };
    const std::vector<Case> cases = {
        {"no success time", record({key_bytes(1)}, now + 500, 0), false, 0},
        {"due in 500 s", record({key_bytes(1)}, now + 500, now - 10), true, 500},
        {"due 40 days ahead", record({key_bytes(1)}, now + 40 * 86400, now - 10), true, 1},
        {"due at the maximum", record({key_bytes(1)}, now + 1 + kMax.count(), now - 10), true, 1 + kMax.count()},
        {"due in the past", record({key_bytes(1)}, now - 5, now - 10), true, 1},
        {"never scheduled", record({key_bytes(1)}, 0, now - 10), true, 1},
        {"success before this boot", record({key_bytes(1)}, now + 500, 1), true, 500},
    };
    for (const auto& c : cases) {
        boost::asio::io_context io;
        Revoke_List list(io, std::make_unique<Fake_Fetcher>(std::make_shared<Fake_Fetcher::State>()), nullptr,
                         kDefault, kMax);
        list.restore_from_cache(c.record);
        EXPECT_EQ(list.is_revoked(key_of(1)), c.restored) << c.name;
        EXPECT_EQ(list.revoked() != nullptr, c.restored) << c.name;
        if (c.restored)
            EXPECT_NEAR(static_cast<int64_t>(list.next_download_unix_seconds()) - static_cast<int64_t>(now), c.due_in, 2)
                << c.name;
        else
            EXPECT_EQ(list.next_download_unix_seconds(), 0u) << c.name;
    }
}

TEST(RevokeListCache, OnlyWholeKeysAreTakenAndTheRecordRoundTrips) {
    boost::asio::io_context io;
    auto fetches = std::make_shared<Fake_Fetcher::State>();
    Revoke_List list(io, std::make_unique<Fake_Fetcher>(fetches), nullptr, kDefault, kMax);
    EXPECT_EQ(list.make_cache_record()->ByteSizeLong(), 0u);  // nothing published: all zero

    const uint64_t now = unix_now();
    list.restore_from_cache(record({key_bytes(1), key_bytes(2, 31), key_bytes(3, 33), key_bytes(4)}, now + 500, now - 100));
    auto out = list.make_cache_record();
    std::vector<std::string> entries(out->cache_entry().begin(), out->cache_entry().end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{key_bytes(1), key_bytes(4)}));
    EXPECT_NEAR(static_cast<double>(out->expiration_timestamp()), static_cast<double>(now + 500), 2);
    EXPECT_NEAR(static_cast<double>(out->last_download_success()), static_cast<double>(now - 100), 2);

    // a restored list that is then downloaded records the download's time
    Revoke_List fresh(io, std::make_unique<Fake_Fetcher>(fetches), nullptr, kDefault, kMax);
    fresh.check_refresh();
    fetches->pending.back()(std::make_shared<Revoked_Set>(Revoked_Set{key_of(9)}), seconds(600));
    auto after = fresh.make_cache_record();
    ASSERT_EQ(after->cache_entry_size(), 1);
    EXPECT_EQ(after->cache_entry(0), key_bytes(9));
    EXPECT_NEAR(static_cast<double>(after->last_download_success()), static_cast<double>(unix_now()), 2);
    EXPECT_NEAR(static_cast<double>(after->expiration_timestamp()), static_cast<double>(unix_now() + 600), 2);
}

// Readers on other threads see either the old or the new set whole while downloads replace it.
TEST_F(ListFixture, QueriesDuringReplacementSeeWholeSets) {
    const std::vector<Revoked_Key> keys = {key_of(1), key_of(2), key_of(3), key_of(4)};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                auto found = list.find_revoked(keys);
                if (found.size() == 2 && &found[0].get() != &keys[0] && &found[0].get() != &keys[2]) ++torn;
                if (found.size() != 0 && found.size() != 2) ++torn;
            }
        });
    for (int i = 0; i < 300; ++i) {
        list.check_refresh();
        complete(i % 2 ? set_of({1, 2}) : set_of({3, 4}), seconds(0));
        list.pause();  // makes the next check_refresh download at once
        poll(io);
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(list.is_revoked(key_of(1)));
}
