/*
 * Turns a list of avatar URLs into names of local files, downloading those the folder lacks. A
 * request is registered under an id with the number of answers it expects; each entry is then
 * answered at once from disk, answered empty, or handed to the HTTP client. Replies are checked
 * and stored on the client's thread before they are recorded. Both paths meet in `record_answer`,
 * where the last answer takes the request out of the shared state and runs its callback.
 */
#include "avatar/avatar_cache.h"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "avatar/avatar_image.h"
#include "avatar/cache_files.h"

namespace com::corvelant::client::ui {

namespace {

constexpr char kAnswerPrefix[] = "cvic://avatar/";
constexpr char kFirstFrameSuffix[] = "_first_frame";

// A cached avatar passes the check it passed before it was written; its first frame is a PNG
// whose header reads. Anything else (an empty file after a power cut) is removed and fetched again.
bool is_cached_avatar(const std::filesystem::path& path) {
    return usable_cached_file(path, kAvatarMaxBytes, [](const std::string& bytes) { return AvatarImage().check(bytes); });
}

bool is_cached_first_frame(const std::filesystem::path& path) {
    return usable_cached_file(path, kAvatarMaxFileBytes,
                              [](const std::string& bytes) { return read_image_header(bytes).has_value(); });
}

// The entry a file of the folder belongs to: its avatar's name; "" for anything else (a
// temporary of a write in progress).
std::string entry_of_file(const std::string& file) {
    // Maps both files of a GIF to one entry: 64 digest characters plus the 12 of "_first_frame"
    // make 76, cut back to 64. A name of another length or with uppercase digits gives "".
    std::string name = file;
    const std::string suffix = kFirstFrameSuffix;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    const bool digest = name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
    return digest ? name : std::string();
}

bool has_web_scheme(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

struct Avatar_Cache::State {
    struct Request {
        Callback callback;
        std::size_t expected = 0;
        std::vector<Answer> answers;
    };
    std::mutex mutex;  // guards `pending` only
    std::map<std::uint64_t, Request> pending;
    std::atomic<std::uint64_t> next_id{1};
    std::atomic<bool> cleaned{false};  // the folder's stale temporaries removed

    // Called from the requesting thread and from client threads. With three entries expected, the
    // first two calls only append and the third finishes the request. Answers are kept in order of
    // arrival, so the caller must match them by number, not by position.
    void record_answer(std::uint64_t id, std::uint32_t number, std::string text) {
        Request finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = pending.find(id);
            if (it == pending.end()) return;
            it->second.answers.emplace_back(number, std::move(text));
            if (it->second.answers.size() < it->second.expected) return;
            // Moved out and erased under the lock, so only one thread can finish a request; the
            // callback then runs unlocked and may start another request without deadlock.
            finished = std::move(it->second);
            pending.erase(it);
        }
        if (finished.callback) finished.callback(finished.answers);
    }
};

namespace {

// The reply of one download, on the client's thread. Returns the answer's text.
std::string store_reply(const native_http::Http_Reply& reply, const std::filesystem::path& folder,
                        const std::string& name) {
    if (!reply.ok() || reply.status() != 200) return {};
    const std::string body = reply.body();
    AvatarImage image;
    if (!image.check(body)) return {};
    std::string first_frame;
    if (image.animated()) {
        // The still is made before anything is written, so a GIF whose first frame can't be
        // decoded leaves no files behind.
        auto frame = first_frame_png(body);
        if (!frame) return {};
        first_frame = std::move(*frame);
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) return {};
    if (!write_file_replacing(folder / name, body)) return {};
    if (first_frame.empty()) return kAnswerPrefix + name;
    if (!write_file_replacing(folder / (name + kFirstFrameSuffix), first_frame)) return {};
    return kAnswerPrefix + name + kFirstFrameSuffix;
}

}  // namespace

Avatar_Cache::Avatar_Cache(native_http::Http_Client& client, std::function<std::filesystem::path()> data_folder,
                           std::uintmax_t budget_bytes)
    : client_(client), data_folder_(std::move(data_folder)), budget_bytes_(budget_bytes),
      state_(std::make_shared<State>()) {}

Avatar_Cache::~Avatar_Cache() = default;

std::string Avatar_Cache::file_name_for(const std::string& url) {
    return hex_digest(url);
}

void Avatar_Cache::request_avatar_from_urls(const std::vector<Entry>& entries, Callback callback) {
    std::filesystem::path folder;
    try {
        folder = data_folder_ ? data_folder_() / "cache" / "avatar" : std::filesystem::path();
    } catch (const std::exception&) {
        folder.clear();  // every download then answers "": the request still ends
    }
    // Temporaries of writes that a killed process never renamed: once per folder and cache.
    if (!folder.empty() && !state_->cleaned.exchange(true)) remove_stale_temporaries(folder);
    const std::uint64_t id = state_->next_id++;
    // With no entries `record_answer` would never be called, so the callback runs here and nothing
    // is registered.
    if (entries.empty()) {
        if (callback) callback({});
        return;
    }
    {
        // Registered with its full count before the loop: an answer for an unknown id is dropped,
        // and a count still growing could end the request early.
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& request = state_->pending[id];
        request.callback = std::move(callback);
        request.expected = entries.size();
    }
    for (const auto& [number, url] : entries) {
        const std::string name = file_name_for(url);
        // Looked up before the plain name, because a stored GIF has both files and the answer must
        // be the still.
        if (!folder.empty() && is_cached_first_frame(folder / (name + kFirstFrameSuffix))) {
            renew_cached_file(folder / (name + kFirstFrameSuffix));
            state_->record_answer(id, number, kAnswerPrefix + name + kFirstFrameSuffix);
            continue;
        }
        if (!folder.empty() && is_cached_avatar(folder / name)) {
            renew_cached_file(folder / name);
            state_->record_answer(id, number, kAnswerPrefix + name);
            continue;
        }
        // Tested after the disk lookups, so only URLs about to be downloaded need a web scheme.
        if (folder.empty() || !has_web_scheme(url)) {
            state_->record_answer(id, number, {});
            continue;
        }
        // The reply handler captures copies and a weak pointer, never `this`, because it may run
        // after the cache is gone.
        std::weak_ptr<State> weak = state_;
        const std::uint32_t entry_number = number;
        const std::uintmax_t budget = budget_bytes_;
        const bool started =
            client_.get(url, {}, [weak, id, entry_number, folder, name, budget](const native_http::Http_Reply& reply) {
                auto state = weak.lock();
                if (!state) return;
                std::string answer = store_reply(reply, folder, name);
                // Trimming comes before the answer is recorded, so the callback runs on an already
                // trimmed folder. A failed download added no avatar and skips it.
                if (!answer.empty()) trim_folder_to_budget(folder, budget, entry_of_file, name);
                state->record_answer(id, entry_number, std::move(answer));
            });
        // A download that didn't start still needs its answer, or the count would stay short and
        // the callback would never run.
        if (!started) state_->record_answer(id, number, {});
    }
}

}  // namespace com::corvelant::client::ui
