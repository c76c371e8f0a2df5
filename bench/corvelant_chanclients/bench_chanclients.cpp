// Cost of turning a server's channel list and client list into the tree: parsing, filling the
// property sets and adding channels and clients, per item and per parameter, next to a baseline
// that only splits the same text into items at "|" and parameters at blanks with memchr (the
// yardstick of the summary rows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_report.h"
#include "chanclients/chanclients.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"

namespace {

constexpr int kChannels = 2000;
constexpr int kTopLevel = 200;  // each with nine sub-channels
constexpr int kClients = 5000;

struct Text {
    std::string text;
    size_t items = 0;
    size_t params = 0;
};

std::string uid(int n) {
    std::string s = "Xy" + std::to_string(n * 7919) + "/Ab+cdEF0123456789=";
    return CommandBuilder::escape(s.substr(0, 28));
}

Text makeChannelList() {
    Text t;
    t.text = "channellist";
    for (int i = 1; i <= kChannels; ++i) {
        const bool top = i <= kTopLevel;
        const int parent = top ? 0 : 1 + (i - kTopLevel - 1) % kTopLevel;
        // The previous sibling: top-level channels follow each other, sub-channel k of a parent
        // follows sub-channel k - 1 (ids kTopLevel apart).
        const int previous = top ? i - 1 : (i - kTopLevel > kTopLevel ? i - kTopLevel : 0);
        if (i > 1) t.text += '|';
        else t.text += ' ';
        t.text += "cid=" + std::to_string(i) + " cpid=" + std::to_string(parent) +
                  " channel_name=" + CommandBuilder::escape("Channel " + std::to_string(i)) +
                  " channel_topic=" + CommandBuilder::escape("Topic of channel " + std::to_string(i)) +
                  " channel_codec=4 channel_codec_quality=6 channel_maxclients=-1 channel_maxfamilyclients=-1"
                  " channel_order=" + std::to_string(previous) +
                  " channel_flag_permanent=1 channel_flag_semi_permanent=0 channel_flag_default=" +
                  (i == 1 ? "1" : "0") +
                  " channel_flag_password=0 channel_codec_latency_factor=1 channel_codec_is_unencrypted=1"
                  " channel_delete_delay=0 channel_flag_maxclients_unlimited=1"
                  " channel_flag_maxfamilyclients_unlimited=0 channel_flag_maxfamilyclients_inherited=1"
                  " channel_needed_talk_power=0 channel_forced_silence=0 channel_name_phonetic"
                  " channel_icon_id=0 channel_banner_gfx_url channel_banner_mode=0 channel_permission_hints=0";
    }
    return t;
}

Text makeClientList() {
    Text t;
    t.text = "notifycliententerview cfid=0 ctid=1 reasonid=0";
    for (int i = 1; i <= kClients; ++i) {
        if (i > 1) t.text += '|';
        else t.text += ' ';
        t.text += "clid=" + std::to_string(i) + " client_unique_identifier=" + uid(i) +
                  " client_nickname=" + CommandBuilder::escape("User " + std::to_string(i)) +
                  " client_input_muted=0 client_output_muted=0 client_outputonly_muted=0"
                  " client_input_hardware=1 client_output_hardware=1 client_meta_data client_is_recording=0"
                  " client_database_id=" + std::to_string(1000 + i) +
                  " client_channel_group_id=8 client_servergroups=6,7 client_away=0 client_away_message"
                  " client_type=0 client_flag_avatar client_talk_power=75 client_talk_request=0"
                  " client_talk_request_msg client_description client_is_talker=0 client_is_priority_speaker=0"
                  " client_unread_messages=0 client_nickname_phonetic client_needed_serverquery_view_power=75"
                  " client_icon_id=0 client_is_channel_commander=0 client_country=DE"
                  " client_channel_group_inherited_channel_id=1 client_badges=Overwolf=0"
                  " client_mycorvelant_id client_integrations client_active_integrations_info"
                  " client_signed_badges client_permission_hints=0";
    }
    return t;
}

void countParams(Text& t) {
    ParameterParser p(t.text);
    t.params = p.paramCount();
    t.items = p.itemCount();
}

const Text& channelText() {
    static Text t = [] {
        Text x = makeChannelList();
        countParams(x);
        return x;
    }();
    return t;
}

const Text& clientText() {
    static Text t = [] {
        Text x = makeClientList();
        countParams(x);
        return x;
    }();
    return t;
}

// The baseline: items at "|", parameters at blanks, as views, with memchr.
size_t splitOnly(std::string_view text, std::vector<std::string_view>& params) {
    params.clear();
    size_t items = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* bar = static_cast<const char*>(std::memchr(p, '|', end - p));
        const char* itemEnd = bar ? bar : end;
        ++items;
        const char* w = p;
        while (w < itemEnd) {
            const char* blank = static_cast<const char*>(std::memchr(w, ' ', itemEnd - w));
            const char* wordEnd = blank ? blank : itemEnd;
            if (wordEnd > w) params.emplace_back(w, wordEnd - w);
            w = wordEnd + 1;
        }
        p = itemEnd + 1;
    }
    return items;
}

