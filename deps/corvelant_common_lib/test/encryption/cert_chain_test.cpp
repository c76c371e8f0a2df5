/*
 * Issues certificate chains with Chain_Issuer, reads them back with chain_parse and compares the
 * outcome with what the issuer knows. Parsing checks layout, nesting of time windows, signatures
 * and key material. Chain::deriveBlockKeys then walks from the root key to one public key per
 * block, and ChainBlock checks host and time separately. Most tests hand in the root directly, but
 * one changes the shared root key setting and has to put it back. The last test compares a chain
 * byte for byte, so it fails on any change of format or derivation.
 */
#include <gtest/gtest.h>

#include "chain_issuer/chain_issuer.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "test_hex.h"

using namespace com::corvelant3::cv3cert;
using chain_issuer::Block_Spec;
using chain_issuer::Chain_Issuer;

namespace {

constexpr uint64_t T0 = 1700000000;
// Each window lies inside the one before it: 0 to 1000, 10 to 900, 20 to 800 seconds after T0. The
// host block comes last, and tests reach it as index 2.
const std::vector<Block_Spec> THREE = {
    {0, "authority", T0, T0 + 1000},
    {0, "intermediate", T0 + 10, T0 + 900},
    {BLOCK_KIND_HOST, "*.example.com", T0 + 20, T0 + 800},
};

// The chain is an output: it is replaced on success and reset on refusal, so one pointer can serve
// several calls.
int parse(const Root_Key_Record& root, const std::vector<uint8_t>& bytes, std::unique_ptr<Chain>& chain) {
    return chain_parse(chain, root, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

TEST(CertChain, IssuedChainParsesAndDerivesTheIssuersKeys) {
    Chain_Issuer issuer;
    auto issued = issuer.issue(THREE);
    // One version byte followed by blocks of fixed size, with no count or length stored in front.
    EXPECT_EQ(issued.bytes.size(), 1 + 3 * CHAIN_BLOCK_SIZE);
    std::unique_ptr<Chain> chain;
    ASSERT_EQ(parse(issuer.root(), issued.bytes, chain), 0);
    uint32_t count = 0;
    ASSERT_EQ(Chain::getBlockCount(chain.get(), count), 0);
    ASSERT_EQ(count, 3u);
    const ChainBlock* last = nullptr;
    ASSERT_EQ(Chain::getBlock(chain.get(), 2, last), 0);
    EXPECT_EQ(last->kind, BLOCK_KIND_HOST);
    EXPECT_EQ(last->name, "*.example.com");
    EXPECT_EQ(last->validFrom, T0 + 20);
    // Index 3 is one past the end. The pointer is also set to null, so the block fetched before
    // can't be mistaken for the answer.
    EXPECT_EQ(Chain::getBlock(chain.get(), 3, last), chain_status::no_such_block);
    EXPECT_EQ(last, nullptr);

    std::vector<Root_Key_Record> keys;
    ASSERT_EQ(Chain::deriveBlockKeys(chain.get(), issuer.root(), keys), 0);
    ASSERT_EQ(keys.size(), 3u);
    // The reader has just the root's public key and the chain's bytes, yet must reach the same
    // public keys the issuer got while holding the private ones. Keys come in block order.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(keys[i].key, issued.blocks[i].derived_public) << i;

    // the holder of the last derived private key signs patches and agrees keys with clients
    const uint8_t msg[] = "patch digest";
    uint8_t sig[64];
    // Signing takes both halves of the derived pair, while the check below uses the public key
    // obtained by reading the chain. It passes just when the two derivations belong together.
    ed25519_sign_with_key(sig, msg, sizeof msg, issued.signer_public.data(), issued.signer_private.data());
    EXPECT_EQ(ed25519_verify_with_key(sig, msg, sizeof msg, keys.back().key.data()), 0);
    // The hash is installed just around the creation of the key pair. Signing before it and the
    // agreement after it run without one.
    chaincrypto_install_hash(std::make_shared<Cryptlib>());
    uint8_t eph_pub[32], eph_priv[32], client[64], server[64];
    ASSERT_EQ(ed25519_create_key_pair(eph_pub, eph_priv), 0);
    chaincrypto_remove_hash();
    // Each side combines its own private key with the other's public key. Both products are the
    // same curve point, so the 64 bytes must match.
    ASSERT_EQ(ed25519_key_agreement(client, eph_priv, keys.back().key.data()), 0);
    ASSERT_EQ(ed25519_key_agreement(server, issued.signer_private.data(), eph_pub), 0);
    EXPECT_EQ(to_hex(client, 64), to_hex(server, 64));

    // a sub-chain issued by the holder of the host key still reads under the root
    auto longer = issuer.extend(issued, {{BLOCK_KIND_HOST, "voice.example.com", T0 + 30, T0 + 40}});
    // The new window, T0 + 30 to T0 + 40, fits inside the host block's. The chain and the key list
    // are reused, so both calls must replace the old content, or the last key would still be the
    // third block's.
    ASSERT_EQ(parse(issuer.root(), longer.bytes, chain), 0);
    ASSERT_EQ(Chain::deriveBlockKeys(chain.get(), issuer.root(), keys), 0);
    EXPECT_EQ(keys.back().key, longer.signer_public);
}

TEST(CertChain, ChainWithoutBlocks) {
    std::unique_ptr<Chain> chain;
    Chain_Issuer issuer;
    // The version byte alone is a valid chain of zero blocks, while input of no bytes at all is
    // refused as empty.
    ASSERT_EQ(parse(issuer.root(), {1}, chain), 0);
    uint32_t count = 9;
    EXPECT_EQ(Chain::getBlockCount(chain.get(), count), 0);
    EXPECT_EQ(count, 0u);
    // Starts with two entries to show that derivation clears the list and doesn't append to it.
    std::vector<Root_Key_Record> keys(2);
    EXPECT_EQ(Chain::deriveBlockKeys(chain.get(), issuer.root(), keys), 0);
    EXPECT_TRUE(keys.empty());
    // These functions are static and take the chain as a pointer, so a missing chain comes back as
    // a status.
    EXPECT_EQ(Chain::getBlockCount(nullptr, count), chain_status::no_chain);
    const ChainBlock* block = nullptr;
    EXPECT_EQ(Chain::getBlock(nullptr, 0, block), chain_status::no_chain);
    EXPECT_EQ(Chain::deriveBlockKeys(nullptr, issuer.root(), keys), chain_status::no_chain);
}

TEST(CertChain, MalformedChainsAreRefusedWithTheirStatus) {
    Chain_Issuer issuer, stranger;
    const auto good = issuer.issue(THREE).bytes;
    // Applies one change to a fresh copy of the good chain, so the cases can't affect each other.
    auto with = [&](auto change) {
        auto b = good;
        change(b);
        return b;
    };
    // All nine windows are equal, so none reaches outside its parent and the number of blocks is
    // what gets refused.
    std::vector<Block_Spec> nine(9, Block_Spec{0, "a", T0, T0 + 10});
    // A block whose key material is no curve point, properly signed by the root.
    Block_Spec spec{BLOCK_KIND_HOST, "host", T0, T0 + 10};
    chain_issuer::Key no_point{};
    no_point[0] = 2;
    // The block is put together by hand: version byte, body, then 64 bytes of signature. The root
    // signs it properly so that parsing gets past the signature check and fails at the key
    // material.
    auto body = Chain_Issuer::encode_body(spec, no_point);
    auto message = chain_signed_message(0, body.data());
    uint8_t sig[64];
    auto root_pub = issuer.root().key;
    ed25519_sign_with_key(sig, message.data(), message.size(), root_pub.data(), issuer.root_private().data());
    std::vector<uint8_t> bad_material{1};
    bad_material.insert(bad_material.end(), body.begin(), body.end());
    bad_material.insert(bad_material.end(), sig, sig + 64);
    // Key material of order 8: its derived key would be of small order too.
    chain_issuer::Key torsion{};
    auto order8 = from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
    std::copy(order8.begin(), order8.end(), torsion.begin());
    auto torsion_body = Chain_Issuer::encode_body(spec, torsion);
    auto torsion_message = chain_signed_message(0, torsion_body.data());
    // The signature buffer is free again, since the first one has already been copied into
    // bad_material.
    ed25519_sign_with_key(sig, torsion_message.data(), torsion_message.size(), root_pub.data(),
                          issuer.root_private().data());
    std::vector<uint8_t> small_material{1};
    small_material.insert(small_material.end(), torsion_body.begin(), torsion_body.end());
    small_material.insert(small_material.end(), sig, sig + 64);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
    };
    // Offsets count from the version byte at 0, so the first block starts at 1. Within a block the
    // name length is at 1 and the name at 18. The layout cases also break the signature but expect
    // malformed_block, so layout must be checked before the signature.
    const Case cases[] = {
        {"empty", {}, chain_status::empty_input},
        {"wrong version", with([](auto& b) { b[0] = 2; }), chain_status::wrong_version},
        {"more than 8 blocks", issuer.issue(nine).bytes, chain_status::too_many_blocks},
        {"truncated", with([](auto& b) { b.pop_back(); }), chain_status::truncated},
        {"extra byte", with([](auto& b) { b.push_back(0); }), chain_status::truncated},
        {"window outside its parent",
         issuer.issue({{0, "a", T0, T0 + 100}, {1, "h", T0 + 50, T0 + 101}}).bytes,
         chain_status::window_outside_parent},
        {"window starting before its parent",
         issuer.issue({{0, "a", T0, T0 + 100}, {1, "h", T0 - 1, T0 + 50}}).bytes,
         chain_status::window_outside_parent},
        {"window ending before it starts", issuer.issue({{1, "h", T0 + 5, T0 + 5}}).bytes,
         chain_status::malformed_block},
        {"name longer than its field", with([](auto& b) { b[1 + 1] = 129; }), chain_status::malformed_block},
        {"bytes after the name", with([](auto& b) { b[1 + 18 + 100] = 'x'; }), chain_status::malformed_block},
        {"bad signature", with([](auto& b) { b[1 + CHAIN_BLOCK_SIZE + 200] ^= 1; }),
         chain_status::block_signature_invalid},
        {"changed name", with([](auto& b) { b[1 + 2 * CHAIN_BLOCK_SIZE + 18 + 3] ^= 1; }),
         chain_status::block_signature_invalid},
        {"blocks swapped",
         with([&](auto& b) {
             // Swaps the first two blocks. The old first block, now second, has a wider window
             // than its new parent, yet the status expected is the signature's. So the first
             // block's signature must be checked before the second block's window.
             std::swap_ranges(b.begin() + 1, b.begin() + 1 + CHAIN_BLOCK_SIZE, b.begin() + 1 + CHAIN_BLOCK_SIZE);
         }),
         chain_status::block_signature_invalid},
        {"issued under another root", stranger.issue(THREE).bytes, chain_status::block_signature_invalid},
        {"key material no point", bad_material, chain_status::key_derivation_failed},
        {"key material of small order", small_material, chain_status::key_derivation_failed},
    };
    for (const auto& c : cases) {
        // Starts with a chain in place to show that a refusal clears the pointer and leaves no
        // older chain behind.
        std::unique_ptr<Chain> chain = std::make_unique<Chain>();
        EXPECT_EQ(parse(issuer.root(), c.bytes, chain), c.status) << c.what;
        EXPECT_EQ(chain, nullptr) << c.what;
    }
    std::unique_ptr<Chain> chain;
    // The bytes are good here; an empty root record is refused by itself, with a status that
    // differs from a signature failure.
    EXPECT_EQ(chain_parse(chain, Root_Key_Record{}, good.data(), static_cast<uint32_t>(good.size())),
              chain_status::invalid_argument);
}

TEST(CertChain, HostAndTimeChecks) {
    Chain_Issuer issuer;
    auto bytes = issuer.issue(THREE).bytes;
    std::unique_ptr<Chain> chain;
    ASSERT_EQ(parse(issuer.root(), bytes, chain), 0);
    // These refer to blocks held by the chain, so it has to stay alive and unparsed until the test
    // ends.
    const ChainBlock& host = chain->blocks()[2];
    const ChainBlock& authority = chain->blocks()[0];
    // The pattern needs at least one character before ".example.com", and that part may contain
    // dots: "a.b.example.com" passes and ".example.com" doesn't. Letter case counts, so a caller
    // has to bring names to lower case first.
    const std::pair<const char*, int> hosts[] = {
        {"voice.example.com", 0},  {"a.b.example.com", 0}, {".example.com", 111}, {"example.com", 111},
        {"voice.example.org", 111}, {"VOICE.EXAMPLE.COM", 111}, {"xexample.com", 111}, {"", 111},
    };
    for (auto [name, status] : hosts) EXPECT_EQ(ChainBlock::checkHost(host, name), status) << name;
    // The name matches, but the kind is checked too: an authority can't stand in for a host.
    EXPECT_EQ(ChainBlock::checkHost(authority, "authority"), chain_status::not_host_block);
    // A copy, so changing its name leaves the parsed chain as it was.
    ChainBlock exact = host;
    exact.name = "voice.example.com";
    EXPECT_EQ(ChainBlock::checkHost(exact, "voice.example.com"), 0);
    EXPECT_EQ(ChainBlock::checkHost(exact, "x.voice.example.com"), 111);
    exact.name = "*.";
    EXPECT_EQ(ChainBlock::checkHost(exact, "a."), 111);  // too short to be a pattern

    struct Case {
        uint64_t now;
        int64_t before, after;
        int status;
    };
    const uint64_t from = T0 + 20, until = T0 + 800;
    // The window includes its start and excludes its end. The tolerances move the bounds: with
    // before = -5 a time one second early passes, and with before = 5 a time one second after the
    // start is too early. With after = 10 the end itself passes and end + 10 is late. The last two
    // rows use extreme times, where adding the tolerance must not wrap around.
    const Case times[] = {
        {from - 1, 0, 0, 112}, {from, 0, 0, 0},       {until - 1, 0, 0, 0}, {until, 0, 0, 113},
        {from - 1, -5, 0, 0},  {from + 1, 5, 0, 112}, {until, 0, 10, 0},    {until + 10, 0, 10, 113},
        {0, 0, 0, 112},        {UINT64_MAX, 0, INT64_MAX, 113},
    };
    for (const auto& c : times) {
        EXPECT_EQ(ChainBlock::checkTime(host, c.now, c.before, c.after), c.status) << c.now - T0;
    }
}

TEST(CertChain, RootKeyRecordIsASetting) {
    // Expects the setting still at its default, so any test that changes it must restore it.
    EXPECT_EQ(getRootKeyRecord(), builtInRootKeyRecord());
    EXPECT_TRUE(builtInRootKeyRecord().isHeld());
    Chain_Issuer issuer;
    auto bytes = issuer.issue(THREE).bytes;
    std::unique_ptr<Chain> chain;
    {
        // The root is made from the current setting. With the built-in record in force, the
        // issuer's chain fails at its first signature; once the setting is changed, a newly made
        // root accepts the same bytes.
        auto root = make_chain_root();
        EXPECT_EQ(chain_parse(chain, *root, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  chain_status::block_signature_invalid);
    }
    setRootKeyRecord(issuer.root());
    auto root = make_chain_root();
    EXPECT_EQ(chain_parse(chain, *root, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    std::vector<Root_Key_Record> keys;
    EXPECT_EQ(Chain::deriveBlockKeys(chain.get(), *root, keys), 0);
    // The setting is shared by the whole process. The checks above are EXPECT, which carry on
    // after a failure, so this line still runs and later tests get the built-in record.
    setRootKeyRecord(builtInRootKeyRecord());
}

// The fixed vector of docs/certificate-chain.md (checked there against an independent
// big-integer implementation): a deterministic issuer's chain and its keys. The chain parses
// under its root and yields the same derived key.
TEST(CertChain, DocumentedVector) {
    // Seeding the issuer with a text makes its keys and signatures repeatable, which is what
    // allows a comparison with fixed bytes.
    Chain_Issuer issuer("corvelant chain vector");
    auto issued = issuer.issue({{0, "test authority", 1700000000, 1900000000},
                                {BLOCK_KIND_HOST, "*.example.com", 1700000000, 1800000000}});
    EXPECT_EQ(to_hex(issuer.root().key), "8f37f5a25e867af6bdf96801dcc25875a8591e991805989e26b7947fc28afe0d");
    EXPECT_EQ(to_hex(issued.bytes),
              "01000e00f153650000000000b33f71000000007465737420617574686f72697479000000000000000000000000000000"
              "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
              "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
              "00000017c75a678d664ba53e1562b58a8998d10e237bb04315421dbb77508113b4030e67342a2ab8f3eec14783234bde"
              "4e67d68144cbb85699828a24bc04c279b389998519ce8e8fef6c3142f6414a4ab85be1989d8f60bcb01ec44c3cab7c22"
              "395700010d00f153650000000000d2496b000000002a2e6578616d706c652e636f6d0000000000000000000000000000"
              "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
              "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
              "0000000000f956072ac158ede69eedc306d15ac8a043a02fbb896a32483a48c489a6fd9ddcbaabd58117de82979cffbb"
              "b65f8dd35c0c4493be58046cc9a70974ac197c1a3263773565aeac858fc4b64bb65244cb9227a4b22303111566cf8049"
              "254f05db0a");
    EXPECT_EQ(to_hex(issued.blocks[1].derived_public), "7fd63a16e89e329d3acdb8ce626020302fdcb5d9b99f8537cfccbac1059ecdba");
    EXPECT_EQ(to_hex(issued.blocks[1].derived_private), "fda35d2453e8807b85eaffc6ccfc721f17cc9e1aa4eed0691d1b3ce1eb913b07");
    std::unique_ptr<Chain> chain;
    ASSERT_EQ(parse(issuer.root(), issued.bytes, chain), 0);
    std::vector<Root_Key_Record> keys;
    ASSERT_EQ(Chain::deriveBlockKeys(chain.get(), issuer.root(), keys), 0);
    // Pins the first block's key as well, so a mismatch in the last key can be traced to the step
    // where it begins.
    EXPECT_EQ(to_hex(keys[0].key), "a9342a195faa71433da072ef2ea6d1b25e2073b8d9668e000aec883efca7ec07");
}
