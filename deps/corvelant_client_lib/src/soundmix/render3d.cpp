/*
 * Renders a mono block to interleaved speaker channels. The source is first rotated into the
 * listener's frame, its length there gives an attenuation that a rolloff callback may change, and
 * the angles to the speakers then split it into one gain per channel. The gains reached stay in
 * the caller's Render3DState, where the next fill starts its glide, so a state belongs to one
 * continuous stream.
 */
#include "soundmix/render3d.h"

#include <algorithm>
#include <cmath>

namespace com::corvelant::audio {

namespace {
constexpr float kPi = 3.14159265358979f;

// Gives 0 for a zero or positive cosine and pi for a negative one. A listener facing (0,0,-1) is
// turned by -pi first, so its second angle atan2(0,-1) = pi must lose pi again, or the source
// would be flipped twice.
float sideOf(float b) {
    if (b == 0.0f) return std::atan2(0.0f, 0.0f);
    return std::atan2(0.0f, b / std::fabs(b));
}

int16_t toSample(float value, bool clip) {
    float v = value + 0.5f;
    if (clip) v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<int16_t>(v);
}

// Turns the pair (a, b) by theta: a <- a cos - b sin, b <- b cos + a sin (both from the old
// values). Returns cos theta, or 1 when the turn is skipped (no projection, or angle 0).
float turn(float& a, float& b, float length, float y, float x, float offset) {
    if (length == 0.0f) return 1.0f;
    const float theta = std::atan2(y / length, x / length) - offset;
    if (theta == 0.0f) return 1.0f;
    const float s = std::sin(theta), c = std::cos(theta);
    const float na = a * c - b * s;
    const float nb = b * c + a * s;
    a = na;
    b = nb;
    return c;
}
}  // namespace

Vector3 listenerRelative(const Vector3& source, const SoundRender3DInfo& listener) {
    float x = source.x - listener.position.x;
    float y = source.y - listener.position.y;
    float z = source.z - listener.position.z;
    const Vector3& F = listener.forward;
    const Vector3& U = listener.up;
    // The default listener yields angle 0 in all three turns and leaves the offset unchanged.
    // Facing (1,0,0), the first turn is -pi/2 and moves a source at x = 2 to z = 2, straight
    // ahead. The order matters, since each turn works on the previous one's result.
    const float b1 = turn(z, x, std::sqrt(F.x * F.x + F.z * F.z), F.z, F.x, std::atan2(1.0f, 0.0f));
    const float b2 = turn(y, z, std::sqrt(F.y * F.y + F.z * F.z), F.y, F.z, sideOf(b1));
    turn(y, x, std::sqrt(U.x * U.x + U.y * U.y), U.x, U.y, sideOf(b2));
    return {x, y, z};
}

float distanceAttenuation(float d, float k) {
    if (d == 0.0f) return 1.0f;
    const double x = static_cast<double>(k) * static_cast<double>(d);
    if (x <= 0.09) return 1.0f;
    if (x > 20.09) return 0.0f;
    // Dividing by the value at 0.09 makes the curve start at exactly 1 there; a scaled distance of
    // 10.09 gives about 0.316.
    const float a = std::sqrt(std::pow(10.0f, -0.1f * k * d)) / std::sqrt(std::pow(10.0f, -0.009f));
    return std::max(0.01f, a);
}

void speakerGains(const Vector3& v, float a, const SpeakerChannelInfo& layout, std::vector<float>& gains) {
    const int n = layout.channelCount();
    gains.assign(static_cast<size_t>(n), 0.0f);
    const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const auto& bits = layout.channels();
    const auto& directions = layout.positions();
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (bits[i] == speaker::LOW_FREQUENCY) continue;
        float g = 1.0f;
        if (d != 0.0f) {
            const SpeakerPosition& s = directions[i];
            const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
            float dot = length == 0.0f ? 0.0f : (s.x * v.x + s.y * v.y + s.z * v.z) / (length * d);
            // Rounding can push the cosine just past 1, where acos would return NaN.
            dot = std::clamp(dot, -1.0f, 1.0f);
            const float alpha = std::acos(dot);
            g = std::pow((kPi - alpha) / kPi, layout.directivityExponent());
        }
        gains[i] = g;
        sum += g;
    }
    // A source opposite every speaker would divide by zero: it is silent instead.
    const float h = sum * 0.5f;
    for (int i = 0; i < n; ++i) {
        if (bits[i] == speaker::LOW_FREQUENCY) continue;
        gains[i] = h > 0.0f ? gains[i] / h * a : 0.0f;
    }
}

void render3D(Render3DState& state, const int16_t* mono, int16_t* out, int frames, const SoundRender3DInfo& listener,
              const SpeakerChannelInfo& layout) {
    const int n = layout.channelCount();
    const Vector3 v = listenerRelative(state.position, listener);
    const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    float a = distanceAttenuation(d, listener.distanceFactor);
    if (state.rolloff) state.rolloff(d, &a);

    thread_local std::vector<float> gains;
    speakerGains(v, a, layout, gains);
    // A changed channel count restarts from zero gains, so the sound fades in over this fill.
    if (state.gains.size() != static_cast<size_t>(n)) state.gains.assign(static_cast<size_t>(n), 0.0f);

    for (int i = 0; i < n; ++i) {
        const float previous = state.gains[i];
        const float target = gains[i];
        if (previous == target) {
            const bool clip = target > 1.0f;
            for (int j = 0; j < frames; ++j) out[j * n + i] = toSample(mono[j] * target, clip);
        } else {
            const bool clip = previous > 1.0f || target > 1.0f;
            const float step = (target - previous) / static_cast<float>(frames);
            float g = previous;
            for (int j = 0; j < frames; ++j) {
                out[j * n + i] = toSample(mono[j] * g, clip);
                g += step;
            }
        }
        // Storing the target itself keeps rounding errors of the added steps out of the next fill.
        // From 0 to 1 over 4 frames the gains are 0, 0.25, 0.5 and 0.75, and the next fill begins
        // at 1.
        state.gains[i] = target;
    }
}

}  // namespace com::corvelant::audio
