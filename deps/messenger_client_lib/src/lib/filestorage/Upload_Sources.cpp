#include "filestorage/Upload_Sources.h"

#include <algorithm>

#include <cctype>
// GCC 12 reports its own std::regex internals as maybe-uninitialized at -O1 with sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

#include "database/Database_Row.h"

namespace com::corvelant::messenger::lib::filestorage {

const std::map<std::string_view, std::string_view> mime_types = {
    {".htm", "text/html"},
    {".html", "text/html"},
    {".php", "text/html"},
    {".css", "text/css"},
    {".log", "text/plain"},
    {".txt", "text/plain"},
    {".pdf", "application/pdf"},
    {".js", "application/javascript"},
    {".json", "application/json"},
    {".ogg", "application/ogg"},
    {".xml", "application/xml"},
    {".swf", "application/x-shockwave-flash"},
    {".doc", "application/msword"},
    {".zip", "application/zip"},
    {".mp3", "audio/mpeg"},
    {".weba", "audio/webm"},
    {".wav", "audio/wav"},
    {".png", "image/png"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".tiff", "image/tiff"},
    {".tif", "image/tiff"},
    {".svg", "image/svg+xml"},
    {".svgz", "image/svg+xml"},
    {".flv", "video/x-flv"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".webm", "video/webm"},
};

Url_Parts split_url(std::string_view address) {
    // Built once; std::regex is safe to use from several threads once constructed.
    static const std::regex pattern(
        R"((([httpsw]{2,5})://)?([^/ :]+)(:(\d+))?(/([^ ?]+)?)?/?\??([^/ ]+\=[^/ ]+)?)",
        std::regex::ECMAScript | std::regex::icase);
    Url_Parts parts;
    if (address.size() > kMaxUrlLength) return parts;
    // A control character (CR and LF among them) would reach the request line and its framing.
    if (std::any_of(address.begin(), address.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        }))
        return parts;
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(address.begin(), address.end(), match, pattern)) return parts;
    parts.scheme = match[2].str();
    for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (parts.scheme.empty()) parts.scheme = "http";
    parts.host = match[3].str();
    parts.port = match[5].str();
    if (parts.port.empty()) parts.port = parts.scheme == "https" || parts.scheme == "wss" ? "443" : "80";
    parts.path = match[6].str();
    if (parts.path.empty()) parts.path = "/";
    parts.query = match[8].str();
    return parts;
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_mediatype_char(char c) { return is_alnum(c) || c == '.' || c == '-' || c == '+'; }
bool is_plain_urlchar(char c) {
    static constexpr std::string_view kReservedAndMarks = ";/?:@&=+$,-_.!~*'()";
    return is_alnum(c) || kReservedAndMarks.find(c) != std::string_view::npos;
}

struct Cursor {
    std::string_view text;
    size_t at = 0;
    void skip_blanks() {
        while (at < text.size() && is_blank(text[at])) ++at;
    }
    bool literal(std::string_view word) {
        if (text.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    }
    size_t token(bool (*accept)(char)) {
        size_t n = 0;
        while (at + n < text.size() && accept(text[at + n])) ++n;
        return n;
    }
};

}  // namespace

bool parse_data_uri(std::string_view text, Data_Uri& out) {
    out.media_type.clear();
    out.payload.clear();
    Cursor c{text};
    c.skip_blanks();
    if (!c.literal("data:")) return false;

    c.skip_blanks();
    // Optional media type: both tokens and the slash, or nothing consumed.
    const size_t type_len = c.token(is_mediatype_char);
    if (type_len > 0 && c.at + type_len < text.size() && text[c.at + type_len] == '/') {
        Cursor sub{text, c.at + type_len + 1};
        const size_t sub_len = sub.token(is_mediatype_char);
        if (sub_len > 0) {
            out.media_type = std::string(text.substr(c.at, type_len + 1 + sub_len));
            c.at = sub.at + sub_len;
        }
    }

    c.skip_blanks();
    c.literal(";base64");
    c.skip_blanks();
    if (!c.literal(",")) {
        out.media_type.clear();
        return false;
    }
    c.skip_blanks();
    size_t end = c.at;
    while (end < text.size()) {
        if (is_plain_urlchar(text[end])) {
            ++end;
        } else if (text[end] == '%' && end + 2 < text.size() && is_hex(text[end + 1]) && is_hex(text[end + 2])) {
            end += 3;
        } else {
            break;
        }
    }
    out.payload = std::string(text.substr(c.at, end - c.at));
    return true;
}

std::string decode_base64_text(std::string_view text) {
    return std::get<0>(database::db_base64_to_bytes(std::string(text)));
}

std::string mime_type_for_path(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::string(kOctetStream);
    const auto found = mime_types.find(path.substr(dot));
    return std::string(found == mime_types.end() ? kOctetStream : found->second);
}

bool is_known_mime_type(std::string_view type) {
    for (const auto& [extension, mime] : mime_types) {
        if (mime == type) return true;
    }
    return false;
}

}  // namespace com::corvelant::messenger::lib::filestorage

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
