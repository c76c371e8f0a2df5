// The constant lookups of the binding layer.
#include <gtest/gtest.h>

#include "page_binding/binding_constants.h"

namespace {

namespace ui = com::corvelant::client::ui;

// Compares the constant lookups with literal tables and prints the input of a row that fails. A
// hotkey action in another case, an empty name or an action without a counterpart gives an empty
// string, while "Stylesheet Helper" is its own counterpart.
TEST(BindingConstants, HotkeyCounterpartsAreExactMatchesInTableOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"Deactivate", "Activate"},
        {"Up", "Down"},
        {"ActivatePushToWhisper", "DeactivatePushToWhisper"},
        {"Stylesheet Helper", "Stylesheet Helper"},
        {"EnableLocalMute", ""},
        {"activate", ""},
        {"", ""},
    };
    for (const auto& [action, counterpart] : cases) EXPECT_EQ(ui::hotkey_counterpart(action), counterpart) << action;
}

// A name without an alias comes back unchanged, so "VADLEVEL" maps to itself and not to
// "voiceactivation_level".
TEST(BindingConstants, AudioAliasesAreCaseSensitive) {
    const std::pair<const char*, const char*> cases[] = {
        {"vadLevel", "voiceactivation_level"},
        {"aec", "echo_canceling"},
        {"echoReductionLevel", "echo_reduction_ducking"},
        {"vad", "vad"},
        {"denoise", "denoise"},
        {"VADLEVEL", "VADLEVEL"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(ui::audio_setting_key(name), key) << name;
}

TEST(BindingConstants, TheConfigurationItemIdIsTheOneReservedId) {
    EXPECT_EQ(ui::kDefaultConfigItemId.size(), 36u);
    // Comparing the whole vector also fails when a second id is added.
    EXPECT_EQ(ui::reserved_item_ids(), std::vector<std::string>{std::string(ui::kDefaultConfigItemId)});
}

}  // namespace
