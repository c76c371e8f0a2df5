// The hotkey input service: input providers report keys going down and up; an input thread of the
// manager's own evaluates the held keys in passes, fires the hotkeys of the active list to the
// listeners and feeds the current recording.
//
// Threads: providers' onKey runs on the source's thread (their own lock, then the wait lock); the
// passes run on the input thread under the data lock, and call the listeners, the recording
// callback and the key-activity hook while holding it, so those must not call back into the
// manager. Hotkey and recording changes come from any thread under the data lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "cv/sync/items/ui_items.h"

namespace com::corvelant::client::ui::input {

using HotKey = sync::HotKey;
using HotkeyListener = std::function<void(const HotKey&, bool)>;
using RecordingCallback = std::function<void(const std::vector<std::string>&)>;

class InputManager;

struct SplitKeyResult {
    std::string device;
    std::string code;
    bool operator==(const SplitKeyResult& o) const { return device == o.device && code == o.code; }
};

// The macOS key code of a modifier name ("M_SHIFT" -> 56); -1 for other texts.
int modifierKeyCode(const std::string& name);

class InputProvider {
public:
    // wake_mode 0: every change wakes the input thread; other values wait for the next pass.
    InputProvider(InputManager& owner, std::string device, int wake_mode);
    virtual ~InputProvider();
    InputProvider(const InputProvider&) = delete;
    InputProvider& operator=(const InputProvider&) = delete;

    virtual std::string keyDisplayName(const std::string& code);
    virtual std::string infoText();
    virtual void beginPass();
    virtual bool observeKey(const std::string& device, const std::string& code);
    virtual void hotkeyAdded(const HotKey& hotkey);

    // A key of this device went down (released false) or up.
    void onKey(const std::string& code, bool released);

    const std::string& name() const { return device_; }
    // The identifiers of this device's keys that are down, in the order they went down.
    std::vector<std::string> pressed() const;

private:
    InputManager& owner_;
    const std::string device_;
    const int wake_mode_;
    mutable std::mutex mutex_;
    std::vector<std::string> pressed_;
};

// A recording of key combinations; destroying it ends the recording.
class InputRecording {
public:
    virtual ~InputRecording();
    InputRecording(const InputRecording&) = delete;
    InputRecording& operator=(const InputRecording&) = delete;

    void setCallback(RecordingCallback callback);

private:
    friend class InputManager;
    explicit InputRecording(InputManager& manager) : manager_(manager) {}

    InputManager& manager_;
    RecordingCallback callback_;
    std::vector<std::string> recorded_;
};

struct InputManagerOptions {
    ShellClock* clock = nullptr;             // the system clock when none
    std::function<void()> key_activity;      // called when keys went down or up
    bool start_thread = true;                // false: the owner drives the passes with runPass
};

class InputManager {
public:
    explicit InputManager(InputManagerOptions options = {});
    virtual ~InputManager();
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Takes ownership; providers are consulted in the order added.
    InputProvider& addProvider(std::unique_ptr<InputProvider> provider);
    // The provider of that device, or null; it lives as long as the manager.
    InputProvider* provider(const std::string& device);
    void addListener(HotkeyListener listener);
    void addHotkey(const HotKey& hotkey);
    void clearHotkeys();
    std::unique_ptr<InputRecording> startRecording();
    std::string keyDisplayName(const std::string& key, const HotKey& hotkey);

    static SplitKeyResult splitKey(const std::string& text);
    // One key of a hotkey recorded on system `os`, as an identifier in our code set.
    static std::string normalizeKey(const std::string& key, int32_t os);

    // One input pass (the input thread runs them; owners without the thread call it directly).
    void runPass();

    // Wakes the input thread for a pass (providers call it).
    void wake();
    bool running() const { return running_; }

private:
    friend class InputRecording;
    struct ActiveHotkey {
        HotKey hotkey;
        std::vector<std::string> keys;
    };

    void run();
    InputProvider* findProvider(const std::string& device);  // data lock held
    void matchHotkeys(const std::vector<std::string>& pressed,
                      const std::vector<std::string>& released,
                      const std::vector<std::string>& involved);
    void endRecording(InputRecording* recording);
    void setRecordingCallback(InputRecording* recording, RecordingCallback callback);

    ShellClock& clock_;
    std::function<void()> key_activity_;
    std::atomic<bool> running_{true};

    // Recursive: the listeners and the recording callback run under it and may ask for display
    // names, which take it again.
    std::recursive_mutex data_mutex_;
    InputRecording* recording_ = nullptr;
    std::vector<std::unique_ptr<InputProvider>> providers_;
    std::vector<ActiveHotkey> active_;
    std::vector<std::string> held_;
    std::vector<HotkeyListener> listeners_;
    bool warm_up_ = false;
    ShellClock::steady_time warm_up_deadline_{};
    std::size_t max_held_ = 0;

    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    bool wake_pending_ = false;

    std::thread thread_;
};

}  // namespace com::corvelant::client::ui::input
