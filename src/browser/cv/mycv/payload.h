// Payload: the record that travels with one account-service request from the glue through the
// account manager and comes back, unchanged, with the event that answers it. It holds exactly one
// answer function; a receiver calls it only when the record holds the alternative the receiver
// expects and the function is set. Made once through a shared pointer and never copied; the
// function itself is not changed after construction, so any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "values/values.h"

namespace com::corvelant::common {

// The result of a badge-code redemption, as the badge service reports it.
enum class Badges_Request_Error : std::uint32_t {
    success = 0,
    failed = 1,
    other = 2,
    session_expired = 3,
    invalid_code = 4,
    already_present = 5,
};

class Payload {
public:
    using Login_Answer = std::function<void(std::uint32_t, const std::string&)>;                // 0
    using Management_Answer = std::function<void(account::Management_Error)>;                   // 1
    using Key_Answer = std::function<void(account::Management_Error, const std::string&)>;      // 2
    using Badge_Answer = std::function<void(Badges_Request_Error)>;                             // 3
    using Text_Answer = std::function<void(const std::string&)>;                                // 4
    using Answer = std::variant<Login_Answer, Management_Answer, Key_Answer, Badge_Answer, Text_Answer>;

    // An empty record: alternative 0 without a function.
    Payload() = default;
    template <std::size_t I, class F>
    static std::shared_ptr<Payload> make(F f) {
        auto payload = std::make_shared<Payload>();
        payload->answer_.template emplace<I>(std::move(f));
        return payload;
    }
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    std::size_t index() const { return answer_.index(); }
    // The function of alternative I when the record holds it and it is set; else null.
    template <std::size_t I>
    const std::variant_alternative_t<I, Answer>* get() const {
        const auto* f = std::get_if<I>(&answer_);
        return f != nullptr && *f ? f : nullptr;
    }

private:
    Answer answer_;
};

}  // namespace com::corvelant::common
