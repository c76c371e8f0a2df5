// The connect path: parameters to the library's start call, the lookup, identities, the hardware id.
#include <gtest/gtest.h>

#include "connect_test_support.h"
#include "machine_id/machine_id.h"
#include "voice_lib/bind_helpers.h"

namespace binding_test {
namespace {

class Connect : public ConnectFixture {
protected:
    Connect() {
        fakes.voice.add_handler(1, 0);
        lookup.set("my server", {{{"10.1.2.3", 5000}}, 0});
        lookup.set("localhost:9987", {{{"127.0.0.1", 9987}}, 0});
    }
    std::string hwid() const {
        return ui::bind_helpers::md5_hex_of_string("adapter-part") + "," +
               ui::bind_helpers::md5_hex_of_string("product-part");
    }
    // The start call for one attempt, as the fake writes it.
    std::string start_call(const std::string& ip, int port, const std::string& entered, const std::string& nickname,
                           const std::string& path, int raw, const std::string& server_password = "") const {
        return "startConnection(1,identity-1," + ip + "," + std::to_string(port) + "," + entered + "," + nickname +
               "," + path + "," + std::to_string(raw) + ",," + server_password + "," + hwid() + ")";
    }
};

TEST_F(Connect, PageParametersBecomeOneStartCall) {
    struct Case {
        const char* name;
        std::function<void(CefDictionaryValue&)> params;
        std::vector<std::string> asked;  // lookup texts
        std::string start;
    };
    const Case cases[] = {
        {"IPv4 literal with a port: no lookup",
         [](CefDictionaryValue& p) {
             p.SetString("address", "192.168.0.10");
             p.SetInt("port", 443);
         },
         {},
         start_call("192.168.0.10", 443, "192.168.0.10", "CorvelantUser", "[]", 0)},
        {"localhost without a port: looked up with the voice port",
         [](CefDictionaryValue& p) { p.SetString("address", "localhost"); },
         {"localhost:9987"},
         start_call("127.0.0.1", 9987, "localhost", "CorvelantUser", "[]", 0)},
        {"a server nickname: looked up bare, the answer's port wins",
         [](CefDictionaryValue& p) {
             p.SetString("address", "my server");
             p.SetInt("port", 443);
         },
         {"my server"},
         start_call("10.1.2.3", 5000, "my server", "CorvelantUser", "[]", 0)},
        {"port 0 means the voice port",
         [](CefDictionaryValue& p) {
             p.SetString("address", "127.0.0.1");
             p.SetInt("port", 0);
         },
         {},
         start_call("127.0.0.1", 9987, "127.0.0.1", "CorvelantUser", "[]", 0)},
        {"a double port is truncated, a large one keeps its low 16 bits",
         [](CefDictionaryValue& p) {
             p.SetString("address", "::1");
             p.SetDouble("port", 70000.9);
         },
         {},
         start_call("::1", 4464, "::1", "CorvelantUser", "[]", 0)},
        {"default channel path with server password and nickname",
         [](CefDictionaryValue& p) {
             p.SetString("address", "127.0.0.1");
             p.SetString("default_channel", "Lobby/Quiet//");
             p.SetString("nickname", "Ann");
             p.SetString("server_password", "pw");
         },
         {},
         start_call("127.0.0.1", 9987, "127.0.0.1", "Ann", "[Lobby][Quiet][]", 0, "pw")},
        {"a channel id wins over the path",
         [](CefDictionaryValue& p) {
             p.SetString("address", "127.0.0.1");
             p.SetString("default_channel", "Lobby");
             p.SetInt("default_channel_id", 12);
         },
         {},
         start_call("127.0.0.1", 9987, "127.0.0.1", "CorvelantUser", "[/12][]", 1)},
    };
    for (const Case& c : cases) {
        const auto asked_before = lookup.asked().size();
        const auto starts_before = starts().size();
        start(1, c.params);
        ASSERT_TRUE(fakes.voice.wait_count("startConnection", starts_before + 1)) << c.name;
        drain();
        const auto asked = lookup.asked();
        EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(asked_before), asked.end()),
                  c.asked)
            << c.name;
        EXPECT_EQ(starts().back(), c.start) << c.name;
    }
    EXPECT_TRUE(log.contains("Connecting to 192.168.0.10:443"));
    EXPECT_FALSE(log.contains("Connecting to resolved address"));
    EXPECT_EQ(fakes.voice.count("createIdentity"), 1u);  // the default identity, made once
}

