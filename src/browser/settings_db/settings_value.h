// The value of one settings row: a tagged union whose tag numbers are part of the stored
// contract (how set_value binds and insert_value writes each one, see settings_database.h).
// Only the member of the current tag is meaningful; the others stay empty.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SettingsValue {
public:
    enum Tag : int { None = 0, Integer = 1, Boolean = 2, Real = 3, Text = 4, TextList = 5, Bytes = 6 };

    SettingsValue() = default;
    static SettingsValue none() { return SettingsValue(); }
    static SettingsValue integer(int64_t v) {
        SettingsValue s(Integer);
        s.integer_ = v;
        return s;
    }
    static SettingsValue boolean(bool v) {
        SettingsValue s(Boolean);
        s.boolean_ = v;
        return s;
    }
    static SettingsValue real(double v) {
        SettingsValue s(Real);
        s.real_ = v;
        return s;
    }
    static SettingsValue text(std::string v) {
        SettingsValue s(Text);
        s.text_ = std::move(v);
        return s;
    }
    static SettingsValue text_list(std::vector<std::string> v) {
        SettingsValue s(TextList);
        s.list_ = std::move(v);
        return s;
    }
    static SettingsValue bytes(std::vector<uint8_t> v) {
        SettingsValue s(Bytes);
        s.bytes_ = std::move(v);
        return s;
    }

    Tag tag() const { return tag_; }
    int64_t as_integer() const { return integer_; }
    bool as_boolean() const { return boolean_; }
    double as_real() const { return real_; }
    const std::string& as_text() const { return text_; }
    const std::vector<std::string>& as_text_list() const { return list_; }
    const std::vector<uint8_t>& as_bytes() const { return bytes_; }

    bool operator==(const SettingsValue& o) const {
        return tag_ == o.tag_ && integer_ == o.integer_ && boolean_ == o.boolean_ && real_ == o.real_ &&
               text_ == o.text_ && list_ == o.list_ && bytes_ == o.bytes_;
    }

private:
    explicit SettingsValue(Tag tag) : tag_(tag) {}

    Tag tag_ = None;
    int64_t integer_ = 0;
    bool boolean_ = false;
    double real_ = 0;
    std::string text_;
    std::vector<std::string> list_;
    std::vector<uint8_t> bytes_;
};
