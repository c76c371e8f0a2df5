// The page's view of a large server: from the status-4 listener of a connection to a loopback
// peer serving 2,000 channels and 5,000 clients, until the binding object has sent the replies
// of getChannels and getClients, plus the renderer's conversion of those two replies into script
// values (the renderer's own converter on a plain script context; the transfer between the
// processes is not part of it). Shares: the library's reads (time spent inside the voice
// library's functions on the message-handler thread), the conversion (the rest of the browser
// side: property maps, the tree, the reply lists) and the renderer. Goal: under 400 ms in all.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bench_report.h"
#include "binding_host.h"
#include "cef/cef_task.h"
#include "clientlib_api/cv3client.h"
#include "script_context_for_tests.h"
#include "v8_converter.h"
#include "voice_server_script/peer_server.h"

namespace ui = com::corvelant::client::ui;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 2000;
constexpr int kClients = 5000;  // the own client among them
// Entries joined into one command: 2,000 channels make 20 commands, and 4,999 clients make 50.
constexpr int kPerCommand = 100;

// The view: 200 top-level channels with 9 sub-channels each, siblings chained by their order, and
// 4,999 other clients spread over the channels.
std::vector<std::string> server_view() {
    std::vector<std::string> commands;
    std::string batch;
    int in_batch = 0;
    // Turns the collected entries into one command and starts a new batch. An empty batch adds
    // nothing, so calling it again after a full batch is harmless.
    const auto flush = [&](const char* name) {
        if (in_batch == 0) return;
        commands.push_back(std::string(name) + " " + batch);
        batch.clear();
        in_batch = 0;
    };
    for (int cid = 1; cid <= kChannels; ++cid) {
        int parent = 0, order = 0;
        // Top-level channels follow one another: channel 1 has order 0 (first), channel 2 has
        // order 1, and channel 200 has order 199.
        if (cid <= 200) {
            order = cid - 1;
        } else {
            // Nine consecutive ids share a parent: 201 to 209 go under channel 1, 210 gives 9 / 9
            // + 1 = 2, and 2000 gives 1799 / 9 + 1 = 200. The first of each nine has order 0, the
            // others name the sibling before them, so 202 has order 201.
            parent = (cid - 201) / 9 + 1;
            order = (cid - 201) % 9 == 0 ? 0 : cid - 1;
        }
        // Spaces separate the fields of an entry, so a space inside a value is written as \s. Only
        // channel 1 is marked as default.
        batch += (in_batch ? "|" : "") + std::string("cid=") + std::to_string(cid) + " cpid=" + std::to_string(parent) +
                 " channel_name=Channel\\s" + std::to_string(cid) + " channel_order=" + std::to_string(order) +
                 " channel_topic=Topic\\s" + std::to_string(cid) + " channel_flag_permanent=1" +
                 (cid == 1 ? " channel_flag_default=1" : "");
        if (++in_batch == kPerCommand) flush("channellist");
    }
    flush("channellist");
    // One fewer than kClients, because the own client joins by connecting. Ids run from 100 to
    // 5098, and the channels are filled in turn: i = 1999 goes to channel 2000 and i = 2000 to
    // channel 1 again.
    for (int i = 0; i < kClients - 1; ++i) {
        const int clid = 100 + i;
        batch += (in_batch ? "|" : "") + std::string("cfid=0 ctid=") + std::to_string(1 + i % kChannels) +
                 " reasonid=0 clid=" + std::to_string(clid) + " client_nickname=User\\s" + std::to_string(clid) +
                 " client_talk_power=75 client_unique_identifier=uid" + std::to_string(clid) + "=";
        if (++in_batch == kPerCommand) flush("notifycliententerview");
    }
    // Needed here: 4,999 entries leave 99 in the last batch after 49 full ones.
    flush("notifycliententerview");
    return commands;
}

// Creates the peer on first use, with its view set before any client can connect. It is never
// deleted, so no destructor runs for it at exit.
voice_script::PeerServer& peer() {
    static voice_script::PeerServer* server = [] {
        auto* s = new voice_script::PeerServer();
        s->script().setChannelView(server_view());
        return s;
    }();
    return *server;
}

// Time spent inside the voice library on the measured thread.
std::atomic<std::thread::id> g_timed_thread;
// Sum of the timed calls since the listener last set it to zero.
std::atomic<std::int64_t> g_read_ns{0};
// The untouched function table. The timing wrappers call through it, so timed_api fills it before
// handing out a table that contains them.
ui::VoiceLibApi g_real;