// Nanoseconds of one baseline pass over the text, the best of several runs.
double baselineNs(const Text& t) {
    std::vector<std::string_view> params;
    params.reserve(t.params);
    double best = 1e300;
    for (int run = 0; run < 50; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(splitOnly(t.text, params));
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count());
    }
    return best;
}

void report(benchmark::State& state, const Text& t, double nsPerIteration, double baseline) {
    state.counters["items"] = static_cast<double>(t.items);
    state.counters["params"] = static_cast<double>(t.params);
    state.counters["ns_per_item"] = nsPerIteration / static_cast<double>(t.items);
    state.counters["ns_per_param"] = nsPerIteration / static_cast<double>(t.params);
    state.counters["x_baseline"] = nsPerIteration / baseline;
}

template <typename Body>
void timed(benchmark::State& state, const Text& t, Body body) {
    const double baseline = baselineNs(t);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, t, total / static_cast<double>(state.iterations()), baseline);
}

// Channels of the list into the tree, as the connection does on "channellist": a parser of its
// own for each received text.
void buildChannels(const Text& t, ChanClients& tree) {
    ParameterParser parser;
    if (!parser.parse(t.text)) std::abort();
    MultiParamData items(parser);
    while (auto item = items.next()) {
        Variables set(channelVariableTable());
        const uint64_t cid = item->getUInt64("cid");
        const uint64_t cpid = item->getUInt64("cpid");
        if (set.fillFromCommand(*item, varflags::allMask) != 0) std::abort();
        uint16_t error = 0;
        if (tree.addChannel(cid, cpid, std::move(set), error, 0) == 0) std::abort();
    }
}

void buildClients(const Text& t, ChanClients& tree) {
    ParameterParser parser;
    if (!parser.parse(t.text)) std::abort();
    const uint64_t ctid = parser.getUInt64("ctid");
    MultiParamData items(parser);
    while (auto item = items.next()) {
        Variables set(clientVariableTable());
        const uint16_t clid = item->getUInt16("clid");
        if (set.fillFromCommand(*item, varflags::allMask) != 0) std::abort();
        uint16_t error = 0;
        if (tree.addClient(clid, ctid, std::move(set), error) == 0) std::abort();
    }
}

void BM_Baseline_Split(benchmark::State& state, const Text& (*text)()) {
    const Text& t = text();
    std::vector<std::string_view> params;
    params.reserve(t.params);
    timed(state, t, [&] { benchmark::DoNotOptimize(splitOnly(t.text, params)); });
}

void BM_Parse(benchmark::State& state, const Text& (*text)()) {
    const Text& t = text();
    ParameterParser parser;
    timed(state, t, [&] { benchmark::DoNotOptimize(parser.parse(t.text)); });
}

void BM_ParseAndFill(benchmark::State& state, const Text& (*text)(), const VariableTable& (*table)()) {
    const Text& t = text();
    ParameterParser parser;
    timed(state, t, [&] {
        if (!parser.parse(t.text)) std::abort();
        MultiParamData items(parser);
        while (auto item = items.next()) {
            Variables set(table());
            benchmark::DoNotOptimize(set.fillFromCommand(*item, varflags::allMask));
        }
    });
}

