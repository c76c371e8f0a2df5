// Band-limited rational resampler for 16-bit samples: a Kaiser-windowed sinc filter applied in
// polyphase form, one independent state per channel, rates reduced to in/out = num/den.
//
// Per channel the state is the last taps-1 input samples (history), the integer position of the
// next output within the pending input (`last_sample`) and its phase (`frac`, 0..den-1). Each output
// sample advances the position by num/den input samples. The filter's delay is taps/2 input frames.
//
// Besides the usual processing step it offers the two operations the device playback path needs:
// the input frames needed for a wanted output count, and a silence step that advances a channel as
// if it were fed zeros (keeping its phase) while writing zeros. Rates are fixed for the object's
// life, so no input is ever held back inside it beyond the history.
//
// Not thread-safe; one thread at a time (the device's audio thread). Processing allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class PolyphaseResampler {
public:
    enum Error : int { kOk = 0, kInvalidArgument = 3 };

    // quality 0..10 (filter length and precision grow with it); null and `error` set on bad input.
    static std::unique_ptr<PolyphaseResampler> create(uint32_t channels, uint32_t in_rate_hz, uint32_t out_rate_hz,
                                                      int quality, int& error);

    void setInputStride(uint32_t stride) { m_in_stride = stride; }
    void setOutputStride(uint32_t stride) { m_out_stride = stride; }

    // Reads up to in_frames samples of `channel` (at the input stride) and writes up to out_frames;
    // both are updated to the counts consumed and produced.
    int processInt(uint32_t channel, const int16_t* in, uint32_t& in_frames, int16_t* out, uint32_t& out_frames);

    // As processInt with zero input: consumes up to in_frames, writes zeros, keeps the phase.
    int processSilence(uint32_t channel, uint32_t& in_frames, int16_t* out, uint32_t& out_frames);

    // Input frames that produce `out_frames` output frames on `channel`.
    uint32_t neededInput(uint32_t channel, uint32_t out_frames) const;

    uint32_t taps() const { return m_taps; }
    uint32_t channels() const { return static_cast<uint32_t>(m_state.size()); }

private:
    struct ChannelState {
        std::vector<float> mem;  // taps-1 history, then room for one chunk of input
        uint32_t last_sample = 0;
        uint32_t frac = 0;
    };

    PolyphaseResampler() = default;
    void buildFilter(int quality);
    double coefficient(double x) const;  // windowed sinc at x input samples from the centre
    int process(uint32_t channel, const int16_t* in, uint32_t& in_frames, int16_t* out, uint32_t& out_frames);
    uint32_t kernel(ChannelState& s, uint32_t available, int16_t* out, uint32_t out_room, bool silent);
    float outputSample(const float* window, uint32_t frac) const;

    uint32_t m_num = 1;  // input rate / gcd
    uint32_t m_den = 1;  // output rate / gcd
    uint32_t m_int_advance = 0;
    uint32_t m_frac_advance = 0;
    uint32_t m_taps = 0;
    uint32_t m_chunk = 0;  // input frames taken per kernel run
    double m_cutoff = 1.0;
    double m_kaiser_beta = 8.0;
    uint32_t m_oversample = 0;    // 0: one coefficient row per phase (direct)
    std::vector<float> m_filter;  // direct: den rows of taps; else the oversampled prototype
    uint32_t m_in_stride = 1;
    uint32_t m_out_stride = 1;
    std::vector<ChannelState> m_state;
};
