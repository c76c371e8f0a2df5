// The Audio family's client volumes and mutes: applied through the library at once and, when
// asked, remembered by the client's unique identifier (ClientVolumeStore). The page functions run
// on the message-handler thread; apply_client_volume_settings on the library's callback threads.
#include <cmath>
#include <map>

#include "page_binding/client_volumes.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/return_codes.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr std::size_t kClientUniqueIdentifier = 0;
constexpr std::size_t kClientIsMuted = 16;

float narrow_volume(double volume_db) {
    // The library keeps the modifier within its own limits; only the float range matters here.
    return volume_db > 1e6 ? 1e6f : volume_db < -1e6 ? -1e6f : static_cast<float>(volume_db);
}

}  // namespace

void CVBindingBrowserAudio::setClientVolumeModifier(uint64 handler, uint16 client, double volume, bool remember) {
    // JSON has no non-finite numbers: such a volume is neither applied nor remembered.
    if (!std::isfinite(volume)) return;
    const VoiceLibApi& api = binding_->voiceLib();
    (void)api.setClientVolumeModifier(handler, client, narrow_volume(volume));
    if (!remember) return;
    const auto uid = bind_helpers::get_client_variable_as_string(api, handler, client, kClientUniqueIdentifier);
    // A client whose identifier the server did not tell is nobody in particular: an empty key
    // would hand its setting to every such client.
    if (uid.error != cverr::ok || uid.text.empty()) return;
    (void)volumes_->set_volume(uid.text, volume);
}

CVBindingBrowserAudio::ClientVolumeSetting CVBindingBrowserAudio::get_client_volume_setting(uint64 handler,
                                                                                          uint16 client) {
    ClientVolumeSetting setting;
    const auto uid =
        bind_helpers::get_client_variable_as_string(binding_->voiceLib(), handler, client, kClientUniqueIdentifier);
    if (uid.error != cverr::ok) {
        setting.error = uid.error;
        return setting;
    }
    if (uid.text.empty()) return setting;  // nothing is remembered for an unknown identity
    const auto remembered = volumes_->get(uid.text);
    setting.mute = remembered.mute;
    setting.volume = remembered.volume;
    return setting;
}

void CVBindingBrowserAudio::getClientVolumeModifier(uint64 handler, uint16 client, Callback<uint32, float> reply) {
    const auto setting = get_client_volume_setting(handler, client);
    reply.invoke(setting.error, setting.volume);
}

void CVBindingBrowserAudio::requestSetClientsMute(uint64 handler, vector<uint16> clients, bool mute,
                                                  Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    // Filed before sending: the server's answer may come before the send returns.
    const std::string code = make_random_id(5);
    (void)binding_->returnCodes.add([reply](uint32 error, string, PropertyMap) { reply.invoke(error); }, code,
                                    handler);
    const uint32 error = bind_helpers::request_clients_mute(api, handler, clients, mute, code.c_str());
    if (error != cverr::ok) {
        // Only this call knows the fresh code; whichever of drop and an answer comes first replies.
        if (binding_->returnCodes.drop(code)) reply.invoke(error);
        return;
    }
    std::vector<std::string> uids;
    for (const uint16 client : clients) {
        const auto uid = bind_helpers::get_client_variable_as_string(api, handler, client, kClientUniqueIdentifier);
        if (uid.error != cverr::ok) break;
        if (!uid.text.empty()) uids.push_back(uid.text);
    }
    volumes_->set_mute(uids, mute);
}

void CVBindingBrowserAudio::apply_client_volume_settings(uint64 handler, const vector<uint16>& clients) {
    const VoiceLibApi& api = binding_->voiceLib();
    std::map<uint16, bool> noted;
    for (const uint16 client : clients) {
        if (client == 0) continue;
        const auto setting = get_client_volume_setting(handler, client);
        if (setting.error != cverr::ok) continue;
        (void)api.setClientVolumeModifier(handler, client, setting.volume);
        noted.emplace(client, setting.mute);
    }
    std::vector<uint16> to_mute, to_unmute;
    for (const auto& [client, mute] : noted) {
        int muted = 0;
        if (api.getClientVariableAsInt(handler, client, kClientIsMuted, &muted) != cverr::ok) continue;
        if (mute && muted == 0) to_mute.push_back(client);
        if (!mute && muted != 0) to_unmute.push_back(client);
    }
    if (!to_mute.empty()) (void)bind_helpers::request_clients_mute(api, handler, to_mute, true, nullptr);
    if (!to_unmute.empty()) (void)bind_helpers::request_clients_mute(api, handler, to_unmute, false, nullptr);
}

ConnectPorts CVBindingBrowserAudio::with_client_volume_port(ConnectPorts ports, CVBindingBrowserAudio* audio) {
    if (!ports.apply_client_volume_settings)
        ports.apply_client_volume_settings = [audio](std::uint64_t connection, const std::vector<std::uint16_t>& clients) {
            audio->apply_client_volume_settings(connection, clients);
        };
    return ports;
}

}  // namespace com::corvelant::client::ui