// Only function pointers returning unsigned int have a definition; using any other type fails to
// compile.
template <class F>
struct Timed;
template <class... A>
struct Timed<unsigned int (*)(A...)> {
    // The field is a template argument, not a stored value, so every library function gets its own
    // plain static function. That has the exact pointer type the table needs and still knows which
    // real function to call.
    template <unsigned int (*ui::VoiceLibApi::*Field)(A...)>
    static unsigned int call(A... a) {
        // Calls from other threads go straight through, so work running beside the message handler
        // does not inflate the reads.
        if (std::this_thread::get_id() != g_timed_thread.load()) return (g_real.*Field)(a...);
        const auto start = Clock::now();
        const unsigned int result = (g_real.*Field)(a...);
        g_read_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        return result;
    }
};

ui::VoiceLibApi timed_api() {
    g_real = ui::real_voice_lib_api();
    ui::VoiceLibApi api = g_real;
// For getClientList this stores the wrapper instantiated with that field's own type and member
// pointer, so the signatures always match.
#define CV_TIMED(field) api.field = &Timed<decltype(ui::VoiceLibApi::field)>::template call<&ui::VoiceLibApi::field>;
    // Functions missing from this list stay untimed, and their time would show up in the
    // conversion share.
    CV_TIMED(freeMemory)
    CV_TIMED(getClientID)
    CV_TIMED(getClientVariableAsString)
    CV_TIMED(getChannelList)
    CV_TIMED(getChannelClientList)
    CV_TIMED(getClientList)
    CV_TIMED(getChannelOfClient)
    CV_TIMED(getParentChannelOfChannel)
    CV_TIMED(getChannelVariableAsInt)
    CV_TIMED(getChannelVariableAsUInt64)
    CV_TIMED(getChannelVariableAsString)
    CV_TIMED(getClientSelfVariableAsInt)
    CV_TIMED(getClientSelfVariableAsString)
    CV_TIMED(getClientVariableAsInt)
    CV_TIMED(getClientVariableAsUInt64)
#undef CV_TIMED
    return api;
}

// The page's frame: keeps the replies of the two calls and when the last one was sent.
class ViewFrame : public binding_host::HomeFrame {
public:
    // Callback ids chosen by this benchmark. They go out with the calls and come back as the first
    // argument of the replies, which is how the two are told apart.
    static constexpr int kChannelsCall = 2, kClientsCall = 3;
    std::mutex mutex;
    std::condition_variable done;
    std::map<int, CefRefPtr<CefListValue>> replies;
    Clock::time_point sent;

private:
    void Sent(CefRefPtr<CefProcessMessage> message) override {
        // The page is sent other messages too, and only callback replies matter here.
        if (message->GetName().ToString() != "cvclient_callback") return;
        auto list = message->GetArgumentList();
        std::lock_guard<std::mutex> lock(mutex);
        replies[list->GetInt(0)] = list;
        // The replies may come in either order; the time is taken and the waiting loop woken once
        // both are there.
        if (replies.count(kChannelsCall) && replies.count(kClientsCall)) {
            sent = Clock::now();
            done.notify_all();
        }
    }
};

CefRefPtr<CefProcessMessage> page_call(const char* name, std::uint64_t connection, int callback_id) {
    auto message = CefProcessMessage::Create(name);
    // A CEF list has no 64-bit integer type, so the connection id travels as a double, which is
    // exact up to 2^53.
    message->GetArgumentList()->SetDouble(0, static_cast<double>(connection));
    message->GetArgumentList()->SetInt(1, callback_id);
    return message;
}

