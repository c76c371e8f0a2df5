/*
 * Checks the index arithmetic of GenericRingBuffer, where a read or write that passes the end of
 * the storage is split into two regions. Regions are compared as offsets from the storage start.
 * Once frozen, the buffer loops over its data instead of consuming it.
 */
#include "soundprims/genericringbuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {
struct Regions {
    long firstOffset;
    int32_t firstLength;
    long secondOffset;
    int32_t secondLength;
};

// Reads n bytes, which also moves the read position, and turns the returned pointers into offsets.
Regions readRegions(GenericRingBuffer& ring, int32_t n) {
    const uint8_t *a, *b;
    int32_t la, lb;
    ring.read(n, a, la, b, lb);
    return {a - ring.storage(), la, b - ring.storage(), lb};
}
}  // namespace

TEST(GenericRingBuffer, WriteRegionsWrapAroundTheReadPosition) {
    GenericRingBuffer ring(10);
    std::vector<uint8_t> bytes(10);
    std::iota(bytes.begin(), bytes.end(), 1);
    ring.write(bytes.data(), 8);
    // After 8 bytes in and 6 out, 2 remain and 8 are free: 2 at the end of the storage and 6
    // before the read position.
    readRegions(ring, 6);
    uint8_t *first, *second;
    int32_t firstLength, secondLength;
    ring.getWriteRegions(first, firstLength, second, secondLength);
    EXPECT_EQ(first - ring.storage(), 8);
    EXPECT_EQ(firstLength, 2);
    EXPECT_EQ(second - ring.storage(), 0);
    EXPECT_EQ(secondLength, 6);
    ring.write(bytes.data(), 7);
    EXPECT_EQ(ring.dataSize(), 9);
    // The write split: 1, 2 at the end of the storage, 3..7 at its start.
    EXPECT_EQ(ring.storage()[8], 1);
    EXPECT_EQ(ring.storage()[9], 2);
    EXPECT_EQ(ring.storage()[0], 3);
}

TEST(GenericRingBuffer, ReadSplitsAtTheEndOfStorage) {
    GenericRingBuffer ring(10);
    std::vector<uint8_t> bytes(10, 7);
    ring.write(bytes.data(), 6);
    readRegions(ring, 6);  // read position 6, empty
    ring.write(bytes.data(), 9);
    // From position 6, 4 bytes reach the end and 5 more come from the start, which leaves the read
    // position at 5.
    Regions r = readRegions(ring, 9);
    EXPECT_EQ(r.firstOffset, 6);
    EXPECT_EQ(r.firstLength, 4);
    EXPECT_EQ(r.secondOffset, 0);
    EXPECT_EQ(r.secondLength, 5);
    EXPECT_EQ(ring.dataSize(), 0);
    EXPECT_EQ(ring.readPosition(), 5);

    Regions none = readRegions(ring, 0);
    EXPECT_EQ(none.firstLength, 0);
    EXPECT_EQ(none.secondLength, 0);
    EXPECT_EQ(ring.readPosition(), 5);
}

TEST(GenericRingBuffer, FrozenBufferLoopsOverItsData) {
    GenericRingBuffer ring(10);
    std::vector<uint8_t> bytes(6, 1);
    ring.write(bytes.data(), 6);
    ring.freeze();
    // Freezing shrinks the size from 10 to the 6 bytes held, so reads wrap there and never meet
    // unwritten storage.
    EXPECT_EQ(ring.bufferSize(), 6);
    EXPECT_FALSE(ring.writable());
    // Reads of 4 over 6 bytes start at 0, 4 and 2 and then at 0 again; the second one takes 2
    // bytes at the end and 2 from the start.
    Regions expected[] = {{0, 4, 0, 0}, {4, 2, 0, 2}, {2, 4, 0, 0}, {0, 4, 0, 0}};
    for (const Regions& e : expected) {
        Regions r = readRegions(ring, 4);
        EXPECT_EQ(r.firstOffset, e.firstOffset);
        EXPECT_EQ(r.firstLength, e.firstLength);
        EXPECT_EQ(r.secondLength, e.secondLength);
        // Reading a frozen buffer consumes nothing.
        EXPECT_EQ(ring.dataSize(), 6);
    }
}
