// The General family's page functions, apart from the URL fetch (general_fetch.cpp).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app_logger/app_logger.h"
#include "cef/cef_command_line.h"
#include "cef/cef_task.h"
#include "page_binding/cv_binding_browser.h"
#include "settings_db/chat_history_writer.h"
#include "settings_db/settings_database.h"
#include "settings_values/settings_values.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "strings/strings_json.h"
#include "strings/strings_text.h"

namespace com::corvelant::client::ui {

namespace fs = std::filesystem;

namespace {

constexpr const char kBuiltInIconPrefix[] = "cvui://default/images/icons/";
constexpr const char kBlobTable[] = "json_blobs";

std::mutex& host_mutex() {
    static std::mutex m;
    return m;
}
GeneralHost& host_slot() {
    static GeneralHost host;
    return host;
}

// A text the voice library hands out, released when it goes.
struct LibText {
    explicit LibText(const VoiceLibApi& api) : api(api) {}
    ~LibText() {
        if (text) api.freeMemory(text);
    }
    LibText(const LibText&) = delete;
    LibText& operator=(const LibText&) = delete;
    std::string str() const { return text ? std::string(text) : std::string(); }
    const VoiceLibApi& api;
    char* text = nullptr;
};

template <class T>
bool read_number(std::string_view text, T& out) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Any numeric alternative of a page value as signed 64 bits (doubles truncated toward zero);
// 0 for anything else.
std::int64_t numeric_value(const PropertyMap& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end()) return 0;
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                if (!(v > -9.2e18 && v < 9.2e18)) return 0;  // NaN and beyond 64 bits
                return static_cast<std::int64_t>(v);
            } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                return static_cast<std::int64_t>(v);
            } else {
                return 0;
            }
        },
        it->second.storage());
}

std::string string_value(const PropertyMap& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end()) return {};
    const auto* text = std::get_if<std::string>(&it->second.storage());
    return text ? *text : std::string();
}

}  // namespace

void set_general_host(GeneralHost host) {
    std::lock_guard lock(host_mutex());
    host_slot() = std::move(host);
}

GeneralHost general_host() {
    std::lock_guard lock(host_mutex());
    return host_slot();
}

