// The badge and integration page glue and the voice-server updater: the page's answers over a
// scripted cloud badge and integration service, the image caches' URLs in the maps, and the
// voice-library calls the updater makes, as the fake voice library records them.
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "cv/mycv/badges_glue.h"
#include "cv/mycv/integration_glue.h"
#include "cv/mycv/server_updater.h"
#include "global_badge_list.pb.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_user.pb.h"
#include "mycv_fixture.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

namespace cloud_pb = ::com::corvelant::mycorvelant::proto::cloud;
namespace user_pb = ::com::corvelant::mycorvelant::proto::user;
namespace integration_pb = ::com::corvelant::mycorvelant::proto::integration;
using common::Payload;

constexpr std::int64_t kNever = 3600 * 1000;  // the services' delayed reactions stay out of the way

class Scripted_Badges_Service final : public cloud::IBadges_Service {
public:
    void init(cloud::IBadges_Func_Ptr*, const std::string&, uint64_t) override {}
    bool request_user_badges() override {
        ++user_badge_requests;
        return true;
    }
    bool redeem_badge_code(const std::string& code, cloud::Badge_Payload payload) override {
        codes.push_back(code);
        last_payload = std::move(payload);
        return accept;
    }
    bool refresh_global_badge_list() override { return true; }

    std::atomic<int> user_badge_requests{0};
    std::vector<std::string> codes;
    cloud::Badge_Payload last_payload;
    bool accept = true;
};

class Scripted_Integration_Service final : public ::com::corvelant::integration::IIntegration_Service {
public:
    void init(::com::corvelant::integration::IIntegration_Service_Func_Ptr*, const std::string&, uint64_t) override {}
    void request_user_integration_information() override { ++user_requests; }
    bool request_static_integration_information() override { return true; }
    bool bind_integration(const std::string&, ::com::corvelant::integration::Integration_Payload) override {
        return false;
    }
    bool unbind_integration(const std::string&) override { return false; }

    std::atomic<int> user_requests{0};
};

std::string badge_list(std::int32_t version, const std::vector<std::array<std::string, 3>>& badges) {
    cloud_pb::BadgeList list;
    list.set_version(version);
    list.set_updated(1700000000);
    for (const auto& [uuid, name, url] : badges) {
        auto* badge = list.add_badges();
        badge->set_uuid(uuid);
        badge->set_name(name);
        badge->set_url(url);
        badge->set_description("about " + name);
    }
    return list.SerializeAsString();
}

std::string owned(const std::vector<std::pair<std::string, std::int64_t>>& badges) {
    user_pb::UserBadgesSignedList list;
    for (const auto& [uuid, received] : badges) {
        auto* signed_badge = list.add_badges();
        signed_badge->mutable_badge()->set_uuid(uuid);
        signed_badge->mutable_badge()->set_received(received);
        signed_badge->set_sign("signature of " + uuid);
    }
    return list.SerializeAsString();
}

// The bytes of a blob the fake voice library recorded ("<null>" is none).
std::string unescape(const std::string& text) {
    if (text == "<null>") return {};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find(at, begin)) != std::string::npos; begin = end + 1)
        parts.push_back(text.substr(begin, end - begin));
    parts.push_back(text.substr(begin));
    return parts;
}

std::string text_of(const PropertyMap& map, const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end()) return "<missing>";
    const auto* text = std::get_if<std::string>(&found->second.storage());
    return text ? *text : "<not text>";
}

