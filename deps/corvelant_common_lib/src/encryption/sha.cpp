#include "corvelant_common_lib/src/encryption/sha.h"

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

namespace corvenative_crypto::detail {

static_assert(sizeof(mbedtls_sha1_context) <= sizeof(Hash_Context::storage));
static_assert(sizeof(mbedtls_sha256_context) <= sizeof(Hash_Context::storage));
static_assert(sizeof(mbedtls_sha512_context) <= sizeof(Hash_Context::storage));

namespace {
template <typename T>
T* as(Hash_Context& ctx) {
    return reinterpret_cast<T*>(ctx.storage);
}
}  // namespace

// The return codes of these mbed TLS calls report only bad arguments, which cannot occur here.
void sha_init(int bits, Hash_Context& ctx) {
    switch (bits) {
        case 160:
            mbedtls_sha1_init(as<mbedtls_sha1_context>(ctx));
            (void)mbedtls_sha1_starts_ret(as<mbedtls_sha1_context>(ctx));
            break;
        case 256:
            mbedtls_sha256_init(as<mbedtls_sha256_context>(ctx));
            (void)mbedtls_sha256_starts_ret(as<mbedtls_sha256_context>(ctx), 0);
            break;
        default:
            mbedtls_sha512_init(as<mbedtls_sha512_context>(ctx));
            (void)mbedtls_sha512_starts_ret(as<mbedtls_sha512_context>(ctx), 0);
            break;
    }
}

void sha_update(int bits, Hash_Context& ctx, const void* data, size_t length) {
    auto* bytes = static_cast<const unsigned char*>(data);
    if (length == 0) return;
    switch (bits) {
        case 160: (void)mbedtls_sha1_update_ret(as<mbedtls_sha1_context>(ctx), bytes, length); break;
        case 256: (void)mbedtls_sha256_update_ret(as<mbedtls_sha256_context>(ctx), bytes, length); break;
        default: (void)mbedtls_sha512_update_ret(as<mbedtls_sha512_context>(ctx), bytes, length); break;
    }
}

void sha_finish(int bits, Hash_Context& ctx, uint8_t* out) {
    switch (bits) {
        case 160:
            (void)mbedtls_sha1_finish_ret(as<mbedtls_sha1_context>(ctx), out);
            mbedtls_sha1_free(as<mbedtls_sha1_context>(ctx));
            break;
        case 256:
            (void)mbedtls_sha256_finish_ret(as<mbedtls_sha256_context>(ctx), out);
            mbedtls_sha256_free(as<mbedtls_sha256_context>(ctx));
            break;
        default:
            (void)mbedtls_sha512_finish_ret(as<mbedtls_sha512_context>(ctx), out);
            mbedtls_sha512_free(as<mbedtls_sha512_context>(ctx));
            break;
    }
}

void sha_free(int bits, Hash_Context& ctx) {
    switch (bits) {
        case 160: mbedtls_sha1_free(as<mbedtls_sha1_context>(ctx)); break;
        case 256: mbedtls_sha256_free(as<mbedtls_sha256_context>(ctx)); break;
        default: mbedtls_sha512_free(as<mbedtls_sha512_context>(ctx)); break;
    }
}

}  // namespace corvenative_crypto::detail

namespace corvenative_crypto {

std::array<uint8_t, 20> sha1(const void* data, size_t length) {
    Sha<160> h;
    h.update(data, length);
    return h.finish();
}

void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

}  // namespace corvenative_crypto
