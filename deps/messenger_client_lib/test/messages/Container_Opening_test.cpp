// Opening sealed containers as they arrive at Bob: valid copies open; containers for unknown keys,
// altered ones, signatures by another identity's key or by an encryption key, a `from` naming
// someone else and a `to` that is not the key's owner never do.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>

#include "Messaging_World.h"
#include "incoming/Container_Opening.h"
#include "keys/Keys_Dao.h"
#include "messages/Message_Sealing.h"

namespace messenger_test {
namespace {

using com::corvelant::messenger::crypto::Bytes;
using com::corvelant::messenger::crypto::Key_Usage;
namespace crypto = com::corvelant::messenger::crypto;
namespace ckeys = com::corvelant::messenger::keys;

// Containers are built in two ways and both end in open_at_bob. seal goes through the client's own
// sealing function, while seal_bytes encrypts and signs by hand, so that it can also carry a
// plaintext that is no valid content, or one whose inner signature fingerprint the test has
// chosen.
class ContainerOpeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside start() only leaves start() itself. The wrapper makes SetUp
        // return as well, before any keys are read from a world that did not come up.
        ASSERT_NO_FATAL_FAILURE(m.start());
        alice_sign = m.own_key(m.w.a, Key_Usage::IDENTITY_SIGN);
        alice_encrypt = m.own_key(m.w.a, Key_Usage::IDENTITY_ENCRYPT);
        bob_sign = m.own_key(m.w.b, Key_Usage::IDENTITY_SIGN);
        bob_encrypt = m.own_key(m.w.b, Key_Usage::IDENTITY_ENCRYPT);
    }
    // The content of a message from Alice to Bob in the chat.
    api::MessageContent content_for_bob() {
        api::Message copy = lib::messages::make_outgoing_message(lib::chats::make_new_message_id(), m.chat, m.w.a.id,
                                                                 m.w.b.id, "device", false, 4);
        api::MessageContent content = lib::messages::make_message_content(copy, "chat message");
        api::ChatMessageExtraContent extra;
        extra.set_message_text("hi");
        content.mutable_extra_content()->PackFrom(extra);
        return content;
    }
    // Sealed as the sender's client does, for Bob's key, signed with `sign`.
    api::CryptoContainer seal(api::MessageContent content, const ckeys::Public_Private_Key_Pair& sign) {
        // The recipient key is fixed to Bob's, so the cases made with this helper differ only in
        // their content and in who signs.
        ckeys::Public_Key key{bob_encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT};
        auto [sealed, error] = lib::messages::seal_message_content(content, sign, key);
        EXPECT_FALSE(error);
        api::CryptoContainer container;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void and this one returns the container.
        EXPECT_TRUE(container.ParseFromString(sealed));
        return container;
    }
    // Encrypts any plaintext for Bob and signs it with Alice's key.
    api::CryptoContainer seal_bytes(const std::string& plaintext) {
        auto& provider = crypto::get_crypto_provider();
        auto encrypted = provider.get_message_encryption_engine().encrypt(text_bytes(plaintext), bob_encrypt.public_key);
        api::CryptoContainer container;
        container.set_public_key_fingerprint_used(bytes_text(lib::keys::make_fingerprint(bob_encrypt.public_key)));
        container.set_crypted_content(bytes_text(encrypted.data));
        // The signature covers the ciphertext, not the plaintext, so changing one bit of the
        // encrypted data also invalidates the signature.
        container.set_signature(bytes_text(provider.get_signature_engine().sign(encrypted.data, alice_sign.private_key).signature));
        return container;
    }
    std::tuple<int, api::MessageContent> open_at_bob(const api::CryptoContainer& container) {
        // The error is reduced to its number so that the case table can compare plain ints; the
        // error category is not checked.
        return m.w.b.on_worker([&] {
            lib::Log_Source logger("Incoming_Service");
            auto [error, content] =
                lib::incoming::decrypt_and_validate_crypto_container(container, m.w.b.root().get_keys_service(), logger);
            return std::make_tuple(error.value(), content);
        });
    }

    Messaging_World m;
    // Filled once per test by SetUp. Of Alice's encryption pair only the public half is used, to
    // make a fingerprint that names the wrong kind of key.
    ckeys::Public_Private_Key_Pair alice_sign, alice_encrypt, bob_sign, bob_encrypt;
};

