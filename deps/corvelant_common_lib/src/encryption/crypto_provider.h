// The native cryptographic provider: operating-system random bytes (getrandom) seeding a CTR-DRBG,
// and the hashers built over it. One provider is shared by reference between its users; every
// member is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Fills the buffer with entropy; returns false when the source fails.
using Entropy_Source = std::function<bool(uint8_t* out, size_t length)>;

class Cryptlib {
public:
    // Acquires the operating system's random source and seeds the generator. Throws
    // std::system_error "Cannot acquire CSP context" when the source cannot be had, and
    // std::runtime_error with the generator's own text when seeding fails.
    Cryptlib();
    // The same over another entropy source (tests make it fail on purpose).
    explicit Cryptlib(Entropy_Source source);
    ~Cryptlib();
    Cryptlib(const Cryptlib&) = delete;
    Cryptlib& operator=(const Cryptlib&) = delete;

    // Fills the buffer with generator output; false when the generator fails (its reseed from
    // the entropy source failed).
    [[nodiscard]] bool generate(uint8_t* out, size_t length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

namespace corvenative_crypto {

// Makes a new provider in `provider`; throws as Cryptlib's constructor does.
void init_provider(std::shared_ptr<Cryptlib>& provider);

// Fills `length` bytes; throws std::system_error "Cannot create random bytes" on failure.
void random_bytes(Cryptlib& provider, uint8_t* out, size_t length);
// Exactly `count` bytes; throws as above.
std::vector<uint8_t> random_bytes(Cryptlib& provider, size_t count);

}  // namespace corvenative_crypto
