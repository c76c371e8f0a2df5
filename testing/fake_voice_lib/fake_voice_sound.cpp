// The fake's sound modes and devices, and the table functions over them, laid out as the library
// hands them over: texts, null-terminated text arrays, (name, identifier) records.
#include <cstring>

#include "fake_voice_lib.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

FakeVoiceLib& fake() { return *FakeVoiceLib::current(); }
std::string text_of(const char* text) { return text ? std::string(text) : std::string("<null>"); }
const char* side(bool capture) { return capture ? "Capture" : "Playback"; }

char* copy(const std::string& text) {
    char* out = static_cast<char*>(fake().hand_out(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}
char** record(const std::pair<std::string, std::string>& device) {
    auto** out = static_cast<char**>(fake().hand_out(2 * sizeof(char*)));
    out[0] = copy(device.first);
    out[1] = copy(device.second);
    return out;
}

template <bool Capture>
unsigned int mode_list(char*** result) {
    const unsigned int code = fake().call(std::string("get") + side(Capture) + "ModeList", "", std::nullopt);
    if (code) return code;
    const auto modes = fake().sound_modes(Capture);
    auto** out = static_cast<char**>(fake().hand_out((modes.size() + 1) * sizeof(char*)));
    for (std::size_t i = 0; i < modes.size(); ++i) out[i] = copy(modes[i]);
    out[modes.size()] = nullptr;
    *result = out;
    return 0;
}
template <bool Capture>
unsigned int default_mode(char** result) {
    const unsigned int code = fake().call(std::string("getDefault") + side(Capture) + "Mode", "", std::nullopt);
    if (code) return code;
    *result = copy(fake().default_sound_mode(Capture));
    return 0;
}
template <bool Capture>
unsigned int device_list(const char* mode, char**** result) {
    const unsigned int code = fake().call(std::string("get") + side(Capture) + "DeviceList", text_of(mode), std::nullopt);
    if (code) return code;
    const auto devices = mode ? fake().sound_devices(Capture, mode) : std::nullopt;
    if (!devices) return cverr::invalid_parameter;
    auto*** out = static_cast<char***>(fake().hand_out((devices->size() + 1) * sizeof(char**)));
    for (std::size_t i = 0; i < devices->size(); ++i) out[i] = record((*devices)[i]);
    out[devices->size()] = nullptr;
    *result = out;
    return 0;
}
template <bool Capture>
unsigned int default_device(const char* mode, char*** result) {
    const unsigned int code = fake().call(std::string("getDefault") + side(Capture) + "Device", text_of(mode), std::nullopt);
    if (code) return code;
    const auto devices = mode ? fake().sound_devices(Capture, mode) : std::nullopt;
    if (!devices || devices->empty()) return cverr::invalid_parameter;
    *result = record(devices->front());
    return 0;
}
template <bool Capture>
unsigned int current_mode(std::uint64_t id, char** result) {
    const unsigned int code = fake().call(std::string("getCurrent") + side(Capture) + "Mode", std::to_string(id), id);
    if (code) return code;
    const auto open = fake().open_device(id, Capture);
    *result = copy(open ? open->mode : "");
    return 0;
}
template <bool Capture>
unsigned int current_device(std::uint64_t id, char** result, int* is_default) {
    const unsigned int code = fake().call(std::string("getCurrent") + side(Capture) + "Device", std::to_string(id), id);
    if (code) return code;
    const auto open = fake().open_device(id, Capture);
    *result = copy(open ? open->id : "");
    *is_default = open && open->is_default ? 1 : 0;
    return 0;
}
template <bool Capture>
unsigned int open_device(std::uint64_t id, const char* mode, const char* device) {
    const unsigned int code = fake().call(std::string("open") + side(Capture) + "Device",
                                          std::to_string(id) + "," + text_of(mode) + "," + text_of(device), id);
    if (code) return code;
    if (!mode) return cverr::invalid_parameter;
    return fake().open_sound(id, Capture, mode, device ? device : "");
}
template <bool Capture>
unsigned int close_device(std::uint64_t id) {
    const unsigned int code = fake().call(std::string("close") + side(Capture) + "Device", std::to_string(id), id);
    if (code == 0) fake().close_sound(id, Capture);
    return code;
}
unsigned int graceful_shutdown(std::uint64_t id) {
    return fake().call("beginGracefulPlaybackShutdown", std::to_string(id), id);
}

}  // namespace

void add_sound_functions(ui::VoiceLibApi& api) {
    api.getCaptureModeList = &mode_list<true>;
    api.getPlaybackModeList = &mode_list<false>;
    api.getDefaultCaptureMode = &default_mode<true>;
    api.getDefaultPlaybackMode = &default_mode<false>;
    api.getCaptureDeviceList = &device_list<true>;
    api.getPlaybackDeviceList = &device_list<false>;
    api.getDefaultCaptureDevice = &default_device<true>;
    api.getDefaultPlaybackDevice = &default_device<false>;
    api.getCurrentCaptureMode = &current_mode<true>;
    api.getCurrentPlaybackMode = &current_mode<false>;
    api.getCurrentCaptureDevice = &current_device<true>;
    api.getCurrentPlaybackDevice = &current_device<false>;
    api.openCaptureDevice = &open_device<true>;
    api.openPlaybackDevice = &open_device<false>;
    api.closeCaptureDevice = &close_device<true>;
    api.closePlaybackDevice = &close_device<false>;
    api.beginGracefulPlaybackShutdown = &graceful_shutdown;
}

void FakeVoiceLib::set_sound_modes(bool capture, std::vector<std::string> modes, std::string default_mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    sound_[capture].modes = std::move(modes);
    sound_[capture].default_mode = std::move(default_mode);
    for (const auto& mode : sound_[capture].modes) sound_[capture].devices[mode];
}
void FakeVoiceLib::add_sound_device(bool capture, const std::string& mode, std::string name, std::string id) {
    std::lock_guard<std::mutex> lock(mutex_);
    sound_[capture].devices[mode].emplace_back(std::move(name), std::move(id));
}
std::optional<FakeVoiceLib::OpenDevice> FakeVoiceLib::open_device(std::uint64_t handler, bool capture) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = open_sound_.find({handler, capture});
    if (found == open_sound_.end()) return std::nullopt;
    return found->second;
}
std::vector<std::string> FakeVoiceLib::sound_modes(bool capture) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sound_[capture].modes;
}
std::string FakeVoiceLib::default_sound_mode(bool capture) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sound_[capture].default_mode;
}
std::optional<std::vector<std::pair<std::string, std::string>>> FakeVoiceLib::sound_devices(
    bool capture, const std::string& mode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sound_[capture].devices.find(mode);
    if (found == sound_[capture].devices.end()) return std::nullopt;
    return found->second;
}
unsigned int FakeVoiceLib::open_sound(std::uint64_t handler, bool capture, const std::string& mode,
                                      const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sound_[capture].devices.find(mode);
    if (found == sound_[capture].devices.end() || found->second.empty()) return cverr::invalid_parameter;
    const auto& devices = found->second;
    if (id.empty()) {
        open_sound_[{handler, capture}] = {mode, devices.front().second, true};
        return 0;
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].second == id) {
            open_sound_[{handler, capture}] = {mode, id, i == 0};
            return 0;
        }
    return cverr::invalid_parameter;
}
void FakeVoiceLib::close_sound(std::uint64_t handler, bool capture) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_sound_.erase({handler, capture});
}

}  // namespace cv_testing
