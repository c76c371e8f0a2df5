// The datacenter client: one channel, one completion queue served by the channel thread, and one
// request queue whose front is the only call in flight. Ordinary calls carry the bearer token; an
// empty or expired token at an empty queue puts an implicit login in front; UNAUTHENTICATED
// re-logs in (at most three logins without a success between them); a refused login fails the
// whole queue. Heavy header (gRPC): include it only where the client is built or tested.
#pragma once

#include <boost/asio/io_context.hpp>
#include <grpcpp/grpcpp.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "messenger_client_lib/src/lib/rpc/Backend_Endpoints.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"

#include "chats.grpc.pb.h"
#include "contacts.grpc.pb.h"
#include "filestorage.grpc.pb.h"
#include "incoming.grpc.pb.h"
#include "key_update.grpc.pb.h"
#include "login.grpc.pb.h"
#include "outgoing.grpc.pb.h"
#include "presence_service.grpc.pb.h"
#include "user.grpc.pb.h"
#include "user_notification.grpc.pb.h"

namespace com::corvelant::messenger::lib {

// Maps a gRPC status code (any int, also outside the known range) to a Client_Error number.
int map_status_to_client_error(int grpc_status);
// {n, success} for "Spamming:RETRY=<n>" read like std::stoi; {0, ILLEGAL_STATE} otherwise.
std::pair<int32_t, std::error_code> parse_antiflood_retry(std::string_view message);
// Seconds of a login reply's expiry in 100-ns ticks, clamped to the int64 range.
int64_t expiry_ticks_of_seconds(int64_t seconds);

class Rpc_Grpc final : public IRpc {
public:
    struct AsyncClientCall_Base {
        AsyncClientCall_Base() : logger("Rpc_Grpc::AsyncClientCall_Base") {}
        virtual ~AsyncClientCall_Base() = default;
        virtual int call_kind() const = 0;
        virtual void start(Rpc_Grpc& client) = 0;
        virtual void finish(int client_error) = 0;
        // finish, with any std::exception logged and dropped.
        void do_finish(int client_error);

        Log_Source logger;
        std::unique_ptr<grpc::ClientContext> context;
        grpc::Status status;

    protected:
        void new_context(Rpc_Grpc& client, bool with_token);
    };

    template <typename Request, typename Reply>
    struct AsyncClientCall final : AsyncClientCall_Base {
        using Prepare = std::function<std::unique_ptr<grpc::ClientAsyncResponseReader<Reply>>(
            grpc::ClientContext*, const Request&, grpc::CompletionQueue*)>;
        using Callback = Reply_Callback<Reply>;

        AsyncClientCall(std::unique_ptr<Request>&& request_in, Prepare prepare_in,
                        Callback callback_in)
            : request(std::move(request_in)),
              reply(std::make_shared<Reply>()),
              prepare(std::move(prepare_in)),
              callback(std::move(callback_in)) {}
        ~AsyncClientCall() override {
            callback = nullptr;
            prepare = nullptr;
        }

        int call_kind() const override { return 0; }
        void start(Rpc_Grpc& client) override {
            new_context(client, true);
            response_reader = prepare(context.get(), *request, client.completion_queue_.get()).release();
            response_reader->StartCall();
            response_reader->Finish(reply.get(), &status, this);
        }
        void finish(int client_error) override {
            if (status_sink) status_sink(client_error == 0 ? static_cast<int>(status.error_code()) : -1);
            int e = client_error == 0 ? map_status_to_client_error(status.error_code()) : client_error;
            // An error hands over a reply with default fields, whatever arrived.
            if (e != 0) reply = std::make_shared<Reply>();
            callback(make_client_error_code(e), reply);
        }

        std::unique_ptr<Request> request;
        std::shared_ptr<Reply> reply;
        // Lives in the gRPC call's memory: never deleted by the record.
        grpc::ClientAsyncResponseReader<Reply>* response_reader = nullptr;
        Prepare prepare;
        Callback callback;
        // Learns the call's own status before the callback is posted.
        std::function<void(int)> status_sink;
    };

    struct AsyncClientCallLogin final : AsyncClientCall_Base {
        explicit AsyncClientCallLogin(Done callback_in) : callback(std::move(callback_in)) {}
        int call_kind() const override { return 1; }
        void start(Rpc_Grpc& client) override;
        void finish(int client_error) override;

        grpc::ClientAsyncResponseReader<api::LoginReply>* response_reader = nullptr;
        api::LoginRequest request;
        api::LoginReply reply;
        Done callback;
    };

    struct AsyncClientCallCreateAccount final : AsyncClientCall_Base {
        AsyncClientCallCreateAccount(std::unique_ptr<api::CreateAccountRequest>&& request_in,
                                     Reply_Callback<api::CreateAccountReply> callback_in)
            : request(std::move(request_in)),
              reply(std::make_shared<api::CreateAccountReply>()),
              callback(std::move(callback_in)) {}
        int call_kind() const override { return 2; }
        void start(Rpc_Grpc& client) override;
        void finish(int client_error) override;

