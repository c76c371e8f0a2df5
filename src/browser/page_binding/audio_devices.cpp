// The Audio family's mode and device functions. They run on the message-handler thread; the
// deferred reply of a playback close is sent from the library's thread that reports the close.
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

void CVBindingBrowserAudio::getAudioModeList(int type, Callback<uint32, vector<string>> reply) {
    auto listed = bind_helpers::get_mode_list(binding_->voiceLib(), type);
    reply.invoke(listed.error, std::move(listed.modes));
}

void CVBindingBrowserAudio::getAudioDefaultDevice(int type, string mode, Callback<uint32, PropertyMap> reply) {
    auto found = bind_helpers::get_default_device(binding_->voiceLib(), type, mode);
    // The page always gets both keys.
    if (!found.device.count("id")) found.device["id"] = VariantType(std::string());
    if (!found.device.count("name")) found.device["name"] = VariantType(std::string());
    reply.invoke(found.error, std::move(found.device));
}

void CVBindingBrowserAudio::getAudioDefaultMode(int type, Callback<uint32, string> reply) {
    auto mode = bind_helpers::get_default_mode(binding_->voiceLib(), type);
    reply.invoke(mode.error, std::move(mode.text));
}

void CVBindingBrowserAudio::getAudioCurrentMode(uint64 handler, int type, Callback<uint32, string> reply) {
    auto mode = bind_helpers::get_current_mode(binding_->voiceLib(), type, handler);
    reply.invoke(mode.error, std::move(mode.text));
}

// The string argument has no effect here: the type and the connection alone decide which device is
// asked about.
void CVBindingBrowserAudio::getAudioCurrentDevice(uint64 handler, int type, string /*ignored*/,
                                                  Callback<uint32, string, bool> reply) {
    auto device = bind_helpers::get_current_device(binding_->voiceLib(), type, handler);
    reply.invoke(device.error, std::move(device.id), device.is_default);
}

void CVBindingBrowserAudio::openAudioDevice(uint64 handler, int type, string mode, string device,
                                            Callback<uint32> reply) {
    reply.invoke(bind_helpers::open_device(binding_->voiceLib(), type, handler, mode, device));
    // Type 0 is playback; any other type counts as capture, and opening it may change which
    // connection captures. The page gets its reply before that event, and the check runs even when
    // the open failed.
    if (type != 0) report_capture_connection();
}

void CVBindingBrowserAudio::closeAudioDevice(uint64 handler, int type, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    // A capture close is answered at once with its own code. A playback close is answered later,
    // so its callback has to be kept until the library reports the close.
    if (type != 0) {
        reply.invoke(bind_helpers::close_device(api, type, handler));
        report_capture_connection();
        return;
    }
    // The key is built from the connection, so each connection can have one playback close pending
    // at a time.
    const std::string key = ClientLibEvents::playbackCloseCode(handler);
    ReturnCodeManager& codes = binding_->returnCodes;
    // Only this thread files playback closes, so nothing can file the key between the two steps.
    if (codes.contains(key)) {
        // The close already pending keeps its own callback; this second request is refused
        // straight away.
        reply.invoke(cverr::currently_not_possible);
        return;
    }
    (void)codes.add([reply](uint32 error, string, PropertyMap) { reply.invoke(error); }, key, handler);
    // The callback is filed before this call because the library may report the close from its own
    // thread before the call returns.
    const uint32 error = api.beginGracefulPlaybackShutdown(handler);
    // When the shutdown did not begin, the reply cannot be left to a close report, so the filed
    // callback is invoked here with the error.
    if (error != cverr::ok) codes.invoke(key, error, "", {});
}

void CVBindingBrowserAudio::getAudioDeviceList(int type, string mode, Callback<uint32, vector<PropertyMap>> reply) {
    auto listed = bind_helpers::get_device_list(binding_->voiceLib(), type, mode);
    reply.invoke(listed.error, std::move(listed.devices));
}

}  // namespace com::corvelant::client::ui
