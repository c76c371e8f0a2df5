// ServerImageResourceHandler: the "cv3image" scheme. "cv3image://<file>?server=<id>&channel=<id>
// &path=<folder>" names a file of a voice server's file storage; it is served from the image cache
// (images folder/<server unique id in hex>/<channel>/<file>), downloaded first through the
// connection's file-transfer manager when missing. Every request renews the file's access time in
// the shared index and schedules one maintenance.
//
// Query: split at "&"; a key's part is the first part that begins with the key; its value is the
// text after that part's first "=". Nothing is percent-decoded. "server" is required, "channel"
// defaults to 0, "path" is passed on as it is. An id is decimal digits with blanks around them
// and one leading "+"; anything else (a "-", other characters, more than 2^64 - 1) is refused.
// A file name that is empty, "." or ".." is refused: it would name the channel folder itself.
//
// Threads: GetFilePath on the file step's thread; the continuation of a download runs on the
// file-transfer manager's reporting thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/filetransfer/filetransfer_manager.h"
#include "resource_handlers/base_resource_handler.h"
#include "server_images/image_index.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;

// The largest server image the cache takes: a larger announced file is refused (2061) before any
// byte of it is fetched.
inline constexpr std::uint64_t kServerImageMaxBytes = 16ull << 20;

std::optional<std::uint64_t> parse_image_id(std::string_view text);
std::string image_query_value(std::string_view query, std::string_view key);

// What a request needs of an open connection.
struct ServerImageConnection {
    std::string server_unique_id;
    CefRefPtr<FiletransferManager> transfers;
};
// The open connection `id`, or nothing (no record, or its server identifier cannot be read).
using ServerImageConnections = std::function<std::optional<ServerImageConnection>(std::uint64_t id)>;

// The connections of a binding object: the record's manager and server variable 0.
ServerImageConnections binding_image_connections(std::function<CefRefPtr<CVBindingBrowser>()> binding);

class CVClientUISchemeHandlerFactory;

// The "cv3image" factory of the program: one shared index below `cache_folder`/"images" and the
// connections of the binding object `binding` hands out (asked per request). A test may pass the
// index.
CefRefPtr<CVClientUISchemeHandlerFactory> make_server_image_factory(
    const std::filesystem::path& page_folder, const std::filesystem::path& cache_folder,
    std::function<CefRefPtr<CVBindingBrowser>()> binding, std::shared_ptr<ImageIndex> index = nullptr);

class ServerImageResourceHandler : public BaseResourceHandler {
public:
    ServerImageResourceHandler(std::shared_ptr<ImageIndex> index, ServerImageConnections connections,
                               FileStepPoster poster = {});

    bool GetFilePath(const CefURLParts& parts, PathContinuation continuation) override;
    // Schedules the shared index's maintenance (at most one pending).
    void MaintainCache();

private:
    std::shared_ptr<ImageIndex> index_;
    ServerImageConnections connections_;
    IMPLEMENT_REFCOUNTING(ServerImageResourceHandler);
};

}  // namespace com::corvelant::client::ui
