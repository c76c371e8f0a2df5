#include "corvelant_common_lib/src/encryption/cert_chain.h"

#include <cstring>
#include <mutex>

#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/ed25519_arith.h"
#include "corvelant_common_lib/src/encryption/sha.h"

namespace com::corvelant3::cv3cert {
namespace {

namespace detail = corvenative_crypto::ed25519_detail;

// Block layout: offsets of the fields.
constexpr size_t OFF_KIND = 0;
constexpr size_t OFF_NAME_LENGTH = 1;
constexpr size_t OFF_VALID_FROM = 2;
constexpr size_t OFF_VALID_UNTIL = 10;
constexpr size_t OFF_NAME = 18;
constexpr size_t OFF_KEY = OFF_NAME + CHAIN_NAME_CAPACITY;  // 146
constexpr size_t OFF_SIGNATURE = OFF_KEY + 32;             // 178
static_assert(OFF_SIGNATURE == CHAIN_BLOCK_BODY_SIZE);
static_assert(OFF_SIGNATURE + 64 == CHAIN_BLOCK_SIZE);
static_assert(1 + MAX_CHAIN_BLOCKS * CHAIN_BLOCK_SIZE <= 2048);

// The public root key built into the client.
constexpr uint8_t BUILT_IN_ROOT[32] = {0xa8, 0x59, 0x08, 0x2a, 0xe0, 0x1a, 0x4c, 0xb4, 0xce, 0x2b, 0x54,
                                       0xb9, 0x68, 0xb0, 0x3a, 0x05, 0xee, 0x78, 0x8a, 0xc8, 0x7f, 0x8b,
                                       0x1a, 0xff, 0xd9, 0x28, 0xfe, 0xdb, 0x1c, 0x88, 0x4b, 0x84};

struct Root_Setting {
    std::mutex lock;
    Root_Key_Record record = Root_Key_Record::held(BUILT_IN_ROOT);
};
Root_Setting& root_setting() {
    static Root_Setting s;
    return s;
}

uint64_t load_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

int read_block(ChainBlock& block, const uint8_t* raw) {
    block.kind = raw[OFF_KIND];
    size_t name_length = raw[OFF_NAME_LENGTH];
    if (name_length > CHAIN_NAME_CAPACITY) return chain_status::malformed_block;
    for (size_t i = name_length; i < CHAIN_NAME_CAPACITY; ++i) {
        if (raw[OFF_NAME + i] != 0) return chain_status::malformed_block;
    }
    block.name.assign(reinterpret_cast<const char*>(raw + OFF_NAME), name_length);
    block.validFrom = load_u64(raw + OFF_VALID_FROM);
    block.validUntil = load_u64(raw + OFF_VALID_UNTIL);
    if (block.validFrom >= block.validUntil) return chain_status::malformed_block;
    std::memcpy(block.keyMaterial.data(), raw + OFF_KEY, 32);
    std::memcpy(block.signature.data(), raw + OFF_SIGNATURE, 64);
    std::memcpy(block.body.data(), raw, CHAIN_BLOCK_BODY_SIZE);
    return chain_status::ok;
}

}  // namespace

Root_Key_Record builtInRootKeyRecord() { return Root_Key_Record::held(BUILT_IN_ROOT); }

Root_Key_Record getRootKeyRecord() {
    std::lock_guard<std::mutex> guard(root_setting().lock);
    return root_setting().record;
}

void setRootKeyRecord(const Root_Key_Record& record) {
    std::lock_guard<std::mutex> guard(root_setting().lock);
    root_setting().record = record;
}

std::unique_ptr<ChainRoot> make_chain_root() {
    auto root = std::make_unique<ChainRoot>();
    root->key = getRootKeyRecord();
    return root;
}

int ChainBlock::checkTime(const ChainBlock& block, uint64_t now, int64_t margin_before, int64_t margin_after) {
    // Wide arithmetic: margins and times near the ends of their ranges must not wrap.
    const __int128 t = now;
    if (t < static_cast<__int128>(block.validFrom) + margin_before) return chain_status::not_yet_valid;
    if (t < static_cast<__int128>(block.validUntil) + margin_after) return chain_status::ok;
    return chain_status::expired;
}

int ChainBlock::checkHost(const ChainBlock& block, std::string_view host) {
    if (block.kind != BLOCK_KIND_HOST) return chain_status::not_host_block;
    const std::string_view name = block.name;
    if (name == host) return chain_status::ok;
    if (name.size() > 2 && name.substr(0, 2) == "*." && host.size() >= name.size() &&
        host.substr(host.size() - (name.size() - 1)) == name.substr(1)) {
        return chain_status::ok;
    }
    return chain_status::host_mismatch;
}

int Chain::getBlockCount(const Chain* chain, uint32_t& count) {
    count = 0;
    if (chain == nullptr) return chain_status::no_chain;
    count = static_cast<uint32_t>(chain->m_blocks.size());
    return chain_status::ok;
}

int Chain::getBlock(const Chain* chain, uint32_t index, const ChainBlock*& block) {
    block = nullptr;
    if (chain == nullptr) return chain_status::no_chain;
    if (index >= chain->m_blocks.size()) return chain_status::no_such_block;
    block = &chain->m_blocks[index];
    return chain_status::ok;
}

int Chain::deriveBlockKeys(const Chain* chain, const Root_Key_Record& root, std::vector<Root_Key_Record>& keys) {
    keys.clear();
    if (chain == nullptr) return chain_status::no_chain;
    if (!root.isHeld()) return chain_status::invalid_argument;
    std::vector<Root_Key_Record> out;
    out.reserve(chain->m_blocks.size());
    const uint8_t* parent = root.key.data();
    for (const ChainBlock& block : chain->m_blocks) {
        uint8_t derived[32];
        int status = chain_derive_public_key(derived, parent, block.body.data());
        if (status != chain_status::ok) return status;
        out.push_back(Root_Key_Record::held(derived));
        parent = out.back().key.data();
    }
    keys = std::move(out);
    return chain_status::ok;
}

void chain_derivation_factor(uint8_t factor[32], const uint8_t parent_key[32], const uint8_t body[CHAIN_BLOCK_BODY_SIZE]) {
    corvenative_crypto::Sha<512> sha;
    sha.update(parent_key, 32);
    sha.update(body, CHAIN_BLOCK_BODY_SIZE);
    uint8_t h[64];
    sha.finish(h);
    detail::sc_reduce64(factor, h);
}

int chain_derive_public_key(uint8_t derived[32], const uint8_t parent_key[32], const uint8_t body[CHAIN_BLOCK_BODY_SIZE]) {
    detail::Point material, product;
    if (!detail::decode_point(material, body + OFF_KEY) || detail::has_small_order(material)) {
        return chain_status::key_derivation_failed;
    }
    uint8_t factor[32];
    chain_derivation_factor(factor, parent_key, body);
    detail::scalarmult(product, factor, material);
    if (detail::is_identity(product)) return chain_status::key_derivation_failed;
    detail::encode_point(derived, product);
    return chain_status::ok;
}

void chain_derive_private_key(uint8_t derived[32], const uint8_t parent_key[32], const uint8_t body[CHAIN_BLOCK_BODY_SIZE],
                              const uint8_t key_material_private[32]) {
    uint8_t factor[32], zero[32] = {};
    chain_derivation_factor(factor, parent_key, body);
    detail::sc_muladd(derived, factor, key_material_private, zero);
}

std::vector<uint8_t> chain_signed_message(uint8_t index, const uint8_t body[CHAIN_BLOCK_BODY_SIZE]) {
    std::vector<uint8_t> m;
    m.reserve(2 + CHAIN_BLOCK_BODY_SIZE);
    m.push_back(CHAIN_VERSION);
    m.push_back(index);
    m.insert(m.end(), body, body + CHAIN_BLOCK_BODY_SIZE);
    return m;
}

int chain_parse(std::unique_ptr<Chain>& out, const Root_Key_Record& root, const uint8_t* bytes, uint32_t length) {
    out.reset();
    if (length == 0) return chain_status::empty_input;
    if (bytes == nullptr) return chain_status::invalid_argument;
    if (bytes[0] != CHAIN_VERSION) return chain_status::wrong_version;
    if ((length - 1) % CHAIN_BLOCK_SIZE != 0) return chain_status::truncated;
    const size_t count = (length - 1) / CHAIN_BLOCK_SIZE;
    if (count > MAX_CHAIN_BLOCKS) return chain_status::too_many_blocks;
    if (!root.isHeld()) return chain_status::invalid_argument;

    auto chain = std::make_unique<Chain>();
    chain->m_blocks.resize(count);
    uint8_t parent_key[32];
    std::memcpy(parent_key, root.key.data(), 32);
    for (size_t i = 0; i < count; ++i) {
        ChainBlock& block = chain->m_blocks[i];
        const uint8_t* raw = bytes + 1 + i * CHAIN_BLOCK_SIZE;
        int status = read_block(block, raw);
        if (status != chain_status::ok) return status;
        if (i > 0) {
            const ChainBlock& parent = chain->m_blocks[i - 1];
            if (block.validFrom < parent.validFrom || block.validUntil > parent.validUntil) {
                return chain_status::window_outside_parent;
            }
        }
        auto message = chain_signed_message(static_cast<uint8_t>(i), block.body.data());
        if (ed25519_verify_with_key(block.signature.data(), message.data(), message.size(), parent_key) != 0) {
            return chain_status::block_signature_invalid;
        }
        status = chain_derive_public_key(parent_key, parent_key, block.body.data());
        if (status != chain_status::ok) return status;
    }
    out = std::move(chain);
    return chain_status::ok;
}

}  // namespace com::corvelant3::cv3cert
