// Which of ALSA's PCM name hints the ALSA plug-in offers as devices: those a person chooses
// between. ALSA lists, beside the cards, every plug-in and converter its configuration defines
// (rate converters, up- and down-mixers, JACK and OSS bridges, the per-card "front",
// "surround51" or "dmix" views of a card); none of those is a place the sound goes to or comes
// from. Offered are a card's devices as they are ("hw:") and with ALSA's conversions ("plughw:"),
// the system's "default", and the desktop's sound servers ("pulse", "pipewire").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace alsa_backend {

// The text shown for the hint `name` with its description `description` (may be null): the
// description on one line (the name when there is none), or nothing when the hint is no device
// a person would choose.
inline std::optional<std::string> choosableDevice(std::string_view name, const char* description) {
    const auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
    const bool card = (starts("hw:") || starts("plughw:")) && name.find(':') + 1 < name.size();
    if (!card && name != "default" && name != "pulse" && name != "pipewire") return std::nullopt;
    std::string text = description && *description ? description : std::string(name);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace alsa_backend
