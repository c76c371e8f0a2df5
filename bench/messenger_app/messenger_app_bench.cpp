// Two figures of the messenger application layer:
// - "get_chat_events" answering 100 events, from Program::call_method to the polled record: the
//   base64 decode and parse, the command, a library double answering on its own worker thread from
//   memory (no store, no network), the conversion of the events and the encoding of the Return;
// - event records from Program_Callbacks::queue_callback to poll_callback.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "app/Program.h"
#include "app/Program_Callbacks.h"
#include "bench_report.h"
#include "chats/Chats_Commands.h"
#include "root/Client_Root.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "web_api.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace wpb = com::corvelant::messenger::web;

constexpr int kEvents = 100;
constexpr int kRecordBatch = 10000;

// Answers on a worker thread of its own, like the library: login, push initialisation, and a page
// of kEvents text events for every events query.
class Memory_Client final : public lib::IMessenger_Client {
public:
    Memory_Client() : worker_([this] { run(); }) {
        for (int i = 0; i < kEvents; ++i) {
            lib::chats::Chat_Event event;
            event.chat_id = {"chat", "dc1"};
            event.from_identity = {"you", "dc1"};
            event.to_identity = {"me", "dc1"};
            event.message_order = 1700000000000 + i;
            event.message_index = i + 1;
            event.message_id.id = "message-" + std::to_string(i);
            event.receive_state = 3;
            event.content = lib::chats::Chat_Message_Content{"a message of ordinary length, " + std::to_string(i), 3, false};
            events_.push_back(event);
        }
    }
    ~Memory_Client() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    int64_t interface_version() override { return 13; }
    void initialise(const std::string&) override {}
    void start() override {}
    void release_work() override {}
    void stop() override {}
    void register_ui_callback(const std::string&, lib::Ui_Callback) override {}
    void send_message(lib::Message_Ptr command, lib::Reply_Callback reply) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back(std::move(command), std::move(reply));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::pair<lib::Message_Ptr, lib::Reply_Callback> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            switch (job.first->type_id()) {
                case 20:
                    job.second(std::make_shared<lib::External_Message_Chats_Get_Events_Return>(std::error_code{}, events_,
                                                                                               kEvents));
                    break;
                case 12:
                    job.second(std::make_shared<lib::External_Message_Desktop_Push_Init_Return>(std::error_code{}, "dc1", "t"));
                    break;
                default: job.second(std::make_shared<lib::External_Message_Empty>());
            }
        }
    }
    std::vector<lib::chats::Chat_Event> events_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<lib::Message_Ptr, lib::Reply_Callback>> jobs_;
    bool stop_ = false;
    std::thread worker_;
};

std::string b64(const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

messenger::app::Callback_Data poll_named(messenger::app::Program& program, const std::string& name) {
    for (;;) {
        messenger::app::Callback_Data record;
        program.poll_callback(record);
        if (record.valid && record.name == name) return record;
    }
}

void BM_Get_Chat_Events(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("cv_app_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    messenger::web::Program_Config config;
    config.logs_folder = folder.string();
    config.client_factory = [](std::string_view, std::string_view, bool, const std::string&,
                               const lib::Backend_Endpoints&) -> std::unique_ptr<lib::IMessenger_Client> {
        return std::make_unique<Memory_Client>();
    };
    {
        messenger::app::Program program(config);
        program.call_method("ui_loaded", "", "ui");
        program.login({"account", "example.test", "hash", "token", false}, [](messenger::app::Login_Result) {});
        poll_named(program, "on_login");
        wpb::GetChatEventsParams params;
        params.mutable_chat_id()->set_id("chat");
        params.mutable_chat_id()->set_datacenter("dc1");
        params.set_index(-1);
        params.set_offset(kEvents);
        const std::string text = b64(params);
        for (auto _ : state) {
            program.call_method("get_chat_events", text, "js_1");
            auto record = poll_named(program, "get_chat_events");
            benchmark::DoNotOptimize(record.payload.data());
        }
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(folder);
}

void BM_Event_Records(benchmark::State& state) {
    messenger::web::Callback_Queue queue;
    messenger::web::Program_Callbacks callbacks(queue);
    wpb::OnChatMessageSendStateChanged event;
    event.mutable_chat_id()->set_id("chat");
    event.mutable_chat_id()->set_datacenter("dc1");
    event.mutable_subject_message()->set_message_id("message-1");
    event.set_new_state(wpb::SEND_BY_USER);
    for (auto _ : state) {
        for (int i = 0; i < kRecordBatch; ++i) callbacks.queue_callback("on_chat_message_sent_state_changed", event);
        for (int i = 0; i < kRecordBatch; ++i) {
            messenger::web::Callback_Data record;
            queue.poll_callback(record);
            benchmark::DoNotOptimize(record.payload.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecordBatch);
}

BENCHMARK(BM_Get_Chat_Events)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Event_Records)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto per_call = report.spread("BM_Get_Chat_Events", "real_ns").scaled(1e-9);
    cvbench::Spread calls = per_call;
    calls.median = 1 / per_call.median;
    calls.min = 1 / per_call.max;
    calls.max = 1 / per_call.min;
    report.figure("get_chat_events of 100 events, call_method to polled record", calls, "/s",
                  cvbench::Bound::atLeast(2000));
    const auto per_batch = report.spread("BM_Event_Records", "real_ns").scaled(1e-9);
    cvbench::Spread records = per_batch;
    records.median = kRecordBatch / per_batch.median;
    records.min = kRecordBatch / per_batch.max;
    records.max = kRecordBatch / per_batch.min;
    report.figure("event records from queue_callback to poll_callback", records, "/s",
                  cvbench::Bound::atLeast(200000));
    return 0;
}
