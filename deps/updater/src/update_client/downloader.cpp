/*
 * Carries one HTTP GET through a chain of callbacks on the caller's event loop: resolve, connect,
 * a TLS handshake for https, write, repeated partial reads, and an end in either `finish` or
 * `fail`. Each pending callback holds a shared pointer to the download, so it outlives a caller
 * who drops it. The callbacks share the object's state without a lock, so the loop must run them
 * one at a time. Both ends set m_done, which keeps the promise from being fulfilled twice and
 * makes late callbacks return early. `download` checks the request first and reports a refusal
 * through an already finished Mock_Downloader, so callers read every outcome from a future.
 */
#include "update_client/downloader.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "corvehttp/ssl_stream.h"
#include "updater/file_ops.h"
#include "updater_log/updater_log.h"

namespace client::updater {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

const char* os_folder(int os) {
    switch (os) {
        case OS_WINDOWS: return "windows";
        case OS_LINUX: return "linux";
        case OS_MAC: return "mac";
        default: return "unknown";
    }
}

const char* arch_folder(int arch) {
    switch (arch) {
        case ARCH_X86: return "x86";
        case ARCH_X64: return "x64";
        default: return "unknown";
    }
}

std::string base64(std::string_view text) {
    // The string is sized for the padded form first, then cut to the count that encode returns: 5
    // bytes of input need 8 characters.
    std::string out(beast::detail::base64::encoded_size(text.size()), '\0');
    out.resize(beast::detail::base64::encode(out.data(), text.data(), text.size()));
    return out;
}

// Expects an IPv6 address without brackets, the form in which split_host_port leaves it.
bool is_ip_literal(const std::string& host) {
    error_code ec;
    net::ip::make_address(host, ec);
    return !ec;
}

std::exception_ptr as_exception(const error_code& ec, const char* what) {
    return std::make_exception_ptr(boost::system::system_error(ec, what));
}

// The OpenSSL context with the HTTP client's trust rules, owned by an Asio context.
std::optional<net::ssl::context> make_tls_context(const std::string& ca_file) {
    // Asio's context takes over one reference to the SSL_CTX and frees it in its destructor. The
    // extra reference taken here is that one, so the result stays valid after `rules` goes out of
    // scope.
    com::corvelant::http::tls_context rules(ca_file);
    SSL_CTX* native = rules.native();
    if (!native || SSL_CTX_up_ref(native) != 1) return std::nullopt;
    return std::optional<net::ssl::context>(std::in_place, native);
}

// Create it through make_shared: `start` and the later steps call shared_from_this, which throws
// when no shared_ptr owns the object.
class Beast_Downloader final : public Downloader, public std::enable_shared_from_this<Beast_Downloader> {
public:
    // The initialisers read m_request, not `request`, which has been moved from by then. The work
    // guard keeps the loop's run() from returning for lack of work as long as this object exists,
    // even after the transfer has ended.
    Beast_Downloader(net::io_context& loop, Download_Request request, Download_Limits limits, fs::path file)
        : m_request(std::move(request)),
          m_limits(std::move(limits)),
          m_target(split_host_port(m_request.config.host)),
          m_file(std::move(file)),
          m_future(m_promise.get_future()),
          m_work(loop.get_executor()),
          m_resolver(loop),
          m_deadline(loop),
          m_window(loop),
          m_total(loop) {
        m_secure_scheme = m_request.config.scheme == "https";
        // `start` picks the stream from the same flag, so scheme and default port agree: "https"
        // with host "example.com" connects to port 443, "example.com:8443" keeps its own port.
        if (m_target.port.empty()) m_target.port = m_secure_scheme ? "443" : "80";
    }

    ~Beast_Downloader() override {
        // A file stays only when the receiver took it; a download that was abandoned, or whose
        // result nobody read, leaves nothing.
        if (m_parser && m_parser->get().body().is_open()) m_parser->get().body().close();
        // A future stops being valid once get() has consumed it or it was moved away, and that
        // counts as taking the file. After `fail` the file is already gone; removing a missing
        // file is no error, so the second attempt logs nothing.
        if (!m_file_exists_before && !(m_delivered_success && !m_future.valid())) remove_file();
    }

    // Hands out a reference to the member itself, because the destructor looks at this very future
    // to learn whether the result was taken.
    std::future<Download_Result>& result() override { return m_future; }

