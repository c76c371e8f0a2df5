#include "messenger_client_lib/src/lib/rpc/Rpc_Grpc.h"

#include <atomic>

#include <boost/asio/dispatch.hpp>

#include <cctype>
#include <chrono>
#include <climits>
#include <exception>
#include <limits>
#include <system_error>

#include "messenger_client_lib/src/lib/rpc/Backend_Channel.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib {

namespace {

enum : int { kIdle = 0, kRunning = 1, kShuttingDown = 2 };

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr char kAntifloodPrefix[] = "Spamming:RETRY=";

}  // namespace

int map_status_to_client_error(int grpc_status) {
    switch (grpc_status) {
        case 0:
            return client_errors::OK;
        case 1:
            return client_errors::CANCELLED;
        case 4:
            return client_errors::RPC_TIMEOUT;
        case 5:
            return client_errors::NOT_FOUND;
        case 6:
            return client_errors::RPC_ALREADY_EXISTS;
        case 7:
            return client_errors::RPC_PERMISSION_DENIED;
        case 8:
            return client_errors::RPC_RESOURCE_EXHAUSTED;
        case 9:
            return client_errors::RPC_FAILED_PRECONDITION;
        case 14:
            return client_errors::RPC_UNAVAILABLE;
        case 16:
            return client_errors::RPC_INVALID_CREDENTIALS;
        default:
            return client_errors::RPC_ERROR;
    }
}

