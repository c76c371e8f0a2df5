// The connection status handler: the order of what the page hears, further hosts after a failed
// initialisation, the stop of a connection, the replay for a page that loaded later, and the
// page calls of a connection that dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "connect_test_support.h"
#include "tempdir/temp_dir.h"

namespace binding_test {
namespace {

class ConnectStatus : public ConnectFixture {
protected:
    ConnectStatus() {
        auto& v = fakes.voice;
        v.add_handler(1, 0);
        v.set_client_id(1, 7);
        v.set_channels(1, {{10, 0, 0, "Lobby"}, {11, 0, 10, "Quiet"}, {12, 10, 0, "Corner"}});
        v.add_client(1, 3, 10, "Bob");
        v.add_client(1, 7, 10, "Me");
        v.add_client(1, 9, 11, "Eve");
        v.set_value(1, 's', 0, 0, std::string("server-uid"));
        v.set_value(1, 's', 0, 1, std::string("Server Name"));
        v.set_value(1, 's', 0, 4, std::string("3.5.0 [Build: 42]"));
    }
    void establish() {
        for (int status : {1, 2, 3, 4}) fakes.voice.fire_status(1, status, 0);
    }
    // The replies of one page call: the first result of each "cvclient_callback" for `callback_id`.
    std::vector<int> replies(int callback_id) const {
        std::vector<int> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == callback_id)
                out.push_back(sent.arguments->GetType(2) == VTYPE_INT
                                  ? sent.arguments->GetInt(2)
                                  : static_cast<int>(sent.arguments->GetDouble(2)));
        return out;
    }
    void call(const char* name, int callback_id, const std::string& text = "") {
        send(page_call(std::string("CVClient.") + name, [&](CefListValue& list) {
            list.SetDouble(0, 1);
            list.SetString(1, text);
            list.SetInt(2, callback_id);
        }));
        drain();
    }
};

TEST_F(ConnectStatus, AnEstablishedConnectionSendsTreeAndOwnChannelBeforeStatusFour) {
    establish();
    EXPECT_EQ(event_summary(), (std::vector<std::string>{"status 1/0", "status 2/0", "status 3/0", "channelsEvent",
                                                         "move 7", "move 3", "status 4/0"}));
    const auto all = events();
    EXPECT_EQ(all[0].values->GetDictionary("info")->GetSize(), 0u);
    const auto connected = all[1].values->GetDictionary("info");
    EXPECT_EQ(number(connected, "own_client_id"), 7);
    EXPECT_EQ(connected->GetString("server_uid").ToString(), "server-uid");
    EXPECT_EQ(connected->GetString("server_name").ToString(), "Server Name");
    EXPECT_EQ(number(all[2].values->GetDictionary("info"), "own_client_id"), 7);
    EXPECT_FALSE(all[2].values->GetDictionary("info")->HasKey("server_uid"));
    const auto tree = all[3].values->GetDictionary("channel_infos");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->GetList("root_channels")->GetSize(), 2u);
    EXPECT_TRUE(tree->GetDictionary("sub_channels")->HasKey("10"));
    const auto arrival = all[4].values;
    EXPECT_EQ(number(arrival, "type"), 0);
    EXPECT_EQ(arrival->GetString("old_channel_id").ToString(), "0");
    EXPECT_EQ(arrival->GetString("new_channel_id").ToString(), "10");
    EXPECT_FALSE(arrival->HasKey("message"));
    EXPECT_EQ(arrival->GetDictionary("properties")->GetString("1").ToString(), "Me");

    EXPECT_EQ(statuses_heard(), (std::vector<std::string>{"1:1:0", "1:2:0", "1:3:0", "1:4:0"}));
    EXPECT_EQ(port_calls(), (std::vector<std::string>{"load_permission_list(42,1)",
                                                      "apply_client_volume_settings(1,7,3)"}));
    EXPECT_EQ(fakes.voice.count("requestChannelSubscribeAll"), 1u);
    EXPECT_TRUE(log.contains("not connected with a valid mycvid"));

    // A second status 2 keeps the record.
    const auto record = binding->connection(1);
    ASSERT_TRUE(record);
    fakes.voice.fire_status(1, 2, 0);
    EXPECT_EQ(binding->connection(1), record);
}

