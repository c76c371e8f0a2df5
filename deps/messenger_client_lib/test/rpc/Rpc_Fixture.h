// A messenger I/O context on its own thread, a loopback back end with one account, and helpers
// that wait (bounded, only against a hang) for a callback's single answer.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "messenger_peer/messenger_peer.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"

namespace rpc_test {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;

constexpr auto kHangLimit = std::chrono::seconds(30);

struct Io_Thread {
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io->get_executor()};
    std::thread thread{[this] { io->run(); }};
    ~Io_Thread() {
        work.reset();
        thread.join();
    }
};

template <typename Reply>
struct Outcome {
    std::error_code error;
    std::shared_ptr<Reply> reply;
    int calls = 0;
};

// One answer awaited; every later call of the same callback is counted as a fault.
template <typename Reply>
class Waiter {
public:
    lib::IRpc::Reply_Callback<Reply> callback() {
        auto state = state_;
        return [state](const std::error_code& error, std::shared_ptr<Reply> reply) {
            if (state->calls.fetch_add(1) == 0) state->promise.set_value({error, std::move(reply), 1});
        };
    }
    Outcome<Reply> get() {
        auto future = state_->promise.get_future();
        if (future.wait_for(kHangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "callback never ran";
            return {};
        }
        auto outcome = future.get();
        outcome.calls = state_->calls.load();
        return outcome;
    }
    int calls() const { return state_->calls.load(); }

private:
    struct State {
        std::promise<Outcome<Reply>> promise;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class Done_Waiter {
public:
    lib::IRpc::Done callback() {
        auto state = state_;
        return [state](const std::error_code& error) {
            if (state->calls.fetch_add(1) == 0) state->promise.set_value(error);
        };
    }
    std::error_code get() {
        auto future = state_->promise.get_future();
        if (future.wait_for(kHangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "callback never ran";
            return {};
        }
        return future.get();
    }

private:
    struct State {
        std::promise<std::error_code> promise;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline messenger_peer::Account alice() {
    messenger_peer::Account account;
    account.username = "alice";
    account.password_hash = "hash-a";
    account.identities = {{"alice-id", "Alice"}};
    return account;
}

inline messenger_peer::Account bob() {
    messenger_peer::Account account;
    account.username = "bob";
    account.password_hash = "hash-b";
    account.identities = {{"bob-id", "Bob"}};
    return account;
}

inline lib::account::Auth_Data token_valid_for(std::string token, std::chrono::seconds from_now) {
    return {std::move(token), std::chrono::time_point_cast<lib::Ticks>(
                                  std::chrono::system_clock::now() + from_now)};
}

}  // namespace rpc_test
