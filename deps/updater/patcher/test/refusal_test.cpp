/*
 * Hands the patcher patches it must turn down and checks that the installation and a folder
 * outside it stay as they were. Most bad patches are altered before signing, so their signature
 * holds and the defect itself has to be noticed. The outcome is the same `failed` throughout, so
 * the logged text tells which check refused. Two more tests vary the signer's certificate chain
 * and pass the patch as a symbolic link.
 */
#include "patcher_fixture.h"

namespace {

using namespace patcher_test;
using namespace client::updater::patcher;
using update_service::release_json;
using update_service::sha512_base64;
using updater_test::Captured_Log;

class Refusal : public Patcher_Fixture {
protected:
    // The builder's members for v1 to v2 with `change` applied to the summary entries and the
    // member list.
    std::string changed(const std::function<void(nlohmann::json&, std::vector<Tar_Member>&)>& change,
                        const Release_Record& record = DIFF) {
        auto list = members(path("v1"), path("v2"), record);
        // The first member is the JSON summary and has to stay first. `change` must edit the
        // parsed `summary`, since list[0].data is overwritten from it afterwards.
        auto summary = nlohmann::json::parse(list[0].data);
        change(summary, list);
        list[0].data = summary.dump();
        return sign(list);
    }
    // Describes an added file: the empty source means there is no old version, and the destination
    // is the hash of the new content. The octal 0644 is stored in JSON as decimal 420.
    static nlohmann::json entry(const std::string& file, const std::string& content) {
        return {{"file", file}, {"mode", 0644}, {"source", ""}, {"destination", sha512_base64(content)}};
    }
};

TEST_F(Refusal, BadPatchesLeaveTheInstallationAsItWas) {
    fs::create_directories(path("outside"));
    const struct {
        const char* name;
        std::function<std::string()> patch;
        std::function<void()> tamper;  // applied to the installed v1
        const char* logged;
    } cases[] = {
        {"source mismatch", [&] { return diff_patch(); },
         [&] { write_file(path("app/lib/libx.so"), "changed by hand"); }, "do not match"},
        {"parent component",
         [&] {
             // Entry and member are added together with a matching hash, which leaves the path as
             // the defect.
             return changed([](auto& s, auto& m) {
                 s.push_back(entry("../outside/x", "x"));
                 m.push_back({"../outside/x", "x"});
             });
         },
         {},
         "leaves the installation"},
        {"absolute path",
         [&] {
             const std::string target = path("outside/x").string();
             return changed([&](auto& s, auto& m) {
                 s.push_back(entry(target, "x"));
                 m.push_back({target, "x"});
             });
         },
         {},
         "leaves the installation"},
        {"through a link in the tree",
         [&] {
             // The path itself looks harmless. It leads outside because the tamper step makes
             // app/plugins a link to `outside`.
             return changed([](auto& s, auto& m) {
                 s.push_back(entry("plugins/x.so", "x"));
                 m.push_back({"plugins/x.so", "x"});
             });
         },
         [&] { fs::create_directory_symlink(path("outside"), path("app/plugins")); }, "through a link"},
        {"a file replaced through a link in the tree", [&] { return diff_patch(); },
         [&] {
             // The link's target has the same content as v1's library, so the source hash matches
             // when read through the link. The refusal has to come from the file being a link.
             write_file(path("outside/libx.so"), "library 1");
             fs::remove(path("app/lib/libx.so"));
             fs::create_symlink(path("outside/libx.so"), path("app/lib/libx.so"));
         },
         "is a link"},
        {"member named by no entry",
         [&] { return changed([](auto&, auto& m) {
                   m.push_back({"extra.bin", "unlisted"});
               }); },
         {},
         "named by no entry"},
        {"member that differs from its destination hash",
         [&] {
             // The summary keeps the hash of "library 2" while the member now holds "library 3".
             return changed([](auto&, auto& m) {
                 for (auto& member : m)
                     if (member.name == "lib/libx.so") member.data = "library 3";
             });
         },
         {},
         "destination hash"},
        {"to-version at the installed build",
         [&] {
             // A full patch, from build 0 with an empty old tree, whose target equals the
             // installed V1. Equal is already too low.
             return sign(members({}, path("v1"), {"linux", "x64", "latest", 0, V1}));
         },
         {},
         "not above"},
        {"from another build",
         [&] {
             // The content is the proper V1 to V2 difference, but the record claims build 7 as its
             // start.
             return sign(members(path("v1"), path("v2"), {"linux", "x64", "latest", 7, V2}));
         },
         {},
         "starts from build 7"},
        {"another system",
         [&] {
             return sign(members(path("v1"), path("v2"), {"windows", "x64", "latest", V1, V2}));
         },
         {},
         "for windows"},
        {"new tree whose build.json is not the to-version",
         [&] {
             // Hash and member change together to build 1765930101, so the destination check
             // passes and the contradiction with V2 remains.
             return changed([](auto& s, auto& m) {
                 const std::string other = "{\"build\":" + std::to_string(V2 + 1) + "}";
                 for (auto& e : s)
                     if (e["file"] == "build.json") e["destination"] = sha512_base64(other);
                 for (auto& member : m)
                     if (member.name == "build.json") member.data = other;
             });
         },
         {},
         "names build"},
        {"new tree without build.json",
         [&] {
             return changed([](auto& s, auto& m) {
                 // An empty destination marks the file as removed. Its member goes too, or the
                 // patch would be refused for a member named by no entry.
                 for (auto& e : s)
                     if (e["file"] == "build.json") e["destination"] = "";
                 std::erase_if(m, [](const Tar_Member& member) { return member.name == "build.json"; });
             });
         },
         {},
         "no build.json"},
        {"an entry naming the lock",
         [&] {
             return changed([](auto& s, auto& m) {
                 s.push_back(entry(".lock", "1"));
                 m.push_back({".lock", "1"});
             });
         },
         {},
         "names the lock"},
        {"signature broken",
         [&] {
             std::string p = diff_patch();
             // Flips one bit of the payload after signing, so the signature no longer fits.
             p[update_service::patch_regions(p).payload + 20] ^= 1;
             return p;
         },
         {},
         "invalid patch file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("app"));
        started.clear();
        install(path("v1"));
        if (c.tamper) c.tamper();
        // Taken after the tampering: the tree must stay as the run found it, hand-made changes
        // included, not return to v1.
        const auto before = snapshot(path("app"), /*with_lock=*/true);
        const auto outside = snapshot(path("outside"));
        const fs::path patch = stage_patch(c.patch());
        Captured_Log log;
        EXPECT_EQ(run_patcher(arguments(patch), seams()), Patcher_Outcome::failed);
        EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), before);
        EXPECT_EQ(snapshot(path("outside")), outside);
        EXPECT_FALSE(fs::exists(path("app.previous")));
        EXPECT_TRUE(leftovers().empty());
        EXPECT_FALSE(fs::exists(patch));
        // A refused patch is not kept for a later run, unlike one handed back because of a held
        // lock or a program still running.
        EXPECT_FALSE(fs::exists(path("next.patch")));
        EXPECT_EQ(started.size(), 1u);  // the old program starts again
        EXPECT_TRUE(log.contains(c.logged)) << "no log line with: " << c.logged;
    }
}

