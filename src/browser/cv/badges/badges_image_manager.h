// Badges_Image_Manager: keeps the images of the global badge list in the data folder's
// cache/badges/<list version>/ and hands the page "cvic://badges/<version>/<name>" URLs of them.
// A badge named "Gold Star" is the files Gold_Star and Gold_Star_details, fetched from its url +
// ".svg" and url + "_details.svg". Files already there are not fetched again; a reply other than
// 200 leaves nothing behind. A name that is not a safe cache name (cache_support.h) is skipped
// with a warning and its URLs stay empty.
//
// The URL table is an immutable map replaced as a whole by compare-and-swap of a shared pointer:
// readers load it once without a lock, and a table that was replaced lives while a reader holds
// it. A list is processed only when its version, update time or badge count differs from the
// last one taken over; each processed list starts a fresh table.
//
// Threads: update on the badge service's delivery thread; the processing and the HTTP replies on
// the given I/O context; the URL getters on the page-call thread. A file-system error while a list
// is processed is logged and ends that list's processing; the I/O thread runs on. The HTTP client
// takes at most kMaxImageBytes per image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "corvehttp/native_http.h"

namespace com::corvelant3::cv_common {
class IO_Service_Handler;
}

namespace com::corvelant::client::ui::badges {

// The largest image body the caches accept.
inline constexpr uint64_t kMaxImageBytes = 1024 * 1024;

struct BadgeImages {
    std::string icon_url;
    std::string details_url;
};

class Badges_Image_Manager {
public:
    // `io` outlives the cache. Images go below `data_folder`/"cache"/"badges". `http` adds test
    // settings (time-outs, roots); its size limit is replaced by kMaxImageBytes.
    Badges_Image_Manager(com::corvelant3::cv_common::IO_Service_Handler& io, std::filesystem::path data_folder,
                         native_http::Client_Settings http = {});
    // Cancels the downloads (a running reply is awaited); processing still queued does nothing.
    ~Badges_Image_Manager();
    Badges_Image_Manager(const Badges_Image_Manager&) = delete;
    Badges_Image_Manager& operator=(const Badges_Image_Manager&) = delete;

    // Takes over a serialized BadgeList (dropped when it does not parse or equals the last one).
    void update(const std::string& serialized_list, uint64_t expiry_seconds);
    // Empty when the uuid is unknown.
    std::string get_icon_url(const std::string& uuid) const;
    std::string get_details_url(const std::string& uuid) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace com::corvelant::client::ui::badges
