// The reply handles a page function receives as its last argument(s).
//
// Callback<R...> answers once: invoke (or the call operator) sends one "cvclient_callback" with the
// callback id, the flag and the values, through the frame that made the call, to the process that
// sent it. PersistentCallback<R...> answers many times ("cvclient_persistent_callback") until remove
// ("cvclient_persistent_callback_remove"). A handle is a counted frame reference and three plain
// values; copies may be invoked on any thread, each invocation builds its own message. A moved-from
// handle holds no frame and sends nothing.
#pragma once

#include <cstdint>
#include <utility>

#include "cef/cef_browser.h"
#include "cef/cef_process_message.h"
#include "page_api/value_writers.h"

namespace com::corvelant::client::ui {

namespace reply_detail {
template <class... Values>
void send(const CefRefPtr<CefFrame>& frame, CefProcessId target, const char* name, std::int32_t callback_id,
          bool flag, Values&&... values) {
    if (!frame) return;
    auto message = CefProcessMessage::Create(name);
    auto args = message->GetArgumentList();
    args->SetSize(2 + sizeof...(Values));
    args->SetInt(0, callback_id);
    args->SetBool(1, flag);
    std::size_t index = 2;
    (cef_list_set_value(*args, index++, std::forward<Values>(values)), ...);
    frame->SendProcessMessage(target, message);
}
}  // namespace reply_detail

template <class... R>
class Callback {
public:
    Callback() = default;
    Callback(CefRefPtr<CefFrame> frame, CefProcessId target_process, std::int32_t callback_id, bool flag = false)
        : frame_(std::move(frame)), target_process_(target_process), callback_id_(callback_id), flag_(flag) {}
    Callback(const Callback&) = default;
    Callback& operator=(const Callback&) = default;
    Callback(Callback&& other) noexcept
        : frame_(std::move(other.frame_)), target_process_(other.target_process_),
          callback_id_(other.callback_id_), flag_(other.flag_) {}
    Callback& operator=(Callback&& other) noexcept {
        frame_ = std::move(other.frame_);
        target_process_ = other.target_process_;
        callback_id_ = other.callback_id_;
        flag_ = other.flag_;
        return *this;
    }

    // Sends one reply; the handle stays usable (a second invoke sends a second reply).
    void invoke(R... values) const {
        reply_detail::send(frame_, target_process_, "cvclient_callback", callback_id_, flag_,
                           std::forward<R>(values)...);
    }
    void operator()(R... values) const { invoke(std::forward<R>(values)...); }

    // "immediate": answered while the page still waits synchronously; false unless a member sets it.
    void set_flag(bool flag) { flag_ = flag; }

    bool empty() const { return !frame_; }
    const CefRefPtr<CefFrame>& frame() const { return frame_; }
    CefProcessId target_process() const { return target_process_; }
    std::int32_t callback_id() const { return callback_id_; }
    bool flag() const { return flag_; }

private:
    CefRefPtr<CefFrame> frame_;
    CefProcessId target_process_ = PID_RENDERER;
    std::int32_t callback_id_ = 0;
    bool flag_ = false;
};

template <class... R>
class PersistentCallback {
public:
    PersistentCallback() = default;
    PersistentCallback(CefRefPtr<CefFrame> frame, CefProcessId target_process, std::int32_t callback_id)
        : frame_(std::move(frame)), target_process_(target_process), callback_id_(callback_id) {}

    void invoke(R... values) const {
        reply_detail::send(frame_, target_process_, "cvclient_persistent_callback", callback_id_, false,
                           std::forward<R>(values)...);
    }
    void operator()(R... values) const { invoke(std::forward<R>(values)...); }

    // Withdraws the page's function; the handle is spent afterwards and sends nothing more.
    void remove() {
        if (!frame_) return;
        auto message = CefProcessMessage::Create("cvclient_persistent_callback_remove");
        auto args = message->GetArgumentList();
        args->SetSize(1);
        args->SetInt(0, callback_id_);
        frame_->SendProcessMessage(target_process_, message);
        frame_ = nullptr;
    }

    bool empty() const { return !frame_; }
    const CefRefPtr<CefFrame>& frame() const { return frame_; }
    CefProcessId target_process() const { return target_process_; }
    std::int32_t callback_id() const { return callback_id_; }

private:
    CefRefPtr<CefFrame> frame_;
    CefProcessId target_process_ = PID_RENDERER;
    std::int32_t callback_id_ = 0;
};

}  // namespace com::corvelant::client::ui
