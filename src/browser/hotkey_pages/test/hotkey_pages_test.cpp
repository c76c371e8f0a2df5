#include <gtest/gtest.h>

#include <atomic>

#include "hotkey_pages/hotkey_pages.h"

namespace com::corvelant::client::ui {
namespace {

using sync::HotKey;
using sync::HotKeyProfile;

struct Rig {
    int next = 0;
    HotkeyProfileStore store{[this] { return "uuid-" + std::to_string(++next); }};
    input::InputManager input{{nullptr, {}, false}};
    input::InputProvider& keyboard =
        input.addProvider(std::make_unique<input::InputProvider>(input, "Keyboard", 0));
    bool logged_in = false;
    std::vector<std::string> errors;
    std::vector<std::string> fired;

    Rig() {
        input.addListener([this](const HotKey& h, bool) { fired.push_back(h.event_uuid); });
    }
    void reload() {
        reload_hotkeys({store, input, [this] { return logged_in; },
                        [this](const std::string& e) { errors.push_back(e); }});
    }
    void press(const std::string& code) {
        keyboard.onKey(code, false);
        input.runPass();
    }
    void release_all(std::initializer_list<const char*> codes) {
        for (auto c : codes) keyboard.onKey(c, true);
        input.runPass();
    }
};

HotKey hk(const std::string& uuid, const std::string& event_mode, const std::string& action_mode,
          uint32_t type, bool action_auto, std::vector<std::string> keys = {"Keyboard:65"}) {
    HotKey h;
    h.event_uuid = uuid;
    h.event_mode = event_mode;
    h.action_mode = action_mode;
    h.action_type = type;
    h.action_auto = action_auto;
    h.action_description = "desc-" + uuid;
    h.keys = std::move(keys);
    return h;
}

HotKeyProfile profile(const std::string& uuid, bool is_default, std::vector<HotKey> hotkeys = {}) {
    HotKeyProfile p;
    p.uuid = uuid;
    p.name = "P " + uuid;
    p.is_default = is_default;
    p.hotkeys = std::move(hotkeys);
    return p;
}

std::string str(const PropertyMap& map, const char* key) { return std::get<std::string>(map.at(key).storage()); }
const PropertyMap& sub(const PropertyMap& map, const char* key) { return std::get<PropertyMap>(map.at(key).storage()); }

TEST(HotkeyReload, CreatesTheDefaultProfileOnceAndMarksADefault) {
    for (bool logged_in : {false, true}) {
        Rig rig;
        rig.logged_in = logged_in;
        rig.reload();
        auto profiles = rig.store.get_hotkey_profiles();
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0].name, "Default");
        EXPECT_TRUE(profiles[0].is_default);
        EXPECT_FALSE(profiles[0].uuid.empty());
        EXPECT_EQ(profiles[0].location, logged_in ? 1u : 0u);
        EXPECT_EQ(profiles[0].sync_version_uuid.empty(), !logged_in);
        auto entries = hotkey_profile_entries(profiles);
        EXPECT_EQ(std::get<bool>(entries[0].at("is_default").storage()), true);
        EXPECT_EQ(std::get<bool>(entries[0].at("is_remote").storage()), logged_in);
    }
    Rig rig;
    rig.store.add_hotkey_profile(profile("a", false, {hk("x", "Down", "Mute", 1, false)}));
    rig.store.add_hotkey_profile(profile("b", false));
    rig.reload();
    EXPECT_TRUE(rig.store.get_hotkey_profile("a").is_default);
    EXPECT_FALSE(rig.store.get_hotkey_profile("b").is_default);
    rig.press("65");
    EXPECT_EQ(rig.fired, std::vector<std::string>{"x"});
}

TEST(HotkeyReload, ARefusingStoreIsLogged) {
    Rig rig;
    rig.store.set_refuse_writes(true);
    rig.reload();
    EXPECT_EQ(rig.errors, std::vector<std::string>{"failed to create default hotkey profile"});
    EXPECT_TRUE(rig.store.get_hotkey_profiles().empty());
}

