// The fake's audio values, wave files, 3D calls, voice recording, client volumes and mute requests.
// Every call is recorded with its arguments; values live in the fake's audio store.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chanclients/vector3d.h"
#include "fake_voice_lib.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

// Ends the process when no fake is installed, so the functions below can use the reference without
// a check. The table holds plain function pointers with no object argument, which is why the state
// has to be found through current().
FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();
    return *f;
}
// A null text is recorded as <null> and an empty one as nothing, so a test can tell the two apart.
// Building a std::string from a null pointer would be undefined.
std::string text_of(const char* text) { return text ? std::string(text) : std::string("<null>"); }
std::string id_text(std::uint64_t id) { return std::to_string(id); }
// %g keeps six significant digits and drops trailing zeros: 1.0f becomes "1", 0.1f becomes "0.1"
// and 123456.7f becomes "123457". Tests must expect these short forms in the recorded arguments.
std::string float_text(float value) {
    char out[64];
    std::snprintf(out, sizeof out, "%g", static_cast<double>(value));
    return out;
}
// Colons inside a vector keep it apart from the commas between arguments: {1, 0, -2.5} gives
// "1:0:-2.5". A null vector gives "null", without the angle brackets text_of uses.
std::string vector_text(const Vector3D* v) {
    return v ? float_text(v->x) + ":" + float_text(v->y) + ":" + float_text(v->z) : std::string("null");
}
// The array must end with a zero, as no length is passed. The zero is recorded too: {5, 9, 0}
// gives "[5,9,0]", a list holding just the terminator gives "[0]", and a null pointer gives "null"
// without brackets.
std::string list_text(const std::uint16_t* ids) {
    if (!ids) return "null";
    std::string out = "[";
    for (const std::uint16_t* id = ids;; ++id) {
        out += std::to_string(*id);
        // Tested after the append, so the terminator shows in the record and nothing behind it is
        // read.
        if (*id == 0) break;
        out += ",";
    }
    return out + "]";
}

// The call is recorded and its scripted code applied before the pointers are checked, so a call
// with a null key still shows up in calls(). On success the caller owns a block to release with
// freeMemory; on a failure *result stays untouched and no block is handed out.
unsigned int get_text(const char* name, const char* space, std::uint64_t id, const char* key, char** result) {
    auto& f = fake();
    const unsigned int code = f.call(name, id_text(id) + "," + text_of(key), id);
    if (code != 0) return code;
    if (!key || !result) return cverr::invalid_parameter;
    const auto value = f.audio_value(id, space, key);
    // Only a value that was never stored is an error. A stored empty text succeeds and hands out a
    // block of one byte, the terminator.
    if (!value) return cverr::invalid_client_id;
    *result = static_cast<char*>(f.hand_out(value->size() + 1));
    std::memcpy(*result, value->c_str(), value->size() + 1);
    return 0;
}
// Same order of checks as get_text, but the number goes straight into the caller's variable, with
// no block to free. Values are stored as text and parsed on reading: "-12.5" reads as -12.5, and a
// text that does not start with a number reads as 0 with code 0.
unsigned int get_float(const char* name, const char* space, std::uint64_t id, const char* key, float* result) {
    auto& f = fake();
    const unsigned int code = f.call(name, id_text(id) + "," + text_of(key), id);
    if (code != 0) return code;
    if (!key || !result) return cverr::invalid_parameter;
    const auto value = f.audio_value(id, space, key);
    if (!value) return cverr::invalid_client_id;
    *result = std::strtof(value->c_str(), nullptr);
    return 0;
}
// Stores only when the call is accepted, so a scripted failure leaves the earlier value in place
// for the next read. A null key or value is recorded but not stored.
unsigned int set_text(const char* name, const char* space, std::uint64_t id, const char* key, const char* value) {
    auto& f = fake();
    const unsigned int code = f.call(name, id_text(id) + "," + text_of(key) + "," + text_of(value), id);
    if (code == 0 && key && value) f.set_audio_value(id, space, key, value);
    return code;
}

