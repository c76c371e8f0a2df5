#include "input/input_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "input/key_code_table.h"

namespace com::corvelant::client::ui::input {

namespace {

constexpr auto kPassInterval = std::chrono::milliseconds(100);
constexpr auto kWarmUp = std::chrono::milliseconds(100);

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A plain decimal number that fits 32 bits; anything else is not a code.
std::optional<uint32_t> parseCode(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string mapModifier(const std::string& code) {
    int mapped = modifierKeyCode(code);
    return mapped < 0 ? code : std::to_string(mapped);
}

KeyColumn columnOf(int32_t os) { return os == 1 ? KeyColumn::Mac : KeyColumn::X11; }

bool contains(const std::vector<std::string>& list, const std::string& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

}  // namespace

int modifierKeyCode(const std::string& name) {
    if (name == "M_COMMAND") return 55;
    if (name == "M_SHIFT") return 56;
    if (name == "M_SHIFTLOCK") return 57;
    if (name == "M_OPTION") return 58;
    if (name == "M_CONTROL") return 59;
    return -1;
}

// ---- InputProvider ----

InputProvider::InputProvider(InputManager& owner, std::string device, int wake_mode)
    : owner_(owner), device_(std::move(device)), wake_mode_(wake_mode) {}

InputProvider::~InputProvider() = default;

std::string InputProvider::keyDisplayName(const std::string& code) { return code; }
std::string InputProvider::infoText() { return {}; }
void InputProvider::beginPass() {}
bool InputProvider::observeKey(const std::string&, const std::string&) { return false; }
void InputProvider::hotkeyAdded(const HotKey&) {}

void InputProvider::onKey(const std::string& code, bool released) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string key = device_ + ":" + code;
        if (released)
            pressed_.erase(std::remove(pressed_.begin(), pressed_.end(), key), pressed_.end());
        else if (!contains(pressed_, key))
            pressed_.push_back(std::move(key));
    }
    if (wake_mode_ == 0 && owner_.running()) owner_.wake();
}

std::vector<std::string> InputProvider::pressed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pressed_;
}

// ---- InputRecording ----

InputRecording::~InputRecording() { manager_.endRecording(this); }

void InputRecording::setCallback(RecordingCallback callback) {
    manager_.setRecordingCallback(this, std::move(callback));
}

// ---- InputManager ----

InputManager::InputManager(InputManagerOptions options)
    : clock_(options.clock ? *options.clock : system_shell_clock()),
      key_activity_(std::move(options.key_activity)) {
    if (options.start_thread) thread_ = std::thread([this] { run(); });
}

InputManager::~InputManager() {
    running_ = false;
    wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    providers_.clear();
}

InputProvider& InputManager::addProvider(std::unique_ptr<InputProvider> provider) {
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    providers_.push_back(std::move(provider));
    return *providers_.back();
}

InputProvider* InputManager::provider(const std::string& device) {
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    return findProvider(device);
}

void InputManager::addListener(HotkeyListener listener) {
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    listeners_.push_back(std::move(listener));
}

void InputManager::addHotkey(const HotKey& hotkey) {
    if (hotkey.keys.empty()) return;
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    for (auto& provider : providers_) provider->hotkeyAdded(hotkey);
    ActiveHotkey entry{hotkey, {}};
    for (const std::string& text : hotkey.keys) {
        SplitKeyResult split = splitKey(text);
        if (hotkey.os != 0 && split.device == "Keyboard") {
            auto code = parseCode(mapModifier(split.code));
            if (!code) continue;  // not a key of our code set: dropped
            entry.keys.push_back("Keyboard:" +
                                 std::to_string(convertKeyCode(*code, columnOf(hotkey.os))));
        } else if (text.find(':') != std::string::npos) {
            entry.keys.push_back(text);
        } else if (!split.device.empty()) {
            entry.keys.push_back(split.device + ":" + mapModifier(split.code));
        }
        // A text of no known form names no device and could never match: dropped.
    }
    active_.push_back(std::move(entry));
    std::stable_sort(active_.begin(), active_.end(),
                     [](const ActiveHotkey& a, const ActiveHotkey& b) {
                         return a.keys.size() > b.keys.size();
                     });
}

void InputManager::clearHotkeys() {
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    active_.clear();
}

std::unique_ptr<InputRecording> InputManager::startRecording() {
    std::unique_ptr<InputRecording> recording(new InputRecording(*this));
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    warm_up_ = true;
    warm_up_deadline_ = clock_.steady_now() + kWarmUp;
    recording_ = recording.get();
    return recording;
}

void InputManager::endRecording(InputRecording* recording) {
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    if (recording_ == recording) recording_ = nullptr;
}

void InputManager::setRecordingCallback(InputRecording* recording, RecordingCallback callback) {
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    recording->callback_ = std::move(callback);
}