    void start() {
        if (m_secure_scheme) {
            m_tls = make_tls_context(m_request.config.ca_file);
            if (!m_tls) return fail(net::error::no_protocol_option, "the TLS context could not be built");
            m_secure.emplace(m_work.get_executor(), *m_tls);
        } else {
            m_plain.emplace(m_work.get_executor());
        }
        // Set once and left alone by progress, unlike m_window. A cancelled wait calls back with
        // an error code, which is why the timer callbacks act only when `ec` is empty.
        m_total.expires_after(total_deadline(m_limits));
        m_total.async_wait([self = shared_from_this()](const error_code& ec) {
            if (!ec) self->fail(net::error::timed_out, "the download took longer than its total deadline");
        });
        // Runs on through the connect and the TLS handshake; on_secured cancels it.
        m_deadline.expires_after(m_limits.connect_timeout);
        m_deadline.async_wait([self = shared_from_this()](const error_code& ec) {
            if (!ec) self->fail(net::error::timed_out, "resolving and connecting took too long");
        });
        m_resolver.async_resolve(m_target.name, m_target.port,
                                 [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type found) {
                                     self->on_resolved(ec, std::move(found));
                                 });
    }

private:
    // Valid only after `start` has made one of the two streams; before that m_plain is empty and
    // must not be dereferenced.
    beast::tcp_stream& lowest() { return m_secure ? beast::get_lowest_layer(*m_secure) : *m_plain; }

    void on_resolved(const error_code& ec, tcp::resolver::results_type found) {
        // Cancelling does not take back a callback that is already queued, so each step checks
        // m_done before it touches the connection.
        if (m_done) return;
        if (ec) return fail(ec, "resolve");
        if (found.empty()) return fail(net::error::host_not_found, "resolve");
        // Given the whole result list, the stream tries the addresses in turn and reports an error
        // only when none of them accepts.
        lowest().async_connect(found, [self = shared_from_this()](const error_code& e, const tcp::endpoint&) {
            self->on_connected(e);
        });
    }

    void on_connected(const error_code& ec) {
        if (m_done) return;
        if (ec) return fail(ec, "connect");
        // Plain http has no handshake and joins the common path with an empty error code.
        if (!m_secure) return on_secured({});
        SSL* ssl = m_secure->native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        const bool address = is_ip_literal(m_target.name);
        // The expected peer must be set before the handshake, where the certificate is checked. An
        // address is compared with the certificate's IP entries and sent without SNI, which
        // carries host names only; a name gets both SNI and the host check.
        const bool named = address ? X509_VERIFY_PARAM_set1_ip_asc(param, m_target.name.c_str()) == 1
                                   : SSL_set_tlsext_host_name(ssl, m_target.name.c_str()) == 1 &&
                                         X509_VERIFY_PARAM_set1_host(param, m_target.name.c_str(), 0) == 1;
        if (!named) return fail(net::error::invalid_argument, "the host name cannot be checked");
        m_secure->async_handshake(net::ssl::stream_base::client,
                                  [self = shared_from_this()](const error_code& e) { self->on_secured(e); });
    }

    void on_secured(const error_code& ec) {
        if (m_done) return;
        if (ec) return fail(ec, "TLS handshake");
        m_deadline.cancel();
        const Update_Server_Config& config = m_request.config;
        m_message.method(http::verb::get);
        // Plain joining works because request_config_fault demands a path that ends in '/': "/"
        // and "linux/x64/beta/info.json" give "/linux/x64/beta/info.json".
        m_message.target(config.path + m_request.target);
        m_message.version(11);
        m_message.set(http::field::host, config.host);
        m_message.set(http::field::user_agent, "corvelant.downloader/1.0");
        // Tests the stream really in use, so the password cannot go out over a plain connection.
        if (config.credentials && m_secure)
            m_message.set(http::field::authorization,
                          "Basic " + base64(config.credentials->username + ":" + config.credentials->password));
        // Armed before the write, so a server that does not take the request is cut off too. Only
        // bytes read count, so the first window also covers the time spent writing.
        arm_window();
        // The write works on m_message after this method has returned; the message is a member,
        // and `self` keeps it alive until on_written.
        auto done = [self = shared_from_this()](const error_code& e, size_t) { self->on_written(e); };
        if (m_secure)
            http::async_write(*m_secure, m_message, std::move(done));
        else
            http::async_write(*m_plain, m_message, std::move(done));
    }

    void on_written(const error_code& ec) {
        if (m_done) return;
        if (ec) return fail(ec, "write");
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(MAX_RESPONSE_HEADER_BYTES));
        // A body above the limit makes the parser report an error, which reaches `fail` through
        // on_read.
        m_parser->body_limit(m_limits.body_limit_bytes);
        error_code opened;
        // write_new refuses an existing file instead of overwriting it. The file is opened before
        // the status is known, so the body of an error page lands in it as well and `finish`
        // deletes it.
        m_parser->get().body().open(m_file.c_str(), beast::file_mode::write_new, opened);
        if (opened) {
            // A file that was already there belongs to someone else; the flag stops both `fail`
            // and the destructor from deleting it.
            m_file_exists_before = opened == beast::errc::file_exists;
            return fail(opened, "create the download file");
        }
        read_more();
    }

