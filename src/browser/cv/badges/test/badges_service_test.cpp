// The badge service over the engine's fakes, a scripted cloud badge service and the fake voice
// library: the active list, the receipt order, other clients' badges, the lists taken over, the
// delayed reactions (fake clock) and what voice servers receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "clock/fake_clock.h"
#include "cv/badges/badges_service_signed.h"
#include "fake_voice_lib.h"
#include "global_badge_list.pb.h"
#include "glue_test_support.h"
#include "log_capture.h"
#include "mycorvelant_user.pb.h"

namespace com::corvelant::client::ui::badges {
namespace {

using namespace std::chrono_literals;
using glue_test::eventually;
namespace us = ::com::corvelant::client::ui::sync;
namespace acc = ::com::corvelant::account;
namespace cloud_pb = ::com::corvelant::mycorvelant::proto::cloud;
namespace user_pb = ::com::corvelant::mycorvelant::proto::user;

// Builds a serialized global list. The update time follows the version (version 2 gives 1002), so
// lists of different versions also differ in it. The url ends in the uuid, which lets a test tell
// whose record it got.
std::string badge_list(int32_t version, const std::vector<std::pair<std::string, std::string>>& badges) {
    cloud_pb::BadgeList list;
    list.set_version(version);
    list.set_updated(1000 + version);
    for (const auto& [uuid, name] : badges) {
        auto* b = list.add_badges();
        b->set_uuid(uuid);
        b->set_name(name);
        b->set_url("https://img.example/" + uuid);
    }
    return list.SerializeAsString();
}

// Builds a serialized list of owned badges in the order given and with repeated uuids left in, so
// a test can feed unsorted or duplicate entries. The signature is made from the uuid ("a" gets
// "sig-a"), so a record that ends up with the wrong signature shows.
std::string owned_list(const std::vector<std::pair<std::string, int64_t>>& owned) {
    user_pb::UserBadgesSignedList list;
    for (const auto& [uuid, received] : owned) {
        auto* s = list.add_badges();
        s->mutable_badge()->set_uuid(uuid);
        s->mutable_badge()->set_received(received);
        s->set_sign("sig-" + uuid);
    }
    return list.SerializeAsString();
}

std::vector<std::string> uuids_of(const std::vector<BadgeInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& i : infos) out.push_back(i.uuid);
    return out;
}

// Stands in for the cloud badge service: it records what it is asked and never calls back by
// itself. A test plays the cloud's side by calling `receiver` directly, so those callbacks run on
// the test's own thread.
class Fake_Badges_Service final : public cloud::IBadges_Service {
public:
    // Called while the badge service is being constructed, so a test may read the recorded values
    // as soon as make() returns.
    void init(cloud::IBadges_Func_Ptr* callback, const std::string& list, uint64_t expiry) override {
        receiver = callback;
        init_list = list;
        init_expiry = expiry;
    }
    bool request_user_badges() override {
        ++user_requests;
        return true;
    }
    bool redeem_badge_code(const std::string& code, cloud::Badge_Payload) override {
        last_code = code;
        return true;
    }
    bool refresh_global_badge_list() override { return false; }

    std::atomic<cloud::IBadges_Func_Ptr*> receiver{nullptr};
    std::string init_list, last_code;
    uint64_t init_expiry = 0;
    // Atomic because the delayed reactions raise it on the TaskRunner's thread while the test
    // polls it.
    std::atomic<int> user_requests{0};
};

// One update_data call with its badge list already parsed. `uuids` and `signatures` run in
// parallel: entry i of both comes from the same signed record.
struct Sent {
    uint64_t connection;
    std::string certificate;
    std::vector<std::string> uuids;
    std::vector<std::string> signatures;
    int flags;
};

// Fixture around one badge service. A test calls make() itself, after preparing whatever the
// constructor should find, then drives the service through its page operations, the cloud's
// receiver or raised events, and reads the results from the recorded vectors and counters.
class Badges_Test : public ::testing::Test {
protected:
    // Two connected servers, so "every server" means two sends. The own client ids differ (7 on
    // connection 1, 8 on connection 2), and the tests for the own client use the pair 1 and 7.
    void SetUp() override {
        voice.set_initialised(true);
        voice.add_handler(1, 4);
        voice.add_handler(2, 4);
        voice.set_client_id(1, 7);
        voice.set_client_id(2, 8);
        facade.am->certificate = "cert-bytes";
    }
    // The service ends here, while the clock, the fakes and the vectors its callbacks write to
    // still exist.
    void TearDown() override { service.reset(); }

