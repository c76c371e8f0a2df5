// One GET of a file below the update server's channel folder into a new file of the private
// update folder. `download` returns at once; the transfer runs on the given event loop and its
// result arrives once through the Downloader's future: Download_Success (the file, which then
// belongs to the receiver), Download_Failed (any status other than 200, redirects included; no
// file remains), or a system_error exception for everything below HTTP (name resolution,
// connection, TLS, time-outs, caps, file errors; no file remains).
//
// Bounds: resolving, connecting and the TLS handshake share one deadline; while the answer is
// read, every window must bring a minimum of bytes (silence and a trickle both end it); the whole
// download, from its start, ends at a total deadline that grows with the body's limit (so a server
// that keeps just above the progress floor cannot hold a download, and with it the next check, for
// hours); the head is capped at 8192 bytes and the body at the caller's limit. "https" is TLS 1.2
// or 1.3 with the system trust store plus the configuration's CA file, SNI and a host-name check;
// credentials are sent only over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/io_context.hpp>

#include "update_client/server_config.h"

namespace client::updater {

// Folder indices of make_channel_folder.
constexpr int OS_WINDOWS = 0;
constexpr int OS_LINUX = 1;
constexpr int OS_MAC = 2;
constexpr int ARCH_X86 = 0;
constexpr int ARCH_X64 = 1;

constexpr uint64_t MAX_RESPONSE_HEADER_BYTES = 8192;

struct Download_Request {
    Update_Server_Config config;
    std::string target;  // appended to config.path unchanged
};

// os "/" arch "/" channel "/", with the names of the index tables ("unknown" for other indices).
std::string make_channel_folder(int os, int arch, std::string_view channel);
Download_Request make_info_request(const Update_Server_Config& config, int os, int arch, std::string_view channel);
// The configuration's channel folder and "<from>-<to>.patch".
Download_Request make_patch_request(const Update_Server_Config& config, int os, int arch, uint64_t from, uint64_t to);
std::string patch_file_name(uint64_t from, uint64_t to);

struct Download_Success {
    std::string path;  // absolute
};
struct Download_Failed {
    int32_t code = 0;  // the HTTP status
    std::string reason;
};
using Download_Result = std::variant<Download_Success, Download_Failed>;

struct Download_Limits {
    std::filesystem::path folder;  // where the body's file is made
    uint64_t body_limit_bytes = 1u << 20;
    std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
    std::chrono::nanoseconds progress_window = std::chrono::seconds(30);
    // Fewer bytes than this in any window end the download; the default is 1 KiB a second.
    uint64_t min_bytes_per_window = 30u << 10;
    // The total deadline: the longer of this time and the body limit at the rate below (30
    // minutes, or 16 KiB a second: 100 MiB get 6400 seconds). A rate of 0 leaves only the time.
    std::chrono::nanoseconds min_total_time = std::chrono::minutes(30);
    uint64_t total_bytes_per_second = 16u << 10;
};

// max(min_total_time, body_limit_bytes / total_bytes_per_second), rounded up to whole seconds
// for the rate and capped at about 136 years.
std::chrono::nanoseconds total_deadline(const Download_Limits& limits);

class Downloader {
public:
    virtual ~Downloader() = default;
    virtual std::future<Download_Result>& result() = 0;
    virtual std::string text() const { return {}; }
};

// A downloader whose outcome is fixed when it is made.
class Mock_Downloader final : public Downloader {
public:
    explicit Mock_Downloader(Download_Result outcome);
    explicit Mock_Downloader(std::exception_ptr failure);
    std::future<Download_Result>& result() override { return m_future; }

private:
    std::promise<Download_Result> m_promise;
    std::future<Download_Result> m_future;
};

// Starts the download on `loop` (which the caller runs); never blocks and never throws for
// outside reasons: a request the configuration cannot build, or a folder where no file can be
// named, gives a Mock_Downloader holding the error.
std::shared_ptr<Downloader> download(boost::asio::io_context& loop, const Download_Request& request,
                                     const Download_Limits& limits);

using Download_Function = std::function<std::shared_ptr<Downloader>(
    boost::asio::io_context& loop, const Download_Request& request, const Download_Limits& limits)>;

}  // namespace client::updater