// A genuine delivery comes first, so that the refusals further down cannot come from a world in
// which nothing opens at all.
TEST_F(ContainerOpeningTest, TamperTable) {
    // A copy as the peer filed it in Bob's inbox opens.
    ASSERT_EQ(m.send(m.w.a, m.w.a.id, m.chat, "hello"), 0);
    m.flush(m.w.a);
    const auto inbox = m.w.peer.inbox(m.w.b.id.id);
    ASSERT_EQ(inbox.size(), 1u);
    api::InboxUpdate entry;
    ASSERT_TRUE(entry.ParseFromString(inbox[0]));
    api::CryptoContainer delivered;
    // There are two layers to parse: the inbox entry is an InboxUpdate, and its content field
    // holds the serialized container.
    ASSERT_TRUE(delivered.ParseFromString(entry.content()));
    {
        auto [code, content] = open_at_bob(delivered);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(content.envelope().from().identity(), m.w.a.id.id);
        api::ChatMessageExtraContent extra;
        ASSERT_TRUE(content.extra_content().UnpackTo(&extra));
        EXPECT_EQ(extra.message_text(), "hello");
    }

    const api::CryptoContainer valid = seal(content_for_bob(), alice_sign);
    // Takes a fresh copy for each change, so that every tampered case differs from the valid
    // container in exactly one field.
    auto tampered = [&](auto change) {
        api::CryptoContainer c = valid;
        change(c);
        return c;
    };
    api::MessageContent from_bob = content_for_bob();
    // This edit and the ones below are made before sealing, so encryption and signature are
    // genuine and only the checks on the opened envelope can refuse the container.
    from_bob.mutable_envelope()->mutable_from()->set_identity(m.w.b.id.id);
    api::MessageContent to_alice = content_for_bob();
    to_alice.mutable_envelope()->mutable_to()->set_identity(m.w.a.id.id);
    api::MessageContent to_nobody = content_for_bob();
    to_nobody.mutable_envelope()->clear_to();
    api::MessageContent no_from = content_for_bob();
    no_from.mutable_envelope()->clear_from();
    api::MessageContent signed_by_encryption_key = content_for_bob();
    // Sealed by hand at the end of the test with Alice's signing key. The signature is truly hers;
    // only the fingerprint inside the content is off.
    signed_by_encryption_key.set_signature_key_fingerprint(bytes_text(lib::keys::make_fingerprint(alice_encrypt.public_key)));

    // The codes also pin the order of the checks. Altering ciphertext byte 80 breaks the signature
    // over it too, yet 1921 is expected and not the 1931 of an altered signature, so the
    // decryption failure is the one reported. XOR with 1 changes the byte whatever its value was;
    // a fixed replacement could happen to equal it.
    const struct {
        const char* name;
        api::CryptoContainer container;
        int code;
    } cases[] = {
        {"valid", valid, 0},
        {"extra encryption text has no effect", tampered([](auto& c) { c.set_additonal_encryption("x"); }), 0},
        {"unknown own key", tampered([](auto& c) { c.set_public_key_fingerprint_used(std::string(32, 'k')); }), 1003},
        {"fingerprint of another length", tampered([](auto& c) { c.set_public_key_fingerprint_used("short"); }), 1003},
        {"altered ciphertext", tampered([](auto& c) { (*c.mutable_crypted_content())[80] ^= 1; }), 1921},
        {"altered signature", tampered([](auto& c) { (*c.mutable_signature())[3] ^= 1; }), 1931},
        {"signed by another identity's key", seal(content_for_bob(), bob_sign), 1003},
        {"from naming someone else", seal(from_bob, alice_sign), 1003},
        {"to not the key's owner", seal(to_alice, alice_sign), 1001},
        {"no to", seal(to_nobody, alice_sign), 1001},
        {"no from", seal(no_from, alice_sign), 1001},
        {"not a content", seal_bytes("\xff\xff\xff"), 1900},
    };
    for (const auto& c : cases) {
        auto [code, content] = open_at_bob(c.container);
        EXPECT_EQ(code, c.code) << c.name;
        // A refused container must hand back a content with no field set, so a caller that
        // overlooks the error still gets nothing of the message.
        if (code != 0) {
            EXPECT_EQ(content.ByteSizeLong(), 0u) << c.name;
        }
    }

    // A signature fingerprint naming the sender's encryption key: refused before verifying.
    std::string plain = signed_by_encryption_key.SerializeAsString();
    // Must exist before the container is opened. Code 1931 is also what a bad signature gives, so
    // only the logged line proves that the refusal came from the fingerprint check.
    Log_Capture log;
    auto [code, content] = open_at_bob(seal_bytes(plain));
    EXPECT_EQ(code, 1931);
    EXPECT_EQ(log.count("Incoming_Service", "The signature fingerprint names no signing key"), 1u);
}

}  // namespace
}  // namespace messenger_test