TEST_F(Refusal, OnlyASignerIssuedThroughUpdateAuthoritiesSigns) {
    for (const auto& c : updater_test::signer_chain_cases(issuer)) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("app"));
        // A case that may sign switches the trees and leaves the old build here.
        fs::remove_all(path("app.previous"));
        install(path("v1"));
        // The case's chain signs the same members the fixture's builder makes, so the chain is
        // what differs between cases.
        const update_service::Release_Builder signer(c.chain);
        const fs::path patch = stage_patch(
            signer.sign_payload(update_service::xz_compress(update_service::write_ustar(members(path("v1"), path("v2"), DIFF)))));
        Captured_Log log;
        EXPECT_EQ(run_patcher(arguments(patch), seams()), c.may_sign ? Patcher_Outcome::applied : Patcher_Outcome::failed);
        EXPECT_EQ(snapshot(path("app")), snapshot(path(c.may_sign ? "v2" : "v1")));
        // Checked both ways: the line must appear for a refused signer and must not for an
        // accepted one.
        EXPECT_EQ(log.contains("not issued through update authorities alone"), !c.may_sign);
    }
}

TEST_F(Refusal, APatchThatIsALinkIsNotFollowed) {
    install(path("v1"));
    // The content is a valid patch that would otherwise apply, so the failure is due to the link.
    write_file(path("elsewhere.patch"), diff_patch());
    fs::create_symlink(path("elsewhere.patch"), path("update/linked"));
    Captured_Log log;
    EXPECT_EQ(run_patcher(arguments(path("update/linked")), seams()), Patcher_Outcome::failed);
    EXPECT_EQ(snapshot(path("app"), true), snapshot(path("v1")));
    EXPECT_TRUE(log.contains("cannot open the patch"));
}

}  // namespace
