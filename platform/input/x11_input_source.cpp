#include "input/x11_input_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

namespace cvplatform {

struct X11InputSource::Native {
    Display* display = nullptr;
    int xi_opcode = 0;
    int min_keycode = 0;
    int max_keycode = 0;
    // Set by the I/O error exit handler: the connection is gone and no Xlib call may follow.
    bool broken = false;

    ~Native() {
        if (display && !broken) XCloseDisplay(display);
    }
};

namespace {

// Xlib's default would end the process when the server goes away; the source only stops reading.
void onConnectionLost(Display*, void* user_data) {
    static_cast<X11InputSource::Native*>(user_data)->broken = true;
}

}  // namespace

std::unique_ptr<X11InputSource> X11InputSource::open(const std::string& display_name,
                                                     Callbacks callbacks, std::string& error) {
    auto native = std::make_unique<Native>();
    native->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!native->display) {
        error = "cannot open the X display";
        return nullptr;
    }
    Display* display = native->display;
    XSetIOErrorExitHandler(display, onConnectionLost, native.get());
    int event = 0, err = 0;
    if (!XQueryExtension(display, "XInputExtension", &native->xi_opcode, &event, &err)) {
        error = "the X server has no input extension";
        return nullptr;
    }
    // 2.1 and later deliver raw events also while another client holds a grab.
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        error = "the X server's input extension is older than 2.0";
        return nullptr;
    }
    XDisplayKeycodes(display, &native->min_keycode, &native->max_keycode);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    if (native->broken) {
        error = "the X connection was lost";
        return nullptr;
    }
    auto source = std::unique_ptr<X11InputSource>(new X11InputSource(std::move(native), std::move(callbacks)));
    if (source->stop_fd_ < 0) {
        error = "cannot create the wake-up descriptor";
        return nullptr;
    }
    source->thread_ = std::thread([raw = source.get()] { raw->run(); });
    return source;
}

X11InputSource::X11InputSource(std::unique_ptr<Native> native, Callbacks callbacks)
    : native_(std::move(native)), callbacks_(std::move(callbacks)),
      stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11InputSource::~X11InputSource() {
    stopping_ = true;
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof(one));
        thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
}

std::string X11InputSource::keyName(uint32_t keycode) {
    std::string name;
    {
        std::lock_guard<std::mutex> guard(display_mutex_);
        Native& n = *native_;
        // A code outside the server's range would be a protocol error, which Xlib treats as fatal.
        if (n.broken || keycode < static_cast<uint32_t>(n.min_keycode) ||
            keycode > static_cast<uint32_t>(n.max_keycode))
            return {};
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(n.display, static_cast<KeyCode>(keycode), 1, &per_code);
        if (syms) {
            if (per_code > 0 && syms[0] != NoSymbol) {
                const char* text = XKeysymToString(syms[0]);
                if (text) name = text;
            }
            XFree(syms);
        }
    }
    // The reply was read on this thread: events that came with it wait in Xlib's queue, where the
    // event thread's poll cannot see them. Wake it to drain the queue.
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof(one));
    return name;
}

void X11InputSource::run() {
    struct RawEvent {
        bool key;
        uint32_t code;
        bool released;
    };
    std::vector<RawEvent> batch;
    const int x_fd = ConnectionNumber(native_->display);
    while (!stopping_) {
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // Events may already be queued in Xlib (read along with an earlier reply): drain first.
        bool queued;
        {
            std::lock_guard<std::mutex> guard(display_mutex_);
            queued = !native_->broken && XQLength(native_->display) > 0;
        }
        if (!queued) {
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                (void)!read(stop_fd_, &count, sizeof(count));
            }
            if (stopping_) break;
        }
        batch.clear();
        {
            std::lock_guard<std::mutex> guard(display_mutex_);
            Native& n = *native_;
            while (!n.broken && XPending(n.display) > 0 && !n.broken) {
                XEvent event;
                XNextEvent(n.display, &event);
                XGenericEventCookie& cookie = event.xcookie;
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    continue;
                }
                if (cookie.type != GenericEvent || cookie.extension != n.xi_opcode ||
                    !XGetEventData(n.display, &cookie))
                    continue;
                const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
                const uint32_t detail = static_cast<uint32_t>(raw->detail);
                switch (cookie.evtype) {
                    case XI_RawKeyPress: batch.push_back({true, detail, false}); break;
                    case XI_RawKeyRelease: batch.push_back({true, detail, true}); break;
                    case XI_RawButtonPress: batch.push_back({false, detail, false}); break;
                    case XI_RawButtonRelease: batch.push_back({false, detail, true}); break;
                    default: break;
                }
                XFreeEventData(n.display, &cookie);
            }
            if (n.broken) stopping_ = true;
        }
        if (!queued && (fds[0].revents & (POLLHUP | POLLERR))) stopping_ = true;
        for (const RawEvent& e : batch) {
            if (e.key)
                deliverKey(e.code, e.released);
            else
                deliverButton(e.code, e.released);
        }
    }
}

void X11InputSource::deliverKey(uint32_t keycode, bool released) {
    if (keycode >= keys_down_.size()) return;
    if (keys_down_.test(keycode) != released) return;  // a repeat, or a release never pressed
    keys_down_.set(keycode, !released);
    if (callbacks_.key) callbacks_.key(keycode, released);
}

void X11InputSource::deliverButton(uint32_t button, bool released) {
    if (button >= buttons_down_.size()) return;
    if (buttons_down_.test(button) != released) return;
    buttons_down_.set(button, !released);
    if (callbacks_.button) callbacks_.button(button, released);
}

}  // namespace cvplatform
