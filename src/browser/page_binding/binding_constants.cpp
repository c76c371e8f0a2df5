#include "page_binding/binding_constants.h"

#include "hotkey_pages/hotkey_pages.h"

namespace com::corvelant::client::ui {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAudioAliases{{
    {"aec", "echo_canceling"},
    {"echoReductionLevel", "echo_reduction_ducking"},
    {"vadLevel", "voiceactivation_level"},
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

// The hotkey pages' table of action counterparts serves here as well.
std::string_view hotkey_counterpart(std::string_view action) {
    const char* partner = hotkey_mode_partner(std::string(action));
    return partner ? std::string_view(partner) : std::string_view();
}

}  // namespace com::corvelant::client::ui
