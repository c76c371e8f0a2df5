// The flat function API of sound: the mode and device queries of the sound backends, and per
// connection its capture and playback devices, the graceful end of playback, the preprocessor,
// encoder and playback values and the local test mode. Texts, text pairs and lists handed out come
// from the C heap; the caller frees each text, then each pair, then the array.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clientlib/api_frame.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"
#include "sounddevices/sounddevicemanager.h"

using clientlib_frame::guarded;
using clientlib_frame::library;

namespace {
constexpr uint32_t kMaxLocalTestMode = 3;

// The library check and the handler lookup of a connection function: 0 and the handler, or the code.
unsigned int handlerOf(uint64_t id, std::shared_ptr<ServerConnectionHandler>& handler) {
    ClientLibPrivate* lib = library(id);
    if (!lib) return cverr::lib_not_initialized;
    return lib->getServerConnectionHandler(id, handler);
}

char* copyText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) throw std::bad_alloc();
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Owns what is being built for the caller until it is handed out; frees it all on failure.
class HandOut {
public:
    HandOut() = default;
    HandOut(const HandOut&) = delete;
    HandOut& operator=(const HandOut&) = delete;
    ~HandOut() {
        for (void* block : m_blocks) std::free(block);
    }
    template <typename T>
    T* zeroed(size_t count) {
        void* block = std::calloc(count, sizeof(T));
        if (!block) throw std::bad_alloc();
        m_blocks.push_back(block);
        return static_cast<T*>(block);
    }
    char* text(const std::string& value) {
        m_blocks.reserve(m_blocks.size() + 1);
        char* out = copyText(value);
        m_blocks.push_back(out);
        return out;
    }
    // {name, id}: the manager's entry is (id, name).
    char** pair(const SoundDeviceManager::DeviceEntry& device) {
        char** out = zeroed<char*>(2);
        out[0] = text(device.second);
        out[1] = text(device.first);
        return out;
    }
    void release() { m_blocks.clear(); }

private:
    std::vector<void*> m_blocks;
};

int direction(bool capture) { return capture ? SoundDeviceManager::MODE_CAPTURE : SoundDeviceManager::MODE_PLAYBACK; }

unsigned int defaultDevice(bool capture, const char* mode, char*** result) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        if (!mode || !result) return cverr::invalid_parameter;
        const SoundDeviceManager::DeviceEntry device = lib->soundDeviceManager().get_default_device(direction(capture), mode);
        HandOut out;
        char** pair = out.pair(device);
        out.release();
        *result = pair;
        return cverr::ok;
    });
}

unsigned int defaultMode(bool capture, char** result) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        if (!result) return cverr::invalid_parameter;
        *result = copyText(lib->soundDeviceManager().get_default_mode(direction(capture)));
        return cverr::ok;
    });
}

unsigned int deviceList(bool capture, const char* mode, char**** result) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        if (!mode || !result) return cverr::invalid_parameter;
        const auto devices = lib->soundDeviceManager().get_device_list(direction(capture), mode);
        HandOut out;
        char*** list = out.zeroed<char**>(devices.size() + 1);
        for (size_t i = 0; i < devices.size(); ++i) list[i] = out.pair(devices[i]);
        out.release();
        *result = list;
        return cverr::ok;
    });
}

unsigned int modeList(bool capture, char*** result) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        if (!result) return cverr::invalid_parameter;
        const std::vector<std::string> modes = lib->soundDeviceManager().get_mode_list(direction(capture));
        HandOut out;
        char** list = out.zeroed<char*>(modes.size() + 1);
        for (size_t i = 0; i < modes.size(); ++i) list[i] = out.text(modes[i]);
        out.release();
        *result = list;
        return cverr::ok;
    });
}

// A connection function whose answer is a text: allocated and stored only on 0.
template <typename Read>
unsigned int textAnswer(uint64_t id, char** result, Read read) {
    return guarded([&]() -> unsigned int {
        std::shared_ptr<ServerConnectionHandler> handler;
        if (const unsigned int rc = handlerOf(id, handler)) return rc;
        if (!result) return cverr::invalid_parameter;
        std::string text;
        if (const unsigned int rc = read(*handler, text)) return rc;
        *result = copyText(text);
        return cverr::ok;
    });
}

unsigned int currentDevice(uint64_t id, bool capture, char** result, int* isDefault) {
    return textAnswer(id, result, [&](ServerConnectionHandler& handler, std::string& device) -> unsigned int {
        bool followsDefault = false;
        const uint32_t rc = capture ? handler.getCurrentCaptureDevice(device, followsDefault)
                                    : handler.getCurrentPlaybackDevice(device, followsDefault);
        if (rc == 0 && isDefault) *isDefault = followsDefault ? 1 : 0;
        return rc;
    });
}

unsigned int openDevice(uint64_t id, bool capture, const char* mode, const char* device) {
    return guarded([&]() -> unsigned int {
        std::shared_ptr<ServerConnectionHandler> handler;
        if (const unsigned int rc = handlerOf(id, handler)) return rc;
        if (!mode) return cverr::invalid_parameter;
        const std::string deviceId = device ? device : "";  // the mode's default device
        return capture ? handler->openCaptureDevice(mode, deviceId) : handler->openPlaybackDevice(mode, deviceId);
    });
}

// A connection function that runs one handler operation and reports only the frame's codes.
template <typename Run>
unsigned int onHandler(uint64_t id, Run run) {
    return guarded([&]() -> unsigned int {
        std::shared_ptr<ServerConnectionHandler> handler;
        if (const unsigned int rc = handlerOf(id, handler)) return rc;
        return run(*handler);
    });
}
}  // namespace

