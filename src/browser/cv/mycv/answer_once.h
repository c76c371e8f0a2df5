// An answer to the page that runs at most once, from whichever thread gets there first; later
// calls (a repeated result from the service, a second path) find it spent.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace com::corvelant::client::ui {

template <class... A>
std::function<void(A...)> answer_once(std::function<void(A...)> f) {
    auto spent = std::make_shared<std::atomic<bool>>(false);
    return [f = std::move(f), spent](A... args) {
        if (f && !spent->exchange(true)) f(std::forward<A>(args)...);
    };
}

}  // namespace com::corvelant::client::ui
