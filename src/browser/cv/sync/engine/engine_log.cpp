/*
 * Writes the engine's log entries and turns account and item result numbers into text.
 */
#include "engine_log.h"

#include "corvelog/log.h"

namespace com::corvelant::client::ui::sync {

void engine_log(int level, const std::string& text) { writeLogEntry(text, level, "SyncImpl", 0); }

std::string account_error_text(::com::corvelant::account::Account_Error error) {
    const auto value = static_cast<int32_t>(error);
    // 9 still gets its name from the library; 10 and -1 come back as "10" and "-1".
    if (value < 0 || value > 9) return std::to_string(value);
    return ::com::corvelant::account::account_error_to_string(error);
}

std::string item_error_text(::com::corvelant::sync::Item_Error error) {
    const auto value = static_cast<int32_t>(error);
    // Same rule with a longer table: 15 is the last named value.
    if (value < 0 || value > 15) return std::to_string(value);
    return ::com::corvelant::sync::item_error_to_string(error);
}

}  // namespace com::corvelant::client::ui::sync
