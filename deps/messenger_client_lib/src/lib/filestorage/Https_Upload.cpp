// The service's I/O thread and the HTTPS upload of one granted slot (Boost.Beast over Boost.Asio's
// TLS stream on OpenSSL). Each upload drives its own small I/O context step by step on the I/O
// thread: every network step is bounded by the time limit and can be cancelled by a shut-down.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "filestorage/File_Storage_Service.h"
#include "filestorage/File_Storage_Types.h"
#include "filestorage/Upload_Sources.h"
#include "root/Client_Root.h"

#include "filestorage.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::filestorage {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Upper bound for the bytes one write step may hand to the stream. A data body lies in one buffer,
// so a 1000000 byte body takes at least four steps; file bodies arrive in smaller pieces anyway.
constexpr size_t kStepLimit = 262144;
// Least time between two paced progress reports, 501 ms.
constexpr auto kProgressInterval = std::chrono::nanoseconds(501000000);
// The longest name OpenSSL accepts for the server name extension; a host of exactly 255 characters
// still passes.
constexpr size_t kMaxServerName = 255;

// A file read piece by piece while it is sent; the length is the file's size at opening.
struct Upload_File_Body {
    // Owns the descriptor and closes it on destruction, hence no copies: two owners would close
    // the same descriptor twice.
    struct value_type {
        value_type() = default;
        value_type(const value_type&) = delete;
        value_type& operator=(const value_type&) = delete;
        ~value_type() {
            if (fd >= 0) ::close(fd);
        }
        // Regular files only: a FIFO or device never blocks the I/O thread.
        bool open(const std::string& path) {
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) return false;
            struct stat info {};
            // The check looks at the opened descriptor, not at the path, so the file that was
            // checked is the file that gets read even if the path is replaced meanwhile.
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
            size = static_cast<uint64_t>(info.st_size);
            return true;
        }
        int fd = -1;
        uint64_t size = 0;
    };

    static uint64_t size(const value_type& body) { return body.size; }

    // Beast's serializer pulls the body through this class. Reading moves the descriptor's file
    // position, so an opened body can be sent once.
    class writer {
    public:
        using const_buffers_type = asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body)
            : body_(body), remaining_(body.size), buffer_(65536) {}
        void init(beast::error_code& ec) { ec = {}; }
        // Returns the next piece and whether more follow. With full reads a 150000 byte file gives
        // 65536, 65536 and 18928 bytes, the last with false. An empty file gives none at the first
        // call.
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (remaining_ == 0) return boost::none;
            // Capped by what is left of the size taken at opening, so a file that grows during the
            // upload does not send more than its Content-Length.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), remaining_));
            ssize_t n;
            do {
                n = ::read(body_.fd, buffer_.data(), want);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // A file that shrank while it was sent cannot fill its announced length.
                ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
                return boost::none;
            }
            remaining_ -= static_cast<uint64_t>(n);
            return std::make_pair(asio::const_buffer(buffer_.data(), static_cast<size_t>(n)), remaining_ > 0);
        }

    private:
        const value_type& body_;
        uint64_t remaining_;
        // The buffer returned by get points in here and is overwritten by the next call, which the
        // serializer makes after the previous piece was consumed.
        std::vector<char> buffer_;
    };
};

bool is_header_safe(const std::string& text) {
    // The explicit length 3 keeps the NUL in the searched set; without it the view would end
    // before the NUL and look for CR and LF alone.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Every certificate of the PEM text, added to the context's own store; nothing else is trusted.
void trust_only(ssl::context& context, const std::string& pem) {
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    // The BIO reads the string in place without copying it, so pem has to stay unchanged until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        (void)X509_STORE_add_cert(store, cert);
        // The store holds its own reference, so the one from the PEM reader is released here.
        X509_free(cert);
    }
    BIO_free(bio);
    // Reaching the end of the text leaves an error in OpenSSL's per-thread queue. Left there, it
    // could be taken for a failure of a later TLS call on this thread.
    ERR_clear_error();
}

