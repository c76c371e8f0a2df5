/*
 * Cuts pushes of varying length into chunks of a fixed size for the callback. Whole chunks come
 * straight from the input while the ring is empty; otherwise samples pass through the ring, which
 * also holds the remainder for the next push. When the ring overflows, the oldest samples are
 * dropped and the loss is logged.
 */
#include "soundprims/capture_chunk_buffer.h"

#include <algorithm>
#include <string>

namespace {
constexpr int32_t kOverflowLevel = 5;
}

Capture_Chunk_Buffer::Capture_Chunk_Buffer(size_t capacity, int32_t chunkSize, Callback callback)
    : m_ring(capacity, 0),
      m_chunk_size(chunkSize),
      m_callback(std::move(callback)),
      m_throttle(1000),
      m_chunk(static_cast<size_t>(chunkSize), 0) {}

uint64_t Capture_Chunk_Buffer::ringWrite(std::span<const int16_t> samples) {
    const uint64_t capacity = m_ring.size();
    uint64_t lost = 0;
    if (samples.size() > capacity) {
        lost = samples.size() - capacity;
        samples = samples.last(capacity);
    }
    for (int16_t sample : samples) {
        m_ring[m_write_position] = sample;
        m_write_position = (m_write_position + 1) % capacity;
    }
    m_fill += samples.size();
    // The write has already run over the oldest samples, so reading must skip them: capacity 10
    // with 8 waiting and 5 added drops 3.
    if (m_fill > capacity) {
        uint64_t excess = m_fill - capacity;
        m_read_position = (m_read_position + excess) % capacity;
        m_fill = capacity;
        lost += excess;
    }
    return lost;
}

void Capture_Chunk_Buffer::push(std::span<const int16_t> samples) {
    m_throttle.tick();
    if (samples.empty()) {
        m_callback(samples);
        return;
    }
    const size_t chunk = static_cast<size_t>(m_chunk_size);
    // The ring must be empty here, or new samples would overtake waiting ones. With chunks of 480,
    // 1000 samples give two callbacks and leave 40.
    if (m_fill == 0 && samples.size() >= chunk) {
        size_t whole = samples.size() / chunk;
        for (size_t i = 0; i < whole; ++i) m_callback(samples.subspan(i * chunk, chunk));
        uint64_t lost = ringWrite(samples.subspan(whole * chunk));
        if (lost > 0) m_throttle.log("39", "capture chunk buffer overflow: " + std::to_string(lost), kOverflowLevel);
        return;
    }
    uint64_t lost = ringWrite(samples);
    if (lost > 0) m_throttle.log("48", "capture chunk buffer overflow: " + std::to_string(lost), kOverflowLevel);
    const uint64_t capacity = m_ring.size();
    uint64_t chunks = m_fill / chunk;
    for (uint64_t c = 0; c < chunks; ++c) {
        for (size_t i = 0; i < chunk; ++i) {
            m_chunk[i] = m_ring[m_read_position];
            m_read_position = (m_read_position + 1) % capacity;
        }
        m_fill -= chunk;
        // The span points at a buffer the next chunk overwrites, so a callback that keeps samples
        // must copy them.
        m_callback(std::span<const int16_t>(m_chunk));
    }
}
