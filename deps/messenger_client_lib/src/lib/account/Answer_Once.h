// Helpers for the account and key chains, whose callbacks must be answered exactly once even when
// a step throws (a key generator, a missing service, a wipe that fails).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <system_error>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {

template <typename Callback>
Callback answer_once(Callback callback) {
    auto answered = std::make_shared<bool>(false);
    return [callback = std::move(callback), answered](const std::error_code& error) {
        if (*answered) return;
        *answered = true;
        callback(error);
    };
}

// Runs `step` with a callback that answers once. An exception the step throws before that answer
// becomes EXCEPTION (1002); one thrown after it (by the caller's own callback) goes on to the
// worker loop.
template <typename Callback, typename Step>
void run_guarded(const Callback& callback, Step step) {
    auto answered = std::make_shared<bool>(false);
    const Callback once = [callback, answered](const std::error_code& error) {
        if (*answered) return;
        *answered = true;
        callback(error);
    };
    try {
        step(once);
    } catch (const std::exception&) {
        if (*answered) throw;
        once(make_client_error_code(client_errors::EXCEPTION));
    }
}

}  // namespace com::corvelant::messenger::lib::account
