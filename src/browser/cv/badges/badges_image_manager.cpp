#include "cv/badges/badges_image_manager.h"

#include <boost/asio/post.hpp>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "avatar/cache_files.h"
#include "corvelog/log.h"
#include "cv/badges/cache_support.h"
#include "global_badge_list.pb.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui::badges {

namespace {

namespace fs = std::filesystem;
namespace cloud_pb = ::com::corvelant::mycorvelant::proto::cloud;

using Image_Table = std::unordered_map<std::string, BadgeImages>;

constexpr char kChannel[] = "BadgesService";
constexpr int kTimeoutSeconds = 10;
// Room for the reply's status line and headers beside the image.
constexpr uint64_t kMaxHeadBytes = 64 * 1024;

void log(int level, const std::string& text) { writeLogEntry(text, level, kChannel, 0); }

// An empty image (a power cut during its write) or one over the cap counts as absent.
bool cached_badge_image(const fs::path& path) { return usable_cached_file(path, kMaxImageBytes); }

}  // namespace

struct Badges_Image_Manager::State {
    State(boost::asio::io_context& io_context, fs::path data, const native_http::Client_Settings& http)
        : io(io_context), folder(std::move(data) / "cache" / "badges"), client(native_http::Http_Client::make(io, {}, kTimeoutSeconds, http)) {}

    // Copy on write: a new table with every entry of the current one plus `uuid` (an entry already
    // there stays), installed by compare-and-swap; a writer that lost the race starts again.
    void publish(const std::string& uuid, const BadgeImages& entry) {
        std::shared_ptr<const Image_Table> current = images.load();
        for (;;) {
            if (current->count(uuid) != 0) return;
            auto next = std::make_shared<Image_Table>(*current);
            next->emplace(uuid, entry);
            if (images.compare_exchange_weak(current, std::shared_ptr<const Image_Table>(std::move(next)))) return;
        }
    }

    void process();
    void cache_icons(const fs::path& list_folder, const std::string& file_name, const std::string& details_name,
                     const cloud_pb::Badge& badge);

    boost::asio::io_context& io;
    const fs::path folder;  // data folder/cache/badges
    std::atomic<std::shared_ptr<const cloud_pb::BadgeList>> current_list{std::make_shared<const cloud_pb::BadgeList>()};
    std::atomic<std::shared_ptr<const Image_Table>> images{std::make_shared<const Image_Table>()};

    // Closed by the destructor: processing still queued then does nothing, and a running one is
    // awaited before the client goes.
    std::mutex gate;
    bool open = true;
    std::optional<native_http::Http_Client> client;
};

Badges_Image_Manager::Badges_Image_Manager(com::corvelant3::cv_common::IO_Service_Handler& io, fs::path data_folder,
                                           native_http::Client_Settings http) {
    // The client counts the head too; the body itself is checked against kMaxImageBytes.
    http.max_response_size = kMaxImageBytes + kMaxHeadBytes;
    m_state = std::make_shared<State>(io.get_io_context(), std::move(data_folder), http);
}

Badges_Image_Manager::~Badges_Image_Manager() {
    {
        std::lock_guard<std::mutex> lock(m_state->gate);
        m_state->open = false;
    }
    // Outside the gate: a reply running now may be waited for, and replies never take the gate.
    m_state->client.reset();
}

void Badges_Image_Manager::update(const std::string& serialized_list, uint64_t /*expiry_seconds*/) {
    auto list = std::make_shared<cloud_pb::BadgeList>();
    if (!list->ParseFromString(serialized_list)) return;
    const std::shared_ptr<const cloud_pb::BadgeList> current = m_state->current_list.load();
    if (current->version() == list->version() && current->updated() == list->updated() &&
        current->badges_size() == list->badges_size())
        return;
    m_state->current_list.store(std::move(list));
    boost::asio::post(m_state->io, [state = m_state] {
        std::lock_guard<std::mutex> lock(state->gate);
        if (!state->open) return;
        try {
            state->process();
        } catch (const std::exception& e) {
            log(LogLevel_ERROR, std::string("badge images: the list's processing stopped: ") + e.what());
        }
    });
}

void Badges_Image_Manager::State::process() {
    const std::shared_ptr<const cloud_pb::BadgeList> list = current_list.load();
    images.store(std::make_shared<const Image_Table>());
    const std::string version = std::to_string(list->version());
    const fs::path list_folder = folder / version;
    cache_support::ensure_folder(list_folder, /*parents=*/true);
    for (const auto& badge : list->badges()) {
        const std::string file_name = cache_support::underscore_spaces(badge.name());
        if (!cache_support::is_safe_cache_name(file_name)) {
            log(LogLevel_WARNING, "badge image skipped, its name cannot be a file name: uuid " + badge.uuid().substr(0, 64));
            continue;
        }
        const std::string details_name = file_name + "_details";
        BadgeImages entry;
        entry.icon_url = "cvic://badges/" + version + "/" + file_name;
        entry.details_url = entry.icon_url + "_details";
        publish(badge.uuid(), entry);
        if (cached_badge_image(list_folder / file_name) && cached_badge_image(list_folder / details_name)) continue;
        cache_icons(list_folder, file_name, details_name, badge);
    }
}

void Badges_Image_Manager::State::cache_icons(const fs::path& list_folder, const std::string& file_name,
                                              const std::string& details_name, const cloud_pb::Badge& badge) {
    cache_support::ensure_folder(list_folder, /*parents=*/false);
    const auto fetch = [&](const std::string& address, const std::string& name) {
        // The reply needs nothing of this object: it may run after the cache is gone.
        (void)client->get(address, {}, [target = list_folder / name](const native_http::Http_Reply& reply) {
            if (!reply.ok() || reply.status() != 200 || reply.body().size() > kMaxImageBytes) return;
            if (!write_file_replacing(target, reply.body()))
                log(LogLevel_ERROR, "badge image could not be written: " + target.filename().string());
        });
    };
    fetch(badge.url() + ".svg", file_name);
    fetch(badge.url() + "_details.svg", details_name);
}

std::string Badges_Image_Manager::get_icon_url(const std::string& uuid) const {
    const std::shared_ptr<const Image_Table> table = m_state->images.load();
    const auto found = table->find(uuid);
    return found == table->end() ? std::string() : found->second.icon_url;
}

std::string Badges_Image_Manager::get_details_url(const std::string& uuid) const {
    const std::shared_ptr<const Image_Table> table = m_state->images.load();
    const auto found = table->find(uuid);
    return found == table->end() ? std::string() : found->second.details_url;
}

}  // namespace com::corvelant::client::ui::badges
