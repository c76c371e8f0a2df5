// Texts a hostile back end or page hands to the upload: addresses, data URIs and base64 payloads.
// Each parser ends with a value; its parts always come from the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filestorage/Upload_Sources.h"

using namespace com::corvelant::messenger::lib::filestorage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const Url_Parts parts = split_url(text);
    if (!parts.host.empty() && text.find(parts.host) == std::string_view::npos) abort();
    if (!parts.query.empty() && text.find(parts.query) == std::string_view::npos) abort();
    if (parts.host.empty() && !(parts.scheme.empty() && parts.port.empty() && parts.path.empty())) abort();

    Data_Uri uri;
    if (parse_data_uri(text, uri)) {
        if (text.find(uri.payload) == std::string_view::npos) abort();
        if (!uri.media_type.empty() && text.find(uri.media_type) == std::string_view::npos) abort();
    }

    const std::string bytes = decode_base64_text(text);
    if (bytes.size() > size / 4 * 3 + 2) abort();
    (void)mime_type_for_path(text);
    (void)is_known_mime_type(text);
    return 0;
}
