// The X input source against a real X server (a virtual display of the test's own): keys and
// buttons injected through the server's test extension arrive as raw events, once each.
#include "input/x11_input_source.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace cvplatform {
namespace {

struct Seen {
    bool key;
    uint32_t code;
    bool released;
    bool operator==(const Seen& o) const { return key == o.key && code == o.code && released == o.released; }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << (s.key ? "key " : "button ") << s.code << (s.released ? " up" : " down");
}

class Recorder {
public:
    X11InputSource::Callbacks callbacks() {
        return {[this](uint32_t code, bool released) { add({true, code, released}); },
                [this](uint32_t button, bool released) { add({false, button, released}); }};
    }
    // Waits until `last` was seen; the deadline only bounds a hang.
    std::vector<Seen> until(const Seen& last) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            return !seen_.empty() && seen_.back() == last;
        });
        return seen_;
    }
    // Waits until `count` events were seen; the deadline only bounds a hang.
    std::size_t atLeast(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
        return seen_.size();
    }

private:
    void add(Seen s) {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back(s);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// A second client of the same display that injects input.
class Injector {
public:
    Injector() : display_(XOpenDisplay(nullptr)) {}
    ~Injector() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void key(unsigned code, bool down) { XTestFakeKeyEvent(display_, code, down, CurrentTime); }
    void button(unsigned number, bool down) { XTestFakeButtonEvent(display_, number, down, CurrentTime); }
    void flush() { XSync(display_, False); }

private:
    Display* display_;
};

constexpr uint32_t kA = 38, kB = 56, kControlL = 37, kKeypadEnter = 104;

TEST(X11InputSource, InjectedKeysAndButtonsArriveOnceEach) {
    Recorder recorder;
    std::string error;
    auto source = X11InputSource::open("", recorder.callbacks(), error);
    ASSERT_TRUE(source) << error;
    Injector inject;
    ASSERT_TRUE(inject.ok());

    inject.key(kControlL, true);
    inject.key(kA, true);
    inject.key(kA, true);  // a repeat of a held key
    inject.key(kA, false);
    inject.key(kA, false);  // a release of a key that is up
    inject.key(kControlL, false);
    inject.button(1, true);
    inject.button(3, true);
    inject.button(1, false);
    inject.button(3, false);
    inject.key(kKeypadEnter, true);
    inject.key(kKeypadEnter, false);
    inject.key(kB, true);
    inject.key(kB, false);
    inject.flush();

    const std::vector<Seen> expected = {
        {true, kControlL, false}, {true, kA, false},  {true, kA, true},
        {true, kControlL, true},  {false, 1, false},  {false, 3, false},
        {false, 1, true},         {false, 3, true},   {true, kKeypadEnter, false},
        {true, kKeypadEnter, true}, {true, kB, false}, {true, kB, true},
    };
    EXPECT_EQ(recorder.until({true, kB, true}), expected);
}

TEST(X11InputSource, KeyNamesComeFromTheKeyboardMap) {
    std::string error;
    auto source = X11InputSource::open("", {}, error);
    ASSERT_TRUE(source) << error;
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {kA, "a"}, {36, "Return"}, {kKeypadEnter, "KP_Enter"}, {kControlL, "Control_L"},
        {9, "Escape"}, {0, ""}, {7, ""}, {256, ""}, {4000000000u, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(source->keyName(c.code), c.name) << c.code;
}

TEST(X11InputSource, EventsAfterANameLookupAreNotHeldBack) {
    // A lookup reads its reply on the caller's thread; events that came with it must still be
    // delivered without waiting for further input.
    Recorder recorder;
    std::string error;
    auto source = X11InputSource::open("", recorder.callbacks(), error);
    ASSERT_TRUE(source) << error;
    Injector inject;
    ASSERT_TRUE(inject.ok());
    for (int i = 0; i < 20; ++i) {
        inject.key(kB, true);
        inject.key(kB, false);
        inject.flush();
        (void)source->keyName(kA);
        const auto expected = static_cast<std::size_t>(2 * (i + 1));
        ASSERT_EQ(recorder.atLeast(expected), expected);
    }
}

TEST(X11InputSource, NoDisplayIsAClearError) {
    std::string error;
    EXPECT_FALSE(X11InputSource::open("unix:/nonexistent-display:77", {}, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace cvplatform