    // Reads one piece per call, so on_read can credit each piece to the current window. Bytes
    // received but not yet parsed wait in m_buffer for the next call.
    void read_more() {
        auto done = [self = shared_from_this()](const error_code& e, size_t n) { self->on_read(e, n); };
        if (m_secure)
            http::async_read_some(*m_secure, m_buffer, *m_parser, std::move(done));
        else
            http::async_read_some(*m_plain, m_buffer, *m_parser, std::move(done));
    }

    void on_read(const error_code& ec, size_t bytes) {
        if (m_done) return;
        m_window_bytes += bytes;
        if (ec) return fail(ec, "read");
        if (!m_parser->is_done()) return read_more();
        finish();
    }

    // Windows follow one another without overlap, each counting from zero. With the defaults,
    // 30719 bytes in 30 seconds end the download and 30720 start the next window. A short answer
    // that completes within its window is not measured, since `finish` cancels the timer.
    void arm_window() {
        m_window_bytes = 0;
        m_window.expires_after(m_limits.progress_window);
        m_window.async_wait([self = shared_from_this()](const error_code& ec) {
            if (ec || self->m_done) return;
            if (self->m_window_bytes < self->m_limits.min_bytes_per_window)
                return self->fail(net::error::timed_out, "the server sends too slowly");
            self->arm_window();
        });
    }

    void finish() {
        m_done = true;
        cancel_all();
        // The file is closed before the promise is set, so the receiver can open or move it as
        // soon as the future is ready.
        m_parser->get().body().close();
        const auto& response = m_parser->get();
        const int status = static_cast<int>(response.result_int());
        if (status == 200) {
            // If the absolute path cannot be worked out, the path is delivered as it was given
            // rather than failing a complete download.
            std::error_code absolute_error;
            fs::path absolute = fs::absolute(m_file, absolute_error);
            m_delivered_success = true;
            m_promise.set_value(Download_Success{(absolute_error ? m_file : absolute).string()});
        } else {
            remove_file();
            std::string reason(response.reason());
            // A server may leave the reason phrase out; the standard text for the status then
            // stands in, such as "Not Found" for 404.
            if (reason.empty()) reason = std::string(http::obsolete_reason(static_cast<http::status>(status)));
            m_promise.set_value(Download_Failed{status, std::move(reason)});
        }
        close_connection();
    }

    // The first failure wins and later calls return at once. The file is closed before it is
    // removed, because Windows does not delete a file that is open this way, and the promise is
    // set last, so a receiver that sees the exception finds the cleanup done.
    void fail(const error_code& ec, const char* what) {
        if (m_done) return;
        m_done = true;
        cancel_all();
        close_connection();
        if (m_parser && m_parser->get().body().is_open()) m_parser->get().body().close();
        if (!m_file_exists_before) remove_file();
        m_promise.set_exception(as_exception(ec, what));
    }

    void cancel_all() {
        m_deadline.cancel();
        m_window.cancel();
        m_total.cancel();
        m_resolver.cancel();
    }

    // Errors of shutting down and closing only concern a connection that is over: logged.
    void close_connection() {
        // `fail` can come from `start` before either stream exists, when the TLS context could not
        // be built; lowest() would then dereference an empty optional.
        if (!m_plain && !m_secure) return;
        error_code ec;
        tcp::socket& socket = lowest().socket();
        if (socket.is_open()) {
            socket.shutdown(tcp::socket::shutdown_both, ec);
            if (ec && ec != net::error::not_connected)
                ::updater::logger()->debug("closing the download connection: {}", ec.message());
            socket.close(ec);
        }
    }

    void remove_file() {
        std::error_code ec;
        fs::remove(m_file, ec);
        if (ec) ::updater::logger()->warn("unable to delete {}: {}", m_file.string(), ec.message());
    }

