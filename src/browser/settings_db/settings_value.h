// The value of one settings row: a tagged union whose tag numbers are part of the stored
// contract (how set_value binds and insert_value writes each one, see settings_database.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class SettingsValue {
public:
    enum Tag : int { None = 0, Integer = 1, Boolean = 2, Real = 3, Text = 4, TextList = 5, Bytes = 6 };
    using Variant = std::variant<std::monostate, int64_t, bool, double, std::string,
                                 std::vector<std::string>, std::vector<uint8_t>>;

    SettingsValue() = default;
    static SettingsValue none() { return SettingsValue(); }
    static SettingsValue integer(int64_t v) { return SettingsValue(Variant(std::in_place_index<Integer>, v)); }
    static SettingsValue boolean(bool v) { return SettingsValue(Variant(std::in_place_index<Boolean>, v)); }
    static SettingsValue real(double v) { return SettingsValue(Variant(std::in_place_index<Real>, v)); }
    static SettingsValue text(std::string v) {
        return SettingsValue(Variant(std::in_place_index<Text>, std::move(v)));
    }
    static SettingsValue text_list(std::vector<std::string> v) {
        return SettingsValue(Variant(std::in_place_index<TextList>, std::move(v)));
    }
    static SettingsValue bytes(std::vector<uint8_t> v) {
        return SettingsValue(Variant(std::in_place_index<Bytes>, std::move(v)));
    }

    Tag tag() const { return static_cast<Tag>(value_.index()); }
    const Variant& variant() const { return value_; }

    int64_t as_integer() const { return std::get<Integer>(value_); }
    bool as_boolean() const { return std::get<Boolean>(value_); }
    double as_real() const { return std::get<Real>(value_); }
    const std::string& as_text() const { return std::get<Text>(value_); }
    const std::vector<std::string>& as_text_list() const { return std::get<TextList>(value_); }
    const std::vector<uint8_t>& as_bytes() const { return std::get<Bytes>(value_); }

    bool operator==(const SettingsValue& other) const { return value_ == other.value_; }

private:
    explicit SettingsValue(Variant v) : value_(std::move(v)) {}
    Variant value_;
};