// Stores that keep answering "no profile" or "no default" after a successful write: one repair,
// then an error, no endless reload.
TEST(HotkeyReload, AStoreThatForgetsIsRepairedOnlyOnce) {
    struct Forgetful : HotkeyProfileStore {
        using HotkeyProfileStore::HotkeyProfileStore;
        bool drop_all = true;
        std::vector<sync::HotKeyProfile> get_hotkey_profiles() const override {
            if (drop_all) return {};
            auto profiles = HotkeyProfileStore::get_hotkey_profiles();
            for (auto& p : profiles) p.is_default = false;
            return profiles;
        }
    };
    for (bool drop_all : {true, false}) {
        Forgetful store([] { return std::string("u"); });
        store.drop_all = drop_all;
        if (!drop_all) store.add_hotkey_profile(profile("a", false));
        input::InputManager input{{nullptr, {}, false}};
        std::vector<std::string> errors;
        reload_hotkeys({store, input, [] { return false; }, [&](const std::string& e) { errors.push_back(e); }});
        EXPECT_EQ(errors.size(), 1u);
    }
}

TEST(HotkeyReload, SkipsHotkeysThatLackTheirCompanion) {
    Rig rig;
    rig.store.add_hotkey_profile(profile(
        "p", true,
        {hk("ptt", "Down", "Activate", 320, true, {"Keyboard:66"}),  // release half missing
         hk("w1", "Down", "ActivatePushToWhisper", 608, true), hk("w2", "Up", "DeactivatePushToWhisper", 608, true)}));
    rig.reload();
    rig.press("66");
    EXPECT_TRUE(rig.fired.empty());
    rig.release_all({"66"});
    rig.press("65");
    rig.release_all({"65"});
    EXPECT_EQ(rig.fired, (std::vector<std::string>{"w1", "w2"}));
}

TEST(HotkeyPageList, PairsAndSingles) {
    Rig rig;
    HotKeyProfile p = profile(
        "p", true,
        {hk("w1", "Down", "ActivatePushToWhisper", 5, true), hk("w2", "Up", "DeactivatePushToWhisper", 5, true),
         hk("lonely", "Down", "Activate", 320, true, {"Keyboard:67"}),
         hk("lm", "Down", "DeactivateLocalMute", 0, true, {"Mouse:4"}),
         hk("up", "Up", "Mute", 0, false, {"Gamepad_Joystick:1"})});
    auto list = hotkeys_to_page_list(p, rig.input);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(str(sub(list[0], "down"), "uuid"), "w1");
    EXPECT_EQ(str(sub(list[0], "up"), "uuid"), "w2");
    EXPECT_EQ(str(sub(list[0], "up"), "description"), "desc-w2");
    EXPECT_EQ(str(sub(list[1], "down"), "uuid"), "lm");
    EXPECT_EQ(str(sub(list[1], "up"), "uuid"), "");  // the empty hotkey's map
    EXPECT_EQ(str(sub(list[2], "up"), "uuid"), "up");
    EXPECT_TRUE(sub(list[2], "down").empty());
    auto keys = std::get<std::vector<PropertyMap>>(list[2].at("keys").storage());
    EXPECT_EQ(str(keys[0], "display_name"), "Missing hotkey plugin");
    EXPECT_EQ(str(keys[0], "identifier"), "Gamepad_Joystick:1");
}

PropertyMap action(const std::string& uuid, const std::string& mode, VariantType type = uint32_t{7}) {
    return {{"uuid", uuid}, {"mode", mode}, {"type", type}};
}
PropertyMap keys_entry(PropertyMap up, PropertyMap down, std::vector<std::string> ids) {
    std::vector<PropertyMap> keys;
    for (auto& id : ids) keys.push_back({{"identifier", id}, {"display_name", "x"}});
    return {{"up", up}, {"down", down}, {"keys", keys}};
}