unsigned int f_activateCaptureDevice(std::uint64_t id) { return fake().call("activateCaptureDevice", id_text(id), id); }
// Nothing in these table functions writes the "info" space, so a test has to seed it with
// set_audio_value before this can succeed.
unsigned int f_getPreProcessorInfoValue(std::uint64_t id, const char* key, float* result) {
    return get_float("getPreProcessorInfoValue", "info", id, key, result);
}
// Shares the "pre" space with the setter below, so a written value reads back. The space is part
// of the lookup key, so the same key name under "enc" or "play" is a separate value.
unsigned int f_getPreProcessorConfigValue(std::uint64_t id, const char* key, char** result) {
    return get_text("getPreProcessorConfigValue", "pre", id, key, result);
}
unsigned int f_setPreProcessorConfigValue(std::uint64_t id, const char* key, const char* value) {
    return set_text("setPreProcessorConfigValue", "pre", id, key, value);
}
unsigned int f_getEncodeConfigValue(std::uint64_t id, const char* key, char** result) {
    return get_text("getEncodeConfigValue", "enc", id, key, result);
}
unsigned int f_getPlaybackConfigValueAsFloat(std::uint64_t id, const char* key, float* result) {
    return get_float("getPlaybackConfigValueAsFloat", "play", id, key, result);
}
// Stores the text as given; f_getPlaybackConfigValueAsFloat parses it later, so "-6.5" written
// here reads back as -6.5.
unsigned int f_setPlaybackConfigValue(std::uint64_t id, const char* key, const char* value) {
    return set_text("setPlaybackConfigValue", "play", id, key, value);
}
// The mode has no getter in this table. A test reads it with audio_value(id, "test", "mode"),
// which gives "1" after a call with mode 1 and nullopt if no call was accepted.
unsigned int f_setLocalTestMode(std::uint64_t id, unsigned int mode) {
    auto& f = fake();
    const unsigned int code = f.call("setLocalTestMode", id_text(id) + "," + std::to_string(mode), id);
    if (code == 0) f.set_audio_value(id, "test", "mode", std::to_string(mode));
    return code;
}
unsigned int f_playWaveFile(std::uint64_t id, const char* path) {
    return fake().call("playWaveFile", id_text(id) + "," + text_of(path), id);
}
// The handle is the same 77 on each success, so two files played at once can't be told apart by
// it. Pause and close only record the handle they get and don't compare it with this one.
unsigned int f_playWaveFileHandle(std::uint64_t id, const char* path, int loop, std::uint64_t* handle) {
    const unsigned int code =
        fake().call("playWaveFileHandle", id_text(id) + "," + text_of(path) + "," + std::to_string(loop), id);
    if (code == 0 && handle) *handle = 77;
    return code;
}
unsigned int f_pauseWaveFileHandle(std::uint64_t id, std::uint64_t handle, int pause) {
    return fake().call("pauseWaveFileHandle", id_text(id) + "," + std::to_string(handle) + "," + std::to_string(pause),
                       id);
}
unsigned int f_closeWaveFileHandle(std::uint64_t id, std::uint64_t handle) {
    return fake().call("closeWaveFileHandle", id_text(id) + "," + std::to_string(handle), id);
}
unsigned int f_set3DClientAttributes(std::uint64_t id, std::uint16_t client, const Vector3D* position) {
    return fake().call("set3DClientAttributes",
                       id_text(id) + "," + std::to_string(client) + "," + vector_text(position), id);
}
unsigned int f_set3DWaveAttributes(std::uint64_t id, std::uint64_t handle, const Vector3D* position) {
    return fake().call("set3DWaveAttributes", id_text(id) + "," + std::to_string(handle) + "," + vector_text(position),
                       id);
}
// Each vector is recorded on its own, so a null one keeps its place: handler 1 with only a forward
// vector of {0, 0, 1} gives "1,null,0:0:1,null".
unsigned int f_set3DListenerAttributes(std::uint64_t id, const Vector3D* position, const Vector3D* forward,
                                       const Vector3D* up) {
    return fake().call("set3DListenerAttributes", id_text(id) + "," + vector_text(position) + "," +
                                                      vector_text(forward) + "," + vector_text(up),
                       id);
}
unsigned int f_set3DSettings(std::uint64_t id, float distance, float rolloff) {
    return fake().call("set3DSettings", id_text(id) + "," + float_text(distance) + "," + float_text(rolloff), id);
}
unsigned int f_startVoiceRecording(std::uint64_t id) { return fake().call("startVoiceRecording", id_text(id), id); }
unsigned int f_stopVoiceRecording(std::uint64_t id) { return fake().call("stopVoiceRecording", id_text(id), id); }
// The record shows the value as the caller passed it, the store the limited one: 45 for client 5
// on handler 1 is recorded as "1,5,45" and stored as "30".
unsigned int f_setClientVolumeModifier(std::uint64_t id, std::uint16_t client, float value) {
    auto& f = fake();
    const unsigned int code =
        f.call("setClientVolumeModifier", id_text(id) + "," + std::to_string(client) + "," + float_text(value), id);
    // The library keeps the modifier within -30..30 dB.
    const float limited = value < -30.0f ? -30.0f : value > 30.0f ? 30.0f : value;
    if (code == 0) f.set_audio_value(id, "volume", std::to_string(client), float_text(limited));
    return code;
}
// The return code is kept before the result is known, so last_return_code() also shows the code of
// a refused request. A null code is kept as an empty text but recorded as <null>.
unsigned int f_requestMuteClients(std::uint64_t id, const std::uint16_t* ids, const char* return_code) {
    auto& f = fake();
    f.keep_return_code(return_code);
    return f.call("requestMuteClients", id_text(id) + "," + list_text(ids) + "," + text_of(return_code), id);
}
unsigned int f_requestUnmuteClients(std::uint64_t id, const std::uint16_t* ids, const char* return_code) {
    auto& f = fake();
    f.keep_return_code(return_code);
    return f.call("requestUnmuteClients", id_text(id) + "," + list_text(ids) + "," + text_of(return_code), id);
}

}  // namespace

