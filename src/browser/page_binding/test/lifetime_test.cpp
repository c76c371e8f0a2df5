// Reference counting and destruction of the binding object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "binding_test_support.h"

namespace binding_test {
namespace {

// Reports its own destruction, which happens with the binding object's.
struct DestructionProbe : ui::MessageBindingBase {
    // The probe stores both promises by reference or pointer, so the test must declare them before
    // the binding and keep them alive until the binding is gone.
    DestructionProbe(std::promise<std::thread::id>& destroyed, std::promise<std::thread::id>* entered = nullptr,
                     std::shared_future<void> release = {})
        : destroyed(destroyed), entered(entered), release(std::move(release)) {}
    // A promise takes one value only, and a second set_value would throw out of a destructor and
    // end the process, so each probe needs a promise of its own.
    ~DestructionProbe() override { destroyed.set_value(std::this_thread::get_id()); }
    void invoke(CefRefPtr<CefFrame>, CefProcessId, CefRefPtr<CefListValue>) override {
        if (entered) entered->set_value(std::this_thread::get_id());
        // A default-constructed shared_future has no state and must not be waited on. With the
        // default argument the call therefore returns at once.
        if (release.valid()) release.wait();
    }
    std::size_t parameter_count() const override { return 0; }

    std::promise<std::thread::id>& destroyed;
    std::promise<std::thread::id>* entered;
    std::shared_future<void> release;
};

TEST(BindingLifetime, TheFirstReferenceAndDestructionWithoutBrowsers) {
    FakeBackends fakes;
    std::promise<std::thread::id> destroyed;
    auto* raw = new ui::CVBindingBrowser(fakes.setup());
    // A new object starts with no references; the CefRefPtr below takes the first. The count then
    // goes 1, 2, and back to 0 at the closing brace, after which raw dangles.
    EXPECT_FALSE(raw->HasAtLeastOneRef());
    raw->registerBinding("probe", std::make_unique<DestructionProbe>(destroyed));
    {
        CefRefPtr<ui::CVBindingBrowser> held(raw);
        EXPECT_TRUE(held->HasOneRef());
        CefRefPtr<ui::CVBindingBrowser> second = held;
        EXPECT_FALSE(held->HasOneRef());
    }
    auto done = destroyed.get_future();
    // A wait of zero seconds accepts no delay: the probe must already have gone when the block
    // ended, on this thread.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(done.get(), std::this_thread::get_id());
}

TEST(BindingLifetime, AWaitingCallKeepsTheObjectAliveAndItDiesOnTheHandlerThread) {
    FakeBackends fakes;
    std::promise<std::thread::id> destroyed, entered;
    std::promise<void> release;
    auto frame = CefRefPtr<RecordingFrame>(new RecordingFrame(kHomePage, true));
    auto browser = CefRefPtr<RecordingBrowser>(new RecordingBrowser(1, frame));
    auto destroyed_future = destroyed.get_future();
    {
        CefRefPtr<ui::CVBindingBrowser> binding(new ui::CVBindingBrowser(fakes.setup()));
        binding->registerBinding("hold",
                                 std::make_unique<DestructionProbe>(destroyed, &entered, release.get_future().share()));
        binding->addBrowser(browser);
        // The call blocks in invoke on the handler thread, so the block's end drops the test's
        // reference while the call is still running.
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER, page_call("CVClient.hold"));
    }
    auto entered_future = entered.get_future();
    ASSERT_EQ(entered_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // get() empties the future, so the thread id is kept for the comparison at the end.
    const auto handler_thread = entered_future.get();
    // The caller's reference is gone; the waiting call still holds one.
    EXPECT_EQ(destroyed_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Lets invoke return. The reference held for the call is then the last one, so the destructor
    // runs on the handler thread.
    release.set_value();
    ASSERT_EQ(destroyed_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(destroyed_future.get(), handler_thread);
}

}  // namespace
}  // namespace binding_test
