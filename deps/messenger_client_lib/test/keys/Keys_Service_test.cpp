#include <gtest/gtest.h>

#include "crypto/Key_Records.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::messenger::lib::keys {
namespace {

class KeysServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.initialise("system");
        ASSERT_FALSE(root_.database_manager()->open_account("acct"));
        ASSERT_FALSE(root_.database_manager()->set_local_key(std::vector<uint8_t>(32, 3)));
        root_.setup_service_tables();  // the keys service creates its tables here
    }
    cvtest::TempDir folder_;
    Client_Root root_{folder_.file("data"), folder_.path(), false, ""};
    Keys_Service& service() { return root_.get_keys_service(); }
};

std::string raw(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(KeysServiceTest, PublicKeyByFingerprintCoversBothTables) {
    const identity::Id a{"a", "dc"}, b{"b", "dc"};
    const messenger::keys::Public_Key chat_key{Bytes(32, 7), Key_Usage::IDENTITY_SIGN};
    const messenger::keys::Public_Key contact_key{Bytes(32, 8), Key_Usage::IDENTITY_ENCRYPT};
    ASSERT_FALSE(service().store_chat_public_keys({{{"chat", "dc"}, a, {chat_key}}}));
    ASSERT_FALSE(service().store_contact_public_keys({{b, {contact_key}}}));

    auto [error, found] = service().get_public_key_for_fingerprint(raw(make_fingerprint(chat_key.public_key)), a);
    EXPECT_FALSE(error);
    EXPECT_EQ(found.public_key, chat_key.public_key);
    EXPECT_EQ(found.key_usage, Key_Usage::IDENTITY_SIGN);
    // Another identity's key, a fingerprint of no key, an identity without keys: all 1003.
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(raw(make_fingerprint(contact_key.public_key)), a)).value(), 1003);
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(std::string(32, 'x'), a)).value(), 1003);
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(std::string(32, 'x'), {"none", "dc"})).value(), 1003);

    ASSERT_FALSE(service().delete_chat_public_keys_of_identities({a}));
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(raw(make_fingerprint(chat_key.public_key)), a)).value(), 1003);
    ASSERT_FALSE(service().delete_contact_public_keys());
    EXPECT_TRUE(std::get<1>(service().get_public_keys({b}, ALL)).empty());
}

TEST_F(KeysServiceTest, BuiltinKeysAreASetting) {
    const auto encryption = service().get_builtin_encryption_key();
    const auto signing = service().get_builtin_signing_key();
    EXPECT_EQ(encryption.public_key.size(), 32u);
    EXPECT_EQ(signing.public_key.size(), 32u);
    EXPECT_EQ(encryption.key_usage, Key_Usage::IDENTITY_ENCRYPT);
    EXPECT_EQ(signing.key_usage, Key_Usage::IDENTITY_SIGN);
    EXPECT_EQ(service().get_builtin_encryption_key().public_key, encryption.public_key);
    EXPECT_NE(encryption.public_key, signing.public_key);
    service().set_builtin_keys({std::string(43, 'A') + "=", std::string(42, 'B') + "E="});
    EXPECT_EQ(service().get_builtin_encryption_key().public_key, Bytes(32, 0));
    EXPECT_NE(service().get_builtin_signing_key().public_key, signing.public_key);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::keys
