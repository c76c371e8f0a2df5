// A datacenter client in front of the real one (through Client_Root::set_rpc_wrapper) that ends the
// next sendMessage calls as scripted, with a client error and the gRPC status the call carries
// (-1: none, as when the channel's queue failed or the call never started), on the messenger I/O
// context as the real client does. Every other call, and sendMessage once the script is used up,
// goes to the real client. The script may be changed from any thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "outgoing.pb.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"

namespace messenger_test {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;

struct Call_Ending {
    int client_error;
    int grpc_status;
};

class Channel_Script {
public:
    // The next `times` sendMessage calls end with `ending`.
    void end_calls(Call_Ending ending, int times) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < times; ++i) endings_.push_back(ending);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        endings_.clear();
    }
    // sendMessage calls ended by the script so far.
    int ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    bool take(Call_Ending& ending) {
        std::lock_guard lock(mutex_);
        if (endings_.empty()) return false;
        ending = endings_.front();
        endings_.pop_front();
        ++ended_;
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<Call_Ending> endings_;
    int ended_ = 0;
};

class Scripted_Channel final : public lib::IRpc {
public:
    Scripted_Channel(std::unique_ptr<IRpc> real, std::shared_ptr<boost::asio::io_context> io,
                     std::shared_ptr<Channel_Script> script)
        : real_(std::move(real)), io_(std::move(io)), script_(std::move(script)) {}

    std::error_code setup_channel(const lib::account::Credentials& credentials,
                                  const lib::account::Auth_Data& auth_data,
                                  int64_t client_version) override {
        return real_->setup_channel(credentials, auth_data, client_version);
    }
    std::error_code shutdown_channel(Done completion) override { return real_->shutdown_channel(std::move(completion)); }
    lib::account::Auth_Data get_auth_data() override { return real_->get_auth_data(); }
    std::pair<int64_t, int64_t> get_server_information() override { return real_->get_server_information(); }
    void reset_network_state() override { real_->reset_network_state(); }
    void login(const Done& callback) override { real_->login(callback); }
    void create_account(std::unique_ptr<api::CreateAccountRequest>&& request,
                        const Reply_Callback<api::CreateAccountReply>& callback) override {
        real_->create_account(std::move(request), callback);
    }

#define CV_SCRIPTED_FORWARD(OP, STUB, METHOD, REQUEST, REPLY)                                      \
    void OP(std::unique_ptr<api::REQUEST>&& request, const Reply_Callback<api::REPLY>& callback) override { \
        real_->OP(std::move(request), callback);                                                    \
    }
    CV_RPC_SERVICE_OPERATIONS(CV_SCRIPTED_FORWARD)
#undef CV_SCRIPTED_FORWARD

    void send_message_with_status(std::unique_ptr<api::SendMessageRequest>&& request,
                                  Send_Message_Status_Callback callback) override {
        Call_Ending ending{};
        if (!script_->take(ending)) {
            real_->send_message_with_status(std::move(request), std::move(callback));
            return;
        }
        boost::asio::post(*io_, [ending, callback = std::move(callback)] {
            callback(lib::make_client_error_code(ending.client_error), ending.grpc_status,
                     std::make_shared<api::SendMessageReply>());
        });
    }

    void set_network_state_callback(std::function<void(bool)> hook) override {
        real_->set_network_state_callback(std::move(hook));
    }
    void set_server_information_callback(std::function<void()> hook) override {
        real_->set_server_information_callback(std::move(hook));
    }
    void set_invalid_credentials_callback(std::function<void()> hook) override {
        real_->set_invalid_credentials_callback(std::move(hook));
    }
    void set_antiflood_state_callback(std::function<void(int)> hook) override {
        real_->set_antiflood_state_callback(std::move(hook));
    }
    void set_antiflood_wait_callback(std::function<void(int)> hook) override {
        real_->set_antiflood_wait_callback(std::move(hook));
    }

private:
    std::unique_ptr<IRpc> real_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<Channel_Script> script_;
};

}  // namespace messenger_test
