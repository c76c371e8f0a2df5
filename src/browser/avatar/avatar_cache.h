// Avatar_Cache: answers lists of avatar URLs with "cvic://avatar/<name>" names of local files,
// downloading what the avatar folder (data folder/cache/avatar) does not hold yet. The name of an
// entry is a hex digest of its whole URL, so servers never overwrite each other's avatars and no
// URL can name a file outside the folder. A GIF is answered with a still PNG of its first frame
// (name + "_first_frame").
//
// Every request ends with exactly one callback holding one answer per entry (empty text: not
// available). The callback runs without any lock held: on the caller's thread when every entry
// was answered at once, else on the HTTP client's thread. The owner makes the client with
// max_response_size kAvatarClientMaxResponse; the client may outlive the cache (replies that come
// later are dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvehttp/native_http.h"

namespace com::corvelant::client::ui {

// One byte over the largest avatar, so a larger body ends the download early.
inline constexpr std::uint64_t kAvatarClientMaxResponse = 2'000'001;

// The avatar folder's size past which the entries asked for longest ago are dropped: room for
// dozens of the largest avatars and thousands of common ones.
inline constexpr std::uintmax_t kAvatarCacheBudgetBytes = 64ull << 20;

class Avatar_Cache {
public:
    using Entry = std::pair<std::uint32_t, std::string>;    // the caller's number, the URL
    using Answer = std::pair<std::uint32_t, std::string>;   // the number, "cvic://avatar/..." or ""
    using Callback = std::function<void(const std::vector<Answer>&)>;

    // `data_folder` is asked anew on every request. After each download the folder is trimmed to
    // `budget_bytes`, the new avatar kept.
    Avatar_Cache(native_http::Http_Client& client, std::function<std::filesystem::path()> data_folder,
                 std::uintmax_t budget_bytes = kAvatarCacheBudgetBytes);
    ~Avatar_Cache();

    void request_avatar_from_urls(const std::vector<Entry>& entries, Callback callback);

    // The file name of a URL's avatar in the folder.
    static std::string file_name_for(const std::string& url);

    struct State;

private:
    native_http::Http_Client& client_;
    std::function<std::filesystem::path()> data_folder_;
    std::uintmax_t budget_bytes_;
    std::shared_ptr<State> state_;
};

}  // namespace com::corvelant::client::ui
