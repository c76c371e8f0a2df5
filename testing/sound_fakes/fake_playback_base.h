// A playback engine that records every talker it is offered and accepts or refuses as scripted.
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "soundlinks/playback_base.h"

namespace sound_fakes {

struct StartedTalker {
    SoundConnection* connection = nullptr;
    uint64_t connectionId = 0;
    int talkerKey = 0;
    float volumeDb = 0.0f;
    bool priority = false;
    std::shared_ptr<Decode> decoder;
    int prebufferMs = 0;
};

class FakePlaybackBase : public PlaybackBase {
public:
    bool startTalker(SoundConnection* connection, uint64_t connectionId, int talkerKey, float volumeDb, bool priority,
                     std::shared_ptr<Decode> decoder, int prebufferMs) override {
        std::lock_guard lock(m_mutex);
        m_offered.push_back({connection, connectionId, talkerKey, volumeDb, priority, decoder, prebufferMs});
        if (m_accept) m_started.push_back(m_offered.back());
        return m_accept;
    }

    void releaseTalker(SoundConnection*, int talkerKey) override {
        std::lock_guard lock(m_mutex);
        m_released.push_back(talkerKey);
    }
    std::vector<int> released() const {
        std::lock_guard lock(m_mutex);
        return m_released;
    }

    void setAccept(bool accept) {
        std::lock_guard lock(m_mutex);
        m_accept = accept;
    }
    std::vector<StartedTalker> started() const {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    size_t offeredCount() const {
        std::lock_guard lock(m_mutex);
        return m_offered.size();
    }
    // Drops the engine's references to the decoders (as a finished talker's playback would).
    void clear() {
        std::lock_guard lock(m_mutex);
        m_started.clear();
        m_offered.clear();
    }

private:
    mutable std::mutex m_mutex;
    bool m_accept = true;
    std::vector<StartedTalker> m_offered;
    std::vector<StartedTalker> m_started;
    std::vector<int> m_released;
};

}  // namespace sound_fakes