std::pair<int32_t, std::error_code> parse_antiflood_retry(std::string_view message) {
    const std::pair<int32_t, std::error_code> failed{0, make_client_error_code(client_errors::ILLEGAL_STATE)};
    std::string_view prefix(kAntifloodPrefix);
    if (message.size() < prefix.size() || message.substr(0, prefix.size()) != prefix) return failed;
    std::string_view rest = message.substr(prefix.size());
    size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
    int64_t value = 0;
    size_t digits = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (rest[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return failed;
    }
    if (digits == 0) return failed;
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return failed;
    return {static_cast<int32_t>(value), std::error_code()};
}

int64_t expiry_ticks_of_seconds(int64_t seconds) {
    // A hostile expiry must not wrap around into the past (or anywhere else).
    if (seconds > std::numeric_limits<int64_t>::max() / kTicksPerSecond)
        return std::numeric_limits<int64_t>::max();
    if (seconds < std::numeric_limits<int64_t>::min() / kTicksPerSecond)
        return std::numeric_limits<int64_t>::min();
    return seconds * kTicksPerSecond;
}

// ---- records ----

void Rpc_Grpc::AsyncClientCall_Base::do_finish(int client_error) {
    try {
        finish(client_error);
    } catch (const std::exception& e) {
        Log_Line(logger, __FILE__, __LINE__, LOG_WARNING) << "exception during do_finish: " << e.what();
    }
}

void Rpc_Grpc::AsyncClientCall_Base::new_context(Rpc_Grpc& client, bool with_token) {
    context = std::make_unique<grpc::ClientContext>();
    if (with_token) context->AddMetadata("authorization", "Bearer " + client.token_);
    context->set_deadline(std::chrono::system_clock::now() + client.endpoints_.call_deadline);
}

void Rpc_Grpc::AsyncClientCallLogin::start(Rpc_Grpc& client) {
    new_context(client, false);
    request.set_username(client.username_);
    request.set_password_hash(client.password_hash_);
    request.set_clientminimalversion(client.client_version_);
    response_reader =
        client.login_stub_->PrepareAsynclogin(context.get(), request, client.completion_queue_.get())
            .release();
    response_reader->StartCall();
    response_reader->Finish(&reply, &status, this);
}

void Rpc_Grpc::AsyncClientCallLogin::finish(int client_error) {
    int e = client_error == 0 ? map_status_to_client_error(status.error_code()) : client_error;
    callback(make_client_error_code(e));
}

void Rpc_Grpc::AsyncClientCallCreateAccount::start(Rpc_Grpc& client) {
    new_context(client, false);
    response_reader = client.login_stub_
                          ->PrepareAsynccreateAccount(context.get(), *request,
                                                      client.completion_queue_.get())
                          .release();
    response_reader->StartCall();
    response_reader->Finish(reply.get(), &status, this);
}

void Rpc_Grpc::AsyncClientCallCreateAccount::finish(int client_error) {
    int e = client_error == 0 ? map_status_to_client_error(status.error_code()) : client_error;
    if (e != 0) reply = std::make_shared<api::CreateAccountReply>();
    callback(make_client_error_code(e), reply);
}

// ---- client ----

Rpc_Grpc::Rpc_Grpc(std::shared_ptr<boost::asio::io_context> io_context, std::string_view target,
                   bool insecure, std::string root_ca, Backend_Endpoints endpoints)
    : logger_("Rpc_Grpc"),
      io_context_(std::move(io_context)),
      target_(target),
      insecure_(insecure),
      root_ca_(std::move(root_ca)),
      endpoints_(std::move(endpoints)) {}

Rpc_Grpc::~Rpc_Grpc() {
    try {
        shutdown_channel([](const std::error_code&) {});
    } catch (const std::system_error&) {
        // Destroyed on the channel thread: it cannot join itself and ends on its own below.
    }
    // A shutdown begun on the channel thread itself could not join; the thread ends on its own.
    if (channel_thread_.joinable()) {
        if (channel_thread_.get_id() == std::this_thread::get_id())
            channel_thread_.detach();
        else
            channel_thread_.join();
    }
}

template <typename... Args>
std::function<void(Args...)> Rpc_Grpc::wrap_for_io(std::function<void(Args...)> callback) {
    // Runs the callback at once when already on the I/O context's thread, else posts it there.
    // An empty callback would throw on the worker thread, outside any handler: it does nothing.
    if (!callback) return [](Args...) {};
    return [io = io_context_, callback = std::move(callback)](Args... args) {
        boost::asio::dispatch(*io, [callback, args...]() { callback(args...); });
    };
}

std::error_code Rpc_Grpc::setup_channel(const account::Credentials& credentials,
                                        const account::Auth_Data& auth_data,
                                        int64_t client_version) {
    std::unique_lock<std::mutex> lock(lock_);
    if (run_state_ != kIdle) return make_client_error_code(client_errors::ILLEGAL_STATE);
    if (channel_thread_.joinable()) channel_thread_.join();

    channel_ = make_backend_channel(target_, insecure_, root_ca_, endpoints_, logger_);
    login_stub_ = api::Login::NewStub(channel_);
    outgoing_stub_ = api::OutgoingMessages::NewStub(channel_);
    chats_stub_ = api::chats::Chats::NewStub(channel_);
    contacts_stub_ = api::contacts::Contacts::NewStub(channel_);
    incoming_stub_ = api::IncomingMessages::NewStub(channel_);
    key_update_stub_ = api::KeyUpdate::NewStub(channel_);
    file_storage_stub_ = api::FileStorage::NewStub(channel_);
    user_stub_ = api::User::NewStub(channel_);
    user_notification_stub_ = api::UserNotification::NewStub(channel_);
    presence_stub_ = api::PresenceService::NewStub(channel_);
    completion_queue_ = std::make_unique<grpc::CompletionQueue>();

    username_ = credentials.username;
    password_hash_ = credentials.password_hash;
    client_version_ = client_version;
    token_ = auth_data.token;
    token_expiry_ = auth_data.expire_time.time_since_epoch().count();

    run_state_ = kRunning;
    channel_thread_ = std::thread([this] { channel_thread_main(); });
    return {};
}

std::error_code Rpc_Grpc::shutdown_channel(Done completion) {
    std::unique_lock<std::mutex> lock(lock_);
    if (run_state_ != kRunning) {
        lock.unlock();
        if (completion) completion(make_client_error_code(client_errors::ILLEGAL_STATE));
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    if (channel_thread_.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    shutdown_completion_ = std::move(completion);
    run_state_ = kShuttingDown;
    if (!queue_.empty() && queue_.front()->context) queue_.front()->context->TryCancel();
    completion_queue_->Shutdown();
    lock.unlock();
    if (channel_thread_.joinable()) channel_thread_.join();
    return {};
}

account::Auth_Data Rpc_Grpc::get_auth_data() {
    std::lock_guard<std::mutex> lock(lock_);
    return account::Auth_Data{token_, Time_Point(Ticks(token_expiry_))};
}

std::pair<int64_t, int64_t> Rpc_Grpc::get_server_information() {
    std::lock_guard<std::mutex> lock(lock_);
    return {server_version_, minimal_client_version_};
}

void Rpc_Grpc::reset_network_state() {
    // Under the lock: the channel thread writes the same member.
    std::lock_guard<std::mutex> lock(lock_);
    last_status_ = -1;
}

void Rpc_Grpc::login(const Done& callback) {
    std::unique_lock<std::mutex> lock(lock_);
    std::unique_ptr<AsyncClientCall_Base> call =
        std::make_unique<AsyncClientCallLogin>(wrap_for_io(Done(callback)));
    do_the_request(lock, std::move(call));
}

void Rpc_Grpc::create_account(std::unique_ptr<api::CreateAccountRequest>&& request,
                              const Reply_Callback<api::CreateAccountReply>& callback) {
    std::unique_lock<std::mutex> lock(lock_);
    std::unique_ptr<AsyncClientCall_Base> call = std::make_unique<AsyncClientCallCreateAccount>(
        std::move(request), wrap_for_io(Reply_Callback<api::CreateAccountReply>(callback)));
    do_the_request(lock, std::move(call));
}

template <typename Request, typename Reply>
void Rpc_Grpc::enqueue_call(std::unique_ptr<Request>&& request,
                            const Reply_Callback<Reply>& callback,
                            typename AsyncClientCall<Request, Reply>::Prepare prepare) {
    std::unique_lock<std::mutex> lock(lock_);
    auto wrapped = wrap_for_io(Reply_Callback<Reply>(callback));
    std::unique_ptr<AsyncClientCall_Base> call = std::make_unique<AsyncClientCall<Request, Reply>>(
        std::move(request), std::move(prepare), std::move(wrapped));
    do_the_request(lock, std::move(call));
    // A refused call is still held here and goes with `call`.
}

#define CV_RPC_DEFINE_OPERATION(OP, STUB, METHOD, REQUEST, REPLY)                                 \
    void Rpc_Grpc::OP(std::unique_ptr<api::REQUEST>&& request,                                    \
                      const Reply_Callback<api::REPLY>& callback) {                               \
        enqueue_call<api::REQUEST, api::REPLY>(                                                   \
            std::move(request), callback,                                                         \
            [this](grpc::ClientContext* context, const api::REQUEST& body,                        \
                   grpc::CompletionQueue* queue) {                                                \
                return STUB->PrepareAsync##METHOD(context, body, queue);                          \
            });                                                                                   \
    }
CV_RPC_SERVICE_OPERATIONS(CV_RPC_DEFINE_OPERATION)
#undef CV_RPC_DEFINE_OPERATION

void Rpc_Grpc::send_message_with_status(std::unique_ptr<api::SendMessageRequest>&& request,
                                        Send_Message_Status_Callback callback) {
    auto status = std::make_shared<std::atomic<int>>(-1);
    std::unique_lock<std::mutex> lock(lock_);
    auto wrapped = wrap_for_io(Reply_Callback<api::SendMessageReply>(
        [status, callback = std::move(callback)](const std::error_code& error,
                                                 std::shared_ptr<api::SendMessageReply> reply) {
            if (callback) callback(error, status->load(), std::move(reply));
        }));
    auto call = std::make_unique<AsyncClientCall<api::SendMessageRequest, api::SendMessageReply>>(
        std::move(request),
        [this](grpc::ClientContext* context, const api::SendMessageRequest& body, grpc::CompletionQueue* queue) {
            return outgoing_stub_->PrepareAsyncsendMessage(context, body, queue);
        },
        std::move(wrapped));
    call->status_sink = [status](int code) { status->store(code); };
    std::unique_ptr<AsyncClientCall_Base> base(std::move(call));
    do_the_request(lock, std::move(base));
}

void Rpc_Grpc::set_network_state_callback(std::function<void(bool)> hook) {
    std::lock_guard<std::mutex> lock(lock_);
    network_state_hook_ = std::move(hook);
}
void Rpc_Grpc::set_server_information_callback(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(lock_);
    server_information_hook_ = std::move(hook);
}
void Rpc_Grpc::set_invalid_credentials_callback(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(lock_);
    invalid_credentials_hook_ = std::move(hook);
}
void Rpc_Grpc::set_antiflood_state_callback(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(lock_);
    antiflood_state_hook_ = std::move(hook);
}
void Rpc_Grpc::set_antiflood_wait_callback(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(lock_);
    antiflood_wait_hook_ = std::move(hook);
}
void Rpc_Grpc::set_completion_filter(std::function<bool(bool ok)> filter) {
    std::lock_guard<std::mutex> lock(lock_);
    completion_filter_ = std::move(filter);
}

bool Rpc_Grpc::token_usable_locked() const {
    return !token_.empty() && now_in_ticks().time_since_epoch().count() < token_expiry_;
}

void Rpc_Grpc::clear_token_locked() {
    token_.clear();
    token_expiry_ = 0;
    server_version_ = 0;
    minimal_client_version_ = 0;
}

void Rpc_Grpc::do_the_request(std::unique_lock<std::mutex>& lock,
                              std::unique_ptr<AsyncClientCall_Base>&& call) {
    if (run_state_ != kRunning) {
        lock.unlock();
        call->do_finish(client_errors::ILLEGAL_STATE);
        return;
    }
    queue_.push_back(std::move(call));
    if (queue_.size() > 1) return;
    if (queue_.front()->call_kind() == 0 && !token_usable_locked()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "do_the_request added an implicit login";
        queue_.push_front(std::make_unique<AsyncClientCallLogin>([](const std::error_code&) {}));
    }
    queue_.front()->start(*this);
}

void Rpc_Grpc::error_outstanding_requests_and_exit(int client_error,
                                                   std::unique_lock<std::mutex>& lock,
                                                   const std::function<void()>& f) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
        << "error_outstanding_requests_and_exit "
        << make_client_error_code(client_error).message();
    std::deque<std::unique_ptr<AsyncClientCall_Base>> failed;
    failed.swap(queue_);
    lock.unlock();
    f();
    for (auto& call : failed) {
        call->do_finish(client_error);
        call.reset();
    }
}

void Rpc_Grpc::channel_thread_main() {
    int login_counter = 0;
    grpc::CompletionQueue* queue = nullptr;
    std::function<bool(bool)> filter;
    {
        std::lock_guard<std::mutex> lock(lock_);
        queue = completion_queue_.get();
        filter = completion_filter_;
    }
    void* tag = nullptr;
    bool ok = false;
    while (queue->Next(&tag, &ok)) {
        if (filter) ok = filter(ok);
        if (tag == nullptr) continue;
        std::unique_lock<std::mutex> lock(lock_);
        // Only the front is ever started, so any other tag is not ours to finish.
        if (queue_.empty() || queue_.front().get() != tag) continue;
        std::unique_ptr<AsyncClientCall_Base> call = std::move(queue_.front());
        queue_.pop_front();
        // A completion that failed as an event carries no usable status: the call ends with
        // RPC_ERROR instead of staying in flight and stalling the queue.
        const int forced = ok ? client_errors::OK : client_errors::RPC_ERROR;
        const int code = ok ? static_cast<int>(call->status.error_code()) : -2;

        if (ok && network_state_hook_) {
            const bool lost = code == 4 || code == 14;
            const bool was_lost = last_status_ == 4 || last_status_ == 14;
            if (!was_lost && lost)
                network_state_hook_(false);
            else if ((last_status_ == -1 || was_lost) && !lost)
                network_state_hook_(true);
        }
        if (ok) last_status_ = code;

        if (run_state_ == kShuttingDown) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                << "rpc channel shutting down, so canceling outstanding requests";
            error_outstanding_requests_and_exit(client_errors::CANCELLED, lock, [&] { call->do_finish(forced); });
            call.reset();
            continue;
        }

        if (!ok) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "rpc channel completion failed; the call ends with an error";
        } else if (call->call_kind() == 1) {
            auto& login_call = static_cast<AsyncClientCallLogin&>(*call);
            const int e = map_status_to_client_error(code);
            if (code != 0) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                    << "rpc channel login error " << code << " " << call->status.error_message();
                clear_token_locked();
                error_outstanding_requests_and_exit(e, lock, [&] { call->do_finish(e); });
                std::function<void()> hook;
                {
                    std::lock_guard<std::mutex> relock(lock_);
                    if (e == client_errors::RPC_FAILED_PRECONDITION) {
                        server_version_ = std::numeric_limits<int64_t>::max();
                        minimal_client_version_ = std::numeric_limits<int64_t>::max();
                        hook = server_information_hook_;
                    } else if (e == client_errors::RPC_INVALID_CREDENTIALS) {
                        hook = invalid_credentials_hook_;
                    }
                }
                if (hook) hook();
                call.reset();
                continue;
            }
            const api::LoginReply& reply = login_call.reply;
            if (reply.authentication_data().empty() || !reply.has_expire_date() ||
                reply.expire_date().seconds() < 1) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "rpc channel login reply error ";
                clear_token_locked();
                error_outstanding_requests_and_exit(client_errors::RPC_INVALID_LOGIN_REPLY, lock,
                                                    [&] { call->do_finish(client_errors::RPC_INVALID_LOGIN_REPLY); });
                call.reset();
                continue;
            }
            ++login_counter;
            token_ = reply.authentication_data();
            token_expiry_ = expiry_ticks_of_seconds(reply.expire_date().seconds());
            server_version_ = reply.server_information().serverversion();
            minimal_client_version_ = reply.server_information().clientminimalversion();
            if (server_information_hook_) server_information_hook_();
        } else if (call->call_kind() == 2) {
            if (code != 0) {
                const int e = map_status_to_client_error(code);
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                    << "rpc channel create account error " << code << " "
                    << call->status.error_message();
                error_outstanding_requests_and_exit(e, lock, [&] { call->do_finish(e); });
                call.reset();
                continue;
            }
        } else if (code == 16) {
            if (login_counter >= 3) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                    << "rpc channel error unauthenticated and retry exceeded.. canceling all "
                       "outstanding requests";
                error_outstanding_requests_and_exit(client_errors::RPC_INVALID_LOGIN_REPLY, lock,
                                                    [&] { call->do_finish(client_errors::RPC_INVALID_LOGIN_REPLY); });
                call.reset();
                continue;
            }
            queue_.push_front(std::move(call));
            queue_.push_front(std::make_unique<AsyncClientCallLogin>([](const std::error_code&) {}));
        } else if (code == 8) {
            auto [seconds, error] = parse_antiflood_retry(call->status.error_message());
            if (error) {
                if (antiflood_wait_hook_) antiflood_wait_hook_(10);
            } else {
                if (antiflood_state_hook_) antiflood_state_hook_(seconds);
                if (seconds >= 1 && antiflood_wait_hook_) antiflood_wait_hook_(seconds);
            }
        } else if (code != 0) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                << "rpc channel error " << code << " " << call->status.error_message();
        } else {
            login_counter = 0;
        }

        if (!queue_.empty()) queue_.front()->start(*this);
        lock.unlock();
        if (call) {
            call->do_finish(forced);
            call.reset();
        }
    }

    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "rpc channel thread shutdown";
    std::unique_lock<std::mutex> lock(lock_);
    Done completion = std::move(shutdown_completion_);
    shutdown_completion_ = nullptr;
    run_state_ = kIdle;
    channel_.reset();
    login_stub_.reset();
    outgoing_stub_.reset();
    chats_stub_.reset();
    contacts_stub_.reset();
    incoming_stub_.reset();
    key_update_stub_.reset();
    file_storage_stub_.reset();
    user_stub_.reset();
    user_notification_stub_.reset();
    presence_stub_.reset();
    username_.clear();
    password_hash_.clear();
    client_version_ = 0;
    clear_token_locked();
    completion_queue_.reset();
    error_outstanding_requests_and_exit(client_errors::CANCELLED, lock, [] {});
    if (completion) completion(std::error_code());
}

}  // namespace com::corvelant::messenger::lib