class Badge_Glue_Test : public Mycv_Test {
public:
    void SetUp() override {
        Mycv_Test::SetUp();
        voice.add_handler(3, 4);
        voice.add_handler(4, 4);
        am->certificate = "cert";
        am->avatar = "avatar";
    }
    void TearDown() override {
        badges.reset();
        integration.reset();
        Mycv_Test::TearDown();
    }
    void make_badges(bool with_service = true) {
        badges.reset();
        MyCorvelant::Badges::Setup setup;
        setup.data_folder = folder.path();
        setup.voice = cv_testing::FakeVoiceLib::api();
        setup.service.badges_service = [this, with_service]() -> cloud::IBadges_Service* {
            return with_service ? &cloud_badges : nullptr;
        };
        setup.service.login_delay_ms = setup.service.logout_delay_ms = setup.service.redeem_delay_ms = kNever;
        badges = std::make_unique<MyCorvelant::Badges>(sync, container->ui_callbacks(), container->io(),
                                                       std::move(setup));
    }
    void make_integration() {
        integration.reset();
        MyCorvelant::Integration::Setup setup;
        setup.data_folder = folder.path();
        setup.service.integration_service = [this] { return &cloud_integration; };
        setup.service.login_delay_ms = setup.service.logout_delay_ms = kNever;
        integration = std::make_unique<MyCorvelant::Integration>(sync, container->ui_callbacks(), std::move(setup));
    }
    // The updateMyCorvelant... calls since the last look.
    std::vector<std::string> account_calls() {
        std::vector<std::string> out;
        const auto calls = voice.calls();
        for (std::size_t i = seen_calls; i < calls.size(); ++i)
            if (calls[i].rfind("updateMyCorvelant", 0) == 0) out.push_back(calls[i]);
        seen_calls = calls.size();
        return out;
    }
    // The uuids of the signed badges an "updateMyCorvelantData(...)" call carried, in order.
    static std::vector<std::string> sent_badges(const std::string& call) {
        const auto arguments = split(call.substr(call.find('(') + 1, call.size() - call.find('(') - 2), ',');
        user_pb::UserBadgesSignedList list;
        EXPECT_EQ(arguments.size(), 5u) << call;
        if (arguments.size() != 5 || !list.ParseFromString(unescape(arguments[2]))) return {"<unreadable>"};
        std::vector<std::string> uuids;
        for (const auto& badge : list.badges()) uuids.push_back(badge.badge().uuid());
        return uuids;
    }
    template <class F>
    static bool eventually(F done) {
        for (int i = 0; i < 2000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    std::vector<std::string> badges_of(std::uint64_t connection, std::uint32_t client) {
        std::vector<std::vector<std::string>> answers;
        badges->get_badges_of_user(connection, client, [&](const std::vector<std::string>& ids) { answers.push_back(ids); });
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? std::vector<std::string>{"<no answer>"} : answers.front();
    }
    std::vector<std::uint32_t> set_active(const std::vector<std::string>& uuids) {
        std::vector<std::uint32_t> answers;
        badges->set_active_badges(uuids, [&](std::uint32_t code) { answers.push_back(code); });
        return answers;
    }

    cvtest::TempDir folder;
    Scripted_Badges_Service cloud_badges;
    Scripted_Integration_Service cloud_integration;
    std::unique_ptr<MyCorvelant::Badges> badges;
    std::unique_ptr<MyCorvelant::Integration> integration;
    std::size_t seen_calls = 0;
};

TEST_F(Badge_Glue_Test, RedemptionIsAnsweredOnceAndTheOwnedBadgesAreAskedForUntilTheyCome) {
    struct Row {
        const char* name;
        bool service;
        bool sent;
        std::vector<int> service_answers;  // results the account service reports, in order
        std::vector<std::uint32_t> page;
        bool refresh;  // "getBadgeInfo" asks for the owned badges afterwards
    } rows[] = {
        {"no badge service", false, false, {}, {1}, false},
        {"the request is not sent", true, false, {}, {1}, false},
        {"a valid code", true, true, {0}, {0}, true},
        {"an invalid code", true, true, {4}, {4}, false},
        {"an answer repeated", true, true, {5, 0}, {5}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make_badges(row.service);
        cloud_badges.accept = row.sent;
        cloud_badges.last_payload.reset();
        cloud_badges.user_badge_requests = 0;
        std::vector<std::uint32_t> page_answers;
        badges->redeem_badge_code("CODE-1", [&](std::uint32_t code) { page_answers.push_back(code); });
        for (const int result : row.service_answers)
            badges->service().on_redeem_badge_code(static_cast<std::uint32_t>(result), "u-1", cloud_badges.last_payload);
        EXPECT_EQ(page_answers, row.page);
        badges->get_badge_info([](const std::vector<PropertyMap>&) {});
        EXPECT_EQ(cloud_badges.user_badge_requests.load(), row.refresh ? 1 : 0);
        if (!row.refresh) continue;
        // Asked again on every look until a list of owned badges came.
        badges->get_badge_info([](const std::vector<PropertyMap>&) {});
        EXPECT_EQ(cloud_badges.user_badge_requests.load(), 2);
        badges->service().on_user_badges(false, owned({{"u-1", 10}}));
        badges->get_badge_info([](const std::vector<PropertyMap>&) {});
        EXPECT_EQ(cloud_badges.user_badge_requests.load(), 2);
    }
    // An answer whose record lost its function reaches nobody and says so.
    make_badges();
    badges->service().on_redeem_badge_code(0, "u-1", std::make_shared<Payload>());
    EXPECT_TRUE(app_log.contains("[error] failed to call redeem badge code callback"));
}

TEST_F(Badge_Glue_Test, BadgeMapsCarryTheCachedImagesAndUnsafeNamesGetNone) {
    make_badges();
    // One badge is on disk already; the others are fetched from an address that refuses.
    const auto version_folder = std::filesystem::path(folder.path()) / "cache" / "badges" / "7";
    std::filesystem::create_directories(version_folder);
    std::ofstream(version_folder / "Gold_Star") << "<svg/>";
    std::ofstream(version_folder / "Gold_Star_details") << "<svg/>";
    page.clear();
    badges->service().on_global_badge_list(
        0,
        badge_list(7, {{"u-1", "Gold Star", "http://127.0.0.1:1/gold"},
                       {"u-2", "../../escape", "http://127.0.0.1:1/escape"},
                       {"u-3", "Silver", "http://127.0.0.1:1/silver"}}),
        1);
    std::map<std::string, PropertyMap> by_uuid;
    ASSERT_TRUE(eventually([&] {
        by_uuid.clear();
        badges->get_badge_info([&](const std::vector<PropertyMap>& list) {
            for (const auto& map : list) by_uuid[text_of(map, "uuid")] = map;
        });
        // Each safe name gets its address once the cache has processed it, in no fixed order.
        return by_uuid.size() == 3 && text_of(by_uuid["u-1"], "url") != "" && text_of(by_uuid["u-3"], "url") != "";
    }));
    struct Row {
        const char* uuid;
        const char* name;
        std::string url;
    } rows[] = {
        {"u-1", "Gold Star", "cvic://badges/7/Gold_Star"},
        {"u-2", "../../escape", ""},
        {"u-3", "Silver", "cvic://badges/7/Silver"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uuid);
        const PropertyMap& map = by_uuid[row.uuid];
        EXPECT_EQ(text_of(map, "name"), row.name);
        EXPECT_EQ(text_of(map, "description"), std::string("about ") + row.name);
        EXPECT_EQ(text_of(map, "url"), row.url);
        EXPECT_EQ(text_of(map, "detailed_url"), row.url.empty() ? "" : row.url + "_details");
    }
    // Nothing was written outside the cache folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path()) / "escape"));

    // Owned badges reach the page as an event; "getUserBadges" answers them with the shown ones.
    badges->service().on_user_badges(false, owned({{"u-3", 20}, {"u-1", 10}, {"u-9", 5}}));
    EXPECT_EQ(page.seen(), std::vector<std::string>{"onNewBadgeInfoAvailable"});
    std::vector<std::string> owned_uuids, shown;
    badges->get_user_badges([&](const std::vector<PropertyMap>& list, const std::vector<std::string>& active) {
        for (const auto& map : list) owned_uuids.push_back(text_of(map, "uuid"));
        shown = active;
    });
    EXPECT_EQ(owned_uuids, (std::vector<std::string>{"u-1", "u-3"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"u-1", "u-3"}));
    std::vector<std::string> active;
    badges->get_active_badges([&](const std::vector<std::string>& ids) { active = ids; });
    EXPECT_EQ(active, shown);
}

TEST_F(Badge_Glue_Test, BadgesOfAClientAreAnsweredOnceEachAndOnlyForSixteenBitIds) {
    make_badges();
    badges->service().on_global_badge_list(
        0, badge_list(1, {{"u-1", "One", ""}, {"u-2", "Two", ""}, {"u-3", "Three", ""}, {"u-4", "Four", ""}}), 1);
    voice.set_client_id(3, 7);
    voice.set_client_variable(3, 9, 65, "u-1,u-1,u-2");
    voice.set_client_variable(3, 10, 65, ",u-1,nobody,u-2,u-3,u-4");
    voice.set_client_variable(3, 11, 65, std::string(300, ','));
    voice.set_client_variable(3, 5, 65, "u-4");  // what 65541 would name if it were cut to 16 bits
    struct Row {
        std::uint32_t client;
        std::vector<std::string> answer;
    } rows[] = {
        {9, {"u-1", "u-2"}},
        {10, {"u-1", "u-2", "u-3"}},
        {11, {}},
        {12, {}},  // shows nothing
        {65536 + 5, {}},
        {0xffffffffu, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.client);
        EXPECT_EQ(badges_of(3, row.client), row.answer);
    }
    EXPECT_EQ(voice.outstanding(), 0u);
}

TEST_F(Badge_Glue_Test, AChoiceOfShownBadgesIsStoredAndSentToEveryServer) {
    make_badges();
    badges->service().on_global_badge_list(0, badge_list(1, {{"u-1", "One", ""}, {"u-2", "Two", ""}}), 1);
    badges->service().on_user_badges(false, owned({{"u-1", 10}, {"u-2", 20}}));
    (void)account_calls();
    struct Row {
        const char* name;
        std::vector<std::string> choice;
        std::uint32_t answer;
        std::vector<std::string> sent;  // the badges each server gets; nothing sent when empty
    } rows[] = {
        {"two badges, reversed", {"u-2", "u-1"}, 0, {"u-2", "u-1"}},
        {"one not owned", {"nobody", "u-1"}, 0, {"u-1"}},
        {"too many", std::vector<std::string>(MyCorvelant::Badges::kMaxChosenBadges + 1, "u-1"), 1, {}},
        {"a uuid too long", {std::string(MyCorvelant::Badges::kMaxUuidBytes + 1, 'u')}, 1, {}},
        {"many, within the bound", std::vector<std::string>(MyCorvelant::Badges::kMaxChosenBadges, "u-2"), 0,
         std::vector<std::string>(MyCorvelant::Badges::kMaxChosenBadges, "u-2")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(set_active(row.choice), std::vector<std::uint32_t>{row.answer});
        const auto calls = account_calls();
        if (row.sent.empty()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 2u);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].rfind("updateMyCorvelantData(" + std::to_string(3 + i) + ",cert,", 0), 0u) << calls[i];
            EXPECT_EQ(calls[i].substr(calls[i].size() - 10), ",<null>,1)");
            EXPECT_EQ(sent_badges(calls[i]), row.sent);
        }
    }
    // The own client shows the stored choice; a new connection learns it from the bridge.
    EXPECT_EQ(badges_of(0, 0), std::vector<std::string>{"u-2"});
    badges->update_server_badges(4);
    const auto calls = account_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("updateMyCorvelantData(4,cert,", 0), 0u);

