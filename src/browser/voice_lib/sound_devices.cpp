// The sound mode and device queries over the library: copies of its texts, arrays and records,
// each block released once it is copied.
#include "voice_lib/bind_helpers.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui::bind_helpers {

namespace {

// Null has to be caught here, because a std::string can't be built from a null pointer.
std::string copy(const char* text) { return text ? std::string(text) : std::string(); }

// {"id": the record's second text, "name": its first}; releases both texts and the record.
PropertyMap take_device(const VoiceLibApi& api, char** record) {
    PropertyMap device;
    // Both slots are read unconditionally, so the record itself must not be null; either text may
    // be. A record {"Mic", "hw1"} gives id "hw1" and name "Mic".
    device["id"] = VariantType(copy(record[1]));
    device["name"] = VariantType(copy(record[0]));
    // The texts go before the record, because their pointers are read out of it.
    if (record[0]) api.freeMemory(record[0]);
    if (record[1]) api.freeMemory(record[1]);
    api.freeMemory(record);
    return device;
}

// Takes over `text` from a call already made: the caller must not use or free it afterwards,
// whatever the error was.
TextResult take_text(const VoiceLibApi& api, std::uint32_t error, char* text) {
    TextResult result;
    result.error = error;
    if (error == cverr::ok) result.text = copy(text);
    if (text) api.freeMemory(text);
    return result;
}

}  // namespace

ModeListResult get_mode_list(const VoiceLibApi& api, int capture) {
    ModeListResult result;
    char** modes = nullptr;
    // Any non-zero `capture` selects the capture side, here and in the functions below.
    result.error = capture ? api.getCaptureModeList(&modes) : api.getPlaybackModeList(&modes);
    // A null list from a successful call is returned as an empty one with cverr::ok.
    if (result.error != cverr::ok || !modes) return result;
    // The array ends at a null entry. Each text is freed once copied, the array only after the
    // loop, which still reads its pointers from there.
    for (char** mode = modes; *mode; ++mode) {
        result.modes.push_back(*mode);
        api.freeMemory(*mode);
    }
    api.freeMemory(modes);
    return result;
}

TextResult get_default_mode(const VoiceLibApi& api, int capture) {
    char* text = nullptr;
    const std::uint32_t error = capture ? api.getDefaultCaptureMode(&text) : api.getDefaultPlaybackMode(&text);
    return take_text(api, error, text);
}

DeviceListResult get_device_list(const VoiceLibApi& api, int capture, const std::string& mode) {
    DeviceListResult result;
    char*** devices = nullptr;
    result.error = capture ? api.getCaptureDeviceList(mode.c_str(), &devices)
                           : api.getPlaybackDeviceList(mode.c_str(), &devices);
    if (result.error != cverr::ok || !devices) return result;
    // take_device frees each record along with its texts, so only the outer array is left to
    // release afterwards.
    for (char*** device = devices; *device; ++device) result.devices.push_back(take_device(api, *device));
    api.freeMemory(devices);
    return result;
}

DeviceResult get_default_device(const VoiceLibApi& api, int capture, const std::string& mode) {
    DeviceResult result;
    char** device = nullptr;
    result.error = capture ? api.getDefaultCaptureDevice(mode.c_str(), &device)
                           : api.getDefaultPlaybackDevice(mode.c_str(), &device);
    // On an error, or when a successful call yields null, the device is left as constructed and
    // only the code tells the two apart.
    if (result.error == cverr::ok && device) result.device = take_device(api, device);
    return result;
}

TextResult get_current_mode(const VoiceLibApi& api, int capture, std::uint64_t connection) {
    char* text = nullptr;
    const std::uint32_t error =
        capture ? api.getCurrentCaptureMode(connection, &text) : api.getCurrentPlaybackMode(connection, &text);
    return take_text(api, error, text);
}

CurrentDeviceResult get_current_device(const VoiceLibApi& api, int capture, std::uint64_t connection) {
    char* text = nullptr;
    int is_default = 0;
    const std::uint32_t error = capture ? api.getCurrentCaptureDevice(connection, &text, &is_default)
                                        : api.getCurrentPlaybackDevice(connection, &text, &is_default);
    CurrentDeviceResult result;
    result.error = error;
    // The id and the default flag are taken only from a successful call, while the text is
    // released below in either case.
    if (error == cverr::ok) {
        result.id = copy(text);
        result.is_default = is_default != 0;
    }
    if (text) api.freeMemory(text);
    return result;
}

// The library's code is returned unchanged. Both strings are lent to it for the length of the call
// and stay the caller's.
std::uint32_t open_device(const VoiceLibApi& api, int capture, std::uint64_t connection, const std::string& mode,
                          const std::string& device_id) {
    return capture ? api.openCaptureDevice(connection, mode.c_str(), device_id.c_str())
                   : api.openPlaybackDevice(connection, mode.c_str(), device_id.c_str());
}

std::uint32_t close_device(const VoiceLibApi& api, int capture, std::uint64_t connection) {
    return capture ? api.closeCaptureDevice(connection) : api.closePlaybackDevice(connection);
}

}  // namespace com::corvelant::client::ui::bind_helpers
