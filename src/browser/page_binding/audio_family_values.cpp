// The Audio family's value functions: preprocessor, playback and encoder values, "setAudio", wave
// files, 3D, voice recording, whisper allowance, the audio test and the local test mode; and the
// family's construction and destruction. Page functions run on the message-handler thread.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "chanclients/vector3d.h"
#include "app_logger/app_logger.h"
#include "page_binding/audio_test_recorder.h"
#include "page_binding/binding_constants.h"
#include "page_binding/client_volumes.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/page_paths.h"
#include "page_binding/power_meter.h"
#include "page_binding/property_map_readers.h"
#include "settings_values/settings_values.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// The volume store's reader and writer in the constructor share this table and key; changing
// either one leaves the volumes already saved unread.
constexpr const char* kVolumesTable = "json_blobs";
constexpr const char* kVolumesKey = "client_volume_modifiers";

// A page number as a float the library can take: beyond the float range it saturates, NaN stays.
float narrow_to_float(double value) {
    // Converting a double outside the float range is undefined, so the limits are tested first:
    // 1e300 becomes FLT_MAX. NaN fails both comparisons and reaches the cast.
    if (value > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (value < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(value);
}

// A page number as a signed 32-bit value: 16- and 32-bit values as they are, 64-bit values by
// their low 32 bits, a double truncated toward zero (then its low 32 bits; NaN gives 0).
std::optional<std::int32_t> int32_of(const VariantType& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::int32_t> {
            using T = std::decay_t<decltype(v)>;
            // bool is left out of this list on purpose of the type test: it falls through to the
            // empty result, so a flag is not turned into 0 or 1.
            if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t> ||
                          std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t> ||
                          std::is_same_v<T, std::uint64_t>) {
                // Widening to 64 bits and then cutting to 32 treats each integer type alike: an
                // int64 of -1 stays -1, and 4294967297 becomes 1.
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
            } else if constexpr (std::is_same_v<T, double>) {
                // The bound lies just below 2^63, since casting a larger double to int64 is
                // undefined. Infinities and huge values give 0 as NaN does.
                if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
                // The step through int64 makes the wrap well defined: 3000000000.0 becomes
                // -1294967296, and -2.7 becomes -2.
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
            } else {
                return std::nullopt;
            }
        },
        value.storage());
}

// The vector of a 3D map when it holds at least one of "x", "y", "z".
std::optional<Vector3D> vector_of(const PropertyMap& map) {
    // The zeros are the starting values for axes that the map lacks, so a map with only "z" = 1 is
    // meant as (0, 0, 1).
    double x = 0, y = 0, z = 0;
    const bool has_x = property_map_get_double(map, "x", x);
    const bool has_y = property_map_get_double(map, "y", y);
    const bool has_z = property_map_get_double(map, "z", z);
    // An empty map is not the origin: it yields no vector, and the 3D setters then skip their
    // library call.
    if (!has_x && !has_y && !has_z) return std::nullopt;
    return Vector3D{narrow_to_float(x), narrow_to_float(y), narrow_to_float(z)};
}

// The wave file of a sound name below `sounds`: ".wav" is added to a last component without an
// extension. Nothing when the name would lead out of `sounds` (absolute, or through "..").
std::optional<std::filesystem::path> sound_file(const std::filesystem::path& sounds, const std::string& name) {
    namespace fs = std::filesystem;
    // Normalising works on the text alone and folds inner steps, so "a/../b" becomes "b" before
    // the checks below look at it.
    const fs::path relative = fs::path(name).lexically_normal();
    if (name.empty() || relative.is_absolute() || relative.has_root_name() || relative.empty()) return std::nullopt;
    // In a relative name only leading ".." parts survive the normalising, so "../b" is refused
    // here while "a/../b" has already become "b".
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    std::string last = relative.filename().string();
    // A name such as "bells/" has no last component, and "a/.." has been reduced to "."; both mean
    // a folder, not a file.
    if (last.empty() || last == ".") return std::nullopt;
    // Text from a colon on does not count when looking for an extension. Without a colon, find
    // gives npos and substr takes the whole component.
    const std::string stem = last.substr(0, last.find(':'));
    fs::path file = sounds / relative;
    // The search starts at the second character, so a leading dot is no extension: "ding" becomes
    // "ding.wav", ".ding" becomes ".ding.wav", and "ding.mp3" stays as it is.
    if (stem.find('.', 1) == std::string::npos) file += ".wav";
    return file;
}

}  // namespace

