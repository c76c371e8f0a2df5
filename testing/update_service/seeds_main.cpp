// Writes the seed corpora of the updater's fuzz targets into the folder given as the argument:
// patches, payloads and information files as the release builder makes them, under the
// deterministic issuer the fuzz targets trust.
#include <filesystem>
#include <iostream>

#include "update_service/release_builder.h"

namespace fs = std::filesystem;
using namespace update_service;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: update_service_seeds <corpus folder>\n";
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path work = fs::temp_directory_path() / "update_service_seeds";
    // The folder has a fixed name, so files left by an interrupted run would otherwise end up in
    // the trees and in the patches.
    fs::remove_all(work);
    chain_issuer::Chain_Issuer issuer("corvelant update vector");
    Release_Builder builder(Release_Builder::signer_chain(issuer));

    // The two trees cover each kind of change: program.bin differs, index.html is equal and gets
    // left out, gone.txt is removed and lib.so is added.
    write_file(work / "v1/program.bin", "old program");
    write_file(work / "v1/pages/index.html", "<p>old</p>");
    write_file(work / "v1/gone.txt", "removed");
    write_file(work / "v1/build.json", "{\"build\":1}");
    write_file(work / "v2/program.bin", "new program");
    write_file(work / "v2/pages/index.html", "<p>old</p>");
    write_file(work / "v2/added/lib.so", "library");

    const client::updater::Release_Record diff{"linux", "x64", "latest", 1, 2};
    // A full patch pairs from = 0 with an empty old tree in the calls below.
    const client::updater::Release_Record full{"linux", "x64", "latest", 0, 2};
    const std::string patches[] = {builder.build_patch(work / "v1", work / "v2", diff),
                                   builder.build_patch({}, work / "v2", full)};
    // Must follow the build_patch calls: they write v2/build.json, which patch_members then picks
    // up from disk.
    const std::string archives[] = {write_ustar(builder.patch_members(work / "v1", work / "v2", diff)),
                                    write_ustar(builder.patch_members({}, work / "v2", full))};
    for (int i = 0; i < 2; ++i) {
        // The leading byte tells the kinds of seed in this folder apart: 0 an archive, 1 a
        // summary, 2 a release record. The count-and-character constructor is needed because the
        // literal "\0" would convert to an empty string.
        write_file(out / "fuzz_patch_members" / ("archive" + std::to_string(i)), std::string(1, '\0') + archives[i]);
        write_file(out / "fuzz_patch_header" / ("patch" + std::to_string(i)), patches[i]);
        // Cuts off the header and chain, leaving just the xz stream.
        write_file(out / "fuzz_patch_archive" / ("payload" + std::to_string(i)),
                   patches[i].substr(patch_regions(patches[i]).payload));
    }
    // Written by hand because the builder always gives a numeric mode, while the second entry here
    // has a boolean.
    write_file(out / "fuzz_patch_members" / "summary",
               std::string(1, '\1') + R"([{"file":"program.bin","mode":420,"source":")" + sha512_base64("old program") +
                   R"(","destination":")" + sha512_base64("new program") +
                   R"("},{"file":"gone.txt","mode":true,"source":")" + sha512_base64("removed") +
                   R"(","destination":""}])");
    write_file(out / "fuzz_patch_members" / "release", std::string(1, '\2') + release_json(diff));
    Manifest_Fields fields;
    fields.version = 2;
    fields.expires = 1900000000;
    fields.patches = {{"1-2.patch", patches[0]}, {"0-2.patch", patches[1]}};
    write_file(out / "fuzz_release_manifest" / "info", std::string(1, '\0') + builder.info_json(fields));
    // The bare manifest text, without signature or base64, under leading byte 1; the signed file
    // above has 0. Its length of 10 agrees with the ten digits that are hashed.
    write_file(out / "fuzz_release_manifest" / "manifest",
               std::string(1, '\1') +
                   R"({"version":2,"expires":1900000000,"os":"linux","arch":"x64","channel":"latest",)"
                   R"("patches":{"1-2.patch":{"length":10,"sha512":")" +
                   sha512_base64("0123456789") + R"("}}})");
    fs::remove_all(work);
    return 0;
}
