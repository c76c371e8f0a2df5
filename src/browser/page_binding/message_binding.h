// One page function's binding: the typed callable that the dispatcher reaches by page name.
// MessageBinding<Args...>::invoke reads entry i of the call's argument list into parameter i
// (reply handles take their callback id from their own entry) and calls the callable once, on the
// message-handler thread. The dispatcher refuses a list shorter than parameter_count() before
// invoke, so no callback id is ever read from a missing entry.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cef/cef_browser.h"
#include "cef/cef_process_message.h"
#include "page_api/page_values.h"
#include "page_api/reply_handles.h"
#include "page_api/value_readers.h"

namespace com::corvelant::client::ui {

// The N-th call argument for std::bind (1-based).
template <int N>
struct placeholder {};

}  // namespace com::corvelant::client::ui

template <int N>
struct std::is_placeholder<com::corvelant::client::ui::placeholder<N>> : std::integral_constant<int, N> {};

namespace com::corvelant::client::ui {

// The reader of one parameter type, in the four-parameter shape every reader shares.
template <class T>
struct ArgumentReader;

#define CV_ARGUMENT_READER(Type, expression)                                                      \
    template <>                                                                                   \
    struct ArgumentReader<Type> {                                                                 \
        static Type read(const CefListValue& list, const CefRefPtr<CefFrame>&, CefProcessId,      \
                         std::size_t index) {                                                     \
            return expression;                                                                    \
        }                                                                                         \
    };
CV_ARGUMENT_READER(bool, cef_list_get_bool(list, index))
CV_ARGUMENT_READER(int, cef_list_get_int(list, index))
CV_ARGUMENT_READER(uint32, static_cast<uint32>(cef_list_get_int(list, index)))
CV_ARGUMENT_READER(uint16, cef_list_get_uint16(list, index))
CV_ARGUMENT_READER(uint64, cef_list_get_uint64(list, index))
CV_ARGUMENT_READER(int64, cef_list_get_int64(list, index))
CV_ARGUMENT_READER(double, cef_list_get_double(list, index))
CV_ARGUMENT_READER(string, cef_list_get_string(list, index))
CV_ARGUMENT_READER(PropertyMap, cef_list_get_property_map(list, index))
CV_ARGUMENT_READER(vector<uint16>, cef_list_get_uint16_vector(list, index))
CV_ARGUMENT_READER(vector<uint32>, cef_list_get_uint32_vector(list, index))
CV_ARGUMENT_READER(vector<uint64>, cef_list_get_uint64_vector(list, index))
CV_ARGUMENT_READER(vector<string>, cef_list_get_string_vector(list, index))
CV_ARGUMENT_READER(vector<PropertyMap>, cef_list_get_property_map_vector(list, index))
#undef CV_ARGUMENT_READER

// The callback id is read without a type test, as the other integer readers.
template <class... R>
struct ArgumentReader<Callback<R...>> {
    static Callback<R...> read(const CefListValue& list, const CefRefPtr<CefFrame>& frame, CefProcessId process,
                               std::size_t index) {
        return Callback<R...>(frame, process, list.GetInt(index), /*flag=*/false);
    }
};
template <class... R>
struct ArgumentReader<PersistentCallback<R...>> {
    static PersistentCallback<R...> read(const CefListValue& list, const CefRefPtr<CefFrame>& frame,
                                         CefProcessId process, std::size_t index) {
        return PersistentCallback<R...>(frame, process, list.GetInt(index));
    }
};

// Reads every parameter of Args from the list into one tuple.
template <class... Args, std::size_t... I>
std::tuple<Args...> unpackArguments([[maybe_unused]] const CefListValue& list, [[maybe_unused]] const CefRefPtr<CefFrame>& frame,
                                    [[maybe_unused]] CefProcessId process,
                                    std::index_sequence<I...>) {
    return std::tuple<Args...>{ArgumentReader<Args>::read(list, frame, process, I)...};
}

// Whether a parameter type is a one-time reply handle.
template <class T>
struct is_reply_callback : std::false_type {};
template <class... R>
struct is_reply_callback<Callback<R...>> : std::true_type {};

// The index of the first one-time reply handle among Args, or nothing.
template <class... Args>
constexpr std::optional<std::size_t> first_reply_index() {
    constexpr bool flags[] = {is_reply_callback<Args>::value..., false};
    for (std::size_t i = 0; i < sizeof...(Args); ++i)
        if (flags[i]) return i;
    return std::nullopt;
}

class MessageBindingBase {
public:
    virtual ~MessageBindingBase() = default;
    // Where the call's one-time reply handle sits in the argument list (a call that is refused
    // is answered there), or nothing for a function without a reply.
    virtual std::optional<std::size_t> reply_index() const { return std::nullopt; }
    // Runs the page function with the arguments of `arguments`; whatever the member throws passes on.
    virtual void invoke(CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefListValue> arguments) = 0;
    // The number of list entries the binding reads.
    virtual std::size_t parameter_count() const = 0;
};

template <class... Args>
class MessageBinding final : public MessageBindingBase {
public:
    MessageBinding(std::string /*name*/, std::function<void(Args...)> callable) : callable_(std::move(callable)) {}

    void invoke(CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefListValue> arguments) override {
        call(*arguments, frame, source_process, std::index_sequence_for<Args...>{});
    }
    std::size_t parameter_count() const override { return sizeof...(Args); }
    std::optional<std::size_t> reply_index() const override { return first_reply_index<Args...>(); }

private:
    template <std::size_t... I>
    void call(const CefListValue& list, const CefRefPtr<CefFrame>& frame, CefProcessId process,
              std::index_sequence<I...> indices) {
        [[maybe_unused]] auto values = unpackArguments<Args...>(list, frame, process, indices);
        callable_(std::move(std::get<I>(values))...);
    }

    std::function<void(Args...)> callable_;
};

// Binds `member` of `object` with placeholder<1> .. placeholder<K>; the object is not owned.
template <class Family, class... Args, std::size_t... I>
std::function<void(Args...)> bind_member(void (Family::*member)(Args...), Family* object, std::index_sequence<I...>) {
    return std::bind(member, object, placeholder<static_cast<int>(I) + 1>{}...);
}

template <class Family, class... Args>
std::unique_ptr<MessageBindingBase> makeBinding(std::string name, void (Family::*member)(Args...), Family* object) {
    return std::make_unique<MessageBinding<Args...>>(std::move(name),
                                                     bind_member(member, object, std::index_sequence_for<Args...>{}));
}

}  // namespace com::corvelant::client::ui
