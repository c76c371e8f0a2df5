// The browser side of a page call: from the arrival of a "CVClient." message with three arguments
// and a callback id, through the gate, the re-post to the message-handler thread, the unpacking
// and the bound member, to the reply sent through the frame; and 5,000 client maps of 20 keys
// written into dictionaries, as a client list reply or event carries them.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bench_report.h"
#include "binding_host.h"
#include "cef/cef_task.h"

namespace ui = com::corvelant::client::ui;

namespace {

constexpr int kBatch = 1000;

// A main frame on the home page that counts what is sent through it.
class CountingFrame : public binding_host::HomeFrame {
public:
    // Waits until `count` more messages than before were sent.
    void expect(long count) {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = sent_ + count;
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return sent_ >= target_; });
    }

private:
    void Sent(CefRefPtr<CefProcessMessage> message) override {
        benchmark::DoNotOptimize(message->GetArgumentList()->GetSize());
        std::lock_guard<std::mutex> lock(mutex_);
        if (++sent_ >= target_) done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    long sent_ = 0;
    long target_ = 0;
};

// Three arguments and a callback: answers (0, the text) at once.
struct Echo {
    void call(ui::uint64, ui::string text, ui::string, ui::Callback<ui::uint32, ui::string> reply) {
        reply.invoke(0, std::move(text));
    }
};

struct CallSetup {
    Echo echo;
    binding_host::PageBinding<CountingFrame> page{
        binding_host::setup_in_temp("cv_bench_page_binding"), new CountingFrame, [this](ui::CVBindingBrowser& b) {
            b.registerBinding("requestSendChannelTextMsg",
                              ui::makeBinding<Echo>("requestSendChannelTextMsg", &Echo::call, &echo));
        }};
    CefRefPtr<CountingFrame>& frame = page.frame;
    CefRefPtr<ui::CVBindingBrowser>& binding = page.binding;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("CVClient.requestSendChannelTextMsg");
    CallSetup() {
        auto args = message->GetArgumentList();
        args->SetDouble(0, 123456789.0);
        args->SetString(1, "a channel message of ordinary length");
        args->SetString(2, "42");
        args->SetInt(3, 7);
    }
};

CallSetup& calls() {
    static CallSetup setup;
    return setup;
}

void BM_PageCallToReply(benchmark::State& state) {
    auto& s = calls();
    for (auto _ : state) {
        s.frame->expect(kBatch);
        for (int i = 0; i < kBatch; ++i) s.page.Call(s.message);
        s.frame->wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PageCallToReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The yardstick: the same hop to the handler thread with a copy of the message and one reply
// sent, without the gate, the lookup, the unpacking and the member.
void BM_BareHopAndReply(benchmark::State& state) {
    auto& s = calls();
    auto runner = s.binding->messageHandlerRunner();
    CefRefPtr<CountingFrame> frame = s.frame;
    for (auto _ : state) {
        s.frame->expect(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            auto copy = s.message->Copy();
            runner->PostTask(CefCreateClosureTask([frame, copy] {
                auto reply = CefProcessMessage::Create("cvclient_callback");
                auto args = reply->GetArgumentList();
                args->SetSize(4);
                args->SetInt(0, copy->GetArgumentList()->GetInt(3));
                args->SetBool(1, false);
                args->SetInt(2, 0);
                args->SetString(3, copy->GetArgumentList()->GetString(1));
                frame->SendProcessMessage(PID_RENDERER, reply);
            }));
        }
        s.frame->wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareHopAndReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 5,000 maps of 20 keys of the kinds a client record holds.
const std::vector<ui::PropertyMap>& client_maps() {
    static const std::vector<ui::PropertyMap> maps = [] {
        std::vector<ui::PropertyMap> out;
        out.reserve(5000);
        for (int c = 0; c < 5000; ++c) {
            ui::PropertyMap map;
            for (int k = 0; k < 20; ++k) {
                const std::string key = "property_" + std::to_string(k);
                switch (k % 5) {
                    case 0: map[key] = static_cast<std::uint64_t>(c) * 1000 + k; break;
                    case 1: map[key] = "client nickname " + std::to_string(c); break;
                    case 2: map[key] = static_cast<std::int32_t>(k); break;
                    case 3: map[key] = (c + k) % 2 == 0; break;
                    default: map[key] = std::vector<std::string>{"group", std::to_string(k)}; break;
                }
            }
            out.push_back(std::move(map));
        }
        return out;
    }();
    return maps;
}

void BM_WriteClientMaps(benchmark::State& state) {
    const auto& maps = client_maps();
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = maps;  // the writer consumes its argument
        auto list = CefListValue::Create();
        state.ResumeTiming();
        ui::cef_list_set_property_map_vector(*list, 0, std::move(copy));
        benchmark::DoNotOptimize(list->GetSize());
        state.PauseTiming();
        list = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteClientMaps)->UseRealTime()->Unit(benchmark::kMillisecond);

// The yardstick: a native copy of the same maps.
void BM_CopyClientMaps(benchmark::State& state) {
    const auto& maps = client_maps();
    for (auto _ : state) {
        auto copy = maps;
        benchmark::DoNotOptimize(copy.data());
        state.PauseTiming();
        copy.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyClientMaps)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Goals: at least 100,000 page calls per second from arrival to reply; 5,000 client maps written
// within 20 ms. Yardsticks: the bare thread hop with one reply, and a native copy of the maps.
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto calls_per_s = report.spread("BM_PageCallToReply", "items_per_second");
    const auto bare_per_s = report.spread("BM_BareHopAndReply", "items_per_second");
    report.row("page calls, arrival to reply (3 arguments)", calls_per_s, "/s", cvbench::Bound::atLeast(100000),
               "bare hop and reply", bare_per_s, "/s", cvbench::Report::ratioOfMedians(calls_per_s, bare_per_s),
               cvbench::Bound::none());
    const auto write = report.spread("BM_WriteClientMaps/real_time", "real_ns").scaled(1e-9);
    const auto copy = report.spread("BM_CopyClientMaps/real_time", "real_ns").scaled(1e-9);
    report.row("5,000 client maps of 20 keys to dictionaries", write, "s", cvbench::Bound::atMost(0.020),
               "native copy of the maps", copy, "s", cvbench::Report::ratioOfMedians(write, copy),
               cvbench::Bound::none());
    return 0;
}
