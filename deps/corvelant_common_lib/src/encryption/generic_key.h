// A 32-byte public key with a presence marker: the key record of the revocation lists and of
// the certificate chains. Equal when both are empty, or both hold the same 32 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace com::corvelant3::ed25519 {
struct Public_Key_t {};
}  // namespace com::corvelant3::ed25519

namespace com::corvelant3::cv3cert {

template <typename Kind>
struct Generic_Key {
    static constexpr int32_t HELD = 0;
    static constexpr int32_t EMPTY = -1;

    int32_t marker = EMPTY;
    std::array<uint8_t, 32> key{};

    static Generic_Key held(const uint8_t bytes[32]) {
        Generic_Key k;
        k.marker = HELD;
        std::memcpy(k.key.data(), bytes, 32);
        return k;
    }
    bool isHeld() const { return marker == HELD; }

    friend bool operator==(const Generic_Key& a, const Generic_Key& b) {
        if (a.marker != b.marker) return false;
        return a.marker != HELD || a.key == b.key;
    }
    friend bool operator!=(const Generic_Key& a, const Generic_Key& b) { return !(a == b); }
};

using Public_Key = Generic_Key<com::corvelant3::ed25519::Public_Key_t>;

}  // namespace com::corvelant3::cv3cert

// In hash containers: the first 8 key bytes as a little-endian number, 0 for an empty key.
template <typename Kind>
struct std::hash<com::corvelant3::cv3cert::Generic_Key<Kind>> {
    size_t operator()(const com::corvelant3::cv3cert::Generic_Key<Kind>& k) const noexcept {
        if (!k.isHeld()) return 0;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | k.key[static_cast<size_t>(i)];
        return static_cast<size_t>(v);
    }
};