extern "C" {

unsigned int cv3client_getDefaultCaptureDevice(const char* modeID, char*** result) {
    return defaultDevice(true, modeID, result);
}
unsigned int cv3client_getDefaultPlaybackDevice(const char* modeID, char*** result) {
    return defaultDevice(false, modeID, result);
}
unsigned int cv3client_getDefaultCaptureMode(char** result) { return defaultMode(true, result); }
unsigned int cv3client_getDefaultPlaybackMode(char** result) { return defaultMode(false, result); }
unsigned int cv3client_getCaptureDeviceList(const char* modeID, char**** result) {
    return deviceList(true, modeID, result);
}
unsigned int cv3client_getPlaybackDeviceList(const char* modeID, char**** result) {
    return deviceList(false, modeID, result);
}
unsigned int cv3client_getCaptureModeList(char*** result) { return modeList(true, result); }
unsigned int cv3client_getPlaybackModeList(char*** result) { return modeList(false, result); }

unsigned int cv3client_openCaptureDevice(uint64_t id, const char* modeID, const char* captureDevice) {
    return openDevice(id, true, modeID, captureDevice);
}
unsigned int cv3client_openPlaybackDevice(uint64_t id, const char* modeID, const char* playbackDevice) {
    return openDevice(id, false, modeID, playbackDevice);
}

unsigned int cv3client_activateCaptureDevice(uint64_t id) {
    return onHandler(id, [](ServerConnectionHandler& h) -> unsigned int { return h.activateCaptureDevice(); });
}

unsigned int cv3client_closeCaptureDevice(uint64_t id) {
    return onHandler(id, [](ServerConnectionHandler& h) -> unsigned int {
        h.closeCaptureDevice();
        return cverr::ok;
    });
}

unsigned int cv3client_closePlaybackDevice(uint64_t id) {
    return onHandler(id, [](ServerConnectionHandler& h) -> unsigned int {
        h.closePlaybackDevice();
        return cverr::ok;
    });
}

unsigned int cv3client_beginGracefulPlaybackShutdown(uint64_t id) {
    return onHandler(id, [](ServerConnectionHandler& h) -> unsigned int {
        h.beginGracefulPlaybackShutdown();
        return cverr::ok;
    });
}

unsigned int cv3client_getCurrentCaptureDevice(uint64_t id, char** result, int* isDefault) {
    return currentDevice(id, true, result, isDefault);
}
unsigned int cv3client_getCurrentPlaybackDevice(uint64_t id, char** result, int* isDefault) {
    return currentDevice(id, false, result, isDefault);
}

unsigned int cv3client_getCurrentCaptureMode(uint64_t id, char** result) {
    return textAnswer(id, result, [](ServerConnectionHandler& h, std::string& mode) -> unsigned int {
        return h.getCurrentCaptureMode(mode);
    });
}
unsigned int cv3client_getCurrentPlaybackMode(uint64_t id, char** result) {
    return textAnswer(id, result, [](ServerConnectionHandler& h, std::string& mode) -> unsigned int {
        return h.getCurrentPlaybackMode(mode);
    });
}

unsigned int cv3client_getPreProcessorConfigValue(uint64_t id, const char* ident, char** result) {
    return textAnswer(id, result, [&](ServerConnectionHandler& h, std::string& value) -> unsigned int {
        if (!ident) return cverr::invalid_parameter;
        return h.getPreProcessorConfigValue(ident, value);
    });
}

unsigned int cv3client_getPreProcessorInfoValue(uint64_t id, const char* ident, float* result) {
    return onHandler(id, [&](ServerConnectionHandler& h) -> unsigned int {
        if (!ident || !result) return cverr::invalid_parameter;
        float value = 0.0f;
        const uint32_t rc = h.getPreProcessorInfoValue(ident, value);
        if (rc == 0) *result = value;
        return rc;
    });
}

unsigned int cv3client_setPreProcessorConfigValue(uint64_t id, const char* ident, const char* value) {
    return onHandler(id, [&](ServerConnectionHandler& h) -> unsigned int {
        if (!ident || !value) return cverr::invalid_parameter;
        return h.setPreProcessorConfigValue(ident, value);
    });
}

unsigned int cv3client_getEncodeConfigValue(uint64_t id, const char* ident, char** result) {
    return textAnswer(id, result, [&](ServerConnectionHandler& h, std::string& value) -> unsigned int {
        if (!ident) return cverr::invalid_parameter;
        return h.getEncodeConfigValue(ident, value);
    });
}

unsigned int cv3client_getPlaybackConfigValueAsFloat(uint64_t id, const char* ident, float* result) {
    return onHandler(id, [&](ServerConnectionHandler& h) -> unsigned int {
        if (!ident || !result) return cverr::invalid_parameter;
        float value = 0.0f;
        const uint32_t rc = h.getPlaybackConfigValueAsFloat(ident, value);
        if (rc == 0) *result = value;
        return rc;
    });
}

unsigned int cv3client_setPlaybackConfigValue(uint64_t id, const char* ident, const char* value) {
    if (!ident || !value) return cverr::invalid_parameter;
    return onHandler(id, [&](ServerConnectionHandler& h) -> unsigned int {
        const uint32_t rc = h.setPlaybackConfigValue(ident, value);
        if (rc == 0) h.reapplyPlaybackDeviceSetting(ident);
        return rc;
    });
}

unsigned int cv3client_setLocalTestMode(uint64_t id, unsigned int mode) {
    if (mode > kMaxLocalTestMode) return cverr::invalid_parameter;
    return onHandler(id, [&](ServerConnectionHandler& h) -> unsigned int {
        h.setLocalTestMode(static_cast<int32_t>(mode));
        return cverr::ok;
    });
}

}  // extern "C"
