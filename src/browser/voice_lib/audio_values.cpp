// The audio value helpers over the library: preprocessor, playback and capture-state reads, the
// set-if-changed of a capture value, and the mute request's terminated id list.
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui::bind_helpers {

namespace {
// The own client's property that is non-zero while its capture device is open.
constexpr std::size_t kClientInputHardware = 8;
}  // namespace

// The library allocates the text, so it is copied into the result and then released. The release
// depends on the pointer alone, which covers a text returned along with an error.
TextResult get_preprocessor_value(const VoiceLibApi& api, std::uint64_t connection, const std::string& key) {
    char* text = nullptr;
    TextResult result;
    result.error = api.getPreProcessorConfigValue(connection, key.c_str(), &text);
    if (result.error == cverr::ok && text) result.text = text;
    if (text) api.freeMemory(text);
    return result;
}

PlaybackValueResult get_playback_value(const VoiceLibApi& api, std::uint64_t connection, const std::string& key) {
    PlaybackValueResult result;
    float value = 0.0f;
    result.error = api.getPlaybackConfigValueAsFloat(connection, key.c_str(), &value);
    // Copied only on success, so whatever a failed call left in the local never reaches the
    // caller.
    if (result.error == cverr::ok) result.value = value;
    return result;
}

std::uint32_t set_audio_value(const VoiceLibApi& api, int capture, std::uint64_t connection, const std::string& key,
                              const std::string& value) {
    // The playback side is written without a comparison; only preprocessor values are read first.
    if (!capture) return api.setPlaybackConfigValue(connection, key.c_str(), value.c_str());
    const TextResult current = get_preprocessor_value(api, connection, key);
    // The comparison is by exact text: a stored "1" and a requested "1.0" differ, so the value is
    // set.
    if (current.error == cverr::ok && current.text == value) return cverr::unchanged;
    return api.setPreProcessorConfigValue(connection, key.c_str(), value.c_str());
}

std::uint64_t find_capturing_connection(const VoiceLibApi& api) {
    const HandlerListResult listed = get_server_connection_handler_list(api, /*destroy_disconnected=*/false);
    if (listed.error != cverr::ok) return 0;
    for (const std::uint64_t id : listed.ids) {
        int input = 0;
        // A failed read counts as not capturing and the search goes on to the next connection.
        if (api.getClientSelfVariableAsInt(id, kClientInputHardware, &input) == cverr::ok && input != 0)
            return id;
    }
    return 0;
}

std::uint32_t request_clients_mute(const VoiceLibApi& api, std::uint64_t connection, std::vector<std::uint16_t>& ids,
                                   bool mute, const char* return_code) {
    // Changes the caller's vector: {12, 7} becomes {12, 7, 0}, while {12, 0} stays as it is. The
    // library gets no length, so this 0 marks the end, and data() must be taken after the push,
    // which may move the storage.
    if (ids.empty() || ids.back() != 0) ids.push_back(0);
    return mute ? api.requestMuteClients(connection, ids.data(), return_code)
                : api.requestUnmuteClients(connection, ids.data(), return_code);
}

}  // namespace com::corvelant::client::ui::bind_helpers
