// The payload reader: arbitrary bytes as a validly signed patch's payload, through the archive,
// the summary, the release record and the installed-file check.
#include <sstream>

#include "update_service/release_builder.h"
#include "updater/patch.h"

namespace {
update_service::Release_Builder* builder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static chain_issuer::Chain_Issuer issuer("corvelant update vector");
    com::corvelant3::cv3cert::setRootKeyRecord(issuer.root());
    static update_service::Release_Builder b(update_service::Release_Builder::signer_chain(issuer));
    builder = &b;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(builder->sign_payload(std::string_view(reinterpret_cast<const char*>(data), size)));
    (void)client::updater::validate_patch(in, "/nonexistent-cv-fuzz", {"linux", "x64", "latest", 0, 2});
    return 0;
}
