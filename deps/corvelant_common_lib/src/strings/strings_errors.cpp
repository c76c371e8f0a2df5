/*
 * Turns the integer in a std::error_code back into a category name and a readable message. Each
 * accessor near the end hands out one category object, and make_error_code in the header pairs an
 * enum value with it. That pairing lets the parsers and converters write `ec =
 * parse_errc::invalid` while callers read the text through ec.message().
 */
#include "strings/strings_errors.h"

#include <string>

namespace {

class ParseCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "strings.parse"; }
    std::string message(int value) const override {
        // The switch has no default, so compilers that warn about unhandled enumerators can point
        // out a new value without a text.
        switch (static_cast<strings::parse_errc>(value)) {
            case strings::parse_errc::ok: return "ok";
            case strings::parse_errc::invalid: return "not a number";
            case strings::parse_errc::overflow: return "number out of range";
            case strings::parse_errc::bad_radix: return "unsupported radix";
        }
        // Reached when the int matches no enumerator, which is possible because an error_code can
        // be built from any int.
        return "unknown parse error";
    }
};

class Utf8Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "utf8"; }
    std::string message(int value) const override {
        switch (static_cast<strings::utf8_errc>(value)) {
            case strings::utf8_errc::ok: return "ok";
            case strings::utf8_errc::invalid_lead_byte: return "invalid UTF-8 lead byte";
            case strings::utf8_errc::truncated_sequence: return "truncated UTF-8 sequence";
            case strings::utf8_errc::invalid_continuation: return "invalid UTF-8 continuation byte";
            case strings::utf8_errc::overlong_encoding: return "overlong UTF-8 encoding";
            case strings::utf8_errc::surrogate: return "surrogate code point in UTF-8";
            case strings::utf8_errc::out_of_range: return "code point above U+10FFFF";
            case strings::utf8_errc::unpaired_surrogate: return "unpaired UTF-16 surrogate";
        }
        return "unknown UTF-8 error";
    }
};

class IdnaCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "idna"; }
    std::string message(int value) const override {
        switch (static_cast<idna::idna_errc>(value)) {
            case idna::idna_errc::ok: return "ok";
            case idna::idna_errc::overflow: return "label too long for Punycode";
            case idna::idna_errc::invalid_punycode: return "invalid Punycode";
        }
        return "unknown idna error";
    }
};

}  // namespace

namespace strings {

const std::error_category& parse_category() noexcept {
    // Error codes compare equal only if their categories are the same object, so a single static
    // must serve all callers. Its initialisation on first use is thread-safe.
    static const ParseCategory category;
    return category;
}

const std::error_category& utf8_category() noexcept {
    static const Utf8Category category;
    return category;
}

}  // namespace strings

namespace idna {

const std::error_category& idna_category() noexcept {
    static const IdnaCategory category;
    return category;
}

}  // namespace idna
