// Permissions on the browser side: "permissionListEvent" of a cached catalogue of 1,000
// definitions, from the catalogue step's call to the event sent through the page's frame; and the
// answer of a requestPermissions whose server listed 500 values, from the server's answer (after
// its last entry) to the reply sent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "bench_report.h"
#include "binding_host.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/permission_cache.h"
#include "settings_db/settings_database.h"
#include "settings_values/settings_values.h"

namespace ui = com::corvelant::client::ui;

namespace {

// The id of a connection that is only handed to the binding object; nothing here opens it in the
// voice library. server_text answers for this id alone, so the cache can be keyed without a
// server.
constexpr std::uint64_t kConnection = 77;

// A main frame on the home page that counts what is sent through it.
class CountingFrame : public binding_host::HomeFrame {
public:
    // Each benchmark reads this before and right after the measured call and expects exactly one
    // more, so the message has to be sent before that call returns.
    long sent = 0;

private:
    void Sent(CefRefPtr<CefProcessMessage> message) override {
        // Using the size forces the finished argument list to be read, so the compiler cannot
        // treat the message's content as unused.
        benchmark::DoNotOptimize(message->GetArgumentList()->GetSize());
        ++sent;
    }
};

// The linked library, but for the benchmark's connection: its server's unique identifier and
// version, and the permission requests, which send nothing.
ui::VoiceLibApi real_api = ui::real_voice_lib_api();
std::mutex texts_mutex;
// Pointers handed out by server_text and not yet freed. They come from this program's malloc, so
// free_memory must tell them from the library's own; texts_mutex guards the set.
std::set<void*> texts;

// Stands in for the library's lookup: flag 0 yields the identifier, and every other flag the
// version text, whose build number 1600000000 is the one the benchmarks pass on. The caller owns
// the result and gives it back through free_memory.
unsigned int server_text(std::uint64_t connection, std::size_t flag, char** result) {
    if (connection != kConnection) return real_api.getServerVariableAsString(connection, flag, result);
    const std::string text = flag == 0 ? "bench-server" : "3.0.0 [Build: 1600000000]";
    *result = static_cast<char*>(std::malloc(text.size() + 1));
    // The extra byte copies the terminating zero.
    std::memcpy(*result, text.c_str(), text.size() + 1);
    std::lock_guard<std::mutex> lock(texts_mutex);
    texts.insert(*result);
    return 0;
}
// Takes back both kinds of memory. A pointer found in texts is erased and freed here; any other
// goes to the library that allocated it, after the lock has been released.
unsigned int free_memory(void* pointer) {
    {
        std::lock_guard<std::mutex> lock(texts_mutex);
        // The entry goes before the memory does, so an address that malloc hands out again can be
        // recorded anew.
        if (texts.erase(pointer) != 0) {
            std::free(pointer);
            return 0;
        }
    }
    return real_api.freeMemory(pointer);
}
// Returning 0 reports success, so a request counts as sent although no server will answer. The
// benchmark itself delivers the entries and the final answer.
unsigned int no_request(std::uint64_t, const char*) { return 0; }
unsigned int no_group_request(std::uint64_t, std::uint64_t, const char*) { return 0; }

// Everything the benchmarks share. Members are destroyed in reverse order, so the page with its
// binding object goes before the database it works on. frame and binding are borrowed from page
// and are valid only while it lives.
struct Setup {
    std::filesystem::path base = std::filesystem::temp_directory_path() / "cv_bench_permissions";
    SettingsDatabase database;
    std::optional<binding_host::PageBinding<CountingFrame>> page;
    CountingFrame* frame = nullptr;
    ui::CVBindingBrowser* binding = nullptr;

    Setup() {
        // Rows left by an earlier run would otherwise still be in the cache.
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        if (!database.open(base)) std::abort();
        // Has to come before the catalogue is stored below, since the cache works on the
        // registered database.
        set_settings_database(&database);
        ui::BindingSetup setup;
        setup.folders = binding_host::folders_in(base);
        setup.folders.browser_user_data = base / "user data";
        // Starts from the real function table and replaces four entries; all other calls still
        // reach the library.
        setup.voice_lib = real_api;
        setup.voice_lib.getServerVariableAsString = &server_text;
        setup.voice_lib.freeMemory = &free_memory;
        setup.voice_lib.requestPermissionList = &no_request;
        setup.voice_lib.requestServerGroupPermList = &no_group_request;
        page.emplace(std::move(setup), new CountingFrame);
        frame = page->frame.get();
        binding = page->binding.get();
        (void)binding->addConnection(kConnection);

        ui::PermissionCatalogue catalogue;
        // Ids run from 1 to 1,000 without gaps, each with a distinct name and the same
        // description.
        for (std::uint32_t id = 1; id <= 1000; ++id)
            catalogue.definitions.push_back({id, "i_permission_of_an_ordinary_length_" + std::to_string(id),
                                             "What the permission allows: its description, with a colon"});
        // Gives the 26 end ids 10, 20, and so on up to 260.
        for (std::int32_t end = 10; end <= 260; end += 10) catalogue.group_end_ids.push_back(end);
        // Build number and connection must be the same pair that the benchmarks use later,
        // otherwise they would look for the catalogue under another key.
        const auto key = perms().permission_cache_key(1600000000, kConnection);
        ui::permission_cache::store(key, catalogue, ui::permission_cache::system_seconds());
    }
    ui::CVBindingBrowserPermissions& perms() { return *binding; }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so filling the
// database is not measured. Later benchmarks get the same object.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_CachedCatalogueToEvent(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        const long before = s.frame->sent;
        s.perms().load_permission_list(1600000000, kConnection);
        if (s.frame->sent != before + 1) cvbench::fail(state, "no event");
    }
}
// UseRealTime also appends "/real_time" to the benchmark's name, and main looks the results up
// under that full name.
BENCHMARK(BM_CachedCatalogueToEvent)->UseRealTime()->Unit(benchmark::kMillisecond);

