// The updater's figures, on the program folder that `stage` lays out in this build:
//   - that folder's size;
//   - validate_patch of a full patch, in patch bytes per second (goal: at least 150 MB/s);
//   - the patcher from its start to the switch, syncs included, for a differential patch that
//     replaces "cvclient" (goal: under 3 s) and for a full patch.
// Each beside its yardstick, measured in the same process: `xz -dc` piped into `sha512sum` over
// the same payload (what decompressing and hashing those bytes costs at least).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_report.h"
#include "chain_issuer/chain_issuer.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "patcher/patcher.h"
#include "update_service/release_builder.h"
#include "updater/patch.h"

namespace {

namespace fs = std::filesystem;
using client::updater::Release_Record;
using namespace client::updater::patcher;

constexpr uint64_t OLD_BUILD = 1765930000;
constexpr uint64_t NEW_BUILD = 1765930100;
const Release_Record DIFF{"linux", "x64", "latest", OLD_BUILD, NEW_BUILD};
const Release_Record FULL{"linux", "x64", "latest", 0, NEW_BUILD};

uint64_t tree_bytes(const fs::path& root) {
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
    return total;
}

// The trees and patches, made once: old = the stage as build OLD_BUILD; new = old with a changed
// "cvclient" as NEW_BUILD.
struct Releases {
    fs::path root;
    std::string diff_patch;
    std::string full_patch;
    fs::path diff_payload;  // the patches' xz payloads as files, for the yardstick
    fs::path full_payload;
    uint64_t stage_bytes = 0;
    chain_issuer::Chain_Issuer issuer;

    Releases() {
        char pattern[] = "/tmp/bench_updater_XXXXXX";
        root = ::mkdtemp(pattern);
        fs::copy(CV_STAGE_DIR, root / "old", fs::copy_options::recursive);
        stage_bytes = tree_bytes(root / "old");
        update_service::write_file(root / "old/build.json", "{\"build\":" + std::to_string(OLD_BUILD) + "}");
        fs::copy(root / "old", root / "new", fs::copy_options::recursive);
        std::ofstream(root / "new/cvclient", std::ios::binary | std::ios::app) << "a new build";
        update_service::write_file(root / "new/build.json", "{\"build\":" + std::to_string(NEW_BUILD) + "}");

        com::corvelant3::cv3cert::setRootKeyRecord(issuer.root());
        update_service::Release_Builder builder(update_service::Release_Builder::signer_chain(issuer));
        diff_patch = build(builder, root / "old", DIFF, diff_payload = root / "diff.xz");
        full_patch = build(builder, {}, FULL, full_payload = root / "full.xz");
    }
    ~Releases() { fs::remove_all(root); }

