/*
 * Answers a "cv3image" request by mapping its URL to a file below the images folder and fetching
 * that file from the voice server when it is not there yet. The factory builder binds one index
 * and one connection lookup into a maker, and each handler made holds both. GetFilePath reads the
 * query, asks the lookup for the connection's identity and transfer manager, and builds the path
 * from them. The index is loaded first, the access time is recorded before the file is handed on
 * or fetched, and maintenance is requested last.
 */
#include "server_images/server_image_handler.h"

#include <system_error>

#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace fs = std::filesystem;

std::optional<std::uint64_t> parse_image_id(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // Blanks go before the sign, so " +7 " gives 7, while "+ 7" and "++7" fail in the digit loop.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a final 5 still fits (the limit is that same number),
        // but a 6 lowers the limit by one and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A missing key, a part without "=" and an empty value all give an empty string. Later "=" signs
// stay in the value: "path=/a=b" gives "/a=b".
std::string image_query_value(std::string_view query, std::string_view key) {
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (part.substr(0, key.size()) == key) {
            const std::size_t equals = part.find('=');
            return equals == std::string_view::npos ? std::string() : std::string(part.substr(equals + 1));
        }
        // Must come before the removal: npos + 1 wraps to 0, nothing would be removed and the loop
        // would not end.
        if (amp == std::string_view::npos) return {};
        query.remove_prefix(amp + 1);
    }
}

ServerImageConnections binding_image_connections(std::function<CefRefPtr<CVBindingBrowser>()> binding) {
    return [binding = std::move(binding)](std::uint64_t id) -> std::optional<ServerImageConnection> {
        CefRefPtr<CVBindingBrowser> owner = binding ? binding() : nullptr;
        if (!owner) return std::nullopt;
        const auto record = owner->connection(id);
        if (!record) return std::nullopt;
        // Kept under whom the server proved to be, not the unique identifier it says it has.
        std::string identity = owner->serverIdentity(id);
        if (identity.empty()) return std::nullopt;
        return ServerImageConnection{std::move(identity), record->file_transfers};
    };
}

CefRefPtr<CVClientUISchemeHandlerFactory> make_server_image_factory(const fs::path& page_folder,
                                                                   const fs::path& cache_folder,
                                                                   std::function<CefRefPtr<CVBindingBrowser>()> binding,
                                                                   std::shared_ptr<ImageIndex> index) {
    CefRefPtr<CVClientUISchemeHandlerFactory> factory(new CVClientUISchemeHandlerFactory(page_folder, {}, cache_folder));
    if (!index) index = std::make_shared<ImageIndex>(cache_folder / "images");
    auto connections = binding_image_connections(std::move(binding));
    factory->set_server_image_maker([index, connections]() -> CefRefPtr<BaseResourceHandler> {
        return new ServerImageResourceHandler(index, connections);
    });
    return factory;
}

ServerImageResourceHandler::ServerImageResourceHandler(std::shared_ptr<ImageIndex> index,
                                                       ServerImageConnections connections, FileStepPoster poster)
    : BaseResourceHandler(std::move(poster)), index_(std::move(index)), connections_(std::move(connections)) {}

void ServerImageResourceHandler::MaintainCache() { index_->schedule_maintenance(); }

// False means the request was refused and the continuation was not called. True means it was
// called here with the cached file, or was handed to the transfer, whose outcome arrives later.
bool ServerImageResourceHandler::GetFilePath(const CefURLParts& parts, PathContinuation continuation) {
    index_->load();
    const std::string query = parts.query.ToString();
    const auto server = parse_image_id(image_query_value(query, "server"));
    if (!server || !connections_) return false;
    const auto connection = connections_(*server);
    if (!connection || !connection->transfers) return false;
    const std::string channel_text = image_query_value(query, "channel");
    // An absent or empty "channel" means 0, but a malformed one such as "channel=x" refuses the
    // request.
    const auto channel = channel_text.empty() ? std::optional<std::uint64_t>(0) : parse_image_id(channel_text);
    if (!channel) return false;
    const std::string remote_folder = image_query_value(query, "path");
    const std::string file_name = parts.host.ToString();
    if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string::npos) {
        app_log(spdlog::level::warn, "cv3image: refused the file name \"{}\"", file_name);
        return false;
    }
    const std::string server_folder = bind_helpers::hex_of_bytes(connection->server_unique_id);
    // An empty name adds no level to the path: channel 1 would land in images/1, shared by every
    // such server.
    if (server_folder.empty()) return false;
    // The folder is named from the parsed number, so "1", "01" and "+1" share one.
    const fs::path channel_folder = index_->images_folder() / server_folder / std::to_string(*channel);
    std::error_code error;
    fs::create_directories(channel_folder, error);
    if (error) return false;
    const fs::path cached = channel_folder / file_name;
    const auto status = fs::status(cached, error);
    // A missing file can set the error code too, so not_found goes on to the download and other
    // errors refuse.
    if (error && status.type() != fs::file_type::not_found) return false;

    if (fs::exists(status)) {
        index_->touch(cached);
        continuation(cached);
        MaintainCache();
        return true;
    }
    // The entry comes first, so no maintenance takes the folder away before the download writes.
    index_->touch(cached);
    connection->transfers->start_transfer(
        *channel, file_name, remote_folder, channel_folder,
        [continuation, cached](std::uint32_t status, std::uint64_t) {
            // The callback holds copies and not the handler, so it does not depend on the handler
            // still existing.
            continuation(status == 0 ? std::optional<fs::path>(cached) : std::nullopt);
        },
        nullptr, /*keep_existing=*/false, DownloadExpectation{std::nullopt, kServerImageMaxBytes});
    MaintainCache();
    return true;
}

}  // namespace com::corvelant::client::ui
