// CVBindingBrowserGeneral: the page functions that serve the page as a whole (library texts, log
// level, JSON blobs, icons, terms pages, the chat history, the taskbar badge) and the URL fetch the
// other families use. Every member runs on the message-handler thread; the fetch's and requestIcon's
// answers may come later, from the thread that ends them, and saveChatMessage's from the chat
// history's writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cef/cef_base.h"
#include "page_api/binding_bases.h"
#include "page_api/page_values.h"

class ChatHistoryWriter;

namespace com::corvelant::client::ui {

class CVBindingBrowser;

// Sets the badge of the window that shows browser `browser_id` (passes over a browser without one).
// Called on the interface thread.
using WindowBadgeSetter = std::function<void(int browser_id, int count)>;

// What the general functions need of the program around them. The shell fills it once at start;
// tests fill it too. Any thread reads it.
struct GeneralHost {
    WindowBadgeSetter set_window_badge;
    // The host of the network copy of the terms pages; empty: there is none.
    std::string terms_host;
    // Tests only: lets terms pages come over plain http from a loopback address.
    bool allow_loopback_http = false;
    // Bounds of a URL fetch.
    std::size_t fetch_limit_bytes = 1 << 20;
    int fetch_timeout_ms = 10'000;
};
void set_general_host(GeneralHost host);
GeneralHost general_host();

// The page's notice that a change the page asked for did not reach the settings file (a full
// disk, a file another thread kept busy past the bound); `error` says what went wrong. Any thread.
void tell_settings_not_saved(CVBindingBrowser& binding, const std::string& error);

namespace general {
// The icon id as requestIcon uses it: a group icon's URL, the cache file's number, or nothing
// for an id that is not a number (or out of range).
struct IconId {
    std::optional<std::string> group_icon_url;  // ids 0..999: the built-in group icon
    std::string number;                         // otherwise: the number the cache file is named by
};
std::optional<IconId> normalise_icon_id(std::string_view id);
// The server folder name: each byte of `unique_id` as two lower-case hex digits.
std::string server_folder_name(std::string_view unique_id);
// Theme and terms names we join into paths: [A-Za-z0-9_.-], not empty, without "..".
bool safe_name(std::string_view name);
// The whole file when it exists, is a regular file and holds at most `limit_bytes`; nothing else.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uintmax_t limit_bytes = 1 << 20);
}  // namespace general

class CVBindingBrowserGeneral : public CVBindingBaseGeneral<CVBindingBrowserGeneral>, public virtual CefBaseRefCounted {
public:
    explicit CVBindingBrowserGeneral(CVBindingBrowser* binding);
    ~CVBindingBrowserGeneral() override;

    void getErrorMessage(uint32 code, Callback<string> reply) override;
    void getClientLibVersion(Callback<uint32, uint64, string> reply) override;
    // Levels 0 (trace) to 6 (off) go to every logger; any value is stored as "General"/"log_level".
    void setLogLevel(uint32 level) override;
    void getLogLevel(Callback<uint32> reply) override;
    // An empty key names no blob: saving stores nothing, deleting deletes nothing.
    void saveJsonBlob(string key, string value) override;
    void getJsonBlob(string key, Callback<uint32, string> reply) override;
    void deleteJsonBlob(string key) override;
    void requestIcon(uint64 connection, string icon_id, Callback<uint32, string> reply) override;
    void getIcons(string theme, Callback<uint32, PropertyMap> reply) override;
    void getCallParameters(Callback<vector<string>> reply) override;
    void requestOEmbedData(string url, Callback<uint32, string> reply) override;
    void requestTermsAndConditionsData(string name, Callback<uint32, string> reply) override;
    void getTermsAndConditionsVersionHash(string name, Callback<uint32, string> reply) override;
    // The line is queued for the chat history's writer, which answers it once it is written: a
    // disk slow to flush holds no page call.
    void saveChatMessage(string identity, string server_uuid, string unique_id, PropertyMap message,
                         Callback<uint64> reply) override;
    // A count of 0 or less answers no messages. The conversation's lines saved before are written
    // first.
    void getChatMessages(string identity, string server_uuid, string unique_id, int64 start, int64 count,
                         Callback<PropertyMap> reply) override;
    void setWindowBadgeCount(int count) override;

    // GET `url` (http or https only); answers once with (network error, body). The body is capped
    // and the request bounded in time (GeneralHost); a page beyond the cap ends with the file-too-big
    // error and no body.
    void fetch_url_text(const std::string& url, Callback<uint32, string> reply);

    // Writes and answers the chat lines still queued; later lines are answered as not saved. For
    // the shut-down, once no page call runs (the answers still reach the page and the notices).
    void close_chat_history();

protected:
    CVBindingBrowser* binding_;

private:
    void setBadgeOnWindows(int count);

    std::unique_ptr<ChatHistoryWriter> chat_writer_;
};

}  // namespace com::corvelant::client::ui
