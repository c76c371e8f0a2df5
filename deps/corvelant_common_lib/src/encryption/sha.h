// Hashers of the native provider: SHA-1, SHA-256 and SHA-512 over byte ranges, and the small
// byte helpers the identity code uses. A hasher is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class Cryptlib;

namespace corvenative_crypto {

template <int Bits>
class Sha;

namespace detail {
// Opaque storage of one hash context, large enough for any of the three algorithms.
struct Hash_Context {
    alignas(16) unsigned char storage[256];
};
void sha_init(int bits, Hash_Context& ctx);
void sha_update(int bits, Hash_Context& ctx, const void* data, size_t length);
void sha_finish(int bits, Hash_Context& ctx, uint8_t* out);
void sha_free(int bits, Hash_Context& ctx);
}  // namespace detail

// Incremental hash: update any number of times, then finish once into DIGEST_SIZE bytes.
// The provider argument ties the hasher to the provider's lifetime; hashing needs no state of it.
template <int Bits>
class Sha {
    static_assert(Bits == 160 || Bits == 256 || Bits == 512, "SHA-1, SHA-256 or SHA-512");

public:
    static constexpr size_t DIGEST_SIZE = Bits == 160 ? 20 : Bits / 8;
    using Digest = std::array<uint8_t, DIGEST_SIZE>;

    Sha() { detail::sha_init(Bits, m_ctx); }
    explicit Sha(const Cryptlib&) : Sha() {}
    explicit Sha(const std::shared_ptr<Cryptlib>&) : Sha() {}
    ~Sha() { detail::sha_free(Bits, m_ctx); }
    Sha(const Sha&) = delete;
    Sha& operator=(const Sha&) = delete;

    void update(const void* data, size_t length) { detail::sha_update(Bits, m_ctx, data, length); }
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Writes the digest; the hasher then starts over empty.
    void finish(uint8_t* out) {
        detail::sha_finish(Bits, m_ctx, out);
        detail::sha_init(Bits, m_ctx);
    }
    Digest finish() {
        Digest d;
        finish(d.data());
        return d;
    }

private:
    detail::Hash_Context m_ctx;
};

// SHA-1 of a byte range.
std::array<uint8_t, 20> sha1(const void* data, size_t length);
inline std::array<uint8_t, 20> sha1(std::string_view text) { return sha1(text.data(), text.size()); }

// out[i] = a[i] ^ b[i] for i < length; out may alias a or b.
void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t length);

}  // namespace corvenative_crypto
