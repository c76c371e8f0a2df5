/*
 * Hands out parts of one fixed byte array as pairs of regions, with the state held in a read
 * position and a count of stored bytes. The write position is derived from those two, so a writer
 * fetches its regions first, fills them and then commits the count. A read moves the position on
 * at once, although the caller still has to use the bytes it was given. After freezing, reads no
 * longer use up data but go round it.
 */
#include "soundprims/genericringbuffer.h"

#include "corvelog/log.h"

#include <algorithm>
#include <cstring>


namespace {
const char* const kChannel = "GenericRingBuffer";
}

GenericRingBuffer::GenericRingBuffer(int32_t size)
    : m_data(new uint8_t[static_cast<size_t>(std::max(size, 0))]()), m_BufferSize(size) {}

void GenericRingBuffer::getWriteRegions(uint8_t*& first, int32_t& firstLength, uint8_t*& second,
                                        int32_t& secondLength) {
    CVLOG_ASSERT_CH(m_Writable, {}, kChannel, 0);
    // With 10 bytes of storage, read position 2 and 5 bytes stored, writing starts at 7: the first
    // region holds 3 bytes, the second 2 from the start. The zero test avoids a modulo by zero.
    int32_t writePosition = m_BufferSize == 0 ? 0 : (m_read_position + m_DataSize) % m_BufferSize;
    firstLength = std::min(m_BufferSize - m_DataSize, m_BufferSize - writePosition);
    first = m_data.get() + writePosition;
    second = m_data.get();
    secondLength = m_BufferSize - firstLength - m_DataSize;
}

void GenericRingBuffer::commitWrite(int32_t n) {
    m_DataSize += n;
    CVLOG_ASSERT_CH(m_DataSize <= m_BufferSize, {}, kChannel, 0);
}

void GenericRingBuffer::write(const uint8_t* bytes, int32_t n) {
    uint8_t* first;
    uint8_t* second;
    int32_t firstLength, secondLength;
    getWriteRegions(first, firstLength, second, secondLength);
    // The regions must be fetched before this call, since the commit moves the write position. It
    // also puts the capacity check ahead of the copying.
    commitWrite(n);
    int32_t head = std::min(n, firstLength);
    std::memcpy(first, bytes, static_cast<size_t>(head));
    std::memcpy(second, bytes + head, static_cast<size_t>(n - head));
}

void GenericRingBuffer::read(int32_t n, const uint8_t*& first, int32_t& firstLength, const uint8_t*& second,
                             int32_t& secondLength) {
    CVLOG_ASSERT_CH(n <= m_DataSize, {}, kChannel, 0);
    first = m_data.get() + m_read_position;
    firstLength = std::min(m_BufferSize - m_read_position, n);
    second = m_data.get();
    secondLength = n - firstLength;
    // Leaves before the modulo below, which an empty ring of size 0 could not take.
    if (n == 0) return;
    if (m_Writable) {
        m_DataSize -= n;
        m_read_position = (m_read_position + n) % m_BufferSize;
    } else {
        m_read_position += n;
        // One subtraction is enough because n is at most m_DataSize. With 6 frozen bytes, position
        // 4 and n = 5, the regions are 2 and 3 bytes long and the new position is 3.
        if (m_read_position >= m_DataSize) m_read_position -= m_DataSize;
    }
}

// The loop covers storage bytes 0 to m_DataSize - 1, so the ring must have been filled from
// position 0 and not yet read.
void GenericRingBuffer::freeze() {
    m_BufferSize = m_DataSize;
    m_Writable = false;
}
