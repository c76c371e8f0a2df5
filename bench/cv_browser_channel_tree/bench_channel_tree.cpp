// The channel tree builder over tables of 8,000 and 32,000 channels in three shapes:
//   - a chain: every channel is the only sub-channel of the one before it;
//   - one level whose order chain runs against the list order: every channel is at the top level
//     and names the channel listed after it as the one shown above it, so the display order is
//     the list reversed;
//   - a flat tree listed in display order: top-level channels with seven sub-channels each, every
//     channel listed after the one shown above it.
// The library under the builder is a plain table with hashed lookups, so the figures are the
// builder's own cost. Each row compares the 32,000 figure with the 8,000 figure of the same shape:
// linear growth gives 4x; the goal allows 6x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_report.h"
#include "page_binding/binding_families.h"
#include "voice_lib/voice_lib_api.h"

namespace ui = com::corvelant::client::ui;

namespace {

constexpr std::size_t kName = 0;
constexpr std::size_t kOrder = 8;
constexpr std::uint32_t kInvalidChannel = 768;

struct Row {
    std::uint64_t parent = 0;
    std::uint64_t order = 0;
    std::string name;
};

// The channel table the library functions below read; set before each build.
struct Table {
    std::vector<std::uint64_t> list;
    std::unordered_map<std::uint64_t, Row> rows;
};
const Table* g_table = nullptr;

const Row* find(std::uint64_t channel) {
    const auto found = g_table->rows.find(channel);
    return found == g_table->rows.end() ? nullptr : &found->second;
}

unsigned int t_freeMemory(void* pointer) {
    std::free(pointer);
    return 0;
}
unsigned int t_getChannelList(std::uint64_t, std::uint64_t** result) {
    auto* out = static_cast<std::uint64_t*>(std::malloc((g_table->list.size() + 1) * sizeof(std::uint64_t)));
    if (!out) return 1;
    std::memcpy(out, g_table->list.data(), g_table->list.size() * sizeof(std::uint64_t));
    out[g_table->list.size()] = 0;
    *result = out;
    return 0;
}
unsigned int t_getParentChannelOfChannel(std::uint64_t, std::uint64_t channel, std::uint64_t* result) {
    const Row* row = find(channel);
    if (!row) return kInvalidChannel;
    *result = row->parent;
    return 0;
}
unsigned int t_getChannelVariableAsInt(std::uint64_t, std::uint64_t channel, std::size_t, int* result) {
    if (!find(channel)) return kInvalidChannel;
    *result = 0;
    return 0;
}
unsigned int t_getChannelVariableAsUInt64(std::uint64_t, std::uint64_t channel, std::size_t index,
                                          std::uint64_t* result) {
    const Row* row = find(channel);
    if (!row) return kInvalidChannel;
    *result = index == kOrder ? row->order : 0;
    return 0;
}
unsigned int t_getChannelVariableAsString(std::uint64_t, std::uint64_t channel, std::size_t index, char** result) {
    const Row* row = find(channel);
    if (!row) return kInvalidChannel;
    const std::string& text = index == kName ? row->name : std::string();
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return 1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    *result = out;
    return 0;
}

ui::VoiceLibApi table_api() {
    ui::VoiceLibApi api{};
    api.freeMemory = &t_freeMemory;
    api.getChannelList = &t_getChannelList;
    api.getParentChannelOfChannel = &t_getParentChannelOfChannel;
    api.getChannelVariableAsInt = &t_getChannelVariableAsInt;
    api.getChannelVariableAsUInt64 = &t_getChannelVariableAsUInt64;
    api.getChannelVariableAsString = &t_getChannelVariableAsString;
    return api;
}

enum Shape { kChain, kReversedLevel, kFlatTree };
const char* const kShapeNames[] = {"a chain", "one level against the list order", "a flat tree in display order"};

Table make_table(Shape shape, std::uint64_t count) {
    Table table;
    table.list.reserve(count);
    table.rows.reserve(count);
    for (std::uint64_t id = 1; id <= count; ++id) {
        Row row;
        row.name = "Channel " + std::to_string(id);
        switch (shape) {
            case kChain:
                row.parent = id - 1;
                break;
            case kReversedLevel:
                row.order = id == count ? 0 : id + 1;
                break;
            case kFlatTree: {
                // Groups of eight: a top-level channel and its seven sub-channels.
                const std::uint64_t head = (id - 1) / 8 * 8 + 1;
                if (id == head) {
                    row.order = head == 1 ? 0 : head - 8;  // below the previous top-level channel
                } else {
                    row.parent = head;
                    row.order = id == head + 1 ? 0 : id - 1;
                }
                break;
            }
        }
        table.list.push_back(id);
        table.rows.emplace(id, std::move(row));
    }
    return table;
}

void BM_ChannelTree(benchmark::State& state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const Table table = make_table(shape, static_cast<std::uint64_t>(state.range(1)));
    g_table = &table;
    const ui::VoiceLibApi api = table_api();
    std::size_t roots = 0;
    for (auto _ : state) {
        ui::PropertyMap tree = ui::CVBindingBrowserChannel::build_channel_tree(api, 1);
        roots = std::get<std::vector<ui::PropertyMap>>(tree.at("root_channels").storage()).size();
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        tree.clear();
        state.ResumeTiming();
    }
    g_table = nullptr;
    state.counters["roots"] = static_cast<double>(roots);
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_ChannelTree)
    ->ArgsProduct({{kChain, kReversedLevel, kFlatTree}, {8000, 32000}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    for (const Shape shape : {kChain, kReversedLevel, kFlatTree}) {
        const std::string prefix = "BM_ChannelTree/" + std::to_string(shape) + "/";
        const auto small = report.spread(prefix + "8000/real_time", "real_ns").scaled(1e-9);
        const auto large = report.spread(prefix + "32000/real_time", "real_ns").scaled(1e-9);
        report.row(std::string("channel tree of 32,000 channels, ") + kShapeNames[shape], large, "s",
                   cvbench::Bound::none(), "the same shape with 8,000", small, "s",
                   cvbench::Report::ratioOfMedians(large, small), cvbench::Bound::atMost(6));
    }
    return 0;
}
