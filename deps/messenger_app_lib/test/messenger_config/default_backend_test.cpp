#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <string>

#include "messenger_config/messenger_config.h"

namespace {

TEST(DefaultMessengerBackend, FillsADomainACertificateAndALowerCaseUuid) {
    Messenger_Config config;
    config.domain = "stale";
    make_default_messenger_backend(config);
    EXPECT_EQ(config.domain, "messenger.corvelant.net");

    const std::string& id = config.system_identity_id;
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(id[i], '-') << i;
        else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i]))) << i;
    }

    // The certificate parses as one X.509 certificate in PEM form.
    BIO* bio = BIO_new_mem_buf(config.certificate.data(), static_cast<int>(config.certificate.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    EXPECT_NE(cert, nullptr);
    X509_free(cert);
    BIO_free(bio);
}

}  // namespace
