// Commands sent from another thread through the client root to an echo handler on the worker
// thread, each answered through its reply callback: the figure is commands answered per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "bench_report.h"
#include "root/Client_Root.h"

namespace {

using namespace com::corvelant::messenger::lib;

// Each iteration starts a thread that sends a full batch of commands, then waits until every reply
// has been counted. The main function turns the time per batch into a rate.
constexpr int kBatch = 10000;

class Echo final : public External_Message {
public:
    // Must equal the number the handler is registered under, or the echo would not receive the
    // command.
    int type_id() const override { return 32; }
};

void BM_Echo_Commands(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("cv_root_bench_" + std::to_string(getpid()));
    // The process id keeps runs at the same time in separate folders. The empty service list
    // leaves the echo handler as the only one set up here.
    Client_Root root(folder.string(), folder.string(), false, "", [](Client_Root&, const std::string&) {
        return std::vector<Service_Entry>();
    });
    root.register_message_handler(32, [](Message_Ptr m, Reply_Callback reply) { reply(std::move(m)); });
    root.start();
    std::atomic<int> answered{0};
    const auto command = std::make_shared<Echo>();
    for (auto _ : state) {
        answered = 0;
        std::thread sender([&] {
            for (int i = 0; i < kBatch; ++i) {
                root.send_message(command, [&answered](Message_Ptr) { answered.fetch_add(1, std::memory_order_relaxed); });
            }
        });
        // The join only shows that everything was sent. Replies may still be outstanding, hence
        // the wait on the counter.
        sender.join();
        while (answered.load() < kBatch) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    root.stop();
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_Echo_Commands)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto per_batch = report.spread("BM_Echo_Commands", "real_ns").scaled(1e-9);
    cvbench::Spread rate = per_batch;
    rate.median = kBatch / per_batch.median;
    // The ends swap: the longest batch gives the lowest rate. A batch of 0.02 s is 500,000 per
    // second.
    rate.min = kBatch / per_batch.max;
    rate.max = kBatch / per_batch.min;
    report.figure("commands from another thread answered by an echo handler", rate, "/s",
                  cvbench::Bound::atLeast(200000));
    return 0;
}
