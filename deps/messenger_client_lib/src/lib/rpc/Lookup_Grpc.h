// The contact-lookup client: one channel, one completion thread, every outstanding call listed
// (newest first). Each call has the per-call deadline, and a shutdown cancels every outstanding
// call, so a silent server can hold neither a caller nor the shutdown. Completions are posted to
// the I/O context. Heavy header (gRPC).
#pragma once

#include <boost/asio/io_context.hpp>
#include <grpcpp/grpcpp.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "messenger_client_lib/src/lib/rpc/Backend_Endpoints.h"
#include "messenger_client_lib/src/lib/rpc/ILookup_Rpc.h"

#include "contact_lookup.grpc.pb.h"

namespace com::corvelant::messenger::lib {

namespace lookup_rpc {

struct AsyncClientCall_Base {
    AsyncClientCall_Base() : logger("lookup_rpc::AsyncClientCall_Base") {}
    virtual ~AsyncClientCall_Base() = default;
    virtual void do_completion(const std::error_code& error) = 0;

    Log_Source logger;
    // Declared before the context so that it goes after it: the channel's last reference is then
    // dropped here rather than inside the gRPC library.
    std::shared_ptr<grpc::Channel> channel;
    grpc::ClientContext context;
    grpc::Status status;
};

template <typename Reply>
struct AsyncClientCall_Of : AsyncClientCall_Base {
    Reply reply;
    ILookup_Rpc::Callback<Reply> callback;
    std::unique_ptr<grpc::ClientAsyncResponseReader<Reply>> response_reader;
};

struct AsyncClientCall_LookupIdentity final : AsyncClientCall_Of<api::LookupContactReply> {
    void do_completion(const std::error_code& error) override;
};
struct AsyncClientCall_LookupUser final : AsyncClientCall_Of<api::LookupUserReply> {
    void do_completion(const std::error_code& error) override;
};
struct AsyncClientCall_ReserveAccount final : AsyncClientCall_Of<api::ReserveAccountReply> {
    void do_completion(const std::error_code& error) override;
};

}  // namespace lookup_rpc

class Lookup_Grpc final : public ILookup_Rpc {
public:
    Lookup_Grpc(std::shared_ptr<boost::asio::io_context> io_context, std::string_view target,
                bool insecure, std::string root_ca, Backend_Endpoints endpoints = {});
    ~Lookup_Grpc() override;

    std::error_code setup_channel() override;
    std::error_code shutdown_channel(std::function<void(const std::error_code&)> completion) override;
    void lookup_identity(const api::LookupContactRequest& request,
                         Callback<api::LookupContactReply> callback) override;
    void lookup_user(const api::LookupUserRequest& request,
                     Callback<api::LookupUserReply> callback) override;
    void reserve_account(const api::ReserveAccountRequest& request,
                         Callback<api::ReserveAccountReply> callback) override;

private:
    template <typename Record, typename Request, typename Reply, typename Prepare>
    void start_lookup(const Request& request, Callback<Reply> callback, Prepare prepare);
    void completion_thread_main();

    std::shared_ptr<boost::asio::io_context> io_context_;
    Log_Source logger_;
    std::string target_;
    std::shared_ptr<grpc::Channel> channel_;
    int run_state_ = 0;
    std::mutex lock_;
    std::unique_ptr<api::ContactLookup::Stub> stub_;
    std::unique_ptr<grpc::CompletionQueue> completion_queue_;
    std::thread completion_thread_;
    std::deque<std::shared_ptr<lookup_rpc::AsyncClientCall_Base>> outstanding_;
    std::function<void(const std::error_code&)> shutdown_completion_;
    bool insecure_;
    std::string root_ca_;
    Backend_Endpoints endpoints_;
};

}  // namespace com::corvelant::messenger::lib
