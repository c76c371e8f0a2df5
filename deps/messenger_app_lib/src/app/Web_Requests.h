// The shared steps of a web method call (for the .cpp files of WebFunctions): the completion
// state, the precondition test, handing a command to the client, and the single-request reply
// rule. Errors thrown while a reply is turned into the Return end the call with 1001.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "app/CompletionStateThingy.h"
#include "app/WebFunctions.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "root/Client_Root.h"
#include "root/External_Message.h"
#include "client_errors.pb.h"

namespace messenger::web {

namespace lib = com::corvelant::messenger::lib;
namespace client_errors = com::corvelant::messenger::client_errors;

template <typename Ret>
using Call_State = CompletionStateThingy<Completion, Ret>;

// The layer's own log channel (lines reach "app.log").
lib::Log_Source& web_log();

// Watches one reply callable: when its last copy goes without having been called (the library
// dropped the command unanswered), `on_dropped` runs, before what it holds is released.
struct Unanswered_Watch {
    explicit Unanswered_Watch(std::function<void()> dropped) : on_dropped(std::move(dropped)) {}
    ~Unanswered_Watch() {
        if (!called.load() && on_dropped) on_dropped();
    }
    std::function<void()> on_dropped;
    std::atomic<bool> called{false};
};

// The single-request reply rule: nothing once the call has failed; 1001 for a reply of another
// class or for none at all; the reply's own error; else `fill` with the typed reply.
template <typename Reply, typename State, typename Fill>
lib::Reply_Callback single_reply(std::shared_ptr<State> state, Fill fill) {
    auto watch = std::make_shared<Unanswered_Watch>([state] {
        if (state->error.load() == 0) state->set_error(client_errors::ILLEGAL_STATE);
    });
    return [state = std::move(state), fill = std::move(fill), watch = std::move(watch)](lib::Message_Ptr reply) mutable {
        watch->called.store(true);
        if (state->error.load() != 0) return;
        auto typed = std::dynamic_pointer_cast<Reply>(reply);
        if (!typed) {
            state->set_error(client_errors::ILLEGAL_STATE);
            return;
        }
        if (typed->error) {
            state->set_error(typed->error.value());
            return;
        }
        try {
            fill(*typed);
        } catch (const std::exception& e) {
            lib::Log_Line(web_log(), __FILE__, __LINE__, lib::LOG_WARNING) << "reply dropped: " << e.what();
            state->set_error(client_errors::ILLEGAL_STATE);
        }
    };
}

// The common call: test that the client exists and `required` holds, then send `make()`'s command
// with the single-request reply rule. The method's own reference goes when it returns.
template <typename Reply, typename Ret, typename Make, typename Fill>
void send_single(WebFunctions& web, Ret* ret, const Completion& done, bool required, Make make, Fill fill) {
    auto state = make_completion_state(done, ret);
    auto client = web.get_client();
    if (!client || !required) {
        state->set_error(client_errors::ILLEGAL_STATE);
        return;
    }
    client->send_message(make(), single_reply<Reply>(state, std::move(fill)));
}

inline auto no_fill() {
    return [](const auto&) {};
}

}  // namespace messenger::web