// The helpers reach the library and the page through lambdas that hold the plain binding pointer,
// so the binding must outlive them. Members are initialised in the order of their declaration:
// volumes_told_ has to be declared before volumes_, whose writer copies it.
CVBindingBrowserAudio::CVBindingBrowserAudio(CVBindingBrowser* binding)
    : binding_(binding),
      audio_test_(std::make_unique<AudioTestRecorder>(
          [binding](std::uint64_t connection, unsigned int mode) {
              return binding->voiceLib().setLocalTestMode(connection, mode);
          },
          [binding](std::uint64_t connection, bool capture) -> std::uint32_t {
              // The flag converts to the library's device type: true is 1 for capture, false is 0
              // for playback. The recorder takes a non-zero result as the reason to refuse a
              // recording or replay.
              const auto current = bind_helpers::get_current_mode(binding->voiceLib(), capture, connection);
              if (current.error != cverr::ok) return current.error;
              // An empty mode is no device as well.
              if (!current.text.empty()) return cverr::ok;
              return capture ? cverr::sound_no_capture_device : cverr::sound_no_playback_device;
          })),
      volumes_(std::make_unique<ClientVolumeStore>(
          system_shell_clock(), [] { return read_settings_json_blob(kVolumesTable, kVolumesKey); },
          [binding, told = volumes_told_](const std::string& text) {
              std::string error;
              // A failed save is told to the page only while the flag is set. The destructor
              // clears it, so a save that fails during teardown no longer goes through the
              // binding.
              if (!write_settings_value(kVolumesTable, kVolumesKey, text, &error) && told->load())
                  tell_settings_not_saved(*binding, error);
          })),
      meter_(std::make_unique<PowerMeter>(
          system_shell_clock(),
          [binding]() -> std::optional<float> {
              const VoiceLibApi& api = binding->voiceLib();
              const std::uint64_t capturing = bind_helpers::find_capturing_connection(api);
              // Connection 0 means that nothing captures. The meter then gets no reading at all,
              // which differs from a reading of 0 dB.
              if (capturing == 0) return std::nullopt;
              float level = 0.0f;
              if (api.getPreProcessorInfoValue(capturing, "decibel_last_period", &level) != cverr::ok)
                  return std::nullopt;
              return level;
          },
          [binding](float level_db) {
              binding->emit_event("onCapturePowerDecibelMeterEvent", static_cast<double>(level_db));
          })) {}

CVBindingBrowserAudio::~CVBindingBrowserAudio() {
    // The flag is cleared before the members are destroyed, so a last write by the volume store
    // cannot send an event from a half-destroyed object.
    volumes_told_->store(false);
    // The worker's lambdas use the binding, so it is stopped here explicitly, before the
    // destruction of the members begins.
    meter_->stop_worker();
}

// The destructor stops the worker too, so after a call here stop_worker runs a second time and has
// to bear that.
void CVBindingBrowserAudio::stopPowerMeterWorker() { meter_->stop_worker(); }

void CVBindingBrowserAudio::startPowerDbMeter(Callback<uint32> reply) { reply.invoke(meter_->start()); }

void CVBindingBrowserAudio::stopPowerDbMeter(Callback<uint32> reply) { reply.invoke(meter_->stop()); }

void CVBindingBrowserAudio::activateCaptureDevice(uint64 handler, Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().activateCaptureDevice(handler));
    // Activating may move capture from one connection to another; the page gets the reply first
    // and the event after it.
    report_capture_connection();
}

// Tells the page which connection captures, but only on a change. capture_connection_ holds the
// last value told: going from 5 to 5 sends nothing, while closing the device of 5 sends 0 if no
// other connection captures. Page functions that can change the capture side call this after their
// library call.
void CVBindingBrowserAudio::report_capture_connection() {
    const std::uint64_t capturing = bind_helpers::find_capturing_connection(binding_->voiceLib());
    if (capturing == capture_connection_) return;
    // The new value is stored before the event goes out, so a further check made while the event
    // is handled does not report it twice.
    capture_connection_ = capturing;
    binding_->emit_event("captureConnectionEvent", capturing);
}

