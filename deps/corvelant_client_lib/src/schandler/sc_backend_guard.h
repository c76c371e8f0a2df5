// Keeps every sound backend from changing its devices while a connection's devices change: the
// outermost lock of the handler's sound operations.
#pragma once

#include "sounddevices/sounddevicemanager.h"

class BackendGuard {
public:
    // `manager` may be null (handlers without a sound side): then nothing is locked.
    explicit BackendGuard(SoundDeviceManager* manager) : m_manager(manager) {
        if (m_manager) m_manager->lock_backends();
    }
    ~BackendGuard() {
        if (m_manager) m_manager->unlock_backends();
    }
    BackendGuard(const BackendGuard&) = delete;
    BackendGuard& operator=(const BackendGuard&) = delete;

private:
    SoundDeviceManager* m_manager;
};
