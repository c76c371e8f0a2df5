// The offline account and the page's account state.
#include "mycv_fixture.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

// Runs setup_offline_account against the fakes and checks its answer, the identity and profile it
// leaves, the page events and the log. answers_of collects the codes in a local vector, so the
// setup has to answer before it returns, and comparing whole vectors catches a missing or a second
// answer too. The failure test breaks one step in each row, in the order key, identity, save,
// profile.
std::vector<std::uint32_t> answers_of(MyCorvelant::Default_Items& d, const std::string& nickname) {
    std::vector<std::uint32_t> answers;
    d.setup_offline_account(nickname, [&](std::uint32_t code) { answers.push_back(code); });
    return answers;
}

TEST_F(Mycv_Test, OfflineAccountMakesIdentityAndProfileOnce) {
    std::vector<std::uint32_t> states;
    defaults->get_account_state([&](std::uint32_t s) { states.push_back(s); });
    EXPECT_EQ(answers_of(*defaults, "Bo"), std::vector<std::uint32_t>{0});
    defaults->get_account_state([&](std::uint32_t s) { states.push_back(s); });
    EXPECT_EQ(states, (std::vector<std::uint32_t>{0, 1}));

    const auto identities = sync->get_identities();
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0].id_name, "Default");
    EXPECT_EQ(identities[0].nickname, "Bo___");
    EXPECT_TRUE(identities[0].is_default);
    EXPECT_EQ(identities[0].location, us::Sync_Location_Local);  // not synchronising: connected is needed
    const auto profiles = sync->get_hotkey_profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_TRUE(profiles[0].is_default);
    EXPECT_EQ(profiles[0].name, "Default");
    // The page was not cleared after SetUp, so the exact list also shows that starting the facade
    // had emitted nothing by then.
    EXPECT_EQ(page.seen(), (std::vector<std::string>{"onAccountStatusChanged", "accountStatusChangedEvent"}));
    EXPECT_EQ(page.numbers, std::vector<std::uint32_t>{0});

    // A second setup answers too, and makes no second profile and no second default identity.
    EXPECT_EQ(answers_of(*defaults, ""), std::vector<std::uint32_t>{0});
    EXPECT_EQ(sync->get_hotkey_profiles().size(), 1u);
    EXPECT_EQ(sync->get_identities().size(), 1u);
}

TEST_F(Mycv_Test, OfflineAccountNamesAfterTheAccountWhenNoNicknameIsGiven) {
    // Set after the login, so the name is read when the setup runs. The first 26 bytes stay and
    // three dots follow, 29 in all.
    am->user_name = "A very long account user name of many bytes";
    ASSERT_EQ(answers_of(*defaults, ""), std::vector<std::uint32_t>{0});
    EXPECT_EQ(sync->get_identities().at(0).nickname, "A very long account user n...");
}

TEST_F(Mycv_Test, OfflineAccountFailingAtEachStepAnswers1796) {
    struct Case {
        const char* what;
        std::function<void(Mycv_Test&)> breaks;
        const char* entry;
        std::size_t identities_left;
    };
    // fail_add_after is the number of adds let through: 0 refuses the identity, 1 accepts it and
    // refuses the profile. A failure after the identity was added doesn't take it back, hence the
    // 1 in the last two rows.
    const Case table[] = {
        {"no key", [](Mycv_Test& t) { t.voice.set_result("createIdentity", 3); },
         "Failed to create unique identity for default identity", 0},
        {"identity refused", [](Mycv_Test& t) { t.lib->fail_add_after = 0; }, "Failed to add default identity", 0},
        {"save fails", [](Mycv_Test& t) { t.lib->export_result = cs::Item_Error::unable_to_serialize; },
         "Failed to save after creating default identity", 1},
        {"profile refused", [](Mycv_Test& t) { t.lib->fail_add_after = 1; }, "Failed to add empty hotkeyprofile", 1},
    };
    for (const auto& c : table) {
        // The framework calls these once per test, so each row rebuilds by hand to start without
        // identities.
        TearDown();
        SetUp();
        // The fake voice library outlives the rebuild and would keep the refusal set by the first
        // row.
        voice.set_result("createIdentity", 0);
        page.clear();
        c.breaks(*this);
        EXPECT_EQ(answers_of(*defaults, "name"), std::vector<std::uint32_t>{1796}) << c.what;
        EXPECT_TRUE(app_log.contains(c.entry)) << c.what;
        EXPECT_EQ(sync->get_identities().size(), c.identities_left) << c.what;
        EXPECT_TRUE(page.seen().empty()) << c.what;
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