// The system's resolver; throws std::runtime_error when the lookup fails.
std::vector<std::string> system_lookup(const std::string& host) {
    // The call blocks for as long as the system's resolver takes, which is why start_upload runs
    // it on a separate thread. The service "0" is a placeholder: only the addresses are kept and
    // the port is added later.
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::error_code ec;
    const auto results = resolver.resolve(host, "0", tcp::resolver::numeric_service, ec);
    if (ec) throw std::runtime_error("lookup failed");
    std::vector<std::string> out;
    for (const auto& entry : results) out.push_back(entry.endpoint().address().to_string());
    return out;
}

// One lookup's result, shared with the thread that makes it (which may outlive the upload).
struct Lookup_State {
    // Guards all the fields below; changed is signalled when done or interrupted becomes true.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool failed = false;
    bool interrupted = false;
    std::vector<std::string> addresses;
};

// One upload's network side: a private I/O context run one step at a time.
class Upload_Connection {
public:
    Upload_Connection(ssl::context& context, std::chrono::milliseconds limit)
        : stream_(io_, context), limit_(limit) {}

    ssl::stream<beast::tcp_stream>& stream() { return stream_; }
    SSL* native() { return stream_.native_handle(); }

    // Safe from any thread while the connection lives. The socket is closed, not only cancelled: a
    // cancel finds nothing to stop while the TLS stream is between two reads of one step, and that
    // step's next read would then wait for its whole time limit.
    void interrupt() {
        // Set before the close is posted: a step that starts later sees the flag and returns at
        // once, while a step already past its check runs the posted close inside io_.run().
        interrupted_ = true;
        // The stream may be used by one thread at a time, so the close is handed to the thread
        // that runs io_ instead of being made here.
        asio::post(io_, [this] { beast::get_lowest_layer(stream_).close(); });
    }

    // Tries the endpoints in turn until one connects; a single time limit covers all the attempts
    // together.
    beast::error_code connect(const std::vector<tcp::endpoint>& endpoints) {
        return step([&](auto done) {
            beast::get_lowest_layer(stream_).async_connect(
                endpoints, [done](beast::error_code ec, const tcp::endpoint&) { done(ec, 0); });
        });
    }
    // Records leave as soon as they are written; the body is sent in full records anyway.
    void no_delay() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().set_option(tcp::no_delay(true), ignored);
    }
    // Certificate and host name checks happen in here, so a server that fails them shows up as an
    // ordinary error of this step.
    beast::error_code handshake() {
        return step([&](auto done) {
            stream_.async_handshake(ssl::stream_base::client, [done](beast::error_code ec) { done(ec, 0); });
        });
    }
    template <class Serializer>
    beast::error_code write_some(Serializer& serializer, size_t& written) {
        return step(
            [&](auto done) {
                http::async_write_some(stream_, serializer,
                                       [done](beast::error_code ec, size_t n) { done(ec, n); });
            },
            &written);
    }
    template <class Parser>
    beast::error_code read(Parser& parser) {
        return step([&](auto done) {
            http::async_read(stream_, buffer_, parser, [done](beast::error_code ec, size_t) { done(ec, 0); });
        });
    }
    // The result is dropped because the outcome is decided without it. A server that does not
    // answer the closing handshake can hold the caller for up to one time limit.
    void shutdown() {
        (void)step([&](auto done) { stream_.async_shutdown([done](beast::error_code ec) { done(ec, 0); }); });
    }

private:
    template <class Start>
    beast::error_code step(Start start, size_t* count = nullptr) {
        beast::error_code result;
        size_t transferred = 0;
        bool finished = false;
        // After an interruption no step starts, the closing handshake included.
        if (interrupted_) return asio::error::operation_aborted;
        beast::get_lowest_layer(stream_).expires_after(limit_);
        start([&](beast::error_code ec, size_t n) {
            result = ec;
            transferred = n;
            finished = true;
        });
        // A context that ran out of work counts as stopped, and without the restart the next run()
        // would return immediately. Handlers already queued, such as a posted close, are kept.
        io_.restart();
        io_.run();
        // A default error_code means success, so a run that ended without the callback has to be
        // turned into an error explicitly.
        if (!finished) result = asio::error::operation_aborted;
        if (count != nullptr) *count = transferred;
        return result;
    }

    // Declared before stream_, which is built on it, so that it is constructed first and destroyed
    // last.
    asio::io_context io_;
    ssl::stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    std::chrono::milliseconds limit_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace

