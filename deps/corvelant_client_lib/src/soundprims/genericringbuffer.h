// Fixed-size byte ring that hands out regions instead of copying. The writer asks for the free space
// as at most two regions, fills them and commits; the reader takes a byte count and gets the data as
// at most two regions, valid until the next change. Freezing shrinks the ring to the written data and
// makes reads loop over it for ever (looped wave files).
// No lock inside: the owner serialises reads and writes.
#pragma once

#include <cstdint>
#include <memory>

class GenericRingBuffer {
public:
    explicit GenericRingBuffer(int32_t size);

    GenericRingBuffer(const GenericRingBuffer&) = delete;
    GenericRingBuffer& operator=(const GenericRingBuffer&) = delete;

    void getWriteRegions(uint8_t*& first, int32_t& firstLength, uint8_t*& second, int32_t& secondLength);
    void commitWrite(int32_t n);
    void write(const uint8_t* bytes, int32_t n);
    void read(int32_t n, const uint8_t*& first, int32_t& firstLength, const uint8_t*& second,
              int32_t& secondLength);
    void freeze();

    int32_t bufferSize() const { return m_BufferSize; }
    int32_t dataSize() const { return m_DataSize; }
    int32_t readPosition() const { return m_read_position; }
    bool writable() const { return m_Writable; }
    const uint8_t* storage() const { return m_data.get(); }

private:
    std::unique_ptr<uint8_t[]> m_data;
    int32_t m_BufferSize;
    int32_t m_DataSize = 0;
    int32_t m_read_position = 0;
    bool m_Writable = true;
};
