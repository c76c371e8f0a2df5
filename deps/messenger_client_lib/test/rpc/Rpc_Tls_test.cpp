// Trust: the built-in bundle holds the system's roots in readable form, and a TLS login works
// with the CA given as root certificates and fails as unavailable with any other issuer or name.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Rpc_Fixture.h"
#include "certs/Root_Ca_Bundle.h"
#include "http/http_peers.h"
#include "messenger_client_lib/src/lib/rpc/Rpc_Grpc.h"

namespace rpc_test {
namespace {

// Counts whole lines, not occurrences: rfind with position 0 matches at the start of a line alone,
// so a field name in the middle of a line adds nothing.
size_t count_lines_starting(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

TEST(Root_Ca_Bundle, ParsesIntoOneCertificatePerEntry) {
    const std::string bundle = lib::make_root_ca_bundle();
    // The BIO reads straight from the string's memory without copying it, so `bundle` has to
    // outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())),
                                                  BIO_free);
    size_t parsed = 0;
    // A null result ends the loop both at the end of the data and at a block that does not parse.
    // A broken entry therefore shows as a count below root_ca_bundle_size().
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        ++parsed;
        X509_free(certificate);
    }
    EXPECT_EQ(parsed, lib::root_ca_bundle_size());
    for (const char* field : {"# Issuer: ", "# Subject: ", "# Label: \"", "# Serial: ", "# MD5 Fingerprint: ",
                              "# SHA1 Fingerprint: ", "# SHA256 Fingerprint: "})
        EXPECT_EQ(count_lines_starting(bundle, field), parsed) << field;
    EXPECT_EQ(bundle.rfind("# This Source Code Form", 0), 0u);

    size_t system_roots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CV_ROOT_CA_FOLDER))
        if (entry.path().extension() == ".crt") ++system_roots;
    EXPECT_EQ(parsed, system_roots);
    EXPECT_EQ(lib::make_root_ca_bundle(), bundle);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `identity` makes the server's certificate and key from the shared test CA; `expected` is the
// error value of the first request, 0 for success.
struct Tls_Case {
    const char* name;
    std::function<cvtest::http::TlsIdentity(cvtest::http::TestCertificates&)> identity;
    int expected;
};

TEST(Rpc_Grpc_Tls, LoginChecksIssuerAndTargetName) {
    const std::vector<Tls_Case> cases = {
        {"trusted", [](auto& ca) { return ca.issue({"dc1.test"}); }, 0},
        {"other_issuer", [](auto& ca) { return ca.issue_untrusted({"dc1.test"}); }, 2006},
        {"other_name", [](auto& ca) { return ca.issue({"elsewhere.test"}); }, 2006},
    };
    cvtest::http::TestCertificates certificates;
    const std::string ca_pem = read_file(certificates.ca_file());
    for (const auto& c : cases) {
        auto identity = c.identity(certificates);
        // The client is declared last, so it is destroyed before the peer and the Io_Thread it
        // works with.
        Io_Thread io;
        messenger_peer::Peer peer(messenger_peer::Tls{identity.cert_pem, identity.key_pem});
        peer.add_account(alice());
        lib::Backend_Endpoints endpoints;
        // The connection goes to the peer's own address while the target stays dc1.test. A
        // certificate for elsewhere.test thus fails on its name, although the given CA issued it.
        endpoints.resolve["dc1.test:9000"] = peer.address();
        lib::Rpc_Grpc client(io.io, "dc1.test:9000", false, ca_pem, endpoints);
        // Set-up has to succeed for the two bad identities as well; the TLS failure appears in the
        // result of the request that follows.
        ASSERT_FALSE(client.setup_channel({"alice", "hash-a"}, {}, 13));
        Waiter<api::GetIdentitiesReply> waiter;
        client.get_identities(std::make_unique<google::protobuf::Empty>(), waiter.callback());
        EXPECT_EQ(waiter.get().error.value(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace rpc_test
