// The patch header and certificate chain reader over arbitrary bytes, trusting the root of the
// deterministic issuer that signed the seeds.
#include <sstream>

#include "chain_issuer/chain_issuer.h"
#include "updater/patch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    chain_issuer::Chain_Issuer issuer("corvelant update vector");
    com::corvelant3::cv3cert::setRootKeyRecord(issuer.root());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        client::updater::Patch patch(in, "/nonexistent-cv-fuzz");
        (void)patch.header();
    } catch (const client::updater::Patch_Error&) {
    }
    return 0;
}
