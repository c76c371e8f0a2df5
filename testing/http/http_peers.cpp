/*
 * Runs HTTP and HTTPS servers and a CONNECT proxy on the loopback interface, makes certificates
 * for them and offers a small HTTPS client. Server and proxy each use a LoopbackListener, which
 * accepts on one thread and runs a serve function on a new thread per connection. read_request
 * turns the byte stream into a request, the handler answers with a Reply, and the Reply also
 * decides how the connection ends. Open sockets are listed in the listener, so stop can shut them
 * down and then join the threads blocked on them.
 */
#include "http/http_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace cvtest::http {
namespace {

// On `port` when it is free (0: any), else on any free port.
int listen_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  // Lets a restarted server take its preferred port again while old connections on it are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A preferred port that cannot be bound leads to one more call with port 0. That call skips this
  // branch, so the recursion ends there.
  if (port != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    port = 0;
    return listen_loopback(port);
  }
  if ((port == 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  // port is written back, so the caller learns which one the system chose.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A linger time of zero makes the next close send a reset instead of an orderly end. The socket is
// not closed here; the caller has to do that.
void reset_close(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 could be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One connection's byte stream, plain or TLS.
struct Channel {
  // Neither member is owned: copies such as the one for bypass_tls share the connection, and
  // whoever opened it closes it.
  int fd = -1;
  SSL* ssl = nullptr;

  // The end of the stream and an error both give -1, so callers need only one test.
  long read(char* buf, size_t n) {
    if (ssl) {
      size_t got = 0;
      return SSL_read_ex(ssl, buf, n, &got) == 1 ? static_cast<long>(got) : -1;
    }
    ssize_t r = ::recv(fd, buf, n, 0);
    return r > 0 ? r : -1;
  }
  bool write_all(const char* p, size_t n) {
    while (n > 0) {
      if (ssl) {
        size_t done = 0;
        if (SSL_write_ex(ssl, p, n, &done) != 1) return false;
        p += done;
        n -= done;
      } else {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
      }
    }
    return true;
  }
};

// Reads one request (head, and a Content-Length body); false at the end of the stream.
bool read_request(Channel& ch, std::string& pending, ReceivedRequest& out) {
  // pending may already hold bytes from the previous read, so it is searched before anything is
  // read. A second request sent along with the first is found this way without waiting on the
  // socket.
  char buf[16384];
  size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    long n = ch.read(buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  std::string head = pending.substr(0, head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // The target lies between the first and the last space: in "GET /x HTTP/1.1" these are at 3 and
  // 6, which gives "/x". A target that contains spaces is kept whole.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  out.method = line.substr(0, sp1);
  out.target = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end + 2;
  // head ends with two line ends. Stopping two bytes before its end leaves out the blank line.
  while (pos < head.size() - 2) {
    size_t e = head.find("\r\n", pos);
    std::string h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      std::string name = lower(h.substr(0, colon));
      // Names are stored in lower case, and a repeated header is joined to the first: values "a"
      // and "b" become "a, b". Lines without a colon are skipped.
      auto [it, inserted] = out.headers.emplace(name, value);
      if (!inserted) it->second += ", " + value;
    }
    pos = e + 2;
  }
  // Without a Content-Length the body is empty and the request ends at the blank line.
  size_t length = 0;
  if (auto it = out.headers.find("content-length"); it != out.headers.end())
    length = std::strtoull(it->second.c_str(), nullptr, 10);
  while (pending.size() < head.size() + length) {
    long n = ch.read(buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  out.body = pending.substr(head.size(), length);
  // raw is the request exactly as received. Only that much is removed from pending: with 100 bytes
  // buffered, a head of 80 and a body of 5, 15 stay for the next call.
  out.raw = pending.substr(0, head.size() + length);
  pending.erase(0, head.size() + length);
  return true;
}

// The null cipher writes the key unencrypted. The text is copied out before BIO_free, because data
// points into the BIO's own buffer.
std::string pem_of_key(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string pem_of_cert(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// The context names both certificates because some values are computed from them: "hash" needs the
// subject's public key, so the key must be set before that extension is added. X509_add_ext stores
// a copy, hence the free afterwards.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

long next_serial() {
  static std::atomic<long> serial{1000};
  return ++serial;
}

// With a null issuer the certificate is self-signed: it takes its own name as issuer and its own
// key for the signature. The caller owns the result.
X509* make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                const std::vector<std::string>& names, bool expired, bool loopback_addresses = true,
                long valid_seconds = 2 * 86400L) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  // A kept CA issues again at every start: its serials must differ from the last run's.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), next_serial() + (valid_seconds > 2 * 86400L ? std::time(nullptr) : 0));
  // An expired certificate was valid from three days ago until yesterday, whatever valid_seconds
  // says.
  if (expired) {
    X509_gmtime_adj(X509_getm_notBefore(cert), -3 * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), -86400L);
  } else {
    // Starting an hour back makes the certificate valid at once, also for a clock that is slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600L);
    X509_gmtime_adj(X509_getm_notAfter(cert), valid_seconds);
  }
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* issuer_cert = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, issuer_cert, NID_basic_constraints, "CA:FALSE");
    // Names "a.test" and "b.test" give the IP entries followed by ",DNS:a.test,DNS:b.test", or
    // just "DNS:a.test,DNS:b.test" without them. With neither, the extension is left out.
    std::string san = loopback_addresses ? "IP:127.0.0.1,IP:::1" : "";
    for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    if (!san.empty()) add_ext(cert, issuer_cert, NID_subject_alt_name, san);
    add_ext(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
  }
  add_ext(cert, issuer_cert, NID_subject_key_identifier, "hash");
  // Signed last, because the signature covers everything set above.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

}  // namespace

int https_request(const std::string& url, const std::string& verb, const std::string& body,
                  const std::string& ca_file, std::string* answer) {
    const std::string rest = url.substr(url.find("://localhost:") + 13);
    const std::string port = rest.substr(0, rest.find('/'));
    const std::string target = rest.substr(rest.find('/'));
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    // Only a certificate that leads to ca_file and carries the name localhost passes the
    // handshake. Otherwise the function returns 0, as it does when the connection fails.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    BIO* bio = BIO_new_ssl_connect(ctx);
    SSL* ssl = nullptr;
    BIO_get_ssl(bio, &ssl);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    // Connects by address while SNI and the name check use localhost, so no name lookup is
    // involved.
    BIO_set_conn_hostname(bio, ("127.0.0.1:" + port).c_str());
    int status = 0;
    if (BIO_do_connect(bio) == 1 && BIO_do_handshake(bio) == 1) {
        // The read loop below runs until the server ends the stream, which is why the request asks
        // for the connection to be closed.
        const std::string request = verb + " " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        BIO_write(bio, request.data(), static_cast<int>(request.size()));
        std::string response;
        char buffer[4096];
        int n;
        while ((n = BIO_read(bio, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<size_t>(n));
        // In "HTTP/1.1 200 OK" the status code is the three characters from offset 9. A shorter
        // answer leaves the status at 0.
        if (response.size() > 12) status = std::stoi(response.substr(9, 3));
        if (answer) *answer = response.substr(std::min(response.size(), response.find("\r\n\r\n") + 4));
    }
    // Frees the whole chain, the SSL object included, so ssl needs no call of its own.
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    return status;
}


// Each line in extra_headers must bring its own line end, since the blank line that closes the
// head follows directly.
std::string response(int status, const std::string& body, const std::string& extra_headers,
                     const std::string& reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

// Sizes are written in hexadecimal, so a chunk of 26 bytes starts with "1a". An empty string in
// chunks writes size 0, which a client reads as the end of the body. Trailer lines need their own
// line ends.
std::string chunked_response(const std::vector<std::string>& chunks, const std::string& trailers) {
  std::string s = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (const auto& c : chunks) {
    std::snprintf(size, sizeof size, "%zx\r\n", c.size());
    s += size + c + "\r\n";
  }
  return s + "0\r\n" + trailers + "\r\n";
}

std::string keep_alive_header(int timeout, int max) {
  return "Keep-Alive: timeout=" + std::to_string(timeout) + ", max=" + std::to_string(max) + "\r\n";
}

Reply echo(const ReceivedRequest& request) { return Reply::send(response(200, request.raw)); }

// Without a length the body ends where the connection does, so the Reply carrying this has to
// close it.
std::string close_delimited_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
}

// A key with its certificate, both owned and freed by the destructor. leaf_seconds is the lifetime
// of what issue makes; for the CA's own certificate it is valid_seconds.
struct TestCertificates::Ca {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  long leaf_seconds = 2 * 86400L;
  explicit Ca(const std::string& cn, long valid_seconds = 2 * 86400L, long leaf_valid_seconds = 2 * 86400L)
      : leaf_seconds(leaf_valid_seconds) {
    key = EVP_EC_gen("P-256");
    cert = make_cert(key, cn, nullptr, nullptr, /*ca=*/true, {}, /*expired=*/false, true, valid_seconds);
  }
  // Takes both; throws when either is missing.
  Ca(X509* kept_cert, EVP_PKEY* kept_key, long leaf_valid_seconds)
      : key(kept_key), cert(kept_cert), leaf_seconds(leaf_valid_seconds) {
    // The destructor does not run when a constructor throws, so whichever half was read is freed
    // here. Both free functions accept null.
    if (!key || !cert) {
      X509_free(cert);
      EVP_PKEY_free(key);
      throw std::runtime_error("the kept CA cannot be read");
    }
  }
  ~Ca() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // Makes a new key for each call and returns both parts as text, so the identity does not depend
  // on this object's lifetime. The common name is the first of names, or "server" without one.
  TlsIdentity issue(const std::vector<std::string>& names, bool expired, bool loopback_addresses = true) {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    X509* c = make_cert(k, names.empty() ? "server" : names[0], cert, key, false, names, expired,
                        loopback_addresses, leaf_seconds);
    TlsIdentity id{pem_of_cert(c), pem_of_key(k)};
    X509_free(c);
    EVP_PKEY_free(k);
    return id;
  }
};

namespace {

// Returns null when the text holds no readable certificate; the kept-CA constructor of Ca turns
// that into an exception. The caller owns the result.
X509* read_cert_pem(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return cert;
}

EVP_PKEY* read_key_pem(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return key;
}

// Ten years for the CA and 400 days for what it issues. Both exceed the two-day default, which is
// also what makes make_cert add the current time to the serial number.
constexpr long kKeptCaSeconds = 10L * 365 * 86400;
constexpr long kKeptLeafSeconds = 400L * 86400;

}  // namespace

// Two empty strings create a new CA. If only one is empty, the kept path is taken, reading the
// empty one yields null, and Ca throws.
TestCertificates::TestCertificates(const std::string& ca_pem, const std::string& ca_key_pem)
    : ca_(ca_pem.empty() && ca_key_pem.empty()
              ? std::make_unique<Ca>("Local Services CA", kKeptCaSeconds, kKeptLeafSeconds)
              : std::make_unique<Ca>(read_cert_pem(ca_pem), read_key_pem(ca_key_pem), kKeptLeafSeconds)),
      untrusted_(std::make_unique<Ca>("Stranger CA")) {
  // Both parts can be readable and still not belong together. Certificates signed with the wrong
  // key would only fail later, in a client's handshake.
  if (X509_check_private_key(ca_->cert, ca_->key) != 1) throw std::runtime_error("the kept CA's key is not its own");
  char path[] = "/tmp/cv_test_ca_XXXXXX";
  // mkstemp replaces the X's in path with a unique ending, so each object has its own file, which
  // its destructor removes.
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  std::string pem = pem_of_cert(ca_->cert);
  if (::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size()))
    throw std::runtime_error("write CA file");
  ::close(fd);
  ca_file_ = path;
}

// Together with ca_key_pem this gives the two texts that the other constructor accepts, so a later
// run can go on with the same CA.
std::string TestCertificates::ca_pem() const { return pem_of_cert(ca_->cert); }
std::string TestCertificates::ca_key_pem() const { return pem_of_key(ca_->key); }

TestCertificates::TestCertificates()
    : ca_(std::make_unique<Ca>("Loopback Test CA")), untrusted_(std::make_unique<Ca>("Stranger CA")) {
  char path[] = "/tmp/cv_test_ca_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  std::string pem = pem_of_cert(ca_->cert);
  if (::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size()))
    throw std::runtime_error("write CA file");
  ::close(fd);
  ca_file_ = path;
}

TestCertificates::~TestCertificates() { std::remove(ca_file_.c_str()); }

TlsIdentity TestCertificates::issue(const std::vector<std::string>& names, bool expired,
                                    bool loopback_addresses) {
  return ca_->issue(names, expired, loopback_addresses);
}

// The same kind of certificate from the second CA, which is not in the file at ca_file_. A client
// that relies on that file alone refuses it.
TlsIdentity TestCertificates::issue_untrusted(const std::vector<std::string>& names) {
  return untrusted_->issue(names, false);
}

LoopbackListener::LoopbackListener(uint16_t preferred_port) : port_(preferred_port) {
  listen_fd_ = listen_loopback(port_);
}

LoopbackListener::~LoopbackListener() { stop(); }

// The constructor already listens, so clients that connect before this call wait in the backlog.
// serve_ is set before the thread starts, because the first connection may need it at once.
void LoopbackListener::start(Serve serve) {
  serve_ = std::move(serve);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

void LoopbackListener::stop() {
  // Only the first call does the work, so the destructor can call stop again after an explicit
  // one.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The accept thread ends first; after that no thread can be added behind the swap below.
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  // Joined outside the lock, since a serving thread takes it in close.
  for (auto& t : threads) t.join();
}

// For sockets a serve function opens itself, such as the proxy's upstream. If stop has already
// gone through the list, the late socket is shut down here so that nothing blocks on it.
void LoopbackListener::track(int fd) {
  std::lock_guard lock(mutex_);
  open_fds_.push_back(fd);
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

// The descriptor leaves the list in the same locked step that closes it. Otherwise stop could shut
// down an unrelated socket that was given the same number.
void LoopbackListener::close(int fd) {
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

void LoopbackListener::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // stop sets the flag before it shuts the listening socket down, so a failure caused by stop
      // ends the loop while other failures are retried.
      if (stopping_) return;
      continue;
    }
    int one = 1;
    // Sends small writes at once, so pieces of a reply are not held back to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t index = accepted_++;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd, index] { serve_(fd, index); });
  }
}

struct HttpServer::Impl {
  // Null means plain HTTP; url() and serve() decide by it. SSL_CTX_free accepts null.
  SSL_CTX* ctx = nullptr;
  ~Impl() { SSL_CTX_free(ctx); }
};

HttpServer::HttpServer(Handler handler, uint16_t preferred_port)
    : handler_(std::move(handler)), impl_(std::make_unique<Impl>()), listener_(preferred_port) {
  listener_.start([this](int fd, size_t index) { serve(fd, index); });
}

HttpServer::HttpServer(Handler handler, TlsIdentity identity, uint16_t preferred_port)
    : handler_(std::move(handler)), impl_(std::make_unique<Impl>()), listener_(preferred_port) {
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(impl_->ctx, TLS1_2_VERSION);
  BIO* cb = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (!cert || !key || SSL_CTX_use_certificate(impl_->ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->ctx, key) != 1)
    throw std::runtime_error("server certificate");
  // The context holds its own references by now, so these two can be released.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (identity.demand_client_certificate) {
    // Under TLS 1.3 a client may complete its handshake before the server refuses a missing
    // certificate. Up to TLS 1.2 the refusal falls within the handshake.
    SSL_CTX_set_max_proto_version(impl_->ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(impl_->ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // Started only when the context is complete, since a connection may be served immediately.
  listener_.start([this](int fd, size_t index) { serve(fd, index); });
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url(const std::string& path) const {
  return std::string(impl_->ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpServer::set_request_history(size_t limit) {
  std::lock_guard lock(mutex_);
  request_history_ = limit;
  // Drops the oldest entries: with five stored and a limit of 2, the first three go.
  if (requests_.size() > limit) requests_.erase(requests_.begin(), requests_.end() - static_cast<std::ptrdiff_t>(limit));
}

std::vector<ReceivedRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set and announced before listener_.stop(), which joins the serving threads; one waiting on
    // changed_ would otherwise never return.
    stopping_ = true;
    changed_.notify_all();
  }
  listener_.stop();
}

// Counts closed connections since the server was created, not since this call. False means the
// limit passed first.
bool HttpServer::wait_for_closed(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_ >= n; });
}

bool HttpServer::wait_for_close_notifies(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return close_notifies_ >= n; });
}

void HttpServer::serve(int fd, size_t index) {
  // TLS writes go through write(); a client that already left must fail them, not end the test.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  Channel ch{fd, nullptr};
  bool closed = false;
  // Ends the connection and reports it. The received close_notify is read before the SSL object is
  // freed, and closed_ goes up only after the socket is closed, so a waiter that wakes finds it
  // done.
  auto finish = [&](bool notify) {
    bool notified = false;
    if (ch.ssl) {
      notified = (SSL_get_shutdown(ch.ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
      if (notify) SSL_shutdown(ch.ssl);
      SSL_free(ch.ssl);
      ch.ssl = nullptr;
    }
    listener_.close(fd);
    closed = true;
    std::lock_guard lock(mutex_);
    ++closed_;
    close_notifies_ += notified;
    changed_.notify_all();
  };
  // Silent until stop(): what the client sends is read and dropped, and a client that only
  // half-closes still finds the connection open.
  auto wait_for_stop = [&] {
    char b[4096];
    ssize_t n;
    // Reads the socket directly, below TLS. An error such as a reset ends the wait at once, while
    // a zero from a half-close leads to the wait for stop().
    while ((n = ::recv(fd, b, sizeof b, 0)) > 0) {
    }
    if (n == 0) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
    }
  };
  // Comes before the TLS handshake, so a TLS client gets no answer to its first message either.
  if (accept_only_) {
    wait_for_stop();
    return finish(false);
  }
  if (impl_->ctx) {
    ch.ssl = SSL_new(impl_->ctx);
    SSL_set_fd(ch.ssl, fd);
    if (SSL_accept(ch.ssl) != 1) {
      ERR_clear_error();
      return finish(false);
    }
  }
  std::string pending;
  for (size_t n = 0; !closed; ++n) {
    ReceivedRequest request;
    if (!read_request(ch, pending, request)) return finish(false);
    request.connection_index = index;
    request.request_index = n;
    {
      std::lock_guard lock(mutex_);
      // Adding one and then dropping the oldest keeps at most request_history_ entries; a limit of
      // 0 stores none.
      if (request_history_ > 0) requests_.push_back(request);
      if (requests_.size() > request_history_) requests_.erase(requests_.begin());
    }
    Reply reply = handler_(request);
    // Limits how much of the reply goes out: with cut_after at 30, a reply of 100 bytes stops
    // after 30.
    size_t count = std::min(reply.cut_after, reply.bytes.size());
    // With bypass_tls the bytes go straight to the socket, so a TLS client receives data that is
    // not a TLS record.
    Channel out{fd, reply.bypass_tls ? nullptr : ch.ssl};
    if (!out.write_all(reply.bytes.data(), count)) return finish(false);
    while (reply.more) {
      bool stopping;
      {
        std::unique_lock lock(mutex_);
        // The interval passes before each piece, the first included. wait_for returns the
        // predicate, so true means the server is stopping and not that time ran out.
        stopping = changed_.wait_for(lock, reply.more_interval, [&] { return stopping_; });
      }
      if (stopping) return finish(false);
      std::string piece = reply.more();
      if (piece.empty()) break;
      if (!out.write_all(piece.data(), piece.size())) return finish(false);
    }
    switch (reply.after) {
      // Leaves only the switch; the outer loop then reads the next request on this connection.
      case Reply::After::keep_open: break;
      case Reply::After::close: return finish(reply.close_notify);
      case Reply::After::reset:
        // Must come before finish, which does the close that turns into a reset.
        reset_close(fd);
        return finish(false);
      case Reply::After::silence:
        wait_for_stop();
        return finish(false);
    }
  }
}

ConnectProxy::ConnectProxy(int status) : status_(status) {
  listener_.start([this](int fd, size_t) { serve(fd); });
}

ConnectProxy::~ConnectProxy() { listener_.stop(); }

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ConnectProxy::serve(int fd) {
  // Holds each descriptor this connection uses, so done closes the upstream as well once there is
  // one.
  std::vector<int> mine{fd};
  auto done = [&] {
    for (int f : mine) listener_.close(f);
  };
  Channel ch{fd, nullptr};
  std::string pending;
  ReceivedRequest request;
  if (!read_request(ch, pending, request)) return done();
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.raw);
  }
  if (request.method != "CONNECT" || status_ != 200) {
    // A proxy set to 200 answers methods other than CONNECT with 405. With another status, such as
    // 407, it refuses each request with that status.
    std::string refusal = response(status_ == 200 ? 405 : status_, "",
                                   "Proxy-Authenticate: Basic realm=\"loopback\"\r\n",
                                   "Proxy Authentication Required");
    ch.write_all(refusal.data(), refusal.size());
    return done();
  }
  // Only the port is used. Whatever host the client names, the tunnel leads to that port on the
  // loopback interface.
  size_t colon = request.target.rfind(':');
  uint16_t port = static_cast<uint16_t>(std::atoi(request.target.substr(colon + 1).c_str()));
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Listed before connect and the relay loop, so stop can shut it down while this thread is
  // blocked on it.
  listener_.track(upstream);
  mine.push_back(upstream);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string refusal = response(502, "", "", "Bad Gateway");
    ch.write_all(refusal.data(), refusal.size());
    return done();
  }
  std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  ch.write_all(ok.data(), ok.size());
  // The client may have sent tunnel data right behind its CONNECT head. read_request left it in
  // pending, and it has to reach the upstream before anything the loop relays.
  if (!pending.empty()) ::send(upstream, pending.data(), pending.size(), MSG_NOSIGNAL);
  pollfd fds[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    // Waits without a time limit; a shutdown of either socket by stop makes poll return.
    if (::poll(fds, 2, -1) <= 0) break;
    bool stop = false;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // 1 - i is the other side. The end of one direction ends the whole tunnel, and so does a
      // send that takes less than was read.
      if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) stop = true;
    }
    if (stop) break;
  }
  done();
}

}  // namespace cvtest::http