// Times `build` on a fresh tree that `prepare` has set up; neither preparing nor destroying the
// tree is counted.
template <typename Prepare, typename Build>
void timedOnTree(benchmark::State& state, const Text& t, Prepare prepare, Build build) {
    const double baseline = baselineNs(t);
    double total = 0;
    for (auto _ : state) {
        auto tree = std::make_unique<ChanClients>(1);
        prepare(*tree);
        const auto start = std::chrono::steady_clock::now();
        build(*tree);
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        tree.reset();
    }
    report(state, t, total / static_cast<double>(state.iterations()), baseline);
}

void BM_BuildChannelTree(benchmark::State& state) {
    timedOnTree(
        state, channelText(), [](ChanClients&) {}, [](ChanClients& tree) { buildChannels(channelText(), tree); });
}

void BM_BuildClients(benchmark::State& state) {
    timedOnTree(
        state, clientText(), [](ChanClients& tree) { buildChannels(channelText(), tree); },
        [](ChanClients& tree) { buildClients(clientText(), tree); });
}

// The whole tree from both texts; the goal is below 20 ms. The split of both texts runs in turns
// with it, so that their ratio compares passes made under the same load.
void BM_BuildWholeTree(benchmark::State& state) {
    double total = 0, split = 0;
    std::vector<std::string_view> params;
    params.reserve(channelText().params + clientText().params);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            ChanClients tree(1);
            buildChannels(channelText(), tree);
            buildClients(clientText(), tree);
            benchmark::DoNotOptimize(tree.clientCount());
        }
        const auto built = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(splitOnly(channelText().text, params));
        benchmark::DoNotOptimize(splitOnly(clientText().text, params));
        const auto stop = std::chrono::steady_clock::now();
        total += std::chrono::duration<double, std::milli>(built - start).count();
        split += std::chrono::duration<double, std::milli>(stop - built).count();
    }
    state.counters["ms_per_tree"] = total / static_cast<double>(state.iterations());
    state.counters["split_ms"] = split / static_cast<double>(state.iterations());
    state.counters["x_split"] = total / split;
}

// Sibling ordering at scale. Two shapes of `count` channels: one flat level whose orders all name
// the first sibling (each new channel goes second), and a chain (each channel below the one
// before). The property sets are made before the clock starts.
enum class Shape { FlatAfterFirst, Chain };

void BM_Order(benchmark::State& state, Shape shape) {
    const int count = static_cast<int>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        std::vector<Variables> sets;
        sets.reserve(static_cast<size_t>(count));
        for (int i = 1; i <= count; ++i) {
            Variables set(channelVariableTable());
            (void)set.setVariableAsString(prop::CHANNEL_NAME, "c" + std::to_string(i));
            (void)set.setVariableAsUInt64(prop::CHANNEL_ORDER, shape == Shape::FlatAfterFirst && i > 1 ? 1 : 0);
            (void)set.setVariableAsBool(prop::CHANNEL_FLAG_PERMANENT, true);
            sets.push_back(std::move(set));
        }
        auto tree = std::make_unique<ChanClients>(1);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= count; ++i) {
            const uint64_t parent = shape == Shape::Chain ? static_cast<uint64_t>(i - 1) : 0;
            uint16_t error = 0;
            if (tree->addChannel(static_cast<uint64_t>(i), parent, std::move(sets[static_cast<size_t>(i - 1)]), error,
                                 0) == 0)
                std::abort();
        }
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        tree.reset();
    }
    state.counters["ms_per_tree"] = total / static_cast<double>(state.iterations());
}