    std::string build(update_service::Release_Builder& builder, const fs::path& old_tree, const Release_Record& record,
                      const fs::path& payload_file) {
        auto members = builder.patch_members(old_tree, root / "new", record);
        auto summary = nlohmann::json::parse(members[0].data);
        for (auto& entry : summary) {
            struct stat st {};
            if (::lstat((root / "new" / entry["file"].get<std::string>()).c_str(), &st) == 0)
                entry["mode"] = st.st_mode & 0777;
        }
        members[0].data = summary.dump();
        const std::string payload = update_service::xz_compress(update_service::write_ustar(members));
        update_service::write_file(payload_file, payload);
        return builder.sign_payload(payload);
    }
};

Releases& releases() {
    static Releases r;
    return r;
}

void BM_ValidateFullPatch(benchmark::State& state) {
    Releases& r = releases();
    fs::create_directories(r.root / "empty");
    for (auto _ : state) {
        std::istringstream in(r.full_patch);
        if (!client::updater::validate_patch(in, r.root / "empty", FULL)) cvbench::fail(state, "refused");
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(static_cast<double>(r.full_patch.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// From the patcher's start to the exchange, with a fresh installation (a copy of the old tree) and
// the patch in an update folder for each iteration.
void patcher_to_switch(benchmark::State& state, const std::string& patch) {
    Releases& r = releases();
    for (auto _ : state) {
        const fs::path install = r.root / "app";
        fs::remove_all(install);
        fs::remove_all(r.root / "app.previous");
        fs::copy(r.root / "old", install, fs::copy_options::recursive);
        fs::create_directories(r.root / "update");
        update_service::write_file(r.root / "update/patch", patch);
        ::sync();

        Patcher_Arguments arguments;
        arguments.install_folder = install;
        // The program to wait for: a process that has ended.
        const pid_t ended = ::fork();
        if (ended == 0) ::_exit(0);
        ::waitpid(ended, nullptr, 0);
        arguments.program_pid = ended;
        arguments.patch = r.root / "update/patch";
        Patcher_Seams seams;
        auto switched = std::chrono::steady_clock::time_point{};
        seams.at_step = [&](Patcher_Step step) {
            if (step == Patcher_Step::switched) switched = std::chrono::steady_clock::now();
        };
        const auto start = std::chrono::steady_clock::now();
        if (run_patcher(arguments, seams) != Patcher_Outcome::applied) {
            cvbench::fail(state, "the patch was not applied");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(switched - start).count());
    }
}

void BM_PatcherDifferential(benchmark::State& state) { patcher_to_switch(state, releases().diff_patch); }
void BM_PatcherFull(benchmark::State& state) { patcher_to_switch(state, releases().full_patch); }

void xz_into_sha512sum(benchmark::State& state, const fs::path& payload) {
    const std::string command = "xz -dc '" + payload.string() + "' | sha512sum > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) cvbench::fail(state, "xz or sha512sum failed");
}
void BM_XzSha512sumFull(benchmark::State& state) { xz_into_sha512sum(state, releases().full_payload); }
void BM_XzSha512sumDifferential(benchmark::State& state) { xz_into_sha512sum(state, releases().diff_payload); }

BENCHMARK(BM_ValidateFullPatch)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PatcherDifferential)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PatcherFull)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_XzSha512sumFull)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_XzSha512sumDifferential)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    releases();
    report.run();
    const Releases& r = releases();
    report.figure("staged program folder", cvbench::Spread::of({static_cast<double>(r.stage_bytes)}), "B");

    const double full_bytes = static_cast<double>(r.full_patch.size());
    const auto validate = report.spread("BM_ValidateFullPatch", "bytes_per_second");
    const auto xz_full = report.spread("BM_XzSha512sumFull", "real_ns").scaled(1e-9);
    // The yardstick as a rate over the same patch bytes, so the ratio reads "times as fast".
    cvbench::Spread xz_full_rate;
    if (xz_full.ok())
        xz_full_rate = {full_bytes / xz_full.median, full_bytes / xz_full.max, full_bytes / xz_full.min, xz_full.n};
    report.row("validate_patch of a full patch", validate, "B/s", cvbench::Bound::atLeast(150e6),
               "xz -dc piped into sha512sum", xz_full_rate, "B/s",
               cvbench::Report::ratioOfMedians(validate, xz_full_rate), {});

    const auto diff = report.spread("BM_PatcherDifferential", "real_ns").scaled(1e-9);
    const auto xz_diff = report.spread("BM_XzSha512sumDifferential", "real_ns").scaled(1e-9);
    report.row("patcher start to switch, differential patch replacing cvclient", diff, "s", cvbench::Bound::atMost(3),
               "xz -dc piped into sha512sum", xz_diff, "s", cvbench::Report::ratioOfMedians(diff, xz_diff), {});
    const auto full = report.spread("BM_PatcherFull", "real_ns").scaled(1e-9);
    report.row("patcher start to switch, full patch", full, "s", {}, "xz -dc piped into sha512sum", xz_full, "s",
               cvbench::Report::ratioOfMedians(full, xz_full), {});
    std::printf("patches: full %zu bytes, differential %zu bytes\n", r.full_patch.size(), r.diff_patch.size());
    return 0;
}
