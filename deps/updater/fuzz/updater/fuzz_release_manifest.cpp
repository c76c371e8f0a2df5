// The release manifest reader. First byte 0: the rest is an information file as served. First
// byte 1: the rest is a manifest text, signed here so that its contents are reached.
#include "update_service/release_builder.h"
#include "updater/manifest.h"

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
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string info = data[0] == 1 ? builder->info_json_for(rest, 2) : std::string(rest);
    (void)client::updater::verify_release_manifest(info, 1800000000, "linux", "x64", "latest", 1);
    return 0;
}
