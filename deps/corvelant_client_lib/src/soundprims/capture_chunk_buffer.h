// Cuts a stream of 16-bit samples arriving in blocks of any size into fixed-size chunks for a
// callback. Samples short of a chunk wait in a ring of fixed capacity; when more arrives than fits,
// the oldest are lost and a throttled warning is logged.
// One pushing thread; the callback runs on it, inside push.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "soundprims/log_throttle.h"

class Capture_Chunk_Buffer {
public:
    using Callback = std::function<void(std::span<const int16_t>)>;

    // capacity and chunkSize in samples (all channels interleaved); capacity >= chunkSize > 0.
    Capture_Chunk_Buffer(size_t capacity, int32_t chunkSize, Callback callback);

    void push(std::span<const int16_t> samples);

    uint64_t fill() const { return m_fill; }

private:
    uint64_t ringWrite(std::span<const int16_t> samples);

    uint64_t m_write_position = 0;
    uint64_t m_read_position = 0;
    uint64_t m_fill = 0;
    std::vector<int16_t> m_ring;
    int32_t m_chunk_size;
    Callback m_callback;
    Log_Throttle m_throttle;
    // One chunk copied out of the ring; kept so that a chunk costs no allocation.
    std::vector<int16_t> m_chunk;
};