// The yardstick: reading the two cached rows alone.
void BM_ReadCachedRows(benchmark::State& state) {
    auto& s = setup();
    // Computed once outside the loop, so only the two reads are timed.
    const auto key = s.perms().permission_cache_key(1600000000, kConnection);
    for (auto _ : state) {
        auto list = read_settings_json_blob(ui::permission_cache::kListTable, key);
        auto ends = read_settings_json_blob(ui::permission_cache::kEndIdTable, key);
        // Keeps the compiler from dropping reads whose results are not used.
        benchmark::DoNotOptimize(list);
        benchmark::DoNotOptimize(ends);
    }
}
BENCHMARK(BM_ReadCachedRows)->UseRealTime()->Unit(benchmark::kMillisecond);

// 500 values collected, then the server's answer to the request's return code.
void answer_with_values(benchmark::State& state, int values) {
    auto& s = setup();
    // Yields "requestPermissions:77:0:6:0": the connection, then the arguments 0, 6 and 0 of the
    // call below. It is passed back as the return code, which ties the server's answer to that
    // request.
    const std::string key = "requestPermissions:" + std::to_string(kConnection) + ":0:6:0";
    for (auto _ : state) {
        state.PauseTiming();
        s.perms().requestPermissions(0, kConnection, 6, 0,
                                     ui::Callback<ui::uint32, ui::PropertyMap>(s.frame, PID_RENDERER, 1));
        // For 500 values the permission ids are 1 to 500 with values 0 to 499, and the last
        // argument alternates between 0 and 1.
        for (int i = 0; i < values; ++i)
            ui::ClientLibEvents::onServerGroupPermListEvent(*s.binding, kConnection, 6, static_cast<unsigned>(i + 1),
                                                            i, 0, i % 2);
        // Read after the entries, so anything sent while they were collected does not count as the
        // reply.
        const long before = s.frame->sent;
        state.ResumeTiming();
        ui::ClientLibEvents::onServerErrorEvent(*s.binding, kConnection, "ok", 0, key.c_str(), nullptr);
        if (s.frame->sent != before + 1) cvbench::fail(state, "no reply");
    }
}

void BM_PermissionAnswerOf500Values(benchmark::State& state) { answer_with_values(state, 500); }
BENCHMARK(BM_PermissionAnswerOf500Values)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The yardstick: the same answer for a target without values.
void BM_PermissionAnswerWithoutValues(benchmark::State& state) { answer_with_values(state, 0); }
BENCHMARK(BM_PermissionAnswerWithoutValues)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Goals: the cached catalogue's event within 20 ms; the answer of 500 values within 10 ms.
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    // Has to run before any spread is read, because the spreads come from its results.
    report.run();
    // Results are in nanoseconds; the factor turns them into seconds, the unit of the bounds
    // below.
    const auto catalogue = report.spread("BM_CachedCatalogueToEvent/real_time", "real_ns").scaled(1e-9);
    const auto rows = report.spread("BM_ReadCachedRows/real_time", "real_ns").scaled(1e-9);
    report.row("cached catalogue of 1,000 definitions, call to event", catalogue, "s", cvbench::Bound::atMost(0.020),
               "reading its two rows", rows, "s", cvbench::Report::ratioOfMedians(catalogue, rows),
               cvbench::Bound::none());
    const auto answer = report.spread("BM_PermissionAnswerOf500Values/real_time", "real_ns").scaled(1e-9);
    const auto empty = report.spread("BM_PermissionAnswerWithoutValues/real_time", "real_ns").scaled(1e-9);
    report.row("requestPermissions answer of 500 values, after the last entry", answer, "s",
               cvbench::Bound::atMost(0.010), "the answer without values", empty, "s",
               cvbench::Report::ratioOfMedians(answer, empty), cvbench::Bound::none());
    return 0;
}