void File_Storage_Service::start_io_thread() {
    io_context_ = std::make_unique<asio::io_context>();
    // The thread uses the context through a raw pointer, so io_context_ must not be reset before
    // the thread is joined.
    io_thread_ = std::thread([this, io = io_context_.get()] {
        // Keeps run() from returning while no job is queued; it then returns normally only after
        // stop().
        auto guard = asio::make_work_guard(*io);
        for (;;) {
            try {
                io->run();
                return;
            } catch (const std::system_error& e) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                    << "system error during io_context->run. " << e.code().category().name() << ":"
                    << e.code().value() << " " << e.what();
            } catch (const std::exception& e) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "exception during io_context->run: " << e.what();
            }
            // The thread goes on with the next job.
        }
    });
}

void File_Storage_Service::stop_io_thread() {
    // Stopping the context does not end a handler that is already running, so the upload in
    // progress is interrupted first; otherwise the join would wait for its network steps. stopped_
    // has to be set before this call, because the interruption reaches only what is installed at
    // this moment.
    interrupt_running_upload();
    if (io_context_) io_context_->stop();
    if (io_thread_.joinable()) io_thread_.join();
}

void File_Storage_Service::interrupt_running_upload() {
    std::lock_guard lock(interrupt_mutex_);
    // Called with the mutex held: whoever clears interrupt_ has to wait for the call to end, so
    // the connection it refers to cannot be destroyed underneath it.
    if (interrupt_) interrupt_();
}

void File_Storage_Service::run_upload_job(const Upload_Job& job) {
    start_upload(job);
}

