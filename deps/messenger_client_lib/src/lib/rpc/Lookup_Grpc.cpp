#include "messenger_client_lib/src/lib/rpc/Lookup_Grpc.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <system_error>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "messenger_client_lib/src/lib/rpc/Backend_Channel.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib {

namespace {
enum : int { kIdle = 0, kRunning = 1, kShuttingDown = 2 };

// Calls the callback once and releases it; RPC_ERROR with a default reply on any failure.
template <typename Record, typename Fields>
void complete(Record& record, const std::error_code& error, Fields log_fields) {
    if (!record.callback) return;
    auto callback = std::move(record.callback);
    record.callback = nullptr;
    if (error) {
        Log_Line(record.logger, __FILE__, __LINE__, LOG_WARNING) << "RPC failed";
        callback(make_client_error_code(client_errors::RPC_ERROR), decltype(record.reply){});
        return;
    }
    {
        Log_Line line(record.logger, __FILE__, __LINE__, LOG_INFO);
        log_fields(line);
    }
    callback(std::error_code(), record.reply);
}
}  // namespace

namespace lookup_rpc {

void AsyncClientCall_LookupIdentity::do_completion(const std::error_code& error) {
    complete(*this, error, [this](Log_Line& line) {
        line << "Received: result=" << static_cast<int>(reply.reply().result())
             << " datacenter=" << reply.reply().datacenter();
    });
}

void AsyncClientCall_LookupUser::do_completion(const std::error_code& error) {
    complete(*this, error, [this](Log_Line& line) {
        line << "Received: result=" << static_cast<int>(reply.reply().result())
             << " datacenter=" << reply.reply().datacenter();
    });
}

void AsyncClientCall_ReserveAccount::do_completion(const std::error_code& error) {
    // The reservation token is a credential: it never reaches a log line.
    complete(*this, error, [this](Log_Line& line) {
        line << "Received: result=" << static_cast<int>(reply.result())
             << " datacenter=" << reply.datacenter();
    });
}

}  // namespace lookup_rpc

Lookup_Grpc::Lookup_Grpc(std::shared_ptr<boost::asio::io_context> io_context,
                         std::string_view target, bool insecure, std::string root_ca,
                         Backend_Endpoints endpoints)
    : io_context_(std::move(io_context)),
      logger_("Lookup_Grpc"),
      target_(target),
      insecure_(insecure),
      root_ca_(std::move(root_ca)),
      endpoints_(std::move(endpoints)) {}

Lookup_Grpc::~Lookup_Grpc() {
    try {
        shutdown_channel([](const std::error_code&) {});
    } catch (const std::system_error&) {
        // Destroyed on the completion thread: it cannot join itself and ends on its own below.
    }
    if (completion_thread_.joinable()) {
        if (completion_thread_.get_id() == std::this_thread::get_id())
            completion_thread_.detach();
        else
            completion_thread_.join();
    }
}

std::error_code Lookup_Grpc::setup_channel() {
    std::unique_lock<std::mutex> lock(lock_);
    if (run_state_ != kIdle) return make_client_error_code(client_errors::ILLEGAL_STATE);
    if (completion_thread_.joinable()) completion_thread_.join();
    channel_ = make_backend_channel(target_, insecure_, root_ca_, endpoints_, logger_);
    stub_ = api::ContactLookup::NewStub(channel_);
    completion_queue_ = std::make_unique<grpc::CompletionQueue>();
    completion_thread_ = std::thread([this] { completion_thread_main(); });
    run_state_ = kRunning;
    return {};
}

std::error_code Lookup_Grpc::shutdown_channel(std::function<void(const std::error_code&)> completion) {
    std::unique_lock<std::mutex> lock(lock_);
    if (run_state_ != kRunning) {
        lock.unlock();
        if (completion) completion(make_client_error_code(client_errors::ILLEGAL_STATE));
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    if (completion_thread_.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    shutdown_completion_ = std::move(completion);
    run_state_ = kShuttingDown;
    // Every outstanding call, not only the newest: any one left would hold the shutdown until
    // the server answered it.
    for (auto& call : outstanding_) call->context.TryCancel();
    completion_queue_->Shutdown();
    lock.unlock();
    if (completion_thread_.joinable()) completion_thread_.join();
    return {};
}

template <typename Record, typename Request, typename Reply, typename Prepare>
void Lookup_Grpc::start_lookup(const Request& request, Callback<Reply> callback, Prepare prepare) {
    std::unique_lock<std::mutex> lock(lock_);
    if (run_state_ != kRunning) {
        lock.unlock();
        if (callback) callback(make_client_error_code(client_errors::ILLEGAL_STATE), Reply{});
        return;
    }
    auto record = std::make_shared<Record>();
    record->channel = channel_;
    record->callback = std::move(callback);
    record->context.set_deadline(std::chrono::system_clock::now() + endpoints_.call_deadline);
    record->response_reader = prepare(&record->context, request, completion_queue_.get());
    record->response_reader->StartCall();
    record->response_reader->Finish(&record->reply, &record->status, record.get());
    outstanding_.push_front(std::move(record));
}

void Lookup_Grpc::lookup_identity(const api::LookupContactRequest& request,
                                  Callback<api::LookupContactReply> callback) {
    start_lookup<lookup_rpc::AsyncClientCall_LookupIdentity>(
        request, std::move(callback),
        [this](grpc::ClientContext* c, const api::LookupContactRequest& r, grpc::CompletionQueue* q) {
            return stub_->PrepareAsynclookupIdentity(c, r, q);
        });
}

void Lookup_Grpc::lookup_user(const api::LookupUserRequest& request,
                              Callback<api::LookupUserReply> callback) {
    start_lookup<lookup_rpc::AsyncClientCall_LookupUser>(
        request, std::move(callback),
        [this](grpc::ClientContext* c, const api::LookupUserRequest& r, grpc::CompletionQueue* q) {
            return stub_->PrepareAsynclookupUser(c, r, q);
        });
}

void Lookup_Grpc::reserve_account(const api::ReserveAccountRequest& request,
                                  Callback<api::ReserveAccountReply> callback) {
    start_lookup<lookup_rpc::AsyncClientCall_ReserveAccount>(
        request, std::move(callback),
        [this](grpc::ClientContext* c, const api::ReserveAccountRequest& r, grpc::CompletionQueue* q) {
            return stub_->PrepareAsyncreserveAccount(c, r, q);
        });
}

void Lookup_Grpc::completion_thread_main() {
    grpc::CompletionQueue* queue = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        queue = completion_queue_.get();
    }
    void* tag = nullptr;
    bool ok = false;
    while (queue->Next(&tag, &ok)) {
        if (tag == nullptr) continue;
        std::shared_ptr<lookup_rpc::AsyncClientCall_Base> record;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
                if (it->get() == tag) {
                    record = std::move(*it);
                    outstanding_.erase(it);
                    break;
                }
            }
        }
        if (!record) continue;
        // A failed event still ends the call: its caller hears RPC_ERROR instead of nothing.
        const std::error_code error =
            ok && record->status.ok() ? std::error_code() : make_client_error_code(client_errors::RPC_ERROR);
        boost::asio::post(*io_context_, [record, error] { record->do_completion(error); });
    }
    std::unique_lock<std::mutex> lock(lock_);
    auto completion = std::move(shutdown_completion_);
    shutdown_completion_ = nullptr;
    run_state_ = kIdle;
    channel_.reset();
    stub_.reset();
    completion_queue_.reset();
    lock.unlock();
    if (completion) completion(std::error_code());
}

}  // namespace com::corvelant::messenger::lib