TEST_F(Connect, BadPageInputEndsInStatusZero) {
    struct Case {
        const char* name;
        std::function<void(CefDictionaryValue&)> params;
        int error;
    };
    const Case cases[] = {
        {"no address", [](CefDictionaryValue& p) { p.SetInt("port", 1); }, 1538},
        {"address not a string", [](CefDictionaryValue& p) { p.SetInt("address", 5); }, 1538},
        {"unknown host name", [](CefDictionaryValue& p) { p.SetString("address", "nowhere.invalid"); }, 1798},
    };
    for (const Case& c : cases) {
        const auto before = events().size();
        start(1, c.params);
        // The lookup answers on its own thread and the attempt is posted back.
        lookup.join();
        drain();
        const auto all = event_summary();
        ASSERT_EQ(all.size(), before + 1) << c.name;
        EXPECT_EQ(all.back(), "status 0/" + std::to_string(c.error)) << c.name;
    }
    EXPECT_EQ(starts().size(), 0u);
}

TEST_F(Connect, ALookupWithoutHostsOrALibraryRefusalIsReported) {
    lookup.set("empty.example:9987", {{}, 0});
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "empty.example"); });
    lookup.join();
    drain();
    fakes.voice.set_result("startConnection", 519);
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "127.0.0.1"); });
    EXPECT_EQ(event_summary(), (std::vector<std::string>{"status 0/1798", "status 0/519"}));
    EXPECT_TRUE(binding->getConnectInfos().empty());
}

TEST_F(Connect, ALateAnswerForADestroyedHandlerIsReportedNotStarted) {
    lookup.hold();
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "my server"); });
    send(page_call("CVClient.destroyServerConnectionHandler", [](CefListValue& list) {
        list.SetDouble(0, 1);
        list.SetInt(1, 30);
    }));
    drain();
    lookup.release();
    lookup.join();
    drain();
    EXPECT_EQ(event_summary(), (std::vector<std::string>{"status 0/1799"}));
    EXPECT_EQ(starts().size(), 1u);  // asked, and refused by the library for the unknown handler
}

TEST_F(Connect, IdentityChoiceAndItsFallbacks) {
    ui::IdentityRecord other{"u-2", "identity-other", "Work", "Worker", "Wurker", false};
    ui::IdentityRecord named_default{"u-3", "identity-named", "Default", "Def", "", false};
    const std::string other_uuid = binding->identitySync().add(other);
    ASSERT_FALSE(other_uuid.empty());
    // No default flag anywhere: the one called "Default" is used.
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "127.0.0.1"); });
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(log.contains("Giving up."));
    binding->identitySync().add(named_default);
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "127.0.0.1"); });
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_NE(starts()[0].find(",identity-named,"), std::string::npos);
    EXPECT_NE(starts()[0].find(",Def,"), std::string::npos);
    // A requested identity: its nickname and phonetic nickname, unless the page gives a nickname.
    start(1, [&](CefDictionaryValue& p) {
        p.SetString("address", "127.0.0.1");
        p.SetString("identity", other_uuid);
    });
    EXPECT_NE(starts()[1].find(",identity-other,"), std::string::npos);
    EXPECT_NE(starts()[1].find(",Worker,"), std::string::npos);
    EXPECT_NE(fakes.voice.calls().size(), 0u);
    const auto calls = fakes.voice.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setClientSelfVariableAsString(1,0,53,Wurker)"), calls.end());
    // An unknown uuid: one warning, then the fall-back.
    start(1, [](CefDictionaryValue& p) {
        p.SetString("address", "127.0.0.1");
        p.SetString("identity", "no-such-uuid");
    });
    EXPECT_TRUE(log.contains("Invalid identity on connect. Falling back to default identity."));
    EXPECT_NE(starts()[2].find(",identity-named,"), std::string::npos);
}

TEST_F(Connect, AnIdentityStoreThatStaysEmptyEndsAfterThreeReruns) {
    fakes.voice.set_result("createIdentity", 1);
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "127.0.0.1"); });
    EXPECT_EQ(fakes.voice.count("createIdentity"), 4u);  // the first run and three more
    EXPECT_EQ(event_summary(), (std::vector<std::string>{"status 0/1538"}));
    EXPECT_TRUE(starts().empty());
}