// Runs one job from start to end on the I/O thread and blocks it meanwhile. Every way out goes
// through complete, so a new early return needs it too. job.reply must be set.
void File_Storage_Service::start_upload(const Upload_Job& job) {
    const api::FileHttpHeader& upload = job.reply->upload();
    const api::FileId file_id = job.reply->id();
    bool completed = false;
    const auto complete = [&](int code) {
        // Set before the report is made, so an exception thrown out of the report reaches the
        // handler below without causing a second completion.
        if (completed) return;
        completed = true;
        report_upload_completed(file_id, make_client_error_code(code));
    };
    try {
        // A copy, so settings changed during the upload take effect with the next one.
        const Upload_Settings config = settings();
        const Url_Parts url = split_url(upload.uri());

        // A name no TLS server name can hold is never looked up.
        if (url.host.empty() || url.host.size() > kMaxServerName) return complete(client_errors::STORAGE_INTERRUPTED);
        // Text that is not a number throws and ends in the handler at the bottom as
        // STORAGE_INTERRUPTED.
        const unsigned long port = std::stoul(url.port);
        if (port > 65535) return complete(client_errors::STORAGE_INTERRUPTED);
        // The lookup counts within the time limit, and a shut-down ends the wait for it.
        auto lookup = std::make_shared<Lookup_State>();
        // Everything is captured by value and the service is left out, because the detached thread
        // may still be running when the upload, or the service, is gone. A configured lookup must
        // tolerate that as well.
        std::thread([lookup, resolve = config.lookup ? config.lookup : system_lookup, host = url.host] {
            std::vector<std::string> found;
            bool failed = false;
            try {
                found = resolve(host);
            } catch (...) {
                // An exception that left the thread's function would terminate the process.
                failed = true;
            }
            std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(found);
            lookup->failed = failed;
            lookup->done = true;
            lookup->changed.notify_all();
        }).detach();
        {
            {
                std::lock_guard lock(interrupt_mutex_);
                // Runs with interrupt_mutex_ held and then takes the lookup's mutex. Code that
                // needs both must keep this order.
                interrupt_ = [lookup] {
                    std::lock_guard inner(lookup->mutex);
                    lookup->interrupted = true;
                    lookup->changed.notify_all();
                };
            }
            std::unique_lock lock(lookup->mutex);
            // The predicate is tested before the first wait, so a lookup that is already done, or
            // a stop flagged before interrupt_ was set, ends it at once without a notification.
            lookup->changed.wait_for(lock, config.time_limit,
                                     [&] { return lookup->done || lookup->interrupted || stopped_.load(); });
            // Released before interrupt_mutex_ is taken; holding both in this order could deadlock
            // with a concurrent interruption.
            lock.unlock();
            std::lock_guard clear(interrupt_mutex_);
            interrupt_ = nullptr;
        }
        std::vector<tcp::endpoint> endpoints;
        {
            std::lock_guard lock(lookup->mutex);
            // A timeout, an interruption and a failed lookup all give the same code. NOT_FOUND
            // below is left for a lookup that succeeded without a usable address.
            if (!lookup->done || lookup->failed) return complete(client_errors::STORAGE_INTERRUPTED);
            for (const std::string& text : lookup->addresses) {
                beast::error_code bad;
                const auto address = asio::ip::make_address(text, bad);
                // Text that does not parse as an address is skipped, and the others are still
                // tried in the order given.
                if (!bad) endpoints.emplace_back(address, static_cast<uint16_t>(port));
            }
        }
        if (endpoints.empty()) return complete(client_errors::NOT_FOUND);

        http::verb method;
        if (boost::algorithm::iequals(upload.verb(), "PUT")) {
            method = http::verb::put;
        } else if (boost::algorithm::iequals(upload.verb(), "POST")) {
            method = http::verb::post;
        } else {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Invalid HTTP verb for upload";
            return complete(client_errors::ILLEGAL_STATE);
        }

        // Generic because file and data uploads have different request types. It runs the whole
        // exchange and reports the outcome through complete.
        const auto send = [&](auto& request, uint64_t body_size) {
            request.method(method);
            request.target(url.path + "?" + url.query);
            request.version(11);
            // Set before the granted headers, so a Host among them replaces this value.
            request.set(http::field::host, url.host + ":" + url.port);
            for (const auto& [name, value] : upload.headers()) {
                // A field that would break the request's framing is left out.
                if (name.empty() || !is_header_safe(name) || !is_header_safe(value)) continue;
                request.set(name, value);
            }
            // Set after the granted headers, as is the content length, so these two win over
            // fields of the same name from the back end.
            request.set(http::field::user_agent, "Boost.Beast/181");
            request.content_length(body_size);

            http::request_serializer<typename std::decay_t<decltype(request)>::body_type> serializer(request);
            serializer.limit(kStepLimit);

            Upload_Status status;
            (void)upload_status(file_id.id(), status);
            // The total is the announced size and serves progress only; the Content-Length comes
            // from body_size.
            status.bytes_total = static_cast<int32_t>(job.size);

            // The check applies in every build, whatever the log text says, and comes before any
            // connection to the upload server.
            if (url.scheme != "https") {
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Refusing to do HTTP upload on release build!";
                return complete(client_errors::ILLEGAL_STATE);
            }

            ssl::context context(ssl::context::tls_client);
            trust_only(context, config.trusted_roots);
            // Has to precede the creation of the connection, whose TLS session copies the verify
            // mode from the context.
            context.set_verify_mode(ssl::verify_peer);
            Upload_Connection connection(context, config.time_limit);
            // The certificate must name the host (or hold the address).
            X509_VERIFY_PARAM* param = SSL_get0_param(connection.native());
            beast::error_code not_address;
            (void)asio::ip::make_address(url.host, not_address);
            // An IP address is compared with the certificate's address entries, any other host
            // with its names. Without this step a valid certificate for some other host would be
            // accepted.
            const bool named = not_address ? X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size()) == 1
                                           : X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) == 1;
            if (!named || SSL_set_tlsext_host_name(connection.native(), url.host.c_str()) != 1) {
                ERR_clear_error();
                return complete(client_errors::STORAGE_INTERRUPTED);
            }
            // A certificate for *.example may still match a.example, but one for a*.example does
            // not.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

            // Makes the connection reachable for interrupt_running_upload. The scope is created
            // after the connection and so destroyed before it, on every return and exception,
            // which keeps interrupt_ from pointing to a dead connection.
            struct Interrupt_Scope {
                File_Storage_Service& service;
                Upload_Connection& connection;
                Interrupt_Scope(File_Storage_Service& s, Upload_Connection& c) : service(s), connection(c) {
                    std::lock_guard lock(service.interrupt_mutex_);
                    service.interrupt_ = [&c] { c.interrupt(); };
                }
                ~Interrupt_Scope() {
                    std::lock_guard lock(service.interrupt_mutex_);
                    service.interrupt_ = nullptr;
                }
            } scope(*this, connection);
            // A shut-down that came before the scope was set finds the upload cancelled here.
            if (is_upload_cancelled(file_id)) return complete(client_errors::STORAGE_INTERRUPTED);

            if (connection.connect(endpoints)) return complete(client_errors::STORAGE_INTERRUPTED);
            // Possible only now, as the option needs the open socket that connecting creates.
            connection.no_delay();
            if (connection.handshake()) return complete(client_errors::STORAGE_INTERRUPTED);

            // Lies far enough back that the first write is reported at once. With writes ending at
            // 0, 200 and 501 ms, the first and the third are reported.
            auto last_progress = config.clock() - std::chrono::hours(24);
            for (;;) {
                if (serializer.is_done() || is_upload_cancelled(file_id)) break;
                size_t written = 0;
                const beast::error_code write_error = connection.write_some(serializer, written);
                // written includes the request header, so the sum can exceed the body. With a
                // total of 1000 and a 200 byte header it would reach 1200 and is held at 1000.
                status.bytes_sent = static_cast<int32_t>(
                    std::min<int64_t>(int64_t{status.bytes_sent} + static_cast<int64_t>(written), status.bytes_total));
                // Also reached when the file body reports a read error or an early end of the
                // file.
                if (write_error) {
                    connection.shutdown();
                    return complete(client_errors::STORAGE_INTERRUPTED);
                }
                const auto now = config.clock();
                if (now - last_progress >= kProgressInterval) {
                    report_upload_progress(file_id, status);
                    last_progress = now;
                }
            }
            // Checked again after the loop, so a cancellation seen here counts even when the whole
            // body has been sent. From here on the server's answer decides.
            if (is_upload_cancelled(file_id)) {
                connection.shutdown();
                return complete(client_errors::STORAGE_INTERRUPTED);
            }
            // Sent regardless of the pacing, so the final count is reported even when the last
            // report was less than 501 ms ago.
            report_upload_progress(file_id, status);
            http::response_parser<http::string_body> parser;
            if (connection.read(parser)) {
                connection.shutdown();
                return complete(client_errors::STORAGE_INTERRUPTED);
            }
            connection.shutdown();
            const unsigned code = parser.get().result_int();
            // Only 200 is a success; other codes such as 201 or 204 end as ILLEGAL_STATE.
            complete(code == 200   ? client_errors::OK
                     : code == 403 ? client_errors::HTTP_FORBIDDEN
                                   : client_errors::ILLEGAL_STATE);
        };

        if (job.is_file) {
            http::request<Upload_File_Body> request;
            if (!request.body().open(job.source)) return complete(client_errors::ILLEGAL_STATE);
            // The size found at opening goes into the Content-Length, not the announced job.size,
            // so header and body agree if the file changed in between.
            const uint64_t size = request.body().size;
            send(request, size);
        } else {
            http::request<http::string_body> request;
            request.body() = job.data;
            const uint64_t size = request.body().size();
            send(request, size);
        }
    } catch (const std::exception& e) {
        // Anything thrown above ends here, so the upload is still completed and the I/O thread can
        // take the next job.
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "exception during upload: " << e.what();
        complete(client_errors::STORAGE_INTERRUPTED);
    }
}

}  // namespace com::corvelant::messenger::lib::filestorage
