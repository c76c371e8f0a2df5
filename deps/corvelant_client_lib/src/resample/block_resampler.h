// Band-limited resampler that turns each block of a fixed input frame count into a block of a fixed
// output frame count (for 10 ms chunks: a change of sample rate). Windowed-sinc interpolation with
// the cut-off at the lower of the two Nyquist frequencies; the filter history is kept between
// blocks, so consecutive blocks join without a seam. The output lags the input by half the filter
// length. Because every block has the same phase pattern, the coefficients of every output position
// are computed once at construction: a block costs taps multiply-adds per output frame and no
// allocation. One channel; one thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

class BlockResampler {
public:
    // inFrames, outFrames > 0.
    BlockResampler(size_t inFrames, size_t outFrames);

    size_t inFrames() const { return m_in; }
    size_t outFrames() const { return m_out; }
    size_t taps() const { return m_taps; }

    // in: inFrames samples; out: room for outFrames samples. Returns outFrames.
    size_t process(std::span<const float> in, std::span<float> out);

private:
    size_t m_in;
    size_t m_out;
    size_t m_taps;
    std::vector<float> m_coefficients;  // outFrames rows of m_taps
    std::vector<size_t> m_base;         // first input index (into m_work) of each output frame
    std::vector<float> m_work;          // m_taps of history followed by one input block
};
