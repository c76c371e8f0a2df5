// Sealing of one stored value under the local key: AES-256-GCM with a fresh 12-byte nonce, the
// table and row key as associated data (so a value moved to another row does not open).
//
// Layout of a sealed value: nonce (12 bytes) | ciphertext (as long as the value) | tag (16 bytes).
// Any thread; the provider is safe to share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class Cryptlib;

namespace com::corvelant::client::ui::sync {

inline constexpr size_t kSealNonceBytes = 12;
inline constexpr size_t kSealTagBytes = 16;

// Throws std::runtime_error when the cipher fails (never on well-formed input).
std::string seal_value(std::span<const uint8_t, 32> key, Cryptlib& random, std::string_view table,
                       std::string_view row_key, std::string_view plain);
// Seals many values under one key, keying the cipher once (its tables cost far more than one
// short value). Same output as seal_value. One thread at a time.
class Value_Sealer {
public:
    // Throws std::runtime_error when the cipher cannot be keyed.
    Value_Sealer(std::span<const uint8_t, 32> key, Cryptlib& random);
    ~Value_Sealer();
    Value_Sealer(const Value_Sealer&) = delete;
    Value_Sealer& operator=(const Value_Sealer&) = delete;

    std::string seal(std::string_view table, std::string_view row_key, std::string_view plain);

private:
    struct State;
    std::unique_ptr<State> state_;
    Cryptlib& random_;
};

// The plain value, or nothing when the value is cut short, changed, moved or sealed under
// another key.
std::optional<std::string> open_value(std::span<const uint8_t, 32> key, std::string_view table,
                                      std::string_view row_key, std::string_view sealed);

}  // namespace com::corvelant::client::ui::sync
