// X11InputSource: system-wide key and button events from an X server, read as XInput2 raw events
// of the root window on a display connection of its own, so keys arrive while other windows have
// the focus. Only X clients' input is seen: under a Wayland session, keys typed into native
// Wayland windows never reach an X server.
//
// Events are delivered on the source's own thread, without any of the source's locks held. Repeats
// are filtered: a press of a key that is already down (auto-repeat) and a release of a key that is
// not down are not delivered. Key codes are X11 key codes (the evdev code plus 8); buttons are X11
// button numbers (1 left, 2 middle, 3 right, 4 to 7 the wheel, 8 and 9 the side buttons).
//
// `keyName` may be called from any thread.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cvplatform {

class X11InputSource {
public:
    struct Callbacks {
        std::function<void(uint32_t keycode, bool released)> key;
        std::function<void(uint32_t button, bool released)> button;
    };

    // Opens `display_name` (the DISPLAY variable when empty). Null, with `error` set to a
    // readable reason, when there is no display or the server lacks XInput 2.0.
    static std::unique_ptr<X11InputSource> open(const std::string& display_name, Callbacks callbacks,
                                                std::string& error);
    // Stops and joins the event thread; no callback runs once it returns.
    ~X11InputSource();
    X11InputSource(const X11InputSource&) = delete;
    X11InputSource& operator=(const X11InputSource&) = delete;

    // The keyboard map's name of the key's unshifted symbol ("a", "Control_L", "KP_Enter");
    // empty when the key has no symbol.
    std::string keyName(uint32_t keycode);

public:
    struct Native;  // the connection; public for the connection-loss handler only

private:
    X11InputSource(std::unique_ptr<Native> native, Callbacks callbacks);
    void run();
    void deliverKey(uint32_t keycode, bool released);
    void deliverButton(uint32_t button, bool released);

    std::unique_ptr<Native> native_;  // the display; guarded by display_mutex_
    std::mutex display_mutex_;
    Callbacks callbacks_;
    std::bitset<256> keys_down_;      // event thread only
    std::bitset<32> buttons_down_;    // event thread only
    int stop_fd_ = -1;                // an eventfd: wakes the event thread (stop, queued events)
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace cvplatform