// Connects once per iteration and lets the status listener start both the clock and the two calls,
// while this thread waits for the replies. It then converts them itself and reports the sum as
// manual time.
void BM_ServerView(benchmark::State& state) {
    // The process id keeps runs side by side from sharing a folder.
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cv-bench-view-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ui::BindingSetup setup;
    setup.folders = binding_host::folders_in(folder);
    setup.voice_lib = timed_api();
    binding_host::PageBinding<ViewFrame> page(std::move(setup), new ViewFrame());
    CefRefPtr<ui::CVBindingBrowser>& binding = page.binding;
    CefRefPtr<ViewFrame>& frame = page.frame;
    {
        // Only a task on the message-handler thread can tell its id. Waiting for it ensures that
        // the id is set before any call is to be timed, and keeps marked alive while the task uses
        // it.
        std::promise<void> marked;
        binding->messageHandlerRunner()->PostTask(CefCreateClosureTask([&marked] {
            g_timed_thread = std::this_thread::get_id();
            marked.set_value();
        }));
        marked.get_future().wait();
    }
    const std::string identity =
        binding_host::new_identity(binding->voiceLib().createIdentity, binding->voiceLib().freeMemory);
    binding->identitySync().add({"bench-uuid", identity, "Default", "Bench", "", true});
    cef_testing::ScriptContextForTests script(nullptr, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    int status = -1;
    // Written before the two calls go out and read only after both replies have arrived under the
    // frame's lock, so the loop sees the finished value.
    Clock::time_point established;
    std::uint64_t id = 0;
    // Notes each status for wait_status and, on status 4, starts the measurement. The lock covers
    // only the note and is not held during the page calls.
    binding->setConnectStatusListener([&](std::uint64_t connection, int now, int error, bool) {
        if (std::getenv("CV_BENCH_TRACE")) std::fprintf(stderr, "status %d/%d\n", now, error);
        {
            std::lock_guard<std::mutex> lock(mutex);
            status = now;
        }
        if (now == 4) {
            // The page asks for its view as soon as it hears of status 4.
            established = Clock::now();
            // Drops the reads made while connecting, which lie before the measured span.
            g_read_ns = 0;
            page.Call(page_call("CVClient.getChannels", connection, ViewFrame::kChannelsCall));
            page.Call(page_call("CVClient.getClients", connection, ViewFrame::kClientsCall));
        }
        changed.notify_all();
    });
    // Gives up after 60 seconds and returns false. The condition is checked before sleeping, so a
    // status that has already arrived is not missed.
    const auto wait_status = [&](int wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return status == wanted; });
    };

    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(frame->mutex);
            // Replies kept from the previous iteration would satisfy the wait below at once.
            frame->replies.clear();
        }
        status = -1;
        (void)binding->voiceLib().spawnNewServerConnectionHandler(0, &id);
        page.Call(binding_host::start_connection(id, peer().port()));
        bool answered = false;
        {
            std::unique_lock<std::mutex> lock(frame->mutex);
            // Bounds the wait at two minutes, so a connection that fails ends the benchmark
            // instead of hanging it.
            answered = frame->done.wait_for(lock, std::chrono::seconds(120), [&] {
                return frame->replies.count(ViewFrame::kChannelsCall) && frame->replies.count(ViewFrame::kClientsCall);
            });
        }
        if (!answered) {
            cvbench::fail(state, "the view was not answered");
            break;
        }
        const double browser_s = std::chrono::duration<double>(frame->sent - established).count();
        const double reads_s = static_cast<double>(g_read_ns.load()) * 1e-9;

        // The renderer: both replies into script values, as the page's callbacks receive them.
        std::size_t clients = 0;
        const auto render_start = Clock::now();
        // Script values can only be created while a context is entered, and each successful Enter
        // needs its Exit.
        if (script.context()->Enter()) {
            for (const int call : {ViewFrame::kChannelsCall, ViewFrame::kClientsCall}) {
                CefV8ValueList values;
                cv_renderer::V8Converter::listToArguments(frame->replies[call], values);
                // The client array is the third argument. If the context or the conversion fails,
                // clients stays 0 and the check below reports it.
                if (call == ViewFrame::kClientsCall && values.size() > 2 && values[2]->IsArray())
                    clients = static_cast<std::size_t>(values[2]->GetArrayLength());
            }
            script.context()->Exit();
        }
        const double render_s = std::chrono::duration<double>(Clock::now() - render_start).count();
        // The 4,999 scripted clients plus the own one must add up to 5,000, so a fast but
        // incomplete view does not pass as a result.
        if (clients != kClients) cvbench::fail(state, "the page did not receive every client");

        // The wake-up between the last reply and the start of the rendering is in neither part.
        state.SetIterationTime(browser_s + render_s);
        state.counters["reads_ms"] = reads_s * 1e3;
        // The three shares add up to the total: with 200 ms on the browser side, 120 ms of reads
        // and 50 ms of rendering, the conversion is 80 ms and the total 250 ms.
        state.counters["convert_ms"] = (browser_s - reads_s) * 1e3;
        state.counters["render_ms"] = render_s * 1e3;
        (void)binding->voiceLib().stopConnection(id, "");
        // Lets the disconnect finish before the connection handler is destroyed.
        wait_status(0);
        (void)binding->voiceLib().destroyServerConnectionHandler(id);
    }
    // The listener refers to locals of this function, so the page is closed and the binding object
    // let go while they still exist.
    page.Close();
    script.Release();
    // binding is a reference to the page's own pointer, so this clears the page's hold on the
    // object and not just a copy.
    binding = nullptr;
}
// Manual time leaves connecting, disconnecting and setup out of the result.
BENCHMARK(BM_ServerView)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto total = report.spread("BM_ServerView", "real_ns").scaled(1e-9);
    // Only the total has a bound; the three shares below are reported to show where the time goes.
    report.figure("status 4 to getChannels and getClients held by the page, 2,000 channels, 5,000 clients", total,
                  "s", cvbench::Bound::atMost(0.400));
    // The counters are in milliseconds, hence 1e-3 here against 1e-9 for the total.
    report.figure("  share: the library's reads", report.spread("BM_ServerView", "reads_ms").scaled(1e-3), "s");
    report.figure("  share: the conversion (browser side)", report.spread("BM_ServerView", "convert_ms").scaled(1e-3),
                  "s");
    report.figure("  share: the renderer's conversion", report.spread("BM_ServerView", "render_ms").scaled(1e-3), "s");
    return 0;
}
