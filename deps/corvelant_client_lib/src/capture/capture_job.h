// One block of captured samples of one device, posted by the device's capture callback and
// processed on the capture thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CaptureJob {
    std::string modeId;
    std::string deviceId;
    std::vector<int16_t> captureSamples;  // interleaved with the device's channel count; may be longer
    std::optional<std::vector<int16_t>> echoSamples;  // the playback signal (echo reference), interleaved
    int32_t captureFrameCount = 0;
    int32_t echoFrameCount = 0;
    int32_t echoSampleRate = 0;
    int32_t echoChannelCount = 0;
};
