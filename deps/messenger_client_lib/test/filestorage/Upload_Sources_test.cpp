/*
 * Checks the text handling beneath an upload: splitting an address into its parts, parsing a data
 * URI, decoding base64 and choosing a MIME type from a path. The tests run tables of inputs
 * through these functions and compare the results exactly, so the tables also record which
 * malformed inputs are refused and which are cut short. No file or network is touched.
 */
#include <gtest/gtest.h>

#include <set>

#include "filestorage/Upload_Sources.h"

namespace {

using namespace com::corvelant::messenger::lib::filestorage;

// A missing scheme becomes http, and a missing port follows the scheme: 443 for https and wss, 80
// for http and ws. The scheme is lowered, an absent path becomes a slash, and a query needs the
// key=value form. Ports remain text without a range check, so 0 and 99999999 pass through.
TEST(SplitUrl, Table) {
    struct Row {
        std::string address, scheme, host, port, path, query;
    };
    const std::vector<Row> rows = {
        {"https://h:8443/a/b?x=1", "https", "h", "8443", "/a/b", "x=1"},
        {"HTTPS://h/a", "https", "h", "443", "/a", ""},
        {"h", "http", "h", "80", "/", ""},
        {"wss://h", "wss", "h", "443", "/", ""},
        {"ws://h", "ws", "h", "80", "/", ""},
        {"https://localhost:1234/upload/file-1?key=abc", "https", "localhost", "1234", "/upload/file-1", "key=abc"},
        {"https://h/a/?k=v", "https", "h", "443", "/a/", "k=v"},
        {"https://127.0.0.1:0/x", "https", "127.0.0.1", "0", "/x", ""},
        {"https://h:99999999/x", "https", "h", "99999999", "/x", ""},
        // No match: five empty parts.
        {"https://h/a?flag", "", "", "", "", ""},
        {"ftp://h/a", "", "", "", "", ""},
        {"", "", "", "", "", ""},
        {"https://h /a", "", "", "", "", ""},
        // Control characters would reach the request's framing.
        {"https://h/a?k=v\r\nX-Injected: 1", "", "", "", "", ""},
        {"https://h/a\nb?k=v", "", "", "", "", ""},
        {"https://h\r/a", "", "", "", "", ""},
        {std::string("https://h/a\0b", 13), "", "", "", "", ""},
        {"https://h/a\x7f", "", "", "", "", ""},
        {"https://" + std::string(kMaxUrlLength, 'a'), "", "", "", "", ""},
    };
    // All five parts are compared for refused addresses too, so a failed match may not leave some
    // of them filled.
    for (const auto& row : rows) {
        const Url_Parts p = split_url(row.address);
        EXPECT_EQ(p.scheme, row.scheme) << row.address;
        EXPECT_EQ(p.host, row.host) << row.address;
        EXPECT_EQ(p.port, row.port) << row.address;
        EXPECT_EQ(p.path, row.path) << row.address;
        EXPECT_EQ(p.query, row.query) << row.address;
    }
    // A host of 300 characters still splits; the upload refuses it later. The longest address
    // that is matched at all does not exhaust the stack.
    EXPECT_EQ(split_url("https://" + std::string(300, 'h') + "/x").host.size(), 300u);
    // The fixed text takes 10 characters in front and 4 behind, which brings the total to exactly
    // kMaxUrlLength. The path is the slash plus the filler, hence kMaxUrlLength - 13. The limit
    // itself is therefore still accepted.
    const std::string longest = "https://h/" + std::string(kMaxUrlLength - 14, 'p') + "?k=v";
    ASSERT_EQ(longest.size(), kMaxUrlLength);
    EXPECT_EQ(split_url(longest).path.size(), kMaxUrlLength - 13);
}

// The payload ends at the first character not allowed in a URI, and parsing still succeeds: "ab
// cd" gives "ab". Percent escapes are kept undecoded, and an incomplete one at the end is dropped,
// so "a%20b%2" gives "a%20b". The data: prefix must be in lower case.
TEST(ParseDataUri, Table) {
    struct Row {
        std::string text;
        bool ok;
        std::string media_type, payload;
    };
    const std::vector<Row> rows = {
        {"data:image/png;base64,QUJD", true, "image/png", "QUJD"},
        {" \t data: image/png \n;base64\r ,\f abc", true, "image/png", "abc"},
        {"data:,abc", true, "", "abc"},
        {"data:abc", false, "", ""},
        {"data:image/png;base64,ab cd", true, "image/png", "ab"},
        {"DATA:image/png;base64,QUJD", false, "", ""},
        {"data:image/png;charset=x,abc", false, "", ""},
        {"data:text/plain,a%20b%2", true, "text/plain", "a%20b"},
        {"data:text/plain,a\"b", true, "text/plain", "a"},
        {"data:image/svg+xml,;/?:@&=+$,-_.!~*'()", true, "image/svg+xml", ";/?:@&=+$,-_.!~*'()"},
        // A type without a subtype backs off and then misses the comma.
        {"data:image,abc", false, "", ""},
        {"data:image/,abc", false, "", ""},
        {"data:", false, "", ""},
        {"data:;base64,", true, "", ""},
        {"data:image/png,\x80zz", true, "image/png", ""},
    };
    for (const auto& row : rows) {
        // The row "data:;base64," succeeds with both parts empty, which only shows if parsing
        // overwrites old values. After a failure the struct's content is not checked.
        Data_Uri uri{"stale", "stale"};
        EXPECT_EQ(parse_data_uri(row.text, uri), row.ok) << row.text;
        if (!row.ok) continue;
        EXPECT_EQ(uri.media_type, row.media_type) << row.text;
        EXPECT_EQ(uri.payload, row.payload) << row.text;
    }
}

// Decoding stops at the first character outside the standard alphabet and keeps whole bytes only.
// YWJ holds 18 bits, so it gives two bytes and drops two bits; Y alone gives none. Text after an
// equals sign is ignored, and the URL variant with - and _ is not accepted.
TEST(DecodeBase64Text, Table) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"YWJj", "abc"}, {"YWI=", "ab"}, {"YWJ", "ab"}, {"Y", ""}, {"YW Jj", "a"},
        {"", ""},        {"+/8=", "\xfb\xff"}, {"-_8", ""}, {"YWJjYWJj=YWJj", "abcabc"},
    };
    for (const auto& [text, bytes] : rows) EXPECT_EQ(decode_base64_text(text), bytes) << text;
}