    // Builds the service over the fakes. With `with_cloud` false the lookup of the cloud service
    // gives null, as it does without an account manager.
    void make(bool with_cloud = true) {
        BadgesServiceSigned::BadgeCallbacks callbacks;
        callbacks.redeem_result = [this](Badges_Request_Error e, const BadgeInfo& info, Badge_Payload) {
            std::lock_guard<std::mutex> g(m);
            redeemed.emplace_back(e, info);
        };
        callbacks.badges_changed = [this] { ++changed; };
        callbacks.badge_list_received = [this](const std::string& text, uint64_t expiry) {
            std::lock_guard<std::mutex> g(m);
            received_lists.emplace_back(text, expiry);
        };
        Badge_Voice calls;
        calls.api = cv_testing::FakeVoiceLib::api();
        // Plays the voice library's update call. It can run on the test's thread or, after a
        // logout, on the TaskRunner's, so the entry is added under `m`. The call is recorded
        // before the answer is chosen, so a refused one is recorded as well.
        calls.update_data = [this](uint64_t connection, const std::string& cert, const std::string& badges, int flags) {
            user_pb::UserBadgesSignedList list;
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which this lambda
            // cannot do.
            EXPECT_TRUE(list.ParseFromString(badges));
            Sent s{connection, cert, {}, {}, flags};
            for (const auto& b : list.badges()) {
                s.uuids.push_back(b.badge().uuid());
                s.signatures.push_back(b.sign());
            }
            std::lock_guard<std::mutex> g(m);
            sent.push_back(std::move(s));
            return update_result.load();
        };
        BadgesServiceSigned::Options options;
        options.clock = &clock;
        options.badges_service = [this, with_cloud]() -> cloud::IBadges_Service* { return with_cloud ? &cloud : nullptr; };
        service = std::make_unique<BadgesServiceSigned>(*facade.sync, std::move(callbacks), calls, options);
    }

    // Stores the choice in the configuration item directly (not through the service).
    void choose(const std::vector<std::string>& uuids, bool show) {
        // Starts from the current configuration, so the fields other than the two badge fields
        // keep their values. A failed ASSERT below leaves this helper only; the calling test goes
        // on.
        us::Config config = facade.sync->get_config();
        config.user_badges = uuids;
        config.show_user_badges = show;
        ASSERT_TRUE(facade.sync->update_config(config));
        ASSERT_TRUE(facade.pump.drain());
    }
    std::size_t sent_count() {
        std::lock_guard<std::mutex> g(m);
        return sent.size();
    }
    // Hands over the sends recorded so far and leaves the vector empty. Tests also call it just to
    // drop what their preparation sent, so that later counts start at zero.
    std::vector<Sent> take_sent() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(sent, {});
    }
    // Runs the reaction that waits for `delay` on the fake clock.
    void run_delayed(std::chrono::milliseconds delay, const std::function<bool()>& done) {
        // The due time is taken from the clock before it moves. Steps of 50 ms then bring it
        // there: two for the logout delay of 100 ms, ten for the login delay of 500 ms. The steps
        // go on until `done` holds, because the reaction runs on another thread and may finish
        // later.
        clock.await_wait_for(clock.steady_now() + delay);
        ASSERT_TRUE(eventually([&] {
            clock.advance(50ms);
            return done();
        }));
    }

    cv_testing::FakeVoiceLib voice;
    LogCapture log;
    FakeClock clock;
    glue_test::Facade_Fixture facade;
    Fake_Badges_Service cloud;
    // Guards `redeemed`, `received_lists` and `sent`; the counters are atomics and need no lock.
    std::mutex m;
    std::vector<std::pair<Badges_Request_Error, BadgeInfo>> redeemed;
    std::vector<std::pair<std::string, uint64_t>> received_lists;
    std::vector<Sent> sent;
    std::atomic<int> changed{0};
    std::atomic<unsigned int> update_result{0};
    std::unique_ptr<BadgesServiceSigned> service;
};