void CVBindingBrowserAudio::getPreProcessorInfoValue(uint64 handler, string name, Callback<uint32, float> reply) {
    float value = 0.0f;
    const uint32 error = binding_->voiceLib().getPreProcessorInfoValue(handler, name.c_str(), &value);
    // On an error the page gets 0, whatever the library may have left in the variable.
    reply.invoke(error, error == cverr::ok ? value : 0.0f);
}

void CVBindingBrowserAudio::getPreProcessorConfigValue(uint64 handler, string name, Callback<uint32, string> reply) {
    auto value = bind_helpers::get_preprocessor_value(binding_->voiceLib(), handler, name);
    reply.invoke(value.error, std::move(value.text));
}

void CVBindingBrowserAudio::setPreProcessorConfigValue(uint64 handler, string name, string value,
                                                       Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().setPreProcessorConfigValue(handler, name.c_str(), value.c_str()));
}

void CVBindingBrowserAudio::getPlaybackConfigValue(uint64 handler, string name, Callback<uint32, float> reply) {
    const auto value = bind_helpers::get_playback_value(binding_->voiceLib(), handler, name);
    reply.invoke(value.error, value.value);
}

void CVBindingBrowserAudio::setPlaybackConfigValue(uint64 handler, string name, string value,
                                                   Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().setPlaybackConfigValue(handler, name.c_str(), value.c_str()));
}

void CVBindingBrowserAudio::getEncodeConfigValue(uint64 handler, string name, Callback<uint32, string> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    char* text = nullptr;
    const uint32 error = api.getEncodeConfigValue(handler, name.c_str(), &text);
    // The text is copied before the library's buffer is freed below; an error or a null pointer
    // gives an empty string.
    std::string value = error == cverr::ok && text ? std::string(text) : std::string();
    // The buffer came from the library, so its own freeMemory has to release it. This depends on
    // the pointer and not on the error code.
    if (text) api.freeMemory(text);
    reply.invoke(error, std::move(value));
}

void CVBindingBrowserAudio::audioTest(uint64 handler, int mode, Callback<uint32> reply) {
    // Modes 0 and 1 start a recording, without and with the library's test mode, and 2 stops it.
    // Mode 3 replays into the captured sound, 4 into the playback, and 5 stops the replay. Another
    // number gives invalid_parameter. The reply tells whether the command was taken, not that a
    // replay has ended.
    reply.invoke(audio_test_->command(handler, mode));
}

void CVBindingBrowserAudio::setLocalTestMode(uint64 handler, int mode, Callback<uint32> reply) {
    // The audio test switches this same library mode for its own use and is not told of a change
    // made here.
    reply.invoke(binding_->voiceLib().setLocalTestMode(handler, static_cast<unsigned int>(mode)));
}

void CVBindingBrowserAudio::playWaveFile(uint64 handler, string name, Callback<uint32> reply) {
    const auto sounds = binding_->folders().program / "html" / "client_ui" / "sound" / "default";
    // The page gives a name relative to the default sound folder, not a path; a refused name is
    // answered without calling the library.
    const auto file = sound_file(sounds, name);
    if (!file) {
        reply.invoke(cverr::invalid_parameter);
        return;
    }
    reply.invoke(binding_->voiceLib().playWaveFile(handler, file->string().c_str()));
}

void CVBindingBrowserAudio::playWaveFileHandle(uint64 handler, string path, bool loop,
                                               Callback<uint32, uint64> reply) {
    // The library opens any path it is given: only the program's sounds and files the user chose.
    if (!inside_folder(binding_->folders().program / "html" / "client_ui" / "sound", path) &&
        !chosen_in_file_dialog(binding_->chosenPaths(), path)) {
        app_log(spdlog::level::err,
                "playWaveFileHandle: \"{}\" is neither a sound of the program nor a file the user chose; refused",
                path);
        // Handle 0 goes with each failure here, both this refusal and an error from the library
        // below, so the page should go by the code.
        reply.invoke(cverr::invalid_parameter, 0);
        return;
    }
    std::uint64_t wave = 0;
    const uint32 error = binding_->voiceLib().playWaveFileHandle(handler, path.c_str(), loop ? 1 : 0, &wave);
    reply.invoke(error, error == cverr::ok ? wave : 0);
}

