// The client family's "requestAvatar": a client's avatar from the avatar cache below the data
// folder's "cache" (a folder per server identity), downloaded from the server's file storage when
// missing or stale.
#include <system_error>

#include "app_logger/app_logger.h"
#include "avatar/avatar_image.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {
constexpr std::size_t kClientFlagAvatar = 41;
constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";

std::string cache_relative(const std::string& server_folder, const std::string& file_name) {
    return server_folder + "/clients/" + file_name;
}
}  // namespace

std::function<void(std::uint32_t, std::uint64_t)> CVBindingBrowserClient::answer_avatar_download(
    Callback<uint32, string> reply, std::string server_folder, std::string file_name) {
    return [reply = std::move(reply), path = cache_relative(server_folder, file_name)](std::uint32_t status,
                                                                                       std::uint64_t) {
        reply.invoke(status, path);
    };
}

void CVBindingBrowserClient::requestAvatar(uint64 connection, uint32 client_id, Callback<uint32, string> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    if (client_id > 0xffff) {
        reply.invoke(cverr::invalid_parameter, "");
        return;
    }
    const auto client = static_cast<std::uint16_t>(client_id);
    const auto record = binding_->connection(connection);
    if (!record) {
        app_log(spdlog::level::err, "requestAvatar: {}, {}", connection, kMissingRecord);
        reply.invoke(cverr::invalid_handler_id, "");
        return;
    }
    // The server's folder is the one of the identity its handshake showed: a server that names
    // itself by another's unique id neither reads nor replaces that one's avatars.
    const std::string identity = binding_->serverIdentity(connection);
    if (identity.empty()) {
        app_log(spdlog::level::err, "requestAvatar: {}, the server's identity is not known", connection);
        reply.invoke(cverr::undefined, "");
        return;
    }
    const std::string server_folder = bind_helpers::hex_of_bytes(identity);
    const auto avatar = bind_helpers::get_avatar_identifier(api, connection, client);
    if (avatar.error != 0) {
        reply.invoke(avatar.error, "");
        return;
    }
    const std::string file_name = "avatar_" + avatar.text;
    const auto flag = bind_helpers::get_client_variable_as_string(api, connection, client, kClientFlagAvatar);
    if (flag.error != 0) {
        reply.invoke(flag.error, "");
        return;
    }
    const std::filesystem::path data = binding_->folders().data;
    if (data.empty() || server_folder.empty()) {
        reply.invoke(cverr::undefined, "");
        return;
    }
    const std::filesystem::path folder = data / "cache" / server_folder / "clients";
    const std::filesystem::path file = folder / file_name;

    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
        app_log(spdlog::level::err, "requestAvatar: {}, {}", connection, error.message());
        reply.invoke(cverr::undefined, "");
        return;
    }
    if (std::filesystem::exists(status) && bind_helpers::md5_hex_of_file(file) == flag.text) {
        reply.invoke(0, cache_relative(server_folder, file_name));
        return;
    }
    std::filesystem::create_directories(folder, error);
    if (error) {
        app_log(spdlog::level::err, "requestAvatar: {}, {}", connection, error.message());
        reply.invoke(cverr::undefined, "");
        return;
    }
    // A server's file is taken as an avatar only up to the avatar limit: a larger one is refused
    // before any byte is stored.
    record->file_transfers->start_transfer(0, file_name, "/", folder,
                                           answer_avatar_download(std::move(reply), server_folder, file_name), nullptr,
                                           /*keep_existing=*/false, DownloadExpectation{std::nullopt, kAvatarMaxBytes});
}

}  // namespace com::corvelant::client::ui
