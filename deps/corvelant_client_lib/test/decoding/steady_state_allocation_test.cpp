// The voice path allocates nothing per period once a talker is running: counted through the
// global allocation function of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "codecs/encode_opus.h"
#include "decoding/decode.h"
#include "fake_sound_connection.h"
#include "voice_packets.h"

namespace {
// Only the difference between two readings is used, as the whole program adds to it.
std::atomic<long> g_allocations{0};
}

#if defined(__GNUC__) && !defined(__clang__)
// The replacement pair below is matched (malloc/free); GCC cannot see that once gtest inlines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, which would be taken for a failure here; a zero size
    // therefore asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(SteadyState, DecodingAPeriodAllocatesNothing) {
    test_voice::OpusTalker talker(1);
    Decode decoder(4);
    // Built in advance, because the encoded frames and the packets themselves allocate.
    std::vector<std::unique_ptr<IncomingPacket>> packets;
    for (uint16_t id = 0; id < 60; ++id) {
        test_voice::Datagram d;
        d.packetId = id;
        d.voice = talker.next();
        packets.push_back(test_voice::build(d));
    }
    auto pullOnce = [&] {
        bool noVoice, bufferEmpty, waiting, talkEnded;
        int periods, channels = 1;
        decoder.decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels);
        // A pull without voice counts as a failure, so an idle decoder cannot pass as one that
        // allocates nothing.
        return !noVoice;
    };
    // Ten packets let the decoder set up whatever it allocates at first; the remaining 50 are
    // measured.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(decoder.add_packet(std::move(packets[static_cast<size_t>(i)])));
        ASSERT_TRUE(pullOnce());
    }
    const long before = g_allocations.load();
    for (size_t i = 10; i < packets.size(); ++i) {
        ASSERT_TRUE(decoder.add_packet(std::move(packets[i])));
        ASSERT_TRUE(pullOnce());
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

TEST(SteadyState, EncodingAFrameAllocatesNothing) {
    sound_fakes::FakeSoundConnection connection;
    // Keeps the fake connection's own storage out of the count.
    connection.setKeepPayloads(false);
    int error = 0;
    EncodeOPUS encoder(&connection, CODEC_OPUS_VOICE, 7, error);
    ASSERT_EQ(error, 0);
    auto frame = test_voice::toneFrame(0, 1);
    encoder.encode(frame.data());
    const long before = g_allocations.load();
    for (int i = 0; i < 20; ++i) encoder.encode(frame.data());
    EXPECT_EQ(g_allocations.load() - before, 0);
    // One warm-up frame and 20 measured ones: each was sent.
    EXPECT_EQ(connection.sentCount(), 21u);
}
