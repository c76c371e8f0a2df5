// The texts an upload starts from: the upload address the back end assigns, a "data:" URI the page
// gives instead of a file path, and the MIME type chosen by a file's extension. Pure functions of
// their arguments; any thread may call them.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace com::corvelant::messenger::lib::filestorage {

// All five parts are empty when the address does not have the expected form.
struct Url_Parts {
    std::string scheme;  // lower case; "http" when absent
    std::string host;    // as written
    std::string port;    // "443" for https and wss, "80" for any other scheme, when absent
    std::string path;    // with its leading "/"; "/" when absent
    std::string query;   // after the "?", empty when absent
};

// Addresses longer than this never match: the pattern's matcher recurses per character.
inline constexpr size_t kMaxUrlLength = 2048;

// An address holding a control character (CR, LF, ...) matches nothing.
Url_Parts split_url(std::string_view address);

struct Data_Uri {
    std::string media_type;  // "type/subtype" as written, empty when absent
    std::string payload;     // as written, escapes not decoded
};

// "data:" [mediatype] [";base64"] "," urlchars, with blanks skipped between the elements; what
// follows the payload is ignored. False when the text is not such a URI (`out` is then unusable).
bool parse_data_uri(std::string_view text, Data_Uri& out);

// Standard alphabet; stops at the first "=" or character outside the alphabet and keeps what was
// decoded until then.
std::string decode_base64_text(std::string_view text);

// Extension (with its dot) to MIME type; keys compare byte by byte.
extern const std::map<std::string_view, std::string_view> mime_types;

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The type of the text from the last "." to the end, or "application/octet-stream".
std::string mime_type_for_path(std::string_view path);
// True when `type` equals one of the table's MIME types.
bool is_known_mime_type(std::string_view type);

}  // namespace com::corvelant::messenger::lib::filestorage
