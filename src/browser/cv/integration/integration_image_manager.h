// Integration_Image_Manager: keeps the icons of the static integration list in the data folder's
// cache/integration/<version>_<name>/ and hands the page "cvic://integration/<version>_<name>/<file>"
// URLs of them, by integration type. The file is the tail of the icon address + ".svg" after its
// last "/". An icon already on disk is published at once; a missing one is fetched with one GET
// and published once a 200 reply is written. A name or address tail that is not a safe cache name
// is skipped with a warning (no URL for that type).
//
// The icon table is an immutable map replaced as a whole by compare-and-swap of a shared pointer
// (a type's entry replaced, never emptied); readers load it once without a lock, and a replaced
// table lives while a reader holds it.
//
// Threads: update on the integration service's delivery thread; replies on the cache's own I/O
// worker; get_image_url on the page-call thread. A file-system error is logged and ends that
// list's processing (or that reply); the worker runs on. The HTTP client takes at most
// kMaxImageBytes per image. Destruction ends the HTTP client (pending requests end), then joins
// the worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "corvehttp/native_http.h"

namespace com::corvelant::client::ui::integration {

// The largest icon body the cache accepts.
inline constexpr uint64_t kMaxImageBytes = 1024 * 1024;

class Integration_Image_Manager {
public:
    // Icons go below `data_folder`/"cache"/"integration". `http` adds test settings; its size
    // limit is replaced by kMaxImageBytes.
    explicit Integration_Image_Manager(std::filesystem::path data_folder, native_http::Client_Settings http = {});
    ~Integration_Image_Manager();
    Integration_Image_Manager(const Integration_Image_Manager&) = delete;
    Integration_Image_Manager& operator=(const Integration_Image_Manager&) = delete;

    // Makes sure every icon of a serialized StaticIntegrationInformationList is cached (nothing
    // when it does not parse).
    void update(const std::string& serialized_list);
    // Empty when no icon of that type is cached.
    std::string get_image_url(int32_t type) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace com::corvelant::client::ui::integration
