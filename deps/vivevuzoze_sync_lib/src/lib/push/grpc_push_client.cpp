#include "vivevuzoze_sync_lib/src/lib/push/push_client.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "corvelant_push_grpc.grpc.pb.h"

namespace com::corvelant::push {

using Message_Callback = std::function<void(const std::string&)>;
using Signal_Callback = std::function<void()>;

struct Grpc_Push_Client::Shared {
    std::string target;
    std::string token;
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    Push_Client_Timing timing;

    // Each callback is replaced whole; a running call keeps its own copy.
    mutable std::mutex callbacks_lock;
    std::shared_ptr<const Message_Callback> on_message;
    std::shared_ptr<const Signal_Callback> on_connection_changed;
    std::shared_ptr<const Signal_Callback> on_token_rejected;
    std::shared_ptr<const Message_Callback> on_log;

    template <typename T>
    std::shared_ptr<const T> load(const std::shared_ptr<const T>& slot) const {
        std::lock_guard<std::mutex> guard(callbacks_lock);
        return slot;
    }
    template <typename T>
    void store(std::shared_ptr<const T>& slot, T callback) {
        auto fresh = std::make_shared<const T>(std::move(callback));
        std::lock_guard<std::mutex> guard(callbacks_lock);
        slot.swap(fresh);
    }
    void log(const std::string& text) const {
        if (auto callback = load(on_log)) (*callback)(text);
    }
    void signal(const std::shared_ptr<const Signal_Callback>& slot) const {
        if (auto callback = load(slot)) (*callback)();
    }
};

struct Grpc_Push_Client::Connection {
    std::atomic<bool> connected{false};
    std::atomic<bool> shutdown{false};
    std::thread thread;

    // Keeps stop() and the loop off the context at once: the loop replaces it while stop()
    // cancels it from another thread. Also wakes the reconnect pause.
    std::mutex context_lock;
    std::condition_variable stopped;
    std::unique_ptr<grpc::ClientContext> context;
    // The loop waits until start() has made this the client's connection: otherwise its first
    // notices could find is_connected() still asking the previous one.
    bool released = false;

    void release() {
        std::lock_guard<std::mutex> guard(context_lock);
        released = true;
        stopped.notify_all();
    }
    void wait_released() {
        std::unique_lock<std::mutex> guard(context_lock);
        stopped.wait(guard, [this] { return released || shutdown.load(); });
    }

    void request_stop() {
        std::lock_guard<std::mutex> guard(context_lock);
        shutdown = true;
        if (context) context->TryCancel();
        stopped.notify_all();
    }
    void cancel_context() {
        std::lock_guard<std::mutex> guard(context_lock);
        if (context) context->TryCancel();
    }
    // Installs the context of the next call; one installed after stop() is cancelled at once,
    // so the call it starts ends at once too.
    grpc::ClientContext* install_context(std::unique_ptr<grpc::ClientContext> next) {
        std::lock_guard<std::mutex> guard(context_lock);
        context.swap(next);
        if (shutdown) context->TryCancel();
        return context.get();  // `next` (the old context) goes when this returns
    }
    // The reconnect pause, cut short by stop().
    void pause(std::chrono::milliseconds length) {
        std::unique_lock<std::mutex> guard(context_lock);
        stopped.wait_for(guard, length, [this] { return shutdown.load(); });
    }
};

namespace {

enum class Loop_State { connecting, initializing, reading };

// Waits until every operation of a queue that was shut down has come back.
void drain(grpc::CompletionQueue& queue) {
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
}

}  // namespace

std::chrono::milliseconds next_reconnect_pause(std::chrono::milliseconds previous,
                                               std::chrono::steady_clock::duration stream_lasted,
                                               const Push_Client_Timing& timing) {
    if (previous.count() <= 0 || stream_lasted >= timing.stable_stream) return timing.reconnect_pause;
    return std::min(previous * 2, std::max(timing.reconnect_pause_max, timing.reconnect_pause));
}

namespace {

void long_pull_loop(const std::shared_ptr<const Grpc_Push_Client::Shared>& shared,
                    const std::shared_ptr<Grpc_Push_Client::Connection>& connection) {
    connection->wait_released();
    grpc::ChannelArguments arguments;
    arguments.SetInt("grpc.keepalive_time_ms", 300000);
    arguments.SetInt("grpc.keepalive_timeout_ms", 20000);
    arguments.SetInt("grpc.keepalive_permit_without_calls", 1);
    arguments.SetInt("grpc.http2.max_pings_without_data", 0);
    auto channel = grpc::CreateCustomChannel(shared->target, shared->credentials, arguments);
    auto stub = proto::PushService::NewStub(channel);

    grpc::CompletionQueue queue;
    proto::Message buffer;
    std::unique_ptr<grpc::ClientAsyncReader<proto::Message>> reader;
    grpc::Status status;
    Loop_State state = Loop_State::connecting;
    bool timed_out = false;
    bool ok = true;
    std::chrono::milliseconds pause{0};
    std::chrono::steady_clock::time_point stream_opened{};
    bool stream_open = false;

    auto end_after_shutdown = [&] {
        connection->cancel_context();
        queue.Shutdown();
        drain(queue);
    };

    for (;;) {
        shared->log("check shutdown");
        if (connection->shutdown) {
            end_after_shutdown();
            break;
        }
        if (timed_out) {
            shared->log("Timeout");
        } else if (!ok) {
            shared->log("Something horrible has happened");
            reader->Finish(&status, nullptr);
            const auto lasted = stream_open ? std::chrono::steady_clock::now() - stream_opened
                                            : std::chrono::steady_clock::duration::zero();
            stream_open = false;
            pause = next_reconnect_pause(pause, lasted, shared->timing);
            shared->log("Pausing " + std::to_string(pause.count()) + " ms before reconnecting");
            connection->pause(pause);
            shared->log("check shutdown");
            if (connection->shutdown) {
                end_after_shutdown();
                break;
            }
            shared->log("Going back to connecting");
            state = Loop_State::connecting;
        } else {
            switch (state) {
            case Loop_State::connecting:
                shared->log("Connecting");
                connection->connected = false;
                shared->signal(shared->on_connection_changed);
                if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED) {
                    shared->log("Unauthenticated...aka token rejected, shutdown");
                    shared->signal(shared->on_token_rejected);
                    queue.Shutdown();  // the wait below reports it: the loop ends
                    break;
                } else {
                    shared->log("Starting new connection");
                    auto context = std::make_unique<grpc::ClientContext>();
                    context->AddMetadata("authorization", shared->token);
                    reader.reset();  // before the old context it was started on
                    grpc::ClientContext* current = connection->install_context(std::move(context));
                    reader = stub->AsynclongPull(current, google::protobuf::Empty(), &queue, nullptr);
                    state = Loop_State::initializing;
                }
                break;
            case Loop_State::initializing:
                shared->log("Initializing, we are connected");
                connection->connected = true;
                stream_open = true;
                stream_opened = std::chrono::steady_clock::now();
                shared->signal(shared->on_connection_changed);
                state = Loop_State::reading;
                reader->Read(&buffer, nullptr);
                break;
            case Loop_State::reading:
                shared->log("Reading...got a message");
                if (auto callback = shared->load(shared->on_message)) (*callback)(buffer.payload());
                reader->Read(&buffer, nullptr);
                break;
            }
        }

        void* tag = nullptr;
        const auto deadline = std::chrono::system_clock::now() + shared->timing.event_wait;
        const auto result = queue.AsyncNext(&tag, &ok, deadline);
        if (result == grpc::CompletionQueue::SHUTDOWN) break;
        timed_out = result == grpc::CompletionQueue::TIMEOUT;
    }
    shared->log("Well we reached shutdown, is this bad?");
    // The reader goes before the context it was started on, which stays with the connection.
    reader.reset();
}

}  // namespace