    // Without a configuration item the choice cannot be stored.
    lib->fail_add_after = 0;
    lib->stores[0].clear();
    lib->stores[1].clear();
    EXPECT_EQ(set_active({"u-1"}), std::vector<std::uint32_t>{1});
}

TEST_F(Badge_Glue_Test, IntegrationMapsPairStaticAndUserIntegrationsByType) {
    // The icon of type 1 is on disk already; type 100's is fetched from an address that refuses.
    const auto icon_folder = std::filesystem::path(folder.path()) / "cache" / "integration" / "3_Streams";
    std::filesystem::create_directories(icon_folder);
    std::ofstream(icon_folder / "streams.svg") << "<svg/>";
    make_integration();
    page.clear();
    integration_pb::StaticIntegrationInformationList statics;
    for (const auto& [name, icon, type] : std::vector<std::tuple<std::string, std::string, int>>{
             {"Streams", "http://127.0.0.1:1/icons/streams", 1}, {"Test", "http://127.0.0.1:1/icons/test", 100}}) {
        auto* entry = statics.add_static_integrations();
        entry->set_integration_name(name);
        entry->set_integration_icon(icon);
        entry->set_type(static_cast<integration_pb::IntegrationType>(type));
        entry->set_version(3);
    }
    integration->service().on_static_integration_information(statics.SerializeAsString(), 1);
    integration_pb::IntegrationUserData user;
    auto* mine = user.add_integrations();
    mine->set_type(integration_pb::TEST_INTEGRATION);
    mine->set_integration_text("my test account");
    integration->service().on_user_integration_information(user.SerializeAsString());
    EXPECT_EQ(page.seen(),
              (std::vector<std::string>{"onNewIntegrationInfoAvailable", "onNewIntegrationInfoAvailable"}));

    std::vector<PropertyMap> maps;
    integration->get_integration_info([&](const std::vector<PropertyMap>& list) { maps = list; });
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(text_of(maps[0], "integration_name"), "Streams");
    EXPECT_EQ(text_of(maps[0], "integration_text"), "");
    EXPECT_EQ(text_of(maps[0], "integration_image"), "cvic://integration/3_Streams/streams.svg");
    EXPECT_EQ(text_of(maps[1], "integration_name"), "Test");
    EXPECT_EQ(text_of(maps[1], "integration_text"), "my test account");
    EXPECT_EQ(text_of(maps[1], "integration_image"), "");
    EXPECT_EQ(integration->get_user_integration_types_text(), "100");

    // The account status 2 asks for the user's integrations; other states do not.
    const int before = cloud_integration.user_requests.load();
    for (int status : {1, 2, 0, 4})
        sync->event_handler()->raise<us::Event_Account_Status>(static_cast<acc::Account_Status>(status));
    EXPECT_EQ(cloud_integration.user_requests.load(), before + 1);
}

