#include "page_binding/binding_constants.h"

namespace com::corvelant::client::ui {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAudioAliases{{
    {"aec", "echo_canceling"},
    {"echoReductionLevel", "echo_reduction_ducking"},
    {"vadLevel", "voiceactivation_level"},
}};

// Searched in this order; the first exact match wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kHotkeyCounterparts{{
    {"Up", "Down"},
    {"Down", "Up"},
    {"Activate", "Deactivate"},
    {"Deactivate", "Activate"},
    {"ActivateReply", "DeactivateReply"},
    {"DeactivateReply", "ActivateReply"},
    {"ActivateLocalMute", "DeactivateLocalMute"},
    {"DeactivateLocalMute", "ActivateLocalMute"},
    {"ActivateReplyPushToWhisper", "DeactivateReplyPushToWhisper"},
    {"DeactivateReplyPushToWhisper", "ActivateReplyPushToWhisper"},
    {"ActivatePushToWhisper", "DeactivatePushToWhisper"},
    {"DeactivatePushToWhisper", "ActivatePushToWhisper"},
    {"Stylesheet Helper", "Stylesheet Helper"},
}};

}  // namespace

const std::vector<std::string>& reserved_item_ids() {
    static const std::vector<std::string> ids{std::string(kDefaultConfigItemId)};
    return ids;
}

std::string_view audio_setting_key(std::string_view page_name) {
    for (const auto& [name, key] : kAudioAliases)
        if (name == page_name) return key;
    return page_name;
}

std::string_view hotkey_counterpart(std::string_view action) {
    for (const auto& [name, counterpart] : kHotkeyCounterparts)
        if (name == action) return counterpart;
    return {};
}

}  // namespace com::corvelant::client::ui
