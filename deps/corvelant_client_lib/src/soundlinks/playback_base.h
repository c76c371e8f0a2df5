// The playback engine as the decoding side sees it: new talkers are introduced here.
// The engine's other operations (devices, volumes, wave files, 3D) join this interface with it.
#pragma once

#include <cstdint>
#include <memory>

class SoundConnection;
class Decode;

class PlaybackBase {
public:
    virtual ~PlaybackBase() = default;

    // Takes on a talker (key: client id, negated for whisper) whose packets `decoder` orders and
    // decodes. Called by the decode manager without its lock, from the thread delivering voice.
    virtual bool startTalker(SoundConnection* connection, uint64_t connectionId, int talkerKey, float volumeDb,
                             bool priority, std::shared_ptr<Decode> decoder, int prebufferMs) = 0;
    // The talker is gone (left, or its connection's talkers were cleared): what the engine keeps for
    // it across talk spurts (its gain-control state) may go. Called without the decode manager's lock.
    virtual void releaseTalker(SoundConnection* connection, int talkerKey) = 0;
};