// The account data and the own badges an established connection is given, with the container's
// glue built over a data folder.
class ConnectStatusWithGlue : public ConnectStatus {
protected:
    ConnectStatusWithGlue() {
        binding->setConnectStatusListener(nullptr);
        binding->removeBrowser(browser);
        binding = nullptr;
        ui::BindingSetup with_folder = setup();
        with_folder.folders.data = data.path();
        binding = new ui::CVBindingBrowser(with_folder);
        binding->addBrowser(browser);
        drain_binding(*binding);  // the engine's start, the handler thread's first task
        auto* manager = cv_testing::shared_fake_sync().manager.load();
        manager->account_id = "acc";
        manager->id_data = "ID-DATA";
        manager->id_data_result = com::corvelant::account::Account_Error::no_error;
        manager->certificate = "cert";
        manager->avatar = "avatar";
    }
    // The account-data calls, once the glue's worker has run what the connection posted to it.
    std::vector<std::string> account_calls() {
        std::promise<void> ran;
        auto done = ran.get_future();
        binding->postToAccountWorker([&ran] { ran.set_value(); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        std::vector<std::string> out;
        for (const auto& call : fakes.voice.calls())
            if (call.rfind("updateMyCorvelant", 0) == 0) out.push_back(call);
        return out;
    }
    cvtest::TempDir data;
};

TEST_F(ConnectStatusWithGlue, AnEstablishedConnectionGetsTheOwnBadgesAndTheAccountDataWhenItSendsTheId) {
    struct Row {
        bool send_mycvid;
        std::vector<std::string> calls;
    } rows[] = {
        {true,
         {"updateMyCorvelantData(1,cert,<null>,avatar,0)", "updateMyCorvelantData(1,cert,<null>,<null>,1)",
          "updateMyCorvelantData(1,cert,<null>,avatar,0)"}},
        // The badges still go; the account id and data do not.
        {false, {"updateMyCorvelantData(1,cert,<null>,<null>,1)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.send_mycvid);
        fakes.voice.fire_status(1, 0, 0);
        fakes.voice.set_value(1, 'o', 0, 61, std::string());  // a new start clears the own account id
        const std::size_t before = account_calls().size();
        start(1, [&](CefDictionaryValue& p) {
            p.SetString("address", "127.0.0.1");
            p.SetBool("send_mycvid", row.send_mycvid);
        });
        establish();
        const auto calls = account_calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), row.calls);
    }
    EXPECT_TRUE(log.contains("successfully connected with a valid mycvid"));
    EXPECT_TRUE(log.contains("not connected with a valid mycvid"));
}

TEST_F(ConnectStatus, FurtherHostsAreTriedSilentlyAfterAFailedInitialisation) {
    lookup.set("voice.example:9987", {{{"10.0.0.1", 1}, {"10.0.0.2", 2}, {"10.0.0.3", 3}}, 0});
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "voice.example"); });
    ASSERT_TRUE(fakes.voice.wait_count("startConnection", 1));
    for (std::size_t attempt = 2; attempt <= 3; ++attempt) {
        fakes.voice.fire_status(1, 0, 1797);
        ASSERT_TRUE(fakes.voice.wait_count("startConnection", attempt));
    }
    drain();
    const auto all = starts();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[0].find(",10.0.0.1,1,"), std::string::npos);
    EXPECT_NE(all[2].find(",10.0.0.3,3,"), std::string::npos);
    EXPECT_TRUE(event_summary().empty());
    fakes.voice.fire_status(1, 0, 1797);
    drain();
    EXPECT_EQ(event_summary(), (std::vector<std::string>{"status 0/1797"}));
    EXPECT_TRUE(binding->getConnectInfos().empty());
    EXPECT_EQ(starts().size(), 3u);
    EXPECT_EQ(log.text().find("Connecting to resolved address 10.0.0.3"), std::string::npos);
}

TEST_F(ConnectStatus, AStopIsAnsweredWhenTheConnectionFallsToZero) {
    establish();
    const auto before = events().size();
    call("stopConnection", 5, "bye");
    call("stopConnection", 6, "bye again");
    EXPECT_EQ(replies(5), std::vector<int>{});
    EXPECT_EQ(replies(6), std::vector<int>{1796});
    fakes.voice.fire_status(1, 0, 0);
    EXPECT_EQ(replies(5), std::vector<int>{0});
    EXPECT_FALSE(binding->connection(1));
    const auto summary = event_summary();
    EXPECT_EQ(std::vector<std::string>(summary.begin() + static_cast<std::ptrdiff_t>(before), summary.end()),
              std::vector<std::string>{"status 0/0"});
    EXPECT_EQ(events().back().values->GetDictionary("info")->GetSize(), 0u);

    // A stop the library refuses is answered at once with its code.
    fakes.voice.set_result("stopConnection", 1794);
    call("stopConnection", 7);
    EXPECT_EQ(replies(7), std::vector<int>{1794});
}

