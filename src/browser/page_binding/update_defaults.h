// The update server defaults of the deployment, rows of the "Deployment" settings table:
//   "update_scheme"    "https" or "http"
//   "update_host"      host name or address, optionally with ":port"
//   "update_user"      user name of the update server's basic authentication
//   "update_password"  its password
//   "update_ca_file"   PEM file of extra roots trusted for the update server
// A missing row keeps the build's value (Update_Defaults); a malformed scheme or host keeps it too,
// with an error log. Read on the thread that creates the updater.
#pragma once

#include "update_client/server_config.h"

class SettingsDatabase;

namespace com::corvelant::client::ui {

inline constexpr const char kUpdateSchemeKey[] = "update_scheme";
inline constexpr const char kUpdateHostKey[] = "update_host";
inline constexpr const char kUpdateUserKey[] = "update_user";
inline constexpr const char kUpdatePasswordKey[] = "update_password";
inline constexpr const char kUpdateCaFileKey[] = "update_ca_file";

::client::updater::Update_Defaults read_update_defaults(SettingsDatabase& database);

}  // namespace com::corvelant::client::ui