namespace general {

std::optional<IconId> normalise_icon_id(std::string_view id) {
    IconId result;
    if (!id.empty() && id.front() == '-') {
        std::int32_t value = 0;
        if (!read_number(id, value)) return std::nullopt;
        result.number = std::to_string(static_cast<std::uint32_t>(value));
        return result;
    }
    if (id.substr(0, 5) == "icon_") {
        id.remove_prefix(5);
        std::uint64_t value = 0;
        if (!read_number(id, value)) return std::nullopt;
        result.number = std::string(id);
        return result;
    }
    std::uint64_t value = 0;
    if (!read_number(id, value)) return std::nullopt;
    if (value <= 999) {
        result.group_icon_url = std::string(kBuiltInIconPrefix) + "group_" + std::string(id) + ".svg";
        return result;
    }
    result.number = std::string(id);
    return result;
}

std::string server_folder_name(std::string_view unique_id) { return strings::hex_lower(unique_id); }

bool safe_name(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

std::optional<std::string> read_small_file(const fs::path& path, std::uintmax_t limit_bytes) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const auto size = fs::file_size(path, error);
    if (error || size > limit_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace general

void CVBindingBrowserGeneral::getErrorMessage(uint32 code, Callback<string> reply) {
    LibText text(binding_->voiceLib());
    (void)binding_->voiceLib().getErrorMessage(code, &text.text);
    reply.invoke(text.str());
}

void CVBindingBrowserGeneral::getClientLibVersion(Callback<uint32, uint64, string> reply) {
    const auto& api = binding_->voiceLib();
    std::uint64_t number = 0;
    const uint32 number_error = api.getClientLibVersionNumber(&number);
    LibText text(api);
    const uint32 text_error = api.getClientLibVersion(&text.text);
    reply.invoke(number_error != 0 ? number_error : text_error, number, text.str());
}

void tell_settings_not_saved(CVBindingBrowser& binding, const std::string& error) {
    binding.emit_event("settings_not_saved", "a change could not be written to the settings file (" + error + ")");
}

void CVBindingBrowserGeneral::setLogLevel(uint32 level) {
    if (level <= static_cast<uint32>(spdlog::level::off)) {
        const auto value = static_cast<spdlog::level::level_enum>(level);
        spdlog::set_level(value);  // every registered logger, and the default for later ones
        if (auto logger = get_application_logger()) logger->set_level(value);
    }
    if (auto* database = get_settings_database()) {
        try {
            (void)database->set_value("General", "log_level", SettingsValue::integer(level));
        } catch (const std::exception& e) {
            app_log(spdlog::level::err, "Storing the log level failed: {}", e.what());
            tell_settings_not_saved(*binding_, e.what());
        }
    }
}

void CVBindingBrowserGeneral::getLogLevel(Callback<uint32> reply) {
    const auto logger = get_application_logger();
    reply.invoke(static_cast<uint32>(logger ? logger->level() : spdlog::get_level()));
}

void CVBindingBrowserGeneral::saveJsonBlob(string key, string value) {
    if (key.empty()) return;
    // Read back, such a text would overflow the stack of whatever copies or writes it out.
    if (!strings::json_depth_within(value)) {
        app_log(spdlog::level::err, "saveJsonBlob: the text for \"{}\" nests deeper than {} levels and is not saved",
                key, strings::kStoredJsonMaxDepth);
        return;
    }
    std::string error;
    if (!write_settings_value(kBlobTable, key, value, &error)) tell_settings_not_saved(*binding_, error);
}

void CVBindingBrowserGeneral::getJsonBlob(string key, Callback<uint32, string> reply) {
    auto value = key.empty() ? std::nullopt : read_settings_json_blob(kBlobTable, key);
    reply.invoke(0, value.value_or(std::string()));
}

void CVBindingBrowserGeneral::deleteJsonBlob(string key) {
    // An empty key would drop the whole table, the remembered client volumes with it.
    if (key.empty()) return;
    auto* database = get_settings_database();
    if (!database) {
        app_log(spdlog::level::err, "Deleting a JSON blob failed: no settings database");
        tell_settings_not_saved(*binding_, "no settings database");
        return;
    }
    try {
        SettingsDatabaseTX tx(*database);
        (void)database->remove_value(kBlobTable, key);
        tx.commit();
    } catch (const std::exception& e) {
        // Not deleted: the value comes back at the next start, so the page is told.
        app_log(spdlog::level::err, "Deleting a JSON blob failed: {}", e.what());
        tell_settings_not_saved(*binding_, e.what());
    }
}

void CVBindingBrowserGeneral::requestIcon(uint64 connection, string icon_id, Callback<uint32, string> reply) {
    const auto id = general::normalise_icon_id(icon_id);
    if (!id) {
        reply.invoke(cverr::invalid_parameter, string());
        return;
    }
    if (id->group_icon_url) {
        reply.invoke(cverr::ok, *id->group_icon_url);
        return;
    }
    const auto record = binding_->connection(connection);
    if (!record) {
        app_log(spdlog::level::err, "requestIcon: {}, {}", connection, "no such connection");
        reply.invoke(cverr::invalid_handler_id, string());
        return;
    }
    // The server's folder is the one of the identity its handshake showed: a server that names
    // itself by another's unique id neither reads nor replaces that one's icons.
    const std::string identity = binding_->serverIdentity(connection);
    if (identity.empty()) {
        app_log(spdlog::level::err, "requestIcon: {}, the server's identity is not known", connection);
        reply.invoke(cverr::undefined, string());
        return;
    }
    const std::string server_folder = general::server_folder_name(identity);
    const fs::path folder = binding_->folders().data / "cache" / server_folder / "icons";
    const std::string file = "icon_" + id->number;
    const std::string url = "cvic://" + server_folder + "/icons/" + file;
    std::error_code error;
    const bool pending = record->file_transfers && record->file_transfers->has_transfer(0, folder, file);
    if (!pending && fs::exists(folder / file, error)) {
        reply.invoke(cverr::ok, url);
        return;
    }
    fs::create_directories(folder, error);
    if (error) {
        app_log(spdlog::level::err, "requestIcon: the cache folder cannot be made: {}", error.message());
        reply.invoke(cverr::undefined, string());
        return;
    }
    if (!record->file_transfers) {
        reply.invoke(cverr::undefined, string());
        return;
    }
    // The answer comes when the download ends, with the transfer's status.
    record->file_transfers->start_transfer(
        0, file, "/", folder,
        [reply = std::move(reply), url](std::uint32_t status, std::uint64_t) { reply.invoke(status, url); }, nullptr);
}

void CVBindingBrowserGeneral::getIcons(string theme, Callback<uint32, PropertyMap> reply) {
    fs::path folder;
    std::string prefix;
    if (theme.empty()) {
        folder = binding_->folders().program / "html" / "client_ui" / "images" / "icons";
        prefix = kBuiltInIconPrefix;
    } else if (general::safe_name(theme)) {
        folder = binding_->folders().data / "icons" / theme;
        prefix = "cvui:///icons/" + theme + "/";
    } else {
        reply.invoke(cverr::file_not_found, PropertyMap());
        return;
    }
    const fs::path file = folder / "settings.json";
    std::error_code error;
    if (!fs::exists(file, error)) {
        reply.invoke(cverr::file_not_found, PropertyMap());
        return;
    }
    const auto text = general::read_small_file(file);
    const auto json = text && strings::json_depth_within(*text)
                          ? nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false)
                          : nlohmann::json();
    if (!json.is_object() || !json.contains("iconDefinitions") || !json["iconDefinitions"].is_object()) {
        reply.invoke(cverr::undefined, PropertyMap());
        return;
    }
    PropertyMap result;
    for (const auto& [name, definition] : json["iconDefinitions"].items()) {
        if (!definition.is_object() || (definition.contains("iconPath") && !definition["iconPath"].is_string())) {
            app_log(spdlog::level::warn, "Invalid icon definition for {}", name);
            continue;
        }
        std::string url = prefix;
        if (definition.contains("iconPath")) url += definition["iconPath"].get<std::string>();
        result[name] = PropertyMap{{"iconUrl", VariantType::from_string(std::move(url))}};
    }
    reply.invoke(cverr::ok, std::move(result));
}

void CVBindingBrowserGeneral::getCallParameters(Callback<vector<string>> reply) {
    vector<string> words;
    if (const auto command_line = CefCommandLine::GetGlobalCommandLine()) {
        std::vector<CefString> argv;
        command_line->GetArgv(argv);
        for (const auto& word : argv) words.push_back(word.ToString());
    }
    reply.invoke(std::move(words));
}

void CVBindingBrowserGeneral::requestOEmbedData(string url, Callback<uint32, string> reply) {
    fetch_url_text(url, std::move(reply));
}

void CVBindingBrowserGeneral::requestTermsAndConditionsData(string name, Callback<uint32, string> reply) {
    if (!general::safe_name(name)) {
        reply.invoke(cverr::ok, string());
        return;
    }
    const fs::path page = binding_->folders().program / "licenses" / name / "la.html";
    std::error_code error;
    if (fs::exists(page, error)) {
        reply.invoke(cverr::ok, general::read_small_file(page).value_or(std::string()));
        return;
    }
    const auto host = general_host();
    if (host.terms_host.empty()) {
        reply.invoke(cverr::ok, string());
        return;
    }
    const bool loopback = host.terms_host.rfind("127.0.0.1", 0) == 0 || host.terms_host.rfind("[::1]", 0) == 0 ||
                          host.terms_host.rfind("localhost", 0) == 0;
    const std::string scheme = host.allow_loopback_http && loopback ? "http://" : "https://";
    fetch_url_text(scheme + host.terms_host + "/6/" + name + "/la_desktop.html", std::move(reply));
}

void CVBindingBrowserGeneral::getTermsAndConditionsVersionHash(string name, Callback<uint32, string> reply) {
    std::optional<std::string> text;
    if (general::safe_name(name))
        text = general::read_small_file(binding_->folders().program / "licenses" / name / "hash");
    reply.invoke(cverr::ok, text.value_or(std::string()));
}

CVBindingBrowserGeneral::CVBindingBrowserGeneral(CVBindingBrowser* binding)
    : binding_(binding),
      chat_writer_(std::make_unique<ChatHistoryWriter>([]() -> ChatMessageStore* { return get_settings_database(); })) {
}

CVBindingBrowserGeneral::~CVBindingBrowserGeneral() = default;

void CVBindingBrowserGeneral::close_chat_history() { chat_writer_->close(); }

void CVBindingBrowserGeneral::saveChatMessage(string identity, string server_uuid, string unique_id,
                                              PropertyMap message, Callback<uint64> reply) {
    ChatLineToSave line;
    line.identity = std::move(identity);
    line.server_uuid = std::move(server_uuid);
    line.unique_id = std::move(unique_id);
    line.message.content = string_value(message, "content");
    line.message.sender_name = string_value(message, "sender_name");
    line.message.sender_uuid = string_value(message, "sender_uuid");
    line.message.timestamp = numeric_value(message, "timestamp");
    line.message.message_type =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(numeric_value(message, "message_type")));
    // The answer is the line's id (1 and up), or 0 when the line is not saved; the page is then
    // told, and draws the line from what it has. The writer is closed before the binding goes.
    CVBindingBrowser* binding = binding_;
    chat_writer_->save(std::move(line), [binding, reply](int64_t id, const std::string& error) {
        if (id <= 0) {
            id = 0;
            app_log(spdlog::level::err, "Saving a chat message failed: {}", error);
            tell_settings_not_saved(*binding, error);
        }
        reply.invoke(static_cast<uint64>(id));
    });
}

void CVBindingBrowserGeneral::getChatMessages(string identity, string server_uuid, string unique_id, int64 start,
                                              int64 count, Callback<PropertyMap> reply) {
    // A negative count would reach SQLite as "no limit"; 0 selects nothing but still counts.
    count = std::max<int64>(count, 0);
    // The page reads what it saved: the conversation's lines still queued go first.
    chat_writer_->flush(identity, server_uuid, unique_id);
    StoredChatPage page;
    if (auto* database = get_settings_database()) {
        try {
            page = database->get_messages(identity, server_uuid, unique_id, start, count);
        } catch (const std::exception& e) {
            app_log(spdlog::level::err, "Reading chat messages failed: {}", e.what());
            page = StoredChatPage();
        }
    }
    vector<PropertyMap> messages;
    messages.reserve(page.messages.size());
    for (auto& m : page.messages) {
        messages.push_back(PropertyMap{{"content", VariantType::from_string(std::move(m.content))},
                                       {"sender_name", VariantType::from_string(std::move(m.sender_name))},
                                       {"sender_uuid", VariantType::from_string(std::move(m.sender_uuid))},
                                       {"timestamp", VariantType(static_cast<std::int64_t>(m.timestamp))},
                                       {"id", VariantType(static_cast<std::int64_t>(m.id))},
                                       {"message_type", VariantType(static_cast<std::int32_t>(m.message_type))}});
    }
    PropertyMap answer{{"total_messages", VariantType(static_cast<std::int64_t>(page.max_id))},
                       {"messages", VariantType(std::move(messages))}};
    reply.set_flag(true);
    reply.invoke(std::move(answer));
}

void CVBindingBrowserGeneral::setWindowBadgeCount(int count) {
    if (CefCurrentlyOn(TID_UI)) {
        setBadgeOnWindows(count);
        return;
    }
    CefRefPtr<CVBindingBrowser> keep(binding_);
    CefPostTask(TID_UI, [keep, count] { static_cast<CVBindingBrowserGeneral&>(*keep).setBadgeOnWindows(count); });
}

void CVBindingBrowserGeneral::setBadgeOnWindows(int count) {
    const auto setter = general_host().set_window_badge;
    if (!setter) return;
    for (int id : binding_->browserIds()) setter(id, count);
}

}  // namespace com::corvelant::client::ui
