// Arbitrary bytes as a private-data backup. First byte: the container version (odd: 1, even: 2);
// the rest is the container. Nothing may throw, and a failure yields no keys.
#include <cstdint>
#include <cstdlib>

#include "messenger_client_lib/src/lib/account/Private_Data_Encryptor.h"

using namespace com::corvelant::messenger::lib::account;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Private_Data_Encryptor_V1 v1;
    static Private_Data_Encryptor_V2 v2;
    static const Login_Data login{"alice", "hash", "test", "secret", false};
    I_Private_Data_Encryptor& encryptor = (data[0] & 1) ? static_cast<I_Private_Data_Encryptor&>(v1) : v2;
    const auto [keys, error] = encryptor.decrypt(std::vector<uint8_t>(data + 1, data + size), login);
    if (error && !keys.empty()) std::abort();
    if (!error && keys.empty()) std::abort();
    return 0;
}
