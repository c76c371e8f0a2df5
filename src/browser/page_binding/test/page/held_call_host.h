// One voice-library call on the message-handler thread held until the test lets it go, for the
// tests that need a page call to answer late (as on a busy machine). A test's hook of the library
// calls hold() where the call is to wait, once the test armed it. The state is static: the hooks
// are plain functions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "binding_page_host.h"

namespace binding_page {

template <class Host>
class HeldCallHost : public Host {
protected:
    void Configure(ui::BindingSetup& setup) override {
        Host::Configure(setup);
        real_ = setup.voice_lib;
    }
    void Release() override {
        release();
        Host::Release();
    }
    // The next hold() on the message-handler thread waits.
    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        runner_ = this->binding->messageHandlerRunner();
        armed_ = true;
        held_ = released_ = false;
    }
    // A call waits there.
    bool Held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    static void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // The library's functions as the binding set-up had them before a test's hooks.
    static const ui::VoiceLibApi& real() { return real_; }
    static bool on_handler_thread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return armed_ && runner_ && runner_->BelongsToCurrentThread();
    }
    // A hook at the point to hold calls this (with `mutex_` held): the call waits for the test.
    static void hold(std::unique_lock<std::mutex>& lock) {
        armed_ = false;
        held_ = true;
        // Only bounds a hang: the test releases it.
        changed_.wait_for(lock, std::chrono::seconds(60), [] { return released_; });
    }
    // hold() when armed and on the message-handler thread.
    static void hold_on_handler_thread() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (armed_ && runner_ && runner_->BelongsToCurrentThread()) hold(lock);
    }

    static inline ui::VoiceLibApi real_{};
    static inline std::mutex mutex_;
    static inline bool armed_ = false;

private:
    static inline std::condition_variable changed_;
    static inline CefRefPtr<CefTaskRunner> runner_;
    static inline bool held_ = false, released_ = false;
};

}  // namespace binding_page