TEST_F(Connect, AccountIdsAndTokensAreSetBeforeTheStart) {
    start(1, [](CefDictionaryValue& p) {
        p.SetString("address", "127.0.0.1");
        p.SetString("token", "a\\sb\\/c");
    });
    start(1, [](CefDictionaryValue& p) {
        p.SetString("address", "127.0.0.1");
        p.SetBool("send_mycvid", false);
    });
    const auto calls = fakes.voice.calls();
    std::vector<std::string> sets;
    for (const auto& call : calls)
        if (call.rfind("setClientSelfVariableAsString(", 0) == 0) sets.push_back(call);
    EXPECT_EQ(sets, (std::vector<std::string>{"setClientSelfVariableAsString(1,0,61,)",
                                              "setClientSelfVariableAsString(1,0,62,)",
                                              "setClientSelfVariableAsString(1,0,55,a b/c)"}));
}

TEST_F(Connect, TheAccountIdDataGoesOnlyWithConnectionsThatSendIt) {
    auto* manager = cv_testing::shared_fake_sync().manager.load();
    ASSERT_NE(manager, nullptr);
    manager->account_id = "acc";
    manager->id_data = "ID-DATA";
    manager->id_data_result = com::corvelant::account::Account_Error::no_error;
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "127.0.0.1"); });
    start(1, [](CefDictionaryValue& p) {
        p.SetString("address", "127.0.0.1");
        p.SetBool("send_mycvid", false);
    });
    std::vector<std::string> sets;
    for (const auto& call : fakes.voice.calls())
        if (call.rfind("setClientSelfVariableAsString(", 0) == 0) sets.push_back(call);
    // Without a data folder there is no integration glue: the integration text is empty.
    EXPECT_EQ(sets, (std::vector<std::string>{"setClientSelfVariableAsString(1,0,61,ID-DATA)",
                                              "setClientSelfVariableAsString(1,0,62,)"}));
}

TEST_F(Connect, ThousandsOfSlashesInTheDefaultChannelAreOnlyAPath) {
    start(1, [](CefDictionaryValue& p) {
        p.SetString("address", "127.0.0.1");
        p.SetString("default_channel", std::string(5000, '/'));
    });
    // 5001 empty parts: the library reads up to the first empty text, so no channel is asked for.
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_NE(starts()[0].find(",CorvelantUser,[],0,"), std::string::npos);
}

TEST_F(Connect, HardwareIdIsTwoDigestsOfTheInstallationParts) {
    EXPECT_EQ(binding->get_hardware_id(), hwid());
    EXPECT_EQ(binding->get_hardware_id().size(), 65u);
    machine_id = {"other", "parts"};
    EXPECT_EQ(binding->get_hardware_id(), hwid());  // kept for the process once built
}

TEST(MachineId, PartsAreDrawnOncePerInstallationAndRedrawnWhenDamaged) {
    ScopedSettings first, second;
    const ui::MachineId a = ui::get_machine_id(&first.database);
    EXPECT_EQ(a.product_id.size(), 32u);
    EXPECT_EQ(a.adapter.size(), 32u);
    EXPECT_NE(a.product_id, a.adapter);
    EXPECT_EQ(ui::get_machine_id(&first.database).product_id, a.product_id);
    EXPECT_NE(ui::get_machine_id(&second.database).product_id, a.product_id);
    first.database.set_value("MachineId", "adapter", SettingsValue::text("00-1A-2B-3C-4D-5E"));
    const ui::MachineId redrawn = ui::get_machine_id(&first.database);
    EXPECT_EQ(redrawn.product_id, a.product_id);
    EXPECT_EQ(redrawn.adapter.size(), 32u);
    EXPECT_NE(redrawn.adapter, "00-1A-2B-3C-4D-5E");
    EXPECT_TRUE(ui::get_machine_id(nullptr).product_id.empty());
}

TEST_F(Connect, HardwareIdIsEmptyWhileAPartIsMissing) {
    machine_id = {"", "adapter-part"};
    EXPECT_EQ(binding->get_hardware_id(), "");
    machine_id = {"product-part", "adapter-part"};
    EXPECT_EQ(binding->get_hardware_id(), hwid());
}

}  // namespace
}  // namespace binding_test