void CVBindingBrowserAudio::pauseWaveFileHandle(uint64 handler, uint64 wave, bool pause, Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().pauseWaveFileHandle(handler, wave, pause ? 1 : 0));
}

void CVBindingBrowserAudio::closeWaveFileHandle(uint64 handler, uint64 wave, Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().closeWaveFileHandle(handler, wave));
}

void CVBindingBrowserAudio::setVoiceRecording(uint64 handler, bool recording, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    reply.invoke(recording ? api.startVoiceRecording(handler) : api.stopVoiceRecording(handler));
}

void CVBindingBrowserAudio::setAllowanceWhispersFrom(uint64 handler, uint16 client, bool allow,
                                                     Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    reply.invoke(allow ? api.allowWhispersFrom(handler, client) : api.removeFromAllowedWhispersFrom(handler, client));
}

void CVBindingBrowserAudio::set3DListenerAttributes(uint64 handler, PropertyMap position, PropertyMap forward,
                                                    PropertyMap up) {
    // Each vector needs at least one axis. If one of the three maps is empty, the whole update is
    // dropped, because the library takes position and orientation together; with no callback, the
    // page is not told.
    const auto p = vector_of(position), f = vector_of(forward), u = vector_of(up);
    if (p && f && u) (void)binding_->voiceLib().set3DListenerAttributes(handler, &*p, &*f, &*u);
}

void CVBindingBrowserAudio::set3DWaveAttributes(uint64 handler, uint64 wave, PropertyMap position) {
    if (const auto p = vector_of(position)) (void)binding_->voiceLib().set3DWaveAttributes(handler, wave, &*p);
}

void CVBindingBrowserAudio::set3DClientAttributes(uint64 handler, uint16 client, PropertyMap position) {
    if (const auto p = vector_of(position)) (void)binding_->voiceLib().set3DClientAttributes(handler, client, &*p);
}

void CVBindingBrowserAudio::set3DSettings(uint64 handler, double distance_factor, double rolloff_scale,
                                          Callback<uint32> reply) {
    // Values too large for a float arrive as the largest float of the same sign.
    reply.invoke(binding_->voiceLib().set3DSettings(handler, narrow_to_float(distance_factor),
                                                    narrow_to_float(rolloff_scale)));
}

// Brings one side's device in line with the page's "mode" and "deviceId" and returns the code of
// the open, or cverr::unchanged when nothing had to be done. Only keys present in the map are
// compared, so a map with neither leaves the device alone.
uint32 CVBindingBrowserAudio::apply_device_settings(uint64 handler, const PropertyMap& settings, int type) {
    const VoiceLibApi& api = binding_->voiceLib();
    std::string mode, device;
    const bool want_mode = property_map_get_string(settings, "mode", mode);
    const bool want_device = property_map_get_string(settings, "deviceId", device);
    bool differs = false, open = false;
    if (want_mode) {
        const auto current = bind_helpers::get_current_mode(api, type, handler);
        // A mode that cannot be read counts as different, so a failed query leads to an open and
        // not to "unchanged".
        differs = current.error != cverr::ok || current.text != mode;
    }
    if (want_device) {
        const auto current = bind_helpers::get_current_device(api, type, handler);
        // A readable current device is taken as the sign that one is open and has to be closed
        // first. If the query fails, there is nothing to close, and the device is opened.
        open = current.error == cverr::ok;
        differs = differs || !open || current.id != device;
    }
    if (!differs) return cverr::unchanged;
    // The result of the close is ignored; the code of the open that follows is what the page
    // learns.
    if (open) (void)bind_helpers::close_device(api, type, handler);
    return bind_helpers::open_device(api, type, handler, mode, device);
}

