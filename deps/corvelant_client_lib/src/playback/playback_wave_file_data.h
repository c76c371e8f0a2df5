// One wave file played on a server connection: reads the file ahead in blocks (asynchronously,
// completions on the file layer's thread) into a byte ring at the connection's mixing rate and
// feeds a leaf channel in the connection's wave mixer. Plays once or loops; short looping files
// are read once and played from memory. Marks itself finished for the owner's collection pass.
//
// Locks: the owner's recursive mutex guards the channel, the ring and the pending position; the
// object's own mutex the read position, the decision to start a read and the closing mark. At most
// one read is in flight. Destruction marks the object closing, then drops the reader, which waits
// for a completion already running (that one sees the mark and starts nothing new). A completion
// touches the reader only under the object's mutex after a check of the mark: the pointer is
// emptied before the reader's destruction waits, so an unchecked use could meet it empty. So the object
// must be destroyed without the owner's mutex held (the owner takes it out of its table first).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soundmix/genericsoundchannel.h"
#include "soundprims/genericringbuffer.h"
#include "wavefile/wavereader.h"

struct SpeexResamplerState_;
class GenericChannelConverter;

namespace com::corvelant::audio::playback {

class Server_Connection_Data;

class Wave_Play_Data {
public:
    Wave_Play_Data(const std::string& path, Server_Connection_Data* owner, Rolloff3DCallback rolloff, bool loop);
    Wave_Play_Data(std::unique_ptr<WaveReader> reader, Server_Connection_Data* owner, Rolloff3DCallback rolloff,
                   bool loop);
    ~Wave_Play_Data();
    Wave_Play_Data(const Wave_Play_Data&) = delete;
    Wave_Play_Data& operator=(const Wave_Play_Data&) = delete;

    [[nodiscard]] uint16_t start();
    void readAhead();
    void pause(bool paused);
    void set3DPosition(const Vector3& position);
    void fill(int16_t* out, int frames, int outChannels, const uint32_t* channelSpeakers, uint32_t* fillMask,
              const SoundRender3DInfo* listener, const SpeakerChannelInfo* speakers);

    bool finished() const { return m_finished.load(); }
    bool loops() const { return m_loop; }
    bool hasChannel();
    int32_t ringCapacity();
    bool ringFrozen();

private:
    void initCallback(uint16_t error);
    void bufferReadCallback(uint16_t error, const std::vector<int16_t>& samples, int frames, bool first);
    void scheduleReadData();

    std::recursive_mutex m_mutex;
    Server_Connection_Data* m_owner;
    std::unique_ptr<GenericComplexSoundChannelContent> m_channel;
    std::unique_ptr<GenericRingBuffer> m_ring;
    std::unique_ptr<WaveReader> m_reader;
    SpeexResamplerState_* m_resampler = nullptr;
    int64_t m_read_position = 0;
    Vector3 m_pending_position;
    bool m_loop;
    std::atomic<bool> m_is_reading{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_end_of_file{false};
    std::atomic<bool> m_closing{false};  // set under m_mutex
    std::vector<int16_t> m_resampled;    // completion thread only
    Rolloff3DCallback m_rolloff;
    std::unique_ptr<GenericChannelConverter> m_converter;
    int m_mono_destination;
    int32_t m_channels = 0;
    // The file's channel mask, taken at start: the device's fills never touch the reader, which
    // the destructor lets go while the channel may still be filled.
    uint32_t m_channel_mask = 0;
    int32_t m_file_rate = 0;
    int32_t m_mixing_rate = 0;
};

}  // namespace com::corvelant::audio::playback