std::string InputManager::keyDisplayName(const std::string& key, const HotKey& hotkey) {
    SplitKeyResult split = splitKey(normalizeKey(key, hotkey.os));
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    InputProvider* provider = findProvider(split.device);
    if (!provider) return "Missing hotkey plugin";
    return provider->keyDisplayName(split.code);
}

InputProvider* InputManager::findProvider(const std::string& device) {
    for (auto& provider : providers_)
        if (provider->name() == device) return provider.get();
    return nullptr;
}

SplitKeyResult InputManager::splitKey(const std::string& text) {
    bool gamepad = startsWithNoCase(text, "GAMEPAD") || startsWithNoCase(text, "JOYSTICK");
    std::size_t colon = text.find(':');
    if (startsWithNoCase(text, "GAMEPAD_JOYSTICK") || (colon != std::string::npos && !gamepad))
        return {text.substr(0, colon), colon == std::string::npos ? "" : text.substr(colon + 1)};
    for (const char* device : {"Keyboard", "Mouse"})
        if (startsWith(text, device)) return {device, text.substr(std::string(device).size())};
    if (startsWithNoCase(text, "GAMEPAD")) return {"Gamepad_Joystick", text.substr(7)};
    if (startsWithNoCase(text, "JOYSTICK")) return {"Gamepad_Joystick", text.substr(8)};
    return {};
}

std::string InputManager::normalizeKey(const std::string& key, int32_t os) {
    SplitKeyResult split = splitKey(key);
    std::string code = mapModifier(split.code);
    if (os != 0 && split.device == "Keyboard") {
        auto number = parseCode(code);
        if (!number) return "Error:Error";
        code = std::to_string(convertKeyCode(*number, columnOf(os)));
    }
    return split.device + ":" + code;
}

void InputManager::wake() {
    {
        std::lock_guard<std::mutex> guard(wait_mutex_);
        wake_pending_ = true;
    }
    wait_cv_.notify_all();
}

void InputManager::run() {
    while (running_) {
        runPass();
        std::unique_lock<std::mutex> lock(wait_mutex_);
        auto deadline = clock_.steady_now() + kPassInterval;
        while (!wake_pending_ && running_ && clock_.steady_now() < deadline)
            clock_.wait_until(wait_cv_, lock, deadline);
        wake_pending_ = false;
    }
}

void InputManager::runPass() {
    std::lock_guard<std::recursive_mutex> guard(data_mutex_);
    std::vector<std::string> current;
    for (auto& provider : providers_) {
        provider->beginPass();
        for (auto& key : provider->pressed()) current.push_back(std::move(key));
    }
    current.erase(std::unique(current.begin(), current.end()), current.end());

    std::vector<std::string> pressed, released;
    for (const auto& key : current)
        if (!contains(held_, key)) pressed.push_back(key);
    for (const auto& key : held_)
        if (!contains(current, key)) released.push_back(key);
    for (const auto& key : current) {
        SplitKeyResult split = splitKey(key);
        if (InputProvider* provider = findProvider(split.device))
            provider->observeKey(split.device, split.code);
    }
    if ((!pressed.empty() || !released.empty()) && key_activity_) key_activity_();

    held_ = current;
    std::vector<std::string> involved = current;
    involved.insert(involved.end(), released.begin(), released.end());
    if (involved.empty()) max_held_ = 0;

    if (warm_up_ && ((current.empty() && released.empty()) ||
                     clock_.steady_now() >= warm_up_deadline_))
        warm_up_ = false;

    if (recording_ && !warm_up_) {
        if (!released.empty()) {
            recording_->recorded_.clear();
        } else if (!pressed.empty()) {
            auto& recorded = recording_->recorded_;
            recorded.insert(recorded.end(), pressed.begin(), pressed.end());
            if (recording_->callback_) recording_->callback_(recorded);
        }
        return;
    }
    if (!involved.empty()) {
        matchHotkeys(pressed, released, involved);
        max_held_ = std::max(max_held_, held_.size());
    }
}

void InputManager::matchHotkeys(const std::vector<std::string>& pressed,
                                const std::vector<std::string>& released,
                                const std::vector<std::string>& involved) {
    for (const ActiveHotkey& entry : active_) {
        const HotKey& hotkey = entry.hotkey;
        bool up = hotkey.event_mode == "Up";
        const auto& trigger = up ? released : pressed;
        bool triggered = std::any_of(entry.keys.begin(), entry.keys.end(),
                                     [&](const std::string& key) { return contains(trigger, key); });
        if (!triggered) continue;
        if (up && !hotkey.action_auto && max_held_ > entry.keys.size()) continue;
        bool all = std::all_of(entry.keys.begin(), entry.keys.end(),
                               [&](const std::string& key) { return contains(involved, key); });
        if (!all) continue;
        if (!hotkey.action_auto && involved.size() != entry.keys.size()) continue;
        for (auto& listener : listeners_) listener(hotkey, true);
    }
}

}  // namespace com::corvelant::client::ui::input