void add_audio_functions(ui::VoiceLibApi& api) {
    api.activateCaptureDevice = &f_activateCaptureDevice;
    api.getPreProcessorInfoValue = &f_getPreProcessorInfoValue;
    api.getPreProcessorConfigValue = &f_getPreProcessorConfigValue;
    api.setPreProcessorConfigValue = &f_setPreProcessorConfigValue;
    api.getEncodeConfigValue = &f_getEncodeConfigValue;
    api.getPlaybackConfigValueAsFloat = &f_getPlaybackConfigValueAsFloat;
    api.setPlaybackConfigValue = &f_setPlaybackConfigValue;
    api.setLocalTestMode = &f_setLocalTestMode;
    api.playWaveFile = &f_playWaveFile;
    api.playWaveFileHandle = &f_playWaveFileHandle;
    api.pauseWaveFileHandle = &f_pauseWaveFileHandle;
    api.closeWaveFileHandle = &f_closeWaveFileHandle;
    api.set3DClientAttributes = &f_set3DClientAttributes;
    api.set3DWaveAttributes = &f_set3DWaveAttributes;
    api.set3DListenerAttributes = &f_set3DListenerAttributes;
    api.set3DSettings = &f_set3DSettings;
    api.startVoiceRecording = &f_startVoiceRecording;
    api.stopVoiceRecording = &f_stopVoiceRecording;
    api.setClientVolumeModifier = &f_setClientVolumeModifier;
    api.requestMuteClients = &f_requestMuteClients;
    api.requestUnmuteClients = &f_requestUnmuteClients;
}

// Doesn't go through call(), so seeding a value leaves no record and works before init or for a
// handler that was never added. An existing value is replaced.
void FakeVoiceLib::set_audio_value(std::uint64_t handler, const std::string& space, const std::string& key,
                                   std::string value) {
    std::lock_guard<std::mutex> lock(mutex_);
    audio_values_[{handler, space, key}] = std::move(value);
}

// Returns a copy made under the lock, so the result stays valid when another thread replaces the
// value. nullopt means never stored, which differs from an empty text.
std::optional<std::string> FakeVoiceLib::audio_value(std::uint64_t handler, const std::string& space,
                                                     const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = audio_values_.find({handler, space, key});
    if (found == audio_values_.end()) return std::nullopt;
    return found->second;
}

}  // namespace cv_testing
