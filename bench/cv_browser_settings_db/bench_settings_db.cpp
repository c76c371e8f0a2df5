// The settings file on this disk: get_value and set_value on a table of 10,000 rows, and one
// transaction of 100 set_value calls (each transaction is one synced commit).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_report.h"
#include "settings_db/settings_database.h"

namespace {

constexpr int kRows = 10000;

// One file for the whole run, in a fresh folder below /tmp, removed at exit.
struct Fixture {
    std::string dir;
    SettingsDatabase db;
    Fixture() {
        std::string pattern = "/tmp/bench_settings_XXXXXX";
        dir = ::mkdtemp(pattern.data());
        if (!db.open(dir)) std::abort();
        SettingsDatabaseTX tx(db);
        for (int i = 0; i < kRows; ++i) db.set_value("Bench", "key" + std::to_string(i), SettingsValue::text("value"));
        tx.commit();
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_GetValue(benchmark::State& state) {
    auto& db = fixture().db;
    int i = 0;
    for (auto _ : state) {
        auto value = db.get_value("Bench", "key" + std::to_string(i++ % kRows));
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetValue);

// Each call outside a transaction commits (and syncs) on its own.
void BM_SetValue(benchmark::State& state) {
    auto& db = fixture().db;
    int i = 0;
    for (auto _ : state) db.set_value("Bench", "key" + std::to_string(i++ % kRows), SettingsValue::text("changed"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TransactionOf100SetValues(benchmark::State& state) {
    auto& db = fixture().db;
    int round = 0;
    for (auto _ : state) {
        SettingsDatabaseTX tx(db);
        for (int i = 0; i < 100; ++i)
            db.set_value("Bench", "key" + std::to_string((round * 100 + i) % kRows), SettingsValue::text("tx"));
        tx.commit();
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TransactionOf100SetValues)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The goal: one transaction of 100 writes within 20 ms; its yardstick is one write committed on its
// own, which pays the same sync once.
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto one = report.spread("BM_SetValue/real_time", "real_ns").scaled(1e-9);
    const auto tx = report.spread("BM_TransactionOf100SetValues/real_time", "real_ns").scaled(1e-9);
    report.figure("settings get_value, 10,000 rows", report.spread("BM_GetValue", "real_ns").scaled(1e-9), "s");
    report.row("settings transaction of 100 set_value", tx, "s", cvbench::Bound::atMost(0.020),
               "one set_value commit", one, "s", cvbench::Report::ratioOfMedians(tx, one), cvbench::Bound::none());
    return 0;
}
