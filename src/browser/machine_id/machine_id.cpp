#include "machine_id/machine_id.h"

#include <sys/random.h>

#include <exception>

#include "app_logger/app_logger.h"
#include "settings_db/settings_database.h"
#include "strings/strings_text.h"

namespace com::corvelant::client::ui {

namespace {

constexpr const char* kTable = "MachineId";

bool well_formed(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string random_hex() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got <= 0) return {};
        filled += static_cast<std::size_t>(got);
    }
    return strings::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string part(SettingsDatabase& database, const char* key) {
    try {
        // The checked read: a part is drawn only when the file holds none (or one that is no
        // id); a file that could not be read (another thread held it too long) keeps its part,
        // and the next ask reads again.
        if (const auto stored = database.read_value(kTable, key); stored && well_formed(stored->as_text()))
            return stored->as_text();
        std::string drawn = random_hex();
        if (drawn.empty() || !database.set_value(kTable, key, SettingsValue::text(drawn))) {
            app_log(spdlog::level::err, "the installation id part {} could not be stored", key);
            return {};
        }
        return drawn;
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "the installation id part {} could not be read: {}", key, error.what());
        return {};
    }
}

}  // namespace

MachineId get_machine_id(SettingsDatabase* database) {
    if (!database) return {};
    MachineId id;
    id.product_id = part(*database, "product");
    id.adapter = part(*database, "adapter");
    return id;
}

MachineIdProvider settings_machine_id_provider() {
    return [] { return get_machine_id(get_settings_database()); };
}

}  // namespace com::corvelant::client::ui
