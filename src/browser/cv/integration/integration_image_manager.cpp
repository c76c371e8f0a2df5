/*
 * Turns the static integration list into icon files on disk and a lookup from integration type to
 * page URL. For each usable entry, update either publishes a file that is already there or starts
 * a request whose reply, run on the worker, writes the file and then publishes it. Both paths end
 * in set_image_url, which installs a new table, while get_image_url reads whichever table is
 * current. Publishing comes after the write, so no URL is handed out for an icon that is still
 * being fetched for the first time.
 */
#include "cv/integration/integration_image_manager.h"

#include <atomic>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "avatar/cache_files.h"
#include "corvelog/log.h"
#include "cv/badges/cache_support.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui::integration {

namespace {

namespace fs = std::filesystem;
namespace integration_pb = ::com::corvelant::mycorvelant::proto::integration;

using Icon_Table = std::unordered_map<uint32_t, std::string>;

constexpr char kChannel[] = "IntegrationsService";
constexpr int kTimeoutSeconds = 10;
// Room for the reply's status line and headers beside the image.
constexpr uint64_t kMaxHeadBytes = 64 * 1024;

void log(int level, const std::string& text) { writeLogEntry(text, level, kChannel, 0); }

}  // namespace

// Member order is the teardown order in reverse: the client goes first (pending requests end,
// a running reply is awaited), then the worker drops its guard and joins.
struct Integration_Image_Manager::State {
    // The client is built on the worker's I/O context, so the worker has to be declared, and thus
    // constructed, before it.
    State(fs::path data, const native_http::Client_Settings& http)
        : folder(std::move(data) / "cache" / "integration"),
          worker(std::make_unique<com::corvelant3::cv_common::IO_Service_Handler>()),
          client(native_http::Http_Client::make(worker->get_io_context(), {}, kTimeoutSeconds, http)) {}

    // Copy on write: the type's entry replaced, installed by compare-and-swap.
    void set_image_url(const std::string& file_name, const std::string& folder_name, uint32_t type) {
        const std::string url = "cvic://integration/" + folder_name + "/" + file_name;
        std::shared_ptr<const Icon_Table> current = icons.load();
        for (;;) {
            // Each attempt copies afresh: a failed exchange reloads current with the table another
            // thread installed, and reusing the old copy would drop that thread's entry. update
            // and a reply on the worker can meet here.
            auto next = std::make_shared<Icon_Table>(*current);
            (*next)[type] = url;
            if (icons.compare_exchange_weak(current, std::shared_ptr<const Icon_Table>(std::move(next)))) return;
        }
    }

    void download_image(const std::string& address, const fs::path& target_folder, const std::string& file_name,
                        uint32_t type, const std::string& folder_name) {
        // Replies run on the worker; the client is destroyed (and its replies end) before this object.
        (void)client->get(address, {}, [this, target_folder, file_name, type, folder_name](const native_http::Http_Reply& reply) {
            // A rejected reply writes nothing and leaves the type's present URL, if it has one, in
            // place. The file stays absent, so a later update with the same entry requests it
            // again.
            if (!reply.ok() || reply.status() != 200 || reply.body().size() > kMaxImageBytes) return;
            try {
                cache_support::ensure_folder(target_folder, /*parents=*/false);
                if (!write_file_replacing(target_folder / file_name, reply.body())) {
                    log(LogLevel_ERROR, "integration icon could not be written: " + file_name);
                    return;
                }
                set_image_url(file_name, folder_name, type);
            } catch (const std::exception& e) {
                // Caught here so that a file error ends this one reply and does not escape into
                // the worker's thread.
                log(LogLevel_ERROR, std::string("integration icon not stored: ") + e.what());
            }
        });
    }

    const fs::path folder;  // data folder/cache/integration
    // Starts as an empty table, not a null pointer, so readers and the copy loop can dereference
    // it without a check.
    std::atomic<std::shared_ptr<const Icon_Table>> icons{std::make_shared<const Icon_Table>()};
    std::unique_ptr<com::corvelant3::cv_common::IO_Service_Handler> worker;
    // Optional so that the destructor can end the client on its own while the table and folder
    // that a running reply uses still exist.
    std::optional<native_http::Http_Client> client;
};

Integration_Image_Manager::Integration_Image_Manager(fs::path data_folder, native_http::Client_Settings http) {
    // The client counts the head too; the body itself is checked against kMaxImageBytes.
    http.max_response_size = kMaxImageBytes + kMaxHeadBytes;
    // The limit has to be set before this point, because State hands the settings to the client as
    // it is built. It comes to 1048576 + 65536 = 1114112 bytes.
    m_state = std::make_shared<State>(std::move(data_folder), http);
}

Integration_Image_Manager::~Integration_Image_Manager() {
    // The client goes before the worker because it works on the worker's I/O context.
    m_state->client.reset();
    m_state->worker.reset();
}

void Integration_Image_Manager::update(const std::string& serialized_list) {
    integration_pb::StaticIntegrationInformationList list;
    // A list that does not parse leaves the published icons as they are. Types missing from a
    // newer list also keep their URLs, since nothing here erases entries.
    if (!list.ParseFromString(serialized_list)) return;
    try {
        for (const auto& entry : list.static_integrations()) {
            const std::string name = cache_support::underscore_spaces(entry.integration_name());
            const std::string address = entry.integration_icon() + ".svg";
            // With the icon "icons/a/foo" the address is "icons/a/foo.svg", the last slash is at
            // index 7 and the tail is "foo.svg". An address without a slash is used whole.
            const auto slash = address.rfind('/');
            const std::string file_name =
                cache_support::underscore_spaces(slash == std::string::npos ? address : address.substr(slash + 1));
            // Both names become path components, so they are checked in their final form, after
            // the replacement of spaces. A bad one costs just its own entry; the loop goes on.
            if (!cache_support::is_safe_cache_name(name) || !cache_support::is_safe_cache_name(file_name)) {
                log(LogLevel_WARNING, "integration icon skipped, its name cannot be a file name: type " +
                                          std::to_string(static_cast<int32_t>(entry.type())));
                continue;
            }
            // The version is part of the folder name, so going from version 3 to 4 looks in a new
            // folder and fetches the icon again if it is not there.
            const std::string folder_name = std::to_string(entry.version()) + "_" + name;
            const fs::path target_folder = m_state->folder / folder_name;
            cache_support::ensure_folder(target_folder, /*parents=*/true);
            const auto type = static_cast<uint32_t>(entry.type());
            // An empty icon (a power cut during its write) counts as absent.
            if (usable_cached_file(target_folder / file_name, kMaxImageBytes))
                m_state->set_image_url(file_name, folder_name, type);
            else
                m_state->download_image(address, target_folder, file_name, type, folder_name);
        }
    } catch (const std::exception& e) {
        log(LogLevel_ERROR, std::string("integration icons: the list's processing stopped: ") + e.what());
    }
}

std::string Integration_Image_Manager::get_image_url(int32_t type) const {
    // Holding the shared pointer keeps this table alive through the search even if a newer one is
    // installed meanwhile; the URL is returned as a copy.
    const std::shared_ptr<const Icon_Table> table = m_state->icons.load();
    const auto found = table->find(static_cast<uint32_t>(type));
    return found == table->end() ? std::string() : found->second;
}

}  // namespace com::corvelant::client::ui::integration