    const Download_Request m_request;
    const Download_Limits m_limits;
    Host_Port m_target;
    const fs::path m_file;
    bool m_secure_scheme = false;
    // Must be declared before m_future, which is initialised from it.
    std::promise<Download_Result> m_promise;
    std::future<Download_Result> m_future;
    net::executor_work_guard<net::io_context::executor_type> m_work;
    tcp::resolver m_resolver;
    net::steady_timer m_deadline;
    net::steady_timer m_window;
    net::steady_timer m_total;
    std::optional<net::ssl::context> m_tls;
    std::optional<beast::tcp_stream> m_plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> m_secure;
    beast::flat_buffer m_buffer;
    http::request<http::empty_body> m_message;
    std::optional<http::response_parser<http::file_body>> m_parser;
    uint64_t m_window_bytes = 0;
    bool m_done = false;
    bool m_delivered_success = false;
    bool m_file_exists_before = false;
};

}  // namespace

// Indices 1 and 1 with channel "beta" give "linux/x64/beta/".
std::string make_channel_folder(int os, int arch, std::string_view channel) {
    return std::string(os_folder(os)) + "/" + arch_folder(arch) + "/" + std::string(channel) + "/";
}

std::chrono::nanoseconds total_deadline(const Download_Limits& limits) {
    // Far beyond any real deadline, and far within what a steady timer's nanoseconds can hold.
    constexpr uint64_t MAX_SECONDS = uint64_t(1) << 32;
    uint64_t seconds = 0;
    if (limits.total_bytes_per_second != 0) {
        // Rounds up without adding to the limit first, which could overflow: 16385 bytes at 16384
        // a second give 1 + 1 = 2 seconds. The default 1 MiB limit gives 64 seconds, so the
        // 30-minute minimum decides there.
        seconds = limits.body_limit_bytes / limits.total_bytes_per_second +
                  (limits.body_limit_bytes % limits.total_bytes_per_second != 0);
        seconds = std::min(seconds, MAX_SECONDS);
    }
    const std::chrono::nanoseconds by_size = std::chrono::seconds(static_cast<int64_t>(seconds));
    // A negative minimum counts as zero.
    const std::chrono::nanoseconds floor =
        std::clamp<std::chrono::nanoseconds>(limits.min_total_time, std::chrono::nanoseconds(0),
                                             std::chrono::seconds(static_cast<int64_t>(MAX_SECONDS)));
    return std::max(floor, by_size);
}

std::string patch_file_name(uint64_t from, uint64_t to) {
    return std::to_string(from) + "-" + std::to_string(to) + ".patch";
}

// The channel comes from the argument here, while make_patch_request takes it from the
// configuration.
Download_Request make_info_request(const Update_Server_Config& config, int os, int arch, std::string_view channel) {
    return Download_Request{config, make_channel_folder(os, arch, channel) + "info.json"};
}

Download_Request make_patch_request(const Update_Server_Config& config, int os, int arch, uint64_t from, uint64_t to) {
    return Download_Request{config, make_channel_folder(os, arch, config.channel) + patch_file_name(from, to)};
}

// The promise is fulfilled during construction, so get() on the future returns or throws without
// waiting.
Mock_Downloader::Mock_Downloader(Download_Result outcome) : m_future(m_promise.get_future()) {
    m_promise.set_value(std::move(outcome));
}

Mock_Downloader::Mock_Downloader(std::exception_ptr failure) : m_future(m_promise.get_future()) {
    m_promise.set_exception(std::move(failure));
}

std::shared_ptr<Downloader> download(net::io_context& loop, const Download_Request& request,
                                     const Download_Limits& limits) {
    ::updater::logger()->info("starting download for {}", base_url(request.config) + request.target);
    if (auto fault = request_config_fault(request.config)) {
        ::updater::logger()->error("download refused: {}", *fault);
        // The exception copies the text, so it stays readable after `fault` is gone.
        return std::make_shared<Mock_Downloader>(
            as_exception(make_error_code(boost::system::errc::invalid_argument), fault->c_str()));
    }
    if (request.config.credentials && request.config.scheme != "https")
        ::updater::logger()->warn("the update server's credentials are withheld: the scheme is not https");
    std::error_code named;
    fs::path file = unique_temp_path(limits.folder, "", named);
    // An empty folder is refused even when a name was produced; `named` then holds no error, so
    // one is supplied.
    if (named || limits.folder.empty()) {
        const std::error_code error = named ? named : std::make_error_code(std::errc::no_such_file_or_directory);
        return std::make_shared<Mock_Downloader>(
            std::make_exception_ptr(std::system_error(error, "no file for the download")));
    }
    auto downloader = std::make_shared<Beast_Downloader>(loop, request, limits, std::move(file));
    // `start` needs the finished shared_ptr, so it cannot run in the constructor. Posting it also
    // keeps the connection's work on the loop, whichever thread calls `download`.
    net::post(loop, [downloader] { downloader->start(); });
    return downloader;
}

}  // namespace client::updater
