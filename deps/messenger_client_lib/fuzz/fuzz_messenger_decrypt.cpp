// Arbitrary bytes and keys into the decrypt layouts of the three authenticated engines. First
// byte: the engine (value % 3) and, in bit 2, whether the key comes from the input (next byte:
// its length, then its bytes) or is the fixed key the seed corpus was sealed for.
#include <cstdint>
#include <cstdlib>

#include "crypto/Crypto_Provider.h"

using namespace com::corvelant::messenger::crypto;

namespace {

constexpr int32_t kTypes[] = {1, 2, 3};
constexpr size_t kOverhead[] = {28, 40, 72};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Crypto_Provider& provider = get_crypto_provider();
    const size_t engine_index = data[0] % 3;
    const bool key_from_input = (data[0] & 0x04) != 0;
    size_t at = 1;
    Bytes key(32, 0x42);
    if (key_from_input) {
        if (size < 2) return 0;
        const size_t key_size = data[1] % 65;
        at = 2;
        if (size - at < key_size) return 0;
        key.assign(data + at, data + at + key_size);
        at += key_size;
    }
    const Bytes input(data + at, data + size);
    auto& engine = provider.get_encryption_engine_by_type(kTypes[engine_index]);
    const Decryption_Result result = engine.decrypt(input, key);
    if (result.error) {
        if (!result.data.empty()) std::abort();  // partial plaintext left the engine
    } else if (input.size() < kOverhead[engine_index] ||
               result.data.size() != input.size() - kOverhead[engine_index]) {
        std::abort();
    }
    return 0;
}
