/*
 * Lays the stored deployment rows over the values that a fresh Update_Defaults carries, one row at
 * a time, so one absent or refused row leaves the others untouched.
 */
#include "page_binding/update_defaults.h"

#include "app_logger/app_logger.h"
#include "settings_db/settings_database.h"

namespace com::corvelant::client::ui {

namespace {
constexpr const char* kDeploymentTable = "Deployment";
}

::client::updater::Update_Defaults read_update_defaults(SettingsDatabase& database) {
    ::client::updater::Update_Defaults defaults;
    if (auto scheme = database.get_value(kDeploymentTable, kUpdateSchemeKey)) {
        // The match is exact and case-sensitive: "https" is taken, while "HTTPS" is logged and
        // leaves the scheme as it was. The log line names the row's key and not its content.
        if (*scheme == "https" || *scheme == "http")
            defaults.scheme = std::move(*scheme);
        else
            app_log(spdlog::level::err, "Deployment row {} is malformed; the default is kept", kUpdateSchemeKey);
    }
    if (auto host = database.get_value(kDeploymentTable, kUpdateHostKey)) {
        if (::client::updater::is_valid_host(*host))
            defaults.host = std::move(*host);
        else
            app_log(spdlog::level::err, "Deployment row {} is malformed; the default is kept", kUpdateHostKey);
    }
    // User, password and CA file are not checked here: whatever a row holds replaces the default.
    if (auto user = database.get_value(kDeploymentTable, kUpdateUserKey)) defaults.username = std::move(*user);
    if (auto password = database.get_value(kDeploymentTable, kUpdatePasswordKey))
        defaults.password = std::move(*password);
    if (auto ca_file = database.get_value(kDeploymentTable, kUpdateCaFileKey)) defaults.ca_file = std::move(*ca_file);
    return defaults;
}

}  // namespace com::corvelant::client::ui
