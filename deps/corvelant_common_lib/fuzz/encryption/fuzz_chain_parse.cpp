// Certificate-chain reader on arbitrary bytes, under the root of the documented test vector (the
// seed corpus holds that vector, so mutations reach the signature and derivation paths).
#include <cstddef>
#include <cstdint>

#include "corvelant_common_lib/src/encryption/cert_chain.h"

using namespace com::corvelant3::cv3cert;

namespace {
const uint8_t ROOT[32] = {0x8f, 0x37, 0xf5, 0xa2, 0x5e, 0x86, 0x7a, 0xf6, 0xbd, 0xf9, 0x68,
                          0x01, 0xdc, 0xc2, 0x58, 0x75, 0xa8, 0x59, 0x1e, 0x99, 0x18, 0x05,
                          0x98, 0x9e, 0x26, 0xb7, 0x94, 0x7f, 0xc2, 0x8a, 0xfe, 0x0d};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const Root_Key_Record root = Root_Key_Record::held(ROOT);
    std::unique_ptr<Chain> chain;
    if (chain_parse(chain, root, data, static_cast<uint32_t>(size)) != 0) return 0;
    uint32_t count = 0;
    (void)Chain::getBlockCount(chain.get(), count);
    std::vector<Root_Key_Record> keys;
    (void)Chain::deriveBlockKeys(chain.get(), root, keys);
    for (uint32_t i = 0; i <= count; ++i) {
        const ChainBlock* block = nullptr;
        if (Chain::getBlock(chain.get(), i, block) != 0) continue;
        (void)ChainBlock::checkHost(*block, "voice.example.com");
        (void)ChainBlock::checkTime(*block, 1750000000, -60, 60);
    }
    return 0;
}