TEST_F(Badge_Glue_Test, TheUpdaterTellsOnlyConnectionsThatSendTheAccountId) {
    MyCorvelant::Server_Updater* updater = container->server_updater();
    ASSERT_NE(updater, nullptr);
    {
        std::lock_guard<std::mutex> g(connections_mutex);
        send_mycvid_flags = {{3, true}, {4, false}, {5, true}};
    }
    (void)account_calls();
    using Ids = std::vector<std::uint64_t>;
    struct Row {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> calls;
    } rows[] = {
        {"no connections", [&] { updater->send_account_data(std::string("DATA"), Ids{}); }, {}},
        {"with the id",
         [&] { updater->send_account_data(std::string("DATA"), Ids{4, 3, 6}); },
         {"updateMyCorvelantId(3,DATA)", "updateMyCorvelantData(3,cert,<null>,avatar,0)"}},
        {"without the id",
         [&] { updater->send_account_data(std::nullopt, Ids{5, 3}); },
         {"updateMyCorvelantData(5,cert,<null>,avatar,0)", "updateMyCorvelantData(3,cert,<null>,avatar,0)"}},
        {"refresh without connections", [&] { updater->refresh_account_data(Ids{}, 3); }, {}},
        {"refresh, flags 2",
         [&] { updater->refresh_account_data(Ids{3, 4, 5}, 2); },
         {"updateMyCorvelantId(3,<null>)", "updateMyCorvelantData(3,cert,<null>,<null>,2)",
          "updateMyCorvelantId(5,<null>)", "updateMyCorvelantData(5,cert,<null>,<null>,2)"}},
        {"the server push part clears both",
         [&] { container->parts.server_push->clear_mycv_id(Ids{5}); },
         {"updateMyCorvelantId(5,<null>)", "updateMyCorvelantData(5,cert,<null>,<null>,3)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
        EXPECT_EQ(account_calls(), row.calls);
    }
    am->id_data = "DATA";
    am->account_id = "acc";
    am->id_data_result = acc::Account_Error::no_error;
    EXPECT_EQ(updater->get_mycvid(), "DATA");
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
