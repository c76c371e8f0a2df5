// Voice error codes of the sound device side.
#pragma once

#include <cstdint>

namespace sounddevice_errors {
constexpr uint32_t kOk = 0;
constexpr uint32_t kInternalPlayback = 2307;
constexpr uint32_t kNoCaptureDevice = 2308;
constexpr uint32_t kNoPlaybackDevice = 2309;
constexpr uint32_t kCouldNotOpenCapture = 2310;
constexpr uint32_t kCouldNotOpenPlayback = 2311;
constexpr uint32_t kInvalidCaptureDevice = 2313;
constexpr uint32_t kInternalCapture = 2318;
constexpr uint32_t kDeviceUnknown = 2321;
constexpr uint32_t kInvalidChannelCount = 2323;
constexpr uint32_t kDeviceBusy = 2326;
constexpr uint32_t kNoSoundData = 2327;
constexpr uint32_t kChannelMaskMismatch = 2328;
constexpr uint32_t kPermission = 2572;
}  // namespace sounddevice_errors
