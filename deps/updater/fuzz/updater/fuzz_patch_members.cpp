// The readers behind the payload's decompressor, given the fuzz input as the decompressed bytes
// (stored uncompressed in the xz stream, so no mutation is spent on the compression): the tar
// reader, the summary, the release record and the installed-file check. The first byte chooses:
//   0  the rest is the whole tar archive, read member by member to its end;
//   1  the rest is "summary.json", followed by a good "release.json";
//   2  the rest is "release.json", after a good "summary.json".
#include <sstream>

#include "update_service/release_builder.h"
#include "updater/archive.h"
#include "updater/patch.h"

namespace {

client::updater::Patch* patch;
std::string good_summary;
std::string good_release;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static chain_issuer::Chain_Issuer issuer("corvelant update vector");
    com::corvelant3::cv3cert::setRootKeyRecord(issuer.root());
    static update_service::Release_Builder builder(update_service::Release_Builder::signer_chain(issuer));
    // Only its readers are used: the payload each input brings is read from a stream of its own.
    static std::istringstream signed_file(builder.sign_payload(update_service::xz_store("")));
    static client::updater::Patch opened(signed_file, "/nonexistent-cv-fuzz");
    patch = &opened;
    good_summary = R"([{"file":"program.bin","mode":420,"source":"","destination":")" +
                   update_service::sha512_base64("new program") + "\"}]";
    good_release = update_service::release_json({"linux", "x64", "latest", 1, 2});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string tar;
    switch (data[0] % 3) {
        case 0: tar = rest; break;
        case 1: tar = update_service::write_ustar({{"summary.json", rest, ""}, {"release.json", good_release, ""}}); break;
        default: tar = update_service::write_ustar({{"summary.json", good_summary, ""}, {"release.json", rest, ""}}); break;
    }
    std::istringstream in(update_service::xz_store(tar));
    try {
        client::updater::Archive archive(in);
        if (const auto summary = patch->read_summary(archive)) (void)patch->check_installed_files(*summary);
        (void)patch->read_release_record(archive);
        while (archive.next_file()) {
        }
    } catch (const std::exception&) {
        // Refusals of malformed input: validate_patch and the patcher turn these into a refused patch.
    }
    return 0;
}
