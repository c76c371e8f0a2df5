// What the connection handler asks of the playback side during connect and reset. The sound
// subsystem implements it over its playback manager, playback object and decode manager; until it
// is joined, a handler without one skips these steps.
#pragma once

#include <cstdint>

class ScSoundSide {
public:
    virtual ~ScSoundSide() = default;
    // Drops the decoders of every talker of the connection.
    virtual void clearTalkers(uint64_t handlerId) = 0;
    // Re-applies "comfort_noise_enabled" on the connection's playback device.
    virtual void applyComfortNoise(uint64_t handlerId) = 0;
    // Dims other talkers by this many decibels while a priority speaker talks.
    virtual void setPriorityDimming(uint64_t handlerId, float decibels) = 0;
};
