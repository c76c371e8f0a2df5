#include "data_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "settings_db/settings_database.h"
#include "snapshot/snapshot_text.h"

namespace cv_local {

namespace fs = std::filesystem;

namespace {

const char kSection[] = "LocalServices";

}  // namespace

std::string point_data_folder(const std::string& data_folder, const Addresses& a, const std::string& state_folder) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  fs::permissions(data_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  const std::string redirect_path = data_folder + "/sync_redirect.json";
  if (fs::exists(redirect_path)) {
    std::ifstream in(redirect_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const nlohmann::json kept = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!kept.is_object() || !kept.contains(kSection))
      return redirect_path + " is the folder's own (it was not written by the local services); it is left as it is "
             "and the folder is not pointed at them.";
  }
  const nlohmann::json redirect = {
      {"API", {{"url", a.account}, {"bucket", a.account + "/"}, {"push_url", a.push}}},
      {"Messenger",
       {{"domain", kMessengerDomain},
        {"certificate", a.ca_pem},
        {"system_identity_id", kSystemIdentity},
        {"resolve",
         {{kLookupTarget, a.messenger}, {kDatacenterTarget, a.messenger}, {kDatacenterPushTarget, a.messenger_push}}}}},
      {kSection, {{"state_folder", state_folder}}}};
  SettingsDatabase database;
  if (!database.open(data_folder))
    return data_folder + "/settings.db cannot be opened: a running program holds it, or it is not a settings "
           "database; the folder is not pointed at the local services.";
  if (!database.set_value("Deployment", "voice_root_key", SettingsValue::text(a.root_key_hex)))
    return data_folder + "/settings.db cannot be written; the folder is not pointed at the local services.";
  if (!cvtest::snapshot::write_whole_file(redirect_path, redirect.dump(2) + "\n"))
    return redirect_path + " cannot be written; the folder is not pointed at the local services.";
  return "";
}

std::string addresses_text(const Addresses& a, long pid) {
  return nlohmann::json{{"account", a.account},
                        {"push", a.push},
                        {"messenger", a.messenger},
                        {"messenger_push", a.messenger_push},
                        {"file_store", a.file_store},
                        {"ca", a.ca_pem},
                        {"root_key", a.root_key_hex},
                        {"pid", pid}}
      .dump();
}

std::optional<Addresses> addresses_of(const std::string& text, long& pid) {
  try {
    const nlohmann::json kept = nlohmann::json::parse(text);
    Addresses a;
    a.account = kept.at("account").get<std::string>();
    a.push = kept.at("push").get<std::string>();
    a.messenger = kept.at("messenger").get<std::string>();
    a.messenger_push = kept.at("messenger_push").get<std::string>();
    a.file_store = kept.at("file_store").get<std::string>();
    a.ca_pem = kept.at("ca").get<std::string>();
    a.root_key_hex = kept.at("root_key").get<std::string>();
    pid = kept.at("pid").get<long>();
    return a;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace cv_local