TEST(HotkeyApply, StoresThePageProfile) {
    Rig rig;
    rig.store.add_hotkey_profile(profile("p", false, {hk("old", "Down", "Mute", 1, false), hk("gone", "Down", "X", 1, false)}));
    PropertyMap map{{"uuid", "p"},
                    {"is_default", true},
                    {"hotkeys", std::vector<PropertyMap>{
                                    keys_entry(action("new-up", "Deactivate"), action("old", "Activate", 2.9),
                                               {"Keyboard:162", "Keyboard:65"}),
                                    keys_entry({}, action("solo", "Mute", int64_t{0x100000005}), {"Mouse:1"})}}};
    EXPECT_EQ(store_page_hotkey_profile(rig.store, map), 0u);
    EXPECT_EQ(rig.store.open_batches(), 0);
    HotKeyProfile stored = rig.store.get_hotkey_profile("p");
    EXPECT_TRUE(stored.is_default);
    ASSERT_EQ(stored.hotkeys.size(), 3u);
    const HotKey &up = stored.hotkeys[0], &down = stored.hotkeys[1], &solo = stored.hotkeys[2];
    EXPECT_EQ(up.event_uuid, "new-up");
    EXPECT_EQ(up.event_mode, "Up");
    EXPECT_EQ(up.action_description, "");
    EXPECT_TRUE(up.action_auto);
    EXPECT_EQ(down.event_uuid, "old");
    EXPECT_EQ(down.event_mode, "Down");
    EXPECT_EQ(down.action_mode, "Activate");
    EXPECT_EQ(down.action_type, 2u);
    EXPECT_EQ(down.action_description, "desc-old");
    EXPECT_EQ(down.keys, (std::vector<std::string>{"Keyboard:162", "Keyboard:65"}));
    EXPECT_FALSE(solo.action_auto);
    EXPECT_EQ(solo.action_type, 5u);
}

TEST(HotkeyApply, BadMapsStoreNothing) {
    const PropertyMap cases[] = {
        {{"hotkeys", std::vector<PropertyMap>{}}},
        {{"uuid", uint32_t{4}}},
        {{"uuid", "p"}, {"hotkeys", std::vector<PropertyMap>{keys_entry({}, {{"mode", "Mute"}}, {})}}},
        {{"uuid", "p"}, {"hotkeys", std::vector<PropertyMap>{
                                        {{"down", action("d", "Mute")},
                                         {"keys", std::vector<PropertyMap>{{{"display_name", "A"}}}}}}}},
    };
    for (const auto& map : cases) {
        Rig rig;
        rig.store.add_hotkey_profile(profile("p", false, {hk("keep", "Down", "Mute", 1, false)}));
        EXPECT_EQ(store_page_hotkey_profile(rig.store, map), cverr::invalid_parameter);
        EXPECT_EQ(rig.store.get_hotkey_profile("p").hotkeys.size(), 1u);
    }
    Rig rig;  // an unknown profile: nothing stored, answered 0
    EXPECT_EQ(store_page_hotkey_profile(rig.store, {{"uuid", "nope"}}), 0u);
    EXPECT_TRUE(rig.store.get_hotkey_profiles().empty());
}

TEST(HotkeyRecorder, SecondStartRefusedAndStopRemovesOnce) {
    Rig rig;
    HotkeyRecorder recorder;
    std::vector<std::vector<PropertyMap>> sent;
    int removed = 0, second_sent = 0, second_removed = 0;
    EXPECT_EQ(recorder.start(rig.input, [&](const auto& keys) { sent.push_back(keys); }, [&] { ++removed; }), 0u);
    EXPECT_EQ(recorder.start(rig.input, [&](const auto&) { ++second_sent; }, [&] { ++second_removed; }), 1u);
    rig.input.runPass();  // nothing held: the warm-up ends
    rig.press("162");
    rig.press("65");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(str(sent[1][1], "identifier"), "Keyboard:65");
    EXPECT_EQ(str(sent[1][1], "display_name"), "65");
    EXPECT_TRUE(recorder.stop());
    rig.release_all({"162", "65"});
    rig.press("66");
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(second_sent + second_removed, 0);
}

// Stop while the input thread keeps feeding the recording: no send after the remove.
TEST(HotkeyRecorder, StopRacesTheInputThread) {
    HotkeyProfileStore store([] { return std::string("u"); });
    input::InputManager input;
    auto& keyboard = input.addProvider(std::make_unique<input::InputProvider>(input, "Keyboard", 0));
    for (int round = 0; round < 20; ++round) {
        HotkeyRecorder recorder;
        std::atomic<bool> removed{false}, late{false};
        recorder.start(input, [&](const auto&) { late = late || removed; }, [&] { removed = true; });
        for (int i = 0; i < 20; ++i) keyboard.onKey(std::to_string(65 + i % 3), i % 2 == 1);
        recorder.stop();
        EXPECT_FALSE(late);
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui
