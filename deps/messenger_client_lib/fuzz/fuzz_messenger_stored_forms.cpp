// The stored forms read back from an account file, which may be damaged or written elsewhere:
// ids, hex and base64 columns. Decoders end with a value or their documented exception.
#include <boost/algorithm/hex.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "database/Database_Row.h"

using namespace com::corvelant::messenger::lib::database;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto [id, datacenter, error] = db_string_to_id(text);
    if (!error && identity_id_to_db_string({id, datacenter}) != text) abort();

    try {
        const auto bytes = hex_to_bytes(text);
        if (bytes.size() * 2 != text.size()) abort();
        if (hex_to_bytes(bytes_to_hex(bytes)) != bytes) abort();
    } catch (const boost::algorithm::hex_decode_error&) {
    }

    const auto [decoded, base64_error] = db_base64_to_bytes(text);
    if (base64_error || decoded.size() > size) abort();
    if (std::get<0>(db_base64_to_bytes(bytes_to_db_base64(text))) != text) abort();
    return 0;
}