// Only the last extension of the file name counts, and its case matters. A dot in a folder name is
// no extension, so my.folder/README gets the fallback type.
TEST(MimeTypes, ForPathAndKnownTypes) {
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"C:\\files\\photo.png", "image/png"},
        {"/tmp/cat.png", "image/png"},
        {"/tmp/cat.PNG", "application/octet-stream"},
        {"photo.", "application/octet-stream"},
        {"archive", "application/octet-stream"},
        {"/home/my.folder/README", "application/octet-stream"},
        {"a.tar.zip", "application/zip"},
        {"x.svgz", "image/svg+xml"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : paths) EXPECT_EQ(mime_type_for_path(path), type) << path;

    // Both sizes are pinned, 33 extensions for 25 distinct types, so an added or removed entry has
    // to be reflected here.
    EXPECT_EQ(mime_types.size(), 33u);
    std::set<std::string_view> distinct;
    for (const auto& [extension, type] : mime_types) {
        EXPECT_EQ(extension[0], '.');
        EXPECT_TRUE(is_known_mime_type(type));
        distinct.insert(type);
    }
    EXPECT_EQ(distinct.size(), 25u);
    EXPECT_FALSE(is_known_mime_type("IMAGE/PNG"));
    EXPECT_FALSE(is_known_mime_type(""));
    EXPECT_FALSE(is_known_mime_type(".png"));
    // The fallback that mime_type_for_path returns is itself not a known type, so its result can't
    // be assumed to pass is_known_mime_type.
    EXPECT_FALSE(is_known_mime_type("application/octet-stream"));
}

}  // namespace