// The microphone is read only while a connection uses it, and the flags others see follow the
// devices really open: each way a connection ends closes its capture and its playback device (not
// another connection's), so that the next start opens them again and sends their flags; a
// connection trying its next host keeps them.
TEST_F(ConnectStatus, AnEndedConnectionClosesItsDevices) {
    auto& v = fakes.voice;
    v.add_handler(2, 4);
    v.set_sound_modes(true, {"pulse"}, "pulse");
    v.set_sound_modes(false, {"pulse"}, "pulse");
    v.add_sound_device(true, "pulse", "Microphone", "mic");
    v.add_sound_device(false, "pulse", "Speakers", "spk");
    const struct {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        {"lost", [&] { establish(); v.fire_status(1, 0, 1793); }},
        {"stopped", [&] { establish(); v.fire_status(1, 0, 0); }},
        {"stopped while connecting", [&] { v.fire_status(1, 1, 0); v.fire_status(1, 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(v.open_sound(1, true, "pulse", "mic"), 0u);
        ASSERT_EQ(v.open_sound(1, false, "pulse", "spk"), 0u);
        if (!v.open_device(2, true)) ASSERT_EQ(v.open_sound(2, true, "pulse", "mic"), 0u);
        c.end();
        drain();
        EXPECT_FALSE(v.open_device(1, true));
        EXPECT_FALSE(v.open_device(1, false));
        EXPECT_TRUE(v.open_device(2, true));
        if (v.open_device(1, false)) v.close_sound(1, false);
    }
    EXPECT_EQ(v.count("closeCaptureDevice"), 3u);
    EXPECT_EQ(v.count("closePlaybackDevice"), 3u);

    lookup.set("voice.example:9987", {{{"10.0.0.1", 1}, {"10.0.0.2", 2}}, 0});
    ASSERT_EQ(v.open_sound(1, true, "pulse", "mic"), 0u);
    ASSERT_EQ(v.open_sound(1, false, "pulse", "spk"), 0u);
    start(1, [](CefDictionaryValue& p) { p.SetString("address", "voice.example"); });
    ASSERT_TRUE(v.wait_count("startConnection", 1));
    v.fire_status(1, 0, 1797);
    ASSERT_TRUE(v.wait_count("startConnection", 2));
    drain();
    EXPECT_TRUE(v.open_device(1, true));
    EXPECT_TRUE(v.open_device(1, false));
    v.fire_status(1, 0, 1797);  // no host left
    drain();
    EXPECT_FALSE(v.open_device(1, true));
    EXPECT_FALSE(v.open_device(1, false));
}

TEST_F(ConnectStatus, PageCallsOfALostConnectionAreAnsweredNotConnected) {
    establish();
    call("usePrivilegeKey", 8, "token-text");
    EXPECT_EQ(fakes.voice.count("requestTokenUse"), 1u);
    EXPECT_EQ(replies(8), std::vector<int>{});
    fakes.voice.fire_status(1, 0, 1793);
    EXPECT_EQ(replies(8), std::vector<int>{1794});
    EXPECT_EQ(binding->returnCodes.size(), 0u);
    // A stop during connecting (error 0, never connected) tells the page nothing.
    const auto before = events().size();
    fakes.voice.fire_status(1, 1, 0);
    fakes.voice.fire_status(1, 0, 0);
    EXPECT_EQ(events().size(), before + 1);
}

TEST_F(ConnectStatus, AReplayRepeatsTheStateWithoutChangingIt) {
    establish();
    const auto record = binding->connection(1);
    const auto before = events().size();
    const auto ports_before = port_calls().size();
    for (int status : {1, 2, 3, 4}) ui::ClientLibEvents::onConnectStatusEvent(*binding, 1, status, 0, /*replay=*/true);
    const auto summary = event_summary();
    EXPECT_EQ(std::vector<std::string>(summary.begin() + static_cast<std::ptrdiff_t>(before), summary.end()),
              (std::vector<std::string>{"status 1/0", "status 2/0", "status 3/0", "channelsEvent", "move 7", "move 3",
                                        "move 9", "serverUpdatedEvent", "status 4/0"}));
    EXPECT_EQ(events()[before + 6].values->GetString("new_channel_id").ToString(), "11");
    EXPECT_EQ(binding->connection(1), record);
    EXPECT_EQ(fakes.voice.count("requestChannelSubscribeAll"), 1u);
    EXPECT_EQ(fakes.voice.count("requestServerGroupList"), 1u);
    EXPECT_EQ(fakes.voice.count("requestChannelGroupList"), 1u);
    const auto ports = port_calls();
    EXPECT_EQ(std::vector<std::string>(ports.begin() + static_cast<std::ptrdiff_t>(ports_before), ports.end()),
              (std::vector<std::string>{"load_permission_list(42,1)", "apply_client_volume_settings(1,7,3,9)",
                                        "retrieve_permissions(1)"}));
    EXPECT_EQ(statuses_heard().back(), "1:4:0:replay");
}

// The library names the server by the key of its handshake when it reports status 2; what the
// server says of itself later (its unique id among its values) does not change whom the page is
// told it is on, neither live nor in a replay.
TEST_F(ConnectStatus, TheServersIdentityIsTheOneItsHandshakeShowed) {
    establish();
    fakes.voice.set_value(1, 's', 0, 0, std::string("another-server"));
    const auto before = events().size();
    for (int status : {1, 2, 3, 4}) ui::ClientLibEvents::onConnectStatusEvent(*binding, 1, status, 0, /*replay=*/true);
    const auto all = events();
    EXPECT_EQ(all[1].values->GetDictionary("info")->GetString("server_identity").ToString(), "server-uid");
    EXPECT_EQ(all[before + 1].values->GetDictionary("info")->GetString("server_identity").ToString(), "server-uid");
    EXPECT_FALSE(all[before + 2].values->GetDictionary("info")->HasKey("server_identity"));

    // A handshake that gave no readable identifier names none.
    fakes.voice.fire_status(1, 0, 0);
    fakes.voice.set_value(1, 's', 0, 0, 5);
    const auto again = events().size();
    for (int status : {1, 2}) fakes.voice.fire_status(1, status, 0);
    const auto summary = event_summary();
    const auto connected = std::find(summary.begin() + static_cast<std::ptrdiff_t>(again), summary.end(), "status 2/0");
    ASSERT_NE(connected, summary.end());
    EXPECT_FALSE(events()[static_cast<std::size_t>(connected - summary.begin())]
                     .values->GetDictionary("info")->HasKey("server_identity"));
}

TEST_F(ConnectStatus, ListsTheLibraryRefusesStillLetStatusFourThrough) {
    fakes.voice.set_value(1, 's', 0, 4, std::string("3.5.0 [Build: 99999999999999999999999]"));
    fakes.voice.set_result("getChannelList", 1794);
    fakes.voice.set_result("getChannelClientList", 1794);
    establish();
    EXPECT_EQ(event_summary(),
              (std::vector<std::string>{"status 1/0", "status 2/0", "status 3/0", "channelsEvent", "status 4/0"}));
    EXPECT_EQ(events()[3].values->GetDictionary("channel_infos")->GetList("root_channels")->GetSize(), 0u);
    EXPECT_TRUE(port_calls().empty());  // no build number, no clients
    EXPECT_TRUE(log.contains("Couldn't get channel list"));
    EXPECT_TRUE(log.contains("Couldn't get channel client list"));
}

TEST_F(ConnectStatus, HandlerFunctionsAnswerWithTheLibrarysCodes) {
    send(page_call("CVClient.spawnNewServerConnectionHandler", [](CefListValue& list) { list.SetInt(0, 20); }));
    send(page_call("CVClient.destroyServerConnectionHandler", [](CefListValue& list) {
        list.SetDouble(0, 77);
        list.SetInt(1, 21);
    }));
    drain();
    EXPECT_EQ(replies(20), std::vector<int>{0});
    EXPECT_EQ(fakes.voice.handlers().size(), 2u);
    EXPECT_EQ(replies(21), std::vector<int>{1799});

    // A privilege key: the server's error answer, or the library's refusal at once.
    call("usePrivilegeKey", 22, "key");
    fakes.voice.answer(1, 2568, fakes.voice.last_return_code().c_str());
    EXPECT_EQ(replies(22), std::vector<int>{2568});
    fakes.voice.set_result("requestTokenUse", 1794);
    call("usePrivilegeKey", 23, "key");
    EXPECT_EQ(replies(23), std::vector<int>{1794});

    // A second stop that the library refuses answers the first with its code as well.
    establish();
    call("stopConnection", 24);
    fakes.voice.set_result("stopConnection", 1793);
    call("stopConnection", 25);
    EXPECT_EQ(replies(25), std::vector<int>{1796});
    EXPECT_EQ(replies(24), std::vector<int>{1793});
    EXPECT_EQ(binding->returnCodes.size(), 0u);
}

}  // namespace
}  // namespace binding_test
