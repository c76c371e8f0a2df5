// Handing a reply handle to a layer that answers later, as a plain function.
#pragma once

#include <functional>
#include <tuple>
#include <utility>

#include "page_api/reply_handles.h"

namespace com::corvelant::client::ui {

// A function that, given a handle, invokes it with `fixed` values.
template <class Handle, class... Fixed>
std::function<void(Handle)> wrap_callback(Fixed&&... fixed) {
    return [values = std::make_tuple(std::forward<Fixed>(fixed)...)](Handle handle) {
        std::apply([&](const auto&... v) { handle.invoke(v...); }, values);
    };
}

// Hands `handle` to `operation` on `object` as a std::function of its reply signature; with no
// object, answers through `fallback` at once on this thread. An empty fallback throws
// std::bad_function_call (the dispatcher logs it).
template <class Object, class Operation, class... R>
void call_or_fallback(Object* object, Operation operation, const std::function<void(Callback<R...>)>& fallback,
                      Callback<R...> handle) {
    if (object) {
        std::invoke(operation, object, std::function<void(R...)>(std::move(handle)));
        return;
    }
    fallback(std::move(handle));
}

// The same with one leading argument passed to the operation before the function.
template <class Object, class Operation, class Leading, class... R>
void call_or_fallback(Object* object, Operation operation, Leading&& leading,
                      const std::function<void(Callback<R...>)>& fallback, Callback<R...> handle) {
    if (object) {
        std::invoke(operation, object, std::forward<Leading>(leading), std::function<void(R...)>(std::move(handle)));
        return;
    }
    fallback(std::move(handle));
}

}  // namespace com::corvelant::client::ui
