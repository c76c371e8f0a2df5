// Helpers of the crypto tests: hexadecimal text to bytes, and a random source that hands out
// scripted bytes so key pairs, nonces and salts are fixed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/Crypto_Provider.h"

namespace messenger_crypto_test {

using com::corvelant::messenger::crypto::Bytes;

inline Bytes hex(std::string_view text) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        ADD_FAILURE() << "not a hex digit: " << c;
        return 0;
    };
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    }
    if (text.size() % 2 != 0) ADD_FAILURE() << "odd hex length";
    return out;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Bytes queued by the test are handed out in order; running dry fails the test.
class Scripted_Random {
public:
    void push(const Bytes& bytes) { queued_.insert(queued_.end(), bytes.begin(), bytes.end()); }
    size_t remaining() const { return queued_.size() - next_; }

    com::corvelant::messenger::crypto::Random_Source source() {
        return [this](uint8_t* out, size_t size) {
            if (remaining() < size) {
                ADD_FAILURE() << "scripted random source ran dry";
                std::memset(out, 0, size);
                return;
            }
            std::memcpy(out, queued_.data() + next_, size);
            next_ += size;
        };
    }

private:
    Bytes queued_;
    size_t next_ = 0;
};

// A provider of its own over scripted random bytes.
struct Scripted_Provider {
    Scripted_Random random;
    std::unique_ptr<com::corvelant::messenger::crypto::Crypto_Provider> provider =
        std::make_unique<com::corvelant::messenger::crypto::Crypto_Provider>(random.source());
};

}  // namespace messenger_crypto_test