        grpc::ClientAsyncResponseReader<api::CreateAccountReply>* response_reader = nullptr;
        std::unique_ptr<api::CreateAccountRequest> request;
        std::shared_ptr<api::CreateAccountReply> reply;
        Reply_Callback<api::CreateAccountReply> callback;
    };

    Rpc_Grpc(std::shared_ptr<boost::asio::io_context> io_context, std::string_view target,
             bool insecure, std::string root_ca, Backend_Endpoints endpoints = {});
    ~Rpc_Grpc() override;

    std::error_code setup_channel(const account::Credentials& credentials,
                                  const account::Auth_Data& auth_data,
                                  int64_t client_version) override;
    std::error_code shutdown_channel(Done completion) override;
    account::Auth_Data get_auth_data() override;
    std::pair<int64_t, int64_t> get_server_information() override;
    void reset_network_state() override;
    void login(const Done& callback) override;
    void create_account(std::unique_ptr<api::CreateAccountRequest>&& request,
                        const Reply_Callback<api::CreateAccountReply>& callback) override;

#define CV_RPC_DECLARE_OVERRIDE(OP, STUB, METHOD, REQUEST, REPLY)  \
    void OP(std::unique_ptr<api::REQUEST>&& request,               \
            const Reply_Callback<api::REPLY>& callback) override;
    CV_RPC_SERVICE_OPERATIONS(CV_RPC_DECLARE_OVERRIDE)
#undef CV_RPC_DECLARE_OVERRIDE
    void send_message_with_status(std::unique_ptr<api::SendMessageRequest>&& request,
                                  Send_Message_Status_Callback callback) override;

    void set_network_state_callback(std::function<void(bool)> hook) override;
    void set_server_information_callback(std::function<void()> hook) override;
    void set_invalid_credentials_callback(std::function<void()> hook) override;
    void set_antiflood_state_callback(std::function<void(int)> hook) override;
    void set_antiflood_wait_callback(std::function<void(int)> hook) override;

    // Test seam on the channel thread: every completion's ok flag passes through it. Set it
    // before setup_channel.
    void set_completion_filter(std::function<bool(bool ok)> filter);

private:
    template <typename Request, typename Reply>
    void enqueue_call(std::unique_ptr<Request>&& request, const Reply_Callback<Reply>& callback,
                      typename AsyncClientCall<Request, Reply>::Prepare prepare);
    template <typename... Args>
    std::function<void(Args...)> wrap_for_io(std::function<void(Args...)> callback);

    void do_the_request(std::unique_lock<std::mutex>& lock,
                        std::unique_ptr<AsyncClientCall_Base>&& call);
    void error_outstanding_requests_and_exit(int client_error, std::unique_lock<std::mutex>& lock,
                                             const std::function<void()>& f);
    void channel_thread_main();
    void clear_token_locked();
    bool token_usable_locked() const;

    Log_Source logger_;
    std::shared_ptr<boost::asio::io_context> io_context_;
    std::string target_;
    int run_state_ = 0;
    bool insecure_;
    std::string root_ca_;
    Backend_Endpoints endpoints_;
    std::mutex lock_;
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<api::Login::Stub> login_stub_;
    std::unique_ptr<api::OutgoingMessages::Stub> outgoing_stub_;
    std::unique_ptr<api::chats::Chats::Stub> chats_stub_;
    std::unique_ptr<api::contacts::Contacts::Stub> contacts_stub_;
    std::unique_ptr<api::IncomingMessages::Stub> incoming_stub_;
    std::unique_ptr<api::KeyUpdate::Stub> key_update_stub_;
    std::unique_ptr<api::FileStorage::Stub> file_storage_stub_;
    std::unique_ptr<api::User::Stub> user_stub_;
    std::unique_ptr<api::UserNotification::Stub> user_notification_stub_;
    std::unique_ptr<api::PresenceService::Stub> presence_stub_;
    std::unique_ptr<grpc::CompletionQueue> completion_queue_;
    std::string username_;
    std::string password_hash_;
    int64_t client_version_ = 0;
    std::string token_;
    int64_t token_expiry_ = 0;
    int64_t server_version_ = 0;
    int64_t minimal_client_version_ = 0;
    std::deque<std::unique_ptr<AsyncClientCall_Base>> queue_;
    std::thread channel_thread_;
    Done shutdown_completion_;
    int last_status_ = -1;
    std::function<void(bool)> network_state_hook_;
    std::function<void()> server_information_hook_;
    std::function<void()> invalid_credentials_hook_;
    std::function<void(int)> antiflood_state_hook_;
    std::function<void(int)> antiflood_wait_hook_;
    std::function<bool(bool)> completion_filter_;
};

}  // namespace com::corvelant::messenger::lib
