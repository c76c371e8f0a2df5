// Chat markup to HTML on 1 MB of mixed markup and on 1,000 and 10,000 nested tags, and one page of
// the chat history (the newest 50 of 100,000 messages of one conversation) from the settings file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bbcode/bbcode.h"
#include "bench_report.h"
#include "settings_db/settings_database.h"

namespace {

// Both the length of the generated markup and the numerator of the throughput worked out in main,
// so the two stay in step.
constexpr std::size_t kMixedBytes = 1 << 20;
constexpr int kMessages = 100000;

// Cycles through the nine pieces in a fixed order, so each call returns the same bytes and the two
// benchmarks that use it handle identical input. Every full round also leaves one [b] without a
// closing tag.
std::string mixed_markup() {
    static const std::string pieces[] = {
        "plain words & <angles> \"quoted\"\n",
        "[b]bold [i]and italic[/i][/b] ",
        "[url=https://a.example/path?q=1&r=2]a link[/url] ",
        "[url]http://b.example/x[/url] ",
        "[color=#a0b1c2]colour[/color][size=12]size[/size] ",
        "[list=1][*]one[*]two [u]three[/u][/list]\n",
        "[table][tr][td]cell[/td][th]head[/th][/tr][/table]",
        "[img]https://c.example/p.png[/img][hr] ",
        "[unknown]tag[/unknown] [b]unclosed ",
    };
    std::string out;
    for (std::size_t i = 0; out.size() < kMixedBytes; ++i) out += pieces[i % std::size(pieces)];
    // The loop overshoots by part of a piece; the cut makes the size exact and may fall inside a
    // tag.
    out.resize(kMixedBytes);
    return out;
}

// Builds depth opening tags, one x, then as many closing tags: 2 gives [b][b]x[/b][/b]. Each level
// adds 7 bytes, so 10,000 levels make 70,001 bytes.
std::string nested(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "[b]";
    out += "x";
    for (int i = 0; i < depth; ++i) out += "[/b]";
    return out;
}

void BM_MarkupToHtml(benchmark::State& state) {
    const std::string text = mixed_markup();
    for (auto _ : state) benchmark::DoNotOptimize(bbcode::to_html(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarkupToHtml)->Unit(benchmark::kMillisecond);

// The yardstick: escaping the same bytes as plain text.
void BM_EscapeOnly(benchmark::State& state) {
    const std::string text = mixed_markup();
    for (auto _ : state) {
        std::string out;
        bbcode::append_escaped(out, text);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EscapeOnly)->Unit(benchmark::kMillisecond);

void BM_Nested(benchmark::State& state) {
    const std::string text = nested(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bbcode::to_html(text));
}
BENCHMARK(BM_Nested)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

struct ChatFixture {
    std::string dir;
    SettingsDatabase db;
    ChatFixture() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = "/tmp/bench_chat_XXXXXX";
        dir = ::mkdtemp(pattern.data());
        if (!db.open(dir)) std::abort();
        SettingsDatabaseTX tx(db);
        StoredChatMessage m;
        m.content = "a message of ordinary length, about fifty bytes";
        // Every tenth message goes to "other", so "chat" receives 90,000 of the 100,000, with the
        // other conversation's rows interleaved by timestamp.
        for (int i = 0; i < kMessages; ++i) {
            m.timestamp = i;
            (void)db.save_message("me", "server", i % 10 == 0 ? "other" : "chat", m);
        }
        tx.commit();
    }
    ~ChatFixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

ChatFixture& chat() {
    // Built on the first call and kept until exit, so repeated runs of the benchmark share one
    // filled database.
    static ChatFixture f;
    return f;
}

void BM_LastFiftyChatMessages(benchmark::State& state) {
    // Fetched before the loop, which keeps filling the database out of the timing.
    auto& db = chat().db;
    for (auto _ : state) {
        auto page = db.get_messages("me", "server", "chat", -1, 50);
        if (page.messages.size() != 50) cvbench::fail(state, "wrong page");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_LastFiftyChatMessages)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto markup = report.spread("BM_MarkupToHtml", "real_ns").scaled(1e-9);
    const auto escape = report.spread("BM_EscapeOnly", "real_ns").scaled(1e-9);
    cvbench::Spread rate;
    rate.median = kMixedBytes / markup.median;
    // Time and rate are inverse, so the slowest run gives the lowest rate. A median of 0.05 s
    // gives 1,048,576 / 0.05, about 21 MB/s, just above the 20e6 bound.
    rate.min = kMixedBytes / markup.max;
    rate.max = kMixedBytes / markup.min;
    rate.n = markup.n;
    report.row("markup to HTML, 1 MB mixed", rate, "B/s", cvbench::Bound::atLeast(20e6), "escaping alone", escape, "s",
               cvbench::Report::ratioOfMedians(markup, escape), cvbench::Bound::none());
    const auto small = report.spread("BM_Nested/1000", "real_ns").scaled(1e-9);
    const auto large = report.spread("BM_Nested/10000", "real_ns").scaled(1e-9);
    // Ten times the depth costs about 10x if growth is linear and about 100x if quadratic; the
    // limit of 15 separates the two.
    report.row("markup to HTML, 10,000 nested tags", large, "s", cvbench::Bound::none(), "1,000 nested tags", small,
               "s", cvbench::Report::ratioOfMedians(large, small), cvbench::Bound::atMost(15));
    report.figure("getChatMessages, newest 50 of 100,000", report.spread("BM_LastFiftyChatMessages", "real_ns").scaled(1e-9),
                  "s", cvbench::Bound::atMost(0.005));
    return 0;
}
