// The shared state of one web method call: the method and every reply callable hold a reference;
// when the last one goes, the completion runs once with the recorded error code.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace messenger::web {

template <typename Done, typename Ret>
class CompletionStateThingy {
public:
    CompletionStateThingy(Done done_callable, Ret* return_message)
        : done(std::move(done_callable)), ret(return_message), exceptions_at_start_(std::uncaught_exceptions()) {}
    // A method that throws before it hands the state on does not complete here: its caller
    // answers the call as failed by the exception.
    ~CompletionStateThingy() {
        try {
            if (done && std::uncaught_exceptions() <= exceptions_at_start_) done(error.load());
        } catch (...) {
            // The answer could not be delivered (encoding failed); nothing is left to tell.
        }
    }
    CompletionStateThingy(const CompletionStateThingy&) = delete;
    CompletionStateThingy& operator=(const CompletionStateThingy&) = delete;

    // A non-zero code clears the Return and is recorded; returns the code.
    int32_t set_error(int32_t code) {
        if (code != 0) {
            if (ret != nullptr) ret->Clear();
            error.store(code);
        }
        return code;
    }

    std::atomic<int32_t> error{0};
    Done done;
    Ret* ret;

private:
    int exceptions_at_start_;
};

template <typename Done, typename Ret>
std::shared_ptr<CompletionStateThingy<Done, Ret>> make_completion_state(Done done, Ret* ret) {
    return std::make_shared<CompletionStateThingy<Done, Ret>>(std::move(done), ret);
}

}  // namespace messenger::web