// Client moves at the foot of a chain of `depth` channels: one client goes back and forth between
// two channels below the deepest one, `depth` moves in all. The tree is built before the clock
// starts.
void BM_MovesAtDepth(benchmark::State& state) {
    const auto depth = static_cast<uint64_t>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        auto tree = std::make_unique<ChanClients>(1);
        for (uint64_t id = 1; id <= depth + 2; ++id) {
            Variables set(channelVariableTable());
            (void)set.setVariableAsString(prop::CHANNEL_NAME, "c" + std::to_string(id));
            (void)set.setVariableAsUInt64(prop::CHANNEL_ORDER, 0);
            (void)set.setVariableAsBool(prop::CHANNEL_FLAG_PERMANENT, true);
            uint16_t error = 0;
            if (tree->addChannel(id, std::min(id - 1, depth), std::move(set), error, /*emptySince=*/id) == 0)
                std::abort();
        }
        uint16_t error = 0;
        if (tree->addClient(1, depth + 1, Variables(clientVariableTable()), error) == 0) std::abort();
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t move = 0; move < depth; ++move)
            if (tree->moveClient(1, depth + 1 + (move + 1) % 2) != 0) std::abort();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        tree.reset();
    }
    state.counters["ms_per_run"] = total / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_MovesAtDepth)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Order, flat_after_first, Shape::FlatAfterFirst)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Order, chain, Shape::Chain)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Baseline_Split, channellist, channelText)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Parse, channellist, channelText)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseAndFill, channellist, channelText, channelVariableTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildChannelTree)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Baseline_Split, clientlist, clientText)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Parse, clientlist, clientText)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseAndFill, clientlist, clientText, clientVariableTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildClients)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildWholeTree)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    // Goals: no more than 10 times the split's cost per parameter; the whole tree under 20 ms.
    const auto tenTimes = cvbench::Bound::atMost(10.0);
    auto perParam = [&](const char* figure, const std::string& name, const char* text) {
        const auto ours = report.spread(name, "ns_per_param");
        const auto split = report.spread(std::string("BM_Baseline_Split/") + text, "ns_per_param");
        report.row(figure, ours.scaled(1e-9), "s/param", {}, "memchr split", split.scaled(1e-9), "s/param",
                   cvbench::Report::ratioOfMedians(ours, split), tenTimes);
    };
    perParam("parse channellist", "BM_Parse/channellist", "channellist");
    perParam("parse and fill channellist", "BM_ParseAndFill/channellist", "channellist");
    perParam("channel tree from channellist", "BM_BuildChannelTree", "channellist");
    perParam("parse clientlist", "BM_Parse/clientlist", "clientlist");
    perParam("parse and fill clientlist", "BM_ParseAndFill/clientlist", "clientlist");
    perParam("clients into the tree from clientlist", "BM_BuildClients", "clientlist");
    const std::string whole = "BM_BuildWholeTree";
    // Placing a channel costs the same whatever the number of siblings: four times the channels
    // take at most six times as long (a cost that grows with the siblings would take sixteen).
    auto ordering = [&](const char* figure, const char* shape) {
        const auto small = report.spread(std::string("BM_Order/") + shape + "/8000", "ms_per_tree");
        const auto large = report.spread(std::string("BM_Order/") + shape + "/32000", "ms_per_tree");
        report.row(figure, large.scaled(1e-3), "s", {}, "the same for 8,000 channels", small.scaled(1e-3), "s",
                   cvbench::Report::ratioOfMedians(large, small), cvbench::Bound::atMost(6.0));
    };
    ordering("32,000 channels on one level, each order naming the first sibling", "flat_after_first");
    ordering("a chain of 32,000 channels, each below the one before", "chain");
    // A move walks up the tree only as far as times are left to clear: four times the depth and
    // the moves take at most six times as long (a walk to the top each time would take sixteen).
    const auto shallow = report.spread("BM_MovesAtDepth/8000", "ms_per_run");
    const auto deep = report.spread("BM_MovesAtDepth/32000", "ms_per_run");
    report.row("32,000 client moves at the foot of a chain of 32,000 channels", deep.scaled(1e-3), "s", {},
               "8,000 moves at a depth of 8,000", shallow.scaled(1e-3), "s",
               cvbench::Report::ratioOfMedians(deep, shallow), cvbench::Bound::atMost(6.0));
    report.row("whole tree, 2,000 channels and 5,000 clients", report.spread(whole, "ms_per_tree").scaled(1e-3), "s",
               cvbench::Bound::atMost(20e-3), "memchr split of both texts, in turns",
               report.spread(whole, "split_ms").scaled(1e-3), "s", report.spread(whole, "x_split"), tenTimes);
    return 0;
}
