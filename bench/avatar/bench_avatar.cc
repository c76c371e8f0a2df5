// Avatar figures:
//   - request_avatar_from_urls of 1,000 entries that are all in the cache (goal: under 20 ms),
//     against 1,000 plain file-status calls on the same files (the yardstick);
//   - AvatarImage::check of a 2,000 x 2,000 JPEG (refused from its header) and the shrink of it
//     to 320 x 320 (AvatarImage::prepare: decode, resize, PNG encode), against a plain decode.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avatar/avatar_cache.h"
#include "avatar/avatar_image.h"
#include "avatar/test/image_fixtures.h"
#include "bench_report.h"

namespace {

namespace fs = std::filesystem;
namespace ui = com::corvelant::client::ui;
// Times the avatar cache and image code beside plain calls on the same data. The cached request
// and the file-status loop share the folder that cached() builds on first use, and the three JPEG
// benchmarks share the picture that big_jpeg() encodes once. main runs them all, then fetches each
// result by the benchmark's function name, so renaming a function means changing its string there
// too.
constexpr int kEntries = 1000;

struct CachedFolder {
    CachedFolder() {
        // mkdtemp writes the chosen letters over the six X's, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "cvbench_avatar_XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "cache" / "avatar");
        const std::string png = cvtest::images::png(8, 8);
        for (int i = 0; i < kEntries; ++i) {
            entries.emplace_back(i, "https://avatars.example/u/" + std::to_string(i) + "/a.png");
            // The name comes from the cache's own function, so that a request for this URL finds
            // the file; under another name the entry would be a miss.
            const fs::path file = root / "cache" / "avatar" / ui::Avatar_Cache::file_name_for(entries.back().second);
            std::ofstream(file, std::ios::binary) << png;
            files.push_back(file);
        }
    }
    ~CachedFolder() { fs::remove_all(root); }
    fs::path root;
    std::vector<ui::Avatar_Cache::Entry> entries;
    std::vector<fs::path> files;
};

CachedFolder& cached() {
    static CachedFolder folder;
    return folder;
}

void BM_CachedRequest(benchmark::State& state) {
    boost::asio::io_context io;  // never run: no entry downloads
    com::corvelant::native_http::Http_Client client = com::corvelant::native_http::Http_Client::make(io, {}, 10);
    ui::Avatar_Cache cache(client, [] { return cached().root; });
    size_t answered = 0;
    for (auto _ : state) {
        // Nothing runs io, so a handler posted to it would never come; the count read after the
        // call is right only if the callback ran inside the call.
        cache.request_avatar_from_urls(cached().entries, [&](const std::vector<ui::Avatar_Cache::Answer>& a) {
            answered = a.size();
        });
        if (answered != kEntries) cvbench::fail(state, "not answered from the cache");
    }
}
BENCHMARK(BM_CachedRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatOfTheFiles(benchmark::State& state) {
    for (auto _ : state) {
        size_t found = 0;
        for (const auto& file : cached().files) {
            // With an error code a missing file counts as 0 instead of throwing.
            std::error_code error;
            found += fs::is_regular_file(file, error);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_StatOfTheFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& big_jpeg() {
    static const std::string jpeg = cvtest::images::jpeg(2000, 2000);
    return jpeg;
}

void BM_CheckJpeg(benchmark::State& state) {
    for (auto _ : state) {
        ui::AvatarImage image;
        benchmark::DoNotOptimize(image.check(big_jpeg()));
    }
}
BENCHMARK(BM_CheckJpeg)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CheckAndShrinkJpeg(benchmark::State& state) {
    for (auto _ : state) {
        ui::AvatarImage image;
        // The result is not tested, since this picture is refused for its size; prepare takes no
        // argument and works on what check was given, so check has to come first and its time
        // counts too.
        image.check(big_jpeg());
        if (!image.prepare()) cvbench::fail(state, "not prepared");
    }
}
BENCHMARK(BM_CheckAndShrinkJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainDecode(benchmark::State& state) {
    for (auto _ : state) {
        int w, h, n;
        // The final 0 keeps the file's own channel count: three channels give 2,000 x 2,000 x 3 =
        // 12,000,000 bytes. Freeing them is part of the measured time.
        unsigned char* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(big_jpeg().data()),
                                                 static_cast<int>(big_jpeg().size()), &w, &h, &n, 0);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    // Times are read in nanoseconds and reported in seconds: 5,000,000 ns becomes 0.005 s, which
    // meets the bound of 20e-3 s below.
    const auto request = report.spread("BM_CachedRequest", "real_ns").scaled(1e-9);
    const auto stat = report.spread("BM_StatOfTheFiles", "real_ns").scaled(1e-9);
    report.row("request_avatar_from_urls, 1,000 cached entries", request, "s", cvbench::Bound::atMost(20e-3),
               "1,000 file-status calls", stat, "s", cvbench::Report::ratioOfMedians(request, stat), {});
    const auto check = report.spread("BM_CheckJpeg", "real_ns").scaled(1e-9);
    const auto shrink = report.spread("BM_CheckAndShrinkJpeg", "real_ns").scaled(1e-9);
    const auto decode = report.spread("BM_PlainDecode", "real_ns").scaled(1e-9);
    report.row("AvatarImage::check, 2,000 x 2,000 JPEG", check, "s", {}, "plain decode", decode, "s",
               cvbench::Report::ratioOfMedians(check, decode), {});
    report.row("check and shrink to 320 x 320 PNG, same JPEG", shrink, "s", {}, "plain decode", decode, "s",
               cvbench::Report::ratioOfMedians(shrink, decode), {});
    return 0;
}