// Applies the "dsp" map of one side and returns a code per key, under the page's own key names.
// One failing value does not stop the others.
PropertyMap CVBindingBrowserAudio::apply_dsp_settings(uint64 handler, const PropertyMap& dsp, int type) {
    const VoiceLibApi& api = binding_->voiceLib();
    PropertyMap result;
    // Capture gets this value even when the page did not send it. Only a failure is recorded at
    // this point; "unchanged" counts as success.
    if (type == 1) {
        const uint32 code = bind_helpers::set_audio_value(api, 1, handler, "vad_extrabuffersize", "1");
        if (code != cverr::ok && code != cverr::unchanged)
            result["vad_extrabuffersize"] = VariantType(static_cast<std::int32_t>(code));
    }
    for (const auto& [key, value] : dsp) {
        // The one key that can already be here is the buffer size that failed above; its error is
        // kept and the page's value is not tried. Had it succeeded, a value sent by the page would
        // now replace the "1".
        if (result.count(key)) continue;
        const std::string library_key(audio_setting_key(key));
        if (const bool* flag = std::get_if<bool>(&value.storage())) {
            // Echo cancellation is set on the capture side even when the flag comes in the
            // playback map; other flags stay on their own side.
            const int side = key == "aec" ? 1 : type;
            const uint32 code = bind_helpers::set_audio_value(api, side, handler, library_key, *flag ? "true" : "false");
            result[key] = VariantType(static_cast<std::int32_t>(code));
        } else if (const auto number = int32_of(value)) {
            // The library takes numbers as text: 2.9 is sent as "2". A value that is neither a
            // flag nor a number is skipped and gets no entry in the result.
            const uint32 code =
                bind_helpers::set_audio_value(api, type, handler, library_key, std::to_string(*number));
            result[key] = VariantType(static_cast<std::int32_t>(code));
        }
    }
    return result;
}

// Takes one map per side, "0" for playback and "1" for capture. Devices are switched first, then
// the playback levels and the "dsp" values are set, so that these meet the device the page asked
// for. A single reply carries the codes of both sides.
void CVBindingBrowserAudio::setAudio(uint64 handler, PropertyMap settings, Callback<PropertyMap> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    PropertyMap playback, capture;
    const bool has_playback = property_map_get_map(settings, "0", playback);
    const bool has_capture = property_map_get_map(settings, "1", capture);
    uint32 playback_code = 0, capture_code = 0;
    if (has_playback) playback_code = apply_device_settings(handler, playback, 0);
    if (has_capture) {
        capture_code = apply_device_settings(handler, capture, 1);
        // Unlike in the other device functions, the event goes out before the reply, as the reply
        // waits for all the settings.
        report_capture_connection();
    }

    if (has_playback) {
        const std::pair<const char*, const char*> levels[] = {{"masterLevel", "volume_modifier"},
                                                              {"notificationLevel", "volume_factor_wave"}};
        for (const auto& [page_key, library_key] : levels) {
            double level = 0;
            // A missing or non-finite level is skipped and the library keeps its value; the other
            // level is still handled.
            if (!property_map_get_double(playback, page_key, level) || !std::isfinite(level)) continue;
            char text[64];
            // The number is written with six decimals, so -6.5 is sent as "-6.500000". The codes
            // of the levels are dropped and do not appear in the answer.
            std::snprintf(text, sizeof text, "%f", level);
            (void)bind_helpers::set_audio_value(api, 0, handler, library_key, text);
        }
    }

    PropertyMap answer;
    const auto side_answer = [&](const PropertyMap& side, int type, uint32 device_code) {
        PropertyMap codes, dsp;
        if (property_map_get_map(side, "dsp", dsp)) codes = apply_dsp_settings(handler, dsp, type);
        // The device code is added last and emplace does not overwrite, so an entry already named
        // "device" would stay. Without a "dsp" map this is the only entry.
        codes.emplace("device", VariantType(static_cast<std::int32_t>(device_code)));
        return codes;
    };
    // A side the page did not send is absent from the answer, which sets it apart from a side
    // whose device was unchanged.
    if (has_playback) answer["0"] = VariantType(side_answer(playback, 0, playback_code));
    if (has_capture) answer["1"] = VariantType(side_answer(capture, 1, capture_code));
    reply.invoke(std::move(answer));
}

}  // namespace com::corvelant::client::ui