// The shown badges of the own client, what get_badges_of_client answers for it and what a server
// receives, from the configuration item and the owned badges.
TEST_F(Badges_Test, ActiveListFromChoiceAndOwnedBadges) {
    struct Row {
        const char* name;
        bool show;
        std::vector<std::string> chosen;
        std::vector<std::pair<std::string, int64_t>> owned;
        std::vector<std::string> active;
        std::vector<std::string> own_shown;  // get_badges_of_client for the own client
    };
    // The two result columns differ where a chosen badge is owned but unknown to the global list.
    // In the row with "noinfo" the active list is c, a, noinfo and goes to the server whole, while
    // the page gets c and a, because it needs a record to show.
    const std::vector<Row> rows = {
        {"not shown", false, {}, {{"a", 1}, {"b", 2}}, {}, {}},
        {"default: the last three received, oldest first", true, {}, {{"d", 4}, {"a", 1}, {"c", 3}, {"b", 2}},
         {"b", "c", "d"}, {"b", "c", "d"}},
        {"default with two owned", true, {}, {{"b", 9}, {"a", 5}}, {"a", "b"}, {"a", "b"}},
        {"default skips an owned badge without information", true, {}, {{"a", 1}, {"noinfo", 2}}, {"a"}, {"a"}},
        {"equal receipt times keep both, in uuid order", true, {}, {{"b", 5}, {"c", 6}, {"a", 5}}, {"a", "b", "c"},
         {"a", "b", "c"}},
        {"chosen: unowned dropped, owned without information kept", true, {"c", "gone", "a", "noinfo"},
         {{"a", 1}, {"c", 2}, {"noinfo", 3}}, {"c", "a", "noinfo"}, {"c", "a"}},
        {"chosen: no limit", true, {"a", "b", "c", "d"}, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}},
         {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
    };
    make();
    // Loaded once for all rows. "noinfo" and "gone" are left out on purpose: the first is owned in
    // some rows but has no record, the second is chosen but not owned.
    service->on_global_badge_list(0, badge_list(1, {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        service->on_user_badges(false, owned_list(row.owned));
        choose(row.chosen, row.show);
        // Drops anything sent while the row was set up, so the one entry expected below is the
        // answer to update_server_badges.
        take_sent();
        EXPECT_EQ(service->get_active_badges(), row.active);
        EXPECT_EQ(uuids_of(service->get_badges_of_client(0, 0)), row.own_shown);
        // The own client id of a connection means the same.
        EXPECT_EQ(uuids_of(service->get_badges_of_client(1, 7)), row.own_shown);

        service->update_server_badges(1);
        const auto to_server = take_sent();
        ASSERT_EQ(to_server.size(), 1u);
        EXPECT_EQ(to_server[0].uuids, row.active);
        EXPECT_EQ(to_server[0].certificate, "cert-bytes");
        EXPECT_EQ(to_server[0].flags, 1);
        // Each uuid must travel with its own signature even where the active order differs from
        // the order of receipt, as in c, a, noinfo.
        for (std::size_t i = 0; i < to_server[0].uuids.size(); ++i)
            EXPECT_EQ(to_server[0].signatures[i], "sig-" + to_server[0].uuids[i]);
    }
    EXPECT_TRUE(log.has(LogLevel_INFO, "BadgesService", "No badgeinfo for noinfo"));
}

TEST_F(Badges_Test, WithoutConfigurationItemNothingIsShownAndTheNextUseTriesAgain) {
    make();
    service->on_global_badge_list(0, badge_list(1, {{"a", "A"}}), 0);
    service->on_user_badges(false, owned_list({{"a", 1}}));
    facade.lib->fail_add_after = 0;  // the configuration item cannot be made
    EXPECT_TRUE(service->get_active_badges().empty());
    // Set again because one setting is used up by a failed attempt: the last call of this test
    // succeeds without a reset.
    facade.lib->fail_add_after = 0;
    EXPECT_FALSE(service->set_active_badges({"a"}));
    // Now it can: the next use reads it.
    EXPECT_EQ(service->get_active_badges(), std::vector<std::string>{"a"});
}

TEST_F(Badges_Test, SetActiveBadgesStoresTheChoiceAndSendsItToEveryServer) {
    make();
    service->on_global_badge_list(0, badge_list(1, {{"a", "A"}, {"b", "B"}}), 0);
    service->on_user_badges(false, owned_list({{"a", 1}, {"b", 2}}));
    take_sent();
    ASSERT_TRUE(service->set_active_badges({"b", "a"}));
    const us::Config config = facade.sync->get_config();
    EXPECT_EQ(config.user_badges, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(config.show_user_badges);
    // The order b, a is the chosen one; by receipt it would be a, b. One send per connection is
    // expected, in the order of the connections.
    auto to_servers = take_sent();
    ASSERT_EQ(to_servers.size(), 2u);
    EXPECT_EQ(to_servers[0].connection, 1u);
    EXPECT_EQ(to_servers[1].connection, 2u);
    EXPECT_EQ(to_servers[0].uuids, (std::vector<std::string>{"b", "a"}));

    // A configuration item changed elsewhere (event 11) is read again and sent.
    choose({"a"}, true);
    // choose() writes past the service, so the test raises the event itself. The sends are read
    // right after it without waiting, so the listener has to finish its work within raise().
    facade.sync->event_handler()->raise<us::Event_Config_Changed>();
    to_servers = take_sent();
    ASSERT_EQ(to_servers.size(), 2u);
    EXPECT_EQ(to_servers[1].uuids, std::vector<std::string>{"a"});

    // An empty choice means "show none" and not "use the default": the flag is cleared with it.
    // Each server still gets a send, with an empty list, since otherwise it would keep the badges
    // from before.
    ASSERT_TRUE(service->set_active_badges({}));
    EXPECT_FALSE(facade.sync->get_config().show_user_badges);
    to_servers = take_sent();
    ASSERT_EQ(to_servers.size(), 2u);
    for (const auto& s : to_servers) EXPECT_TRUE(s.uuids.empty());

    // The voice library refuses: one INFO line, no more.
    update_result = 1799;
    service->update_server_badges(1);
    EXPECT_TRUE(log.has(LogLevel_INFO, "BadgesService", "failed to set badges"));
    service->update_server_badges(0);  // connection 0 sends nothing
    // The one entry is the refused send to connection 1, which the fake recorded before answering
    // 1799.
    EXPECT_EQ(take_sent().size(), 1u);
}

// Another client's property 65: its known uuids in order, at most three.
TEST_F(Badges_Test, BadgesOfOtherClients) {
    struct Row {
        const char* name;
        uint64_t connection;
        std::optional<std::string> property;
        std::vector<std::string> expected;
    };
    // Builds "unknown0,,unknown1,," and so on, ending in "c": 500 unknown names and 500 empty
    // pieces come before the one known uuid. It is still found, so the limit of three counts
    // badges shown and not pieces read.
    std::string hundreds;
    for (int i = 0; i < 500; ++i) hundreds += "unknown" + std::to_string(i) + ",,";
    hundreds += "c";
    // In the second row the pieces x and the empty ones fall away and b, a remains: the order is
    // that of the property, not of the global list.
    const std::vector<Row> rows = {
        {"five known: the first three", 1, "a,b,c,d,e", {"a", "b", "c"}},
        {"unknown and empty pieces skipped", 1, ",x,b,,a,", {"b", "a"}},
        {"hundreds of pieces", 1, hundreds, {"c"}},
        {"empty property", 1, "", {}},
        {"no property", 1, std::nullopt, {}},
        {"unknown connection", 99, "a", {}},
    };
    make();
    service->on_global_badge_list(0, badge_list(1, {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}, {"e", "E"}}), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        voice.set_client_variable(row.connection, 9, kClientSignedBadgesProperty,
                                                                row.property.value_or(""));
        // The row without a property asks for client 10, whose property is never set, while the
        // row with an empty one asks for client 9.
        const uint16_t client = row.property ? 9 : 10;
        EXPECT_EQ(uuids_of(service->get_badges_of_client(row.connection, client)), row.expected);
    }
    // Comes from the row with connection 99: the own id cannot be found there, so the answer is
    // empty although the property says "a".
    EXPECT_TRUE(log.has(LogLevel_WARNING, "BadgesService", "Failed to get own client id in get_badges_of_client: 1799"));
    // Connection 0 and client 0 are the own client without asking the library.
    const auto asked = voice.count("getClientID");
    (void)service->get_badges_of_client(0, 0);
    // An unchanged count shows that the zero pair is settled before the library is asked for the
    // own id.
    EXPECT_EQ(voice.count("getClientID"), asked);
}

TEST_F(Badges_Test, GlobalListsAreMergedKeptForTheNextStartAndPassedOn) {
    // Has to come before make(), because the constructor reads the cached list and hands it to the
    // cloud service.
    facade.store->put_badges({"cached-list", 777});
    make();
    EXPECT_NE(cloud.receiver.load(), nullptr);
    EXPECT_EQ(cloud.init_list, "cached-list");
    EXPECT_EQ(cloud.init_expiry, 777u);

    const std::string first = badge_list(1, {{"a", "Gold"}, {"", "no uuid"}});
    cloud.receiver.load()->on_global_badge_list(0, first, 5000);
    const std::string second = badge_list(2, {{"a", "Silver"}, {"b", "Bronze"}});
    cloud.receiver.load()->on_global_badge_list(0, second, 6000);
    auto infos = service->get_badge_infos();
    // Three different uuids were delivered, one of them empty; the entry without a uuid is not
    // taken over, which leaves a and b.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos["a"].name, "Gold");  // a known uuid keeps its record
    EXPECT_EQ(infos["b"].name, "Bronze");
    EXPECT_EQ(infos["b"].url, "https://img.example/b");
    // The store gets the text as received and not the merged map: the kept text calls a "Silver"
    // while the map still says "Gold".
    EXPECT_EQ(facade.store->badges_entry(), (glue_test::List_Store::Entry{second, 6000}));

    // A failed download: nothing added, passed on, and the kept list stays.
    cloud.receiver.load()->on_global_badge_list(1, "", 0);
    // A list that does not parse: dropped without a callback.
    cloud.receiver.load()->on_global_badge_list(0, "\xff\xff\xff", 9000);
    EXPECT_EQ(service->get_badge_infos().size(), 2u);
    EXPECT_EQ(facade.store->badges_entry(), (glue_test::List_Store::Entry{second, 6000}));
    // Three entries for four deliveries: the failed download is passed on with its empty text, the
    // list that does not parse is not.
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(received_lists, (std::vector<std::pair<std::string, uint64_t>>{{first, 5000}, {second, 6000}, {"", 0}}));
}

TEST_F(Badges_Test, OwnedBadgesAreReplacedOnlyByAListThatParses) {
    make();
    service->on_global_badge_list(0, badge_list(1, {{"a", "A"}, {"b", "B"}, {"c", "C"}}), 0);
    service->on_user_badges(false, owned_list({{"b", 2}, {"a", 1}, {"b", 9}}));  // a repeated uuid: the first counts
    EXPECT_EQ(uuids_of(service->get_user_badges()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(changed.load(), 1);

    service->on_user_badges(false, "\x0a\xff\xff");  // does not parse
    // This list would parse and would add c, so it is the failure flag alone that keeps it out.
    service->on_user_badges(true, owned_list({{"c", 1}}));  // a failed request
    EXPECT_EQ(uuids_of(service->get_user_badges()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(changed.load(), 1);

    service->on_user_badges(false, "");  // an empty list parses: nothing owned
    EXPECT_TRUE(service->get_user_badges().empty());
    // Becoming empty counts as a change, while the two rejected answers before it left the counter
    // at 1.
    EXPECT_EQ(changed.load(), 2);
}

TEST_F(Badges_Test, SeveralLoginResultsRequestTheOwnedBadgesOnce) {
    make();
    auto* registry = facade.sync->event_handler();
    // Results 5 and 2 both ask for the delayed request. The clock stands still between them, so
    // the first is still waiting when the second replaces it, and one request remains.
    registry->raise<us::Event_Common_Result>(static_cast<acc::Error_Common>(5), acc::Payload_Ptr());
    registry->raise<us::Event_Common_Result>(static_cast<acc::Error_Common>(7), acc::Payload_Ptr());  // ignored
    registry->raise<us::Event_Common_Result>(static_cast<acc::Error_Common>(2), acc::Payload_Ptr());
    run_delayed(500ms, [&] { return cloud.user_requests.load() >= 1; });
    service.reset();  // awaits the task runner
    // Read after the service has ended, so a reaction that was still running is counted too.
    EXPECT_EQ(cloud.user_requests.load(), 1);
}

TEST_F(Badges_Test, LogoutEmptiesTheOwnedBadgesAndClearsEveryServer) {
    make();
    service->on_global_badge_list(0, badge_list(1, {{"a", "A"}}), 0);
    service->on_user_badges(false, owned_list({{"a", 1}}));
    // Makes sure there is something to lose; otherwise the empty lists below would prove nothing.
    ASSERT_EQ(service->get_active_badges().size(), 1u);
    take_sent();
    facade.sync->event_handler()->raise<us::Event_Account_Status>(acc::Account_Status::connected);  // ignored
    facade.sync->event_handler()->raise<us::Event_Account_Status>(acc::Account_Status::disconnected);
    // Two sends, one for each server, mark the end of the reset. The owned badges have to be
    // emptied before the sending, or the lists would still name a.
    run_delayed(100ms, [&] { return sent_count() == 2; });
    for (const auto& s : take_sent()) EXPECT_TRUE(s.uuids.empty());
    EXPECT_TRUE(service->get_user_badges().empty());
    EXPECT_TRUE(service->get_active_badges().empty());
    service->update_server_badges(2);
    const auto after = take_sent();
    ASSERT_EQ(after.size(), 1u);
    // After a logout an update still sends, with an empty list, instead of staying silent.
    EXPECT_TRUE(after[0].uuids.empty());
}

TEST_F(Badges_Test, RedemptionIsPassedOnAndTheOwnedBadgesAreRequestedAgain) {
    make();
    service->on_global_badge_list(0, badge_list(1, {{"a", "Gold"}}), 0);
    EXPECT_TRUE(service->redeem_badge_code("CODE-1", nullptr));
    EXPECT_EQ(cloud.last_code, "CODE-1");
    cloud.receiver.load()->on_redeem_badge_code(0, "a", nullptr);
    // A refused code with an unknown uuid: it is reported as well, and it too asks for the owned
    // badges, replacing the request still waiting from the first answer.
    cloud.receiver.load()->on_redeem_badge_code(4, "not-in-the-list", nullptr);
    run_delayed(1000ms, [&] { return cloud.user_requests.load() >= 1; });
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(redeemed.size(), 2u);
    EXPECT_EQ(redeemed[0].first, Badges_Request_Error::success);
    EXPECT_EQ(redeemed[0].second.name, "Gold");
    EXPECT_EQ(redeemed[1].first, Badges_Request_Error::invalid_code);
    // A uuid missing from the global list gives a default record, so a reader of the callback has
    // to expect an empty uuid.
    EXPECT_EQ(redeemed[1].second, BadgeInfo());
}

TEST_F(Badges_Test, WithoutBadgeServiceRequestsAreRefused) {
    make(/*with_cloud=*/false);
    EXPECT_FALSE(service->redeem_badge_code("CODE", nullptr));
    EXPECT_FALSE(service->request_user_badges());
    // Without a cloud service init() is never reached, so the constructor must cope with a null
    // one.
    EXPECT_EQ(cloud.receiver.load(), nullptr);
}

// The cloud service keeps its receiver and may call it after the badge service is gone: the call
// reaches nothing. A new badge service over the same cloud service gets the same receiver.
TEST_F(Badges_Test, CallsAfterDestructionReachNothing) {
    make();
    // Keeps the raw pointer, as the cloud service would, so that it can be called after the
    // service is destroyed.
    cloud::IBadges_Func_Ptr* receiver = cloud.receiver.load();
    service.reset();
    receiver->on_global_badge_list(0, badge_list(1, {{"a", "A"}}), 10);
    receiver->on_user_badges(false, owned_list({{"a", 1}}));
    receiver->on_redeem_badge_code(0, "a", nullptr);
    // Read without the lock: the service and its TaskRunner have ended, so no other thread writes
    // these any more.
    EXPECT_TRUE(received_lists.empty());
    EXPECT_EQ(changed.load(), 0);
    EXPECT_TRUE(redeemed.empty());
    make();
    // The receiver is kept by the address of the cloud service object and the receiver's type.
    // Both are the same here, so the pointer is too, and calls through it now reach the new
    // service.
    EXPECT_EQ(cloud.receiver.load(), receiver);
    receiver->on_global_badge_list(0, badge_list(1, {{"a", "A"}}), 10);
    EXPECT_EQ(service->get_badge_infos().size(), 1u);
}

}  // namespace
}  // namespace com::corvelant::client::ui::badges
