// Records that hold private or symmetric key bytes leave zeros in that memory before it is freed.
// This process replaces the global operator delete to copy a watched block just before it goes
// back to the allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/Crypto_Provider.h"
#include "crypto/Key_Records.h"

namespace {

const void* g_watched = nullptr;
size_t g_watched_size = 0;
unsigned char g_seen[128];
bool g_freed = false;

void inspect(void* pointer) noexcept {
    if (pointer != nullptr && pointer == g_watched) {
        std::memcpy(g_seen, pointer, g_watched_size);
        g_freed = true;
        g_watched = nullptr;
    }
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept {
    inspect(pointer);
    std::free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    inspect(pointer);
    std::free(pointer);
}

namespace {

using namespace com::corvelant::messenger;
using crypto::Bytes;
using crypto::Key_Usage;

void watch(const Bytes& bytes) {
    ASSERT_LE(bytes.size(), sizeof(g_seen));
    g_watched = bytes.data();
    g_watched_size = bytes.size();
    g_freed = false;
    std::memset(g_seen, 0xee, sizeof(g_seen));
}

void expect_freed_as_zeros() {
    ASSERT_TRUE(g_freed) << "the watched key bytes were not freed";
    for (size_t i = 0; i < g_watched_size; ++i) EXPECT_EQ(g_seen[i], 0) << "byte " << i;
}

// The inspection is real: an ordinary vector frees its bytes as they were.
TEST(Messenger_Key_Records_Wipe, Plain_Bytes_Are_Freed_Unwiped) {
    auto* plain = new Bytes(32, 0x5a);
    watch(*plain);
    delete plain;
    ASSERT_TRUE(g_freed);
    EXPECT_EQ(g_seen[0], 0x5a);
}

TEST(Messenger_Key_Records_Wipe, Destroyed_Records_Leave_Zeros) {
    {
        auto pair = crypto::get_crypto_provider().get_signature_key_pair_generator().generate_key_pair(
            Key_Usage::IDENTITY_SIGN);
        watch(pair.private_key);
    }
    expect_freed_as_zeros();
    {
        auto key = crypto::get_crypto_provider().get_random_number_generator().generate_symmetric_key(
            32, Key_Usage::PRIVATE_DATA_BACKUP_ENCRYPT);
        watch(key.key);
    }
    expect_freed_as_zeros();
    // Copies wipe their own bytes, and so do the pairs inside an identity's record.
    {
        keys::Identity_Keys identity;
        identity.key_pairs.emplace_back(Bytes(32, 1), Bytes(32, 0x77), Key_Usage::IDENTITY_ENCRYPT);
        keys::Identity_Keys copy = identity;
        watch(copy.key_pairs[0].private_key);
    }
    expect_freed_as_zeros();
}

TEST(Messenger_Key_Records_Wipe, Assignment_Wipes_The_Replaced_Bytes) {
    keys::Public_Private_Key_Pair pair(Bytes(32, 1), Bytes(64, 0x66), Key_Usage::IDENTITY_SIGN);
    watch(pair.private_key);
    pair = keys::Public_Private_Key_Pair(Bytes(32, 2), Bytes(32, 0x67), Key_Usage::IDENTITY_ENCRYPT);
    expect_freed_as_zeros();
    EXPECT_EQ(pair.private_key, Bytes(32, 0x67));

    keys::Private_Key key(Bytes(32, 0x55), Key_Usage::PRIVATE_DATA_ENCRYPT);
    const keys::Private_Key shorter(Bytes(16, 0x56), Key_Usage::PRIVATE_DATA_ENCRYPT);
    watch(key.key);
    key = shorter;
    expect_freed_as_zeros();
    EXPECT_EQ(key.key, Bytes(16, 0x56));
}

}  // namespace
