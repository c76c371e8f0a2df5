// Talk starts fade in and talk ends fade out over 10 ms (15 ms at 32 kHz) along a raised-cosine
// ramp of 480 Q15 gains, from exactly 0 to exactly 32768, stepped by rate.
#pragma once

#include <array>
#include <cstdint>

namespace fade_ramp {

constexpr int kSteps = 480;

const std::array<int32_t, kSteps>& gains();

// Frames faded and stride through the table for a sample rate of 8000, 16000, 32000 or 48000.
struct Shape {
    int frames;
    int stride;
};
Shape shapeFor(int sampleRate);

// samples: interleaved, `frames` frames of `channels`; frames must be at least shape.frames.
void fadeIn(int16_t* samples, int frames, int channels, Shape shape);
void fadeOut(int16_t* samples, int frames, int channels, Shape shape);

}  // namespace fade_ramp
