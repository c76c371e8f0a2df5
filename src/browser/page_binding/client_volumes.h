// ClientVolumeStore: the remembered volume and mute of other clients, by unique identifier, as one
// JSON object {uid: {"volume": dB (a floating-point number), "mute": true}}; a member that becomes
// empty goes. Loaded once at construction; saved 500 ms after the last change (the delay restarts
// with every change) on a task of its own, and at destruction when a change is still unsaved.
//
// Stored text that does not parse, or is not an object, counts as nothing remembered; members of
// other shapes are ignored by the readers and replaced by the writers. A bare number for a uid is
// an older form of {"volume": number}. A non-finite volume is refused (JSON has no such number).
//
// Any thread; one lock guards the object. Load and save functions are called without it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"

class TaskRunner;

namespace com::corvelant::client::ui {

class ClientVolumeStore {
public:
    using Load = std::function<std::optional<std::string>()>;
    using Save = std::function<void(const std::string& text)>;
    static constexpr std::int64_t kSaveDelayMs = 500;

    ClientVolumeStore(ShellClock& clock, const Load& load, Save save);
    ~ClientVolumeStore();
    ClientVolumeStore(const ClientVolumeStore&) = delete;
    ClientVolumeStore& operator=(const ClientVolumeStore&) = delete;

    struct Setting {
        bool mute = false;
        float volume = 0.0f;
    };
    Setting get(const std::string& uid) const;
    // Remembers `volume_db`; 0 forgets the volume. False (nothing changes) for a non-finite volume.
    bool set_volume(const std::string& uid, double volume_db);
    // Remembers (or forgets) the mute of each uid in order.
    void set_mute(const std::vector<std::string>& uids, bool mute);
    // The compact JSON text of everything remembered ("null" while nothing ever was).
    std::string text() const;

private:
    struct State;
    void changed();
    void save_now();

    const Save save_;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;  // guarded by mutex_
    std::unique_ptr<TaskRunner> saver_;
};

}  // namespace com::corvelant::client::ui