Grpc_Push_Client::Grpc_Push_Client(std::string target, std::string token, Push_Client_Timing timing)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->target = std::move(target);
    m_shared->token = std::move(token);
    m_shared->credentials = grpc::InsecureChannelCredentials();
    m_shared->timing = timing;
}

Grpc_Push_Client::~Grpc_Push_Client() {
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard<std::mutex> guard(m_connection_lock);
        previous.swap(m_connection);
    }
    if (!previous) return;
    previous->request_stop();
    // Destroyed from one of its own callbacks: the thread cannot join itself. It holds everything
    // it still uses, so it is let go to finish on its own.
    if (previous->thread.get_id() == std::this_thread::get_id())
        previous->thread.detach();
    else if (previous->thread.joinable())
        previous->thread.join();
}

void Grpc_Push_Client::refuse_own_thread() const {
    std::lock_guard<std::mutex> guard(m_connection_lock);
    if (m_connection && m_connection->thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "push client driven from its own callback");
}

bool Grpc_Push_Client::is_connected() const {
    std::lock_guard<std::mutex> guard(m_connection_lock);
    return m_connection && m_connection->connected;
}

void Grpc_Push_Client::start() {
    refuse_own_thread();
    auto connection = std::make_shared<Connection>();
    // std::thread throws std::system_error when it cannot start; nothing has changed then.
    connection->thread = std::thread(
        [shared = std::shared_ptr<const Shared>(m_shared), connection]() mutable {
            long_pull_loop(shared, connection);
        });
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard<std::mutex> guard(m_connection_lock);
        previous = std::exchange(m_connection, connection);
    }
    connection->release();
    if (previous) {
        previous->request_stop();
        if (previous->thread.joinable()) previous->thread.join();
    }
}

void Grpc_Push_Client::stop() {
    refuse_own_thread();
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard<std::mutex> guard(m_connection_lock);
        previous.swap(m_connection);
    }
    if (!previous) return;
    previous->request_stop();
    if (previous->thread.joinable()) previous->thread.join();
}

void Grpc_Push_Client::set_on_message(std::function<void(const std::string&)> callback) {
    m_shared->store(m_shared->on_message, std::move(callback));
}
void Grpc_Push_Client::set_on_connection_changed(std::function<void()> callback) {
    m_shared->store(m_shared->on_connection_changed, std::move(callback));
}
void Grpc_Push_Client::set_on_token_rejected(std::function<void()> callback) {
    m_shared->store(m_shared->on_token_rejected, std::move(callback));
}
void Grpc_Push_Client::set_on_log(std::function<void(const std::string&)> callback) {
    m_shared->store(m_shared->on_log, std::move(callback));
}

}  // namespace com::corvelant::push
