/*
 * Plays one wave file by keeping a byte ring filled from asynchronous reads while the mixer drains
 * it. start() opens the reader, initCallback sizes the ring and asks for the first block, and
 * bufferReadCallback stores that block, adds the channel and asks for more through
 * scheduleReadData. Each completion chains the next read until the ring lacks room; readAhead
 * picks the chain up again after fill has made space. Errors and the played-out end both surface
 * only as the finished mark. Ring and channel are touched under the owner's mutex, the read
 * position under the object's own, and the two are taken one after the other.
 */
#include "playback/playback_wave_file_data.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "corvelog/log.h"
#include "playback/playback_sample_buffer_data.h"
#include "playback/playback_server_connection_data.h"
#include "soundconvert/genericchannelconverter.h"

namespace com::corvelant::audio::playback {

Wave_Play_Data::Wave_Play_Data(const std::string& path, Server_Connection_Data* owner, Rolloff3DCallback rolloff,
                               bool loop)
    : Wave_Play_Data(std::make_unique<WaveReader>(path), owner, std::move(rolloff), loop) {}

Wave_Play_Data::Wave_Play_Data(std::unique_ptr<WaveReader> reader, Server_Connection_Data* owner,
                               Rolloff3DCallback rolloff, bool loop)
    : m_owner(owner), m_reader(std::move(reader)), m_loop(loop), m_rolloff(std::move(rolloff)) {
    // The owner's lock covers reading its mixer. Both values are taken once, so ring sizes and
    // resampling rest on one mixing rate for the object's whole life.
    std::lock_guard guard(owner->mutex());
    m_mono_destination = owner->waveMixer().getMonoSpeakerDestination();
    m_mixing_rate = owner->mixingRate();
}

Wave_Play_Data::~Wave_Play_Data() {
    {
        // Taking the lock to set the mark waits out a completion or scheduleReadData call that has
        // passed its check and is still using the reader.
        std::lock_guard guard(m_mutex);
        m_closing.store(true);
    }
    // The reader next: it drops a read not yet completed and waits for a completion already
    // running, which would otherwise use the rest (and could still add the channel).
    m_reader.reset();
    {
        // No completion can add a channel any more, so this removal is final. The mixer holds a
        // plain pointer whose callback runs fill on this object, so it must go before the members
        // do.
        std::lock_guard guard(m_owner->mutex());
        if (m_channel) m_owner->waveMixer().removeChannel(m_channel.get());
    }
    // Only completions use the resampler, and they ended with the reader, so it needs no lock
    // here.
    if (m_resampler) speex_resampler_destroy(m_resampler);
}

// The result covers only the request. Later failures reach the owner through finished(), not
// through a return value.
uint16_t Wave_Play_Data::start() {
    return m_reader->init([this](uint16_t error) { initCallback(error); });
}

void Wave_Play_Data::initCallback(uint16_t error) {
    int64_t frames = 0;
    {
        // The mark and the reader under one lock: the destruction marks first and only then lets
        // the reader go, so a completion that passed the mark reads the reader before it goes.
        std::lock_guard guard(m_mutex);
        if (m_closing.load()) return;
        if (error == 0) {
            // The format is copied while the reader is certain to exist; later code, fill
            // included, works from these copies.
            m_channels = m_reader->channels();
            m_channel_mask = m_reader->channelMask();
            m_file_rate = m_reader->sampleRate();
            frames = m_reader->frameCount();
        }
    }
    if (error != 0) {
        writeLogEntry("Wave_Play_Data::initCallback recieved error " + std::to_string(error), LogLevel_ERROR, "", 0);
        m_finished.store(true);
        return;
    }
    // With equal rates the resampler stays null, and bufferReadCallback takes that as the sign to
    // copy samples straight into the ring.
    if (m_file_rate != m_mixing_rate) {
        int err = 0;
        m_resampler = speex_resampler_init(spx_uint32_t(m_channels), spx_uint32_t(m_file_rate),
                                           spx_uint32_t(m_mixing_rate), 3, &err);
        if (!m_resampler || err != 0) {
            writeLogEntry("speex_resampler_init in Wave_Play_Data::initCallback failed with " + std::to_string(err),
                          LogLevel_ERROR, "", 0);
            m_finished.store(true);
            return;
        }
    }
    // The reader accepts rates of 1 kHz to 384 kHz only, so these sizes stay bounded.
    int64_t capacity;
    int64_t firstRead;
    // Whole-second division: files under four seconds are read in one go and get a ring for their
    // full length plus 20 frames. A mono file of 48000 frames at 24000 Hz, mixed at 48000 Hz,
    // gives 48020 * 2 * 1 * 2 = 192080 bytes, while its audio needs 192000.
    if (frames / m_file_rate < 4) {
        capacity = static_cast<int64_t>(float(frames + 20) * (float(m_mixing_rate) / float(m_file_rate)) *
                                        float(m_channels) * 2.0f);
        firstRead = frames;
    } else {
        // Four seconds of 16-bit audio at the mixing rate, 768000 bytes for stereo at 48000 Hz.
        // The first read also spans four seconds, so playback starts with a full ring.
        capacity = int64_t(m_channels) * m_mixing_rate * 8;
        firstRead = int64_t(m_file_rate) * 4;
    }
    // Keeps room for at least one frame. An empty mono file at 384000 Hz mixed at 8000 Hz would
    // otherwise come to 20 / 48 * 2 = 0.83, cut to 0 bytes.
    capacity = std::max<int64_t>(capacity, 2 * m_channels);
    {
        std::lock_guard guard(m_owner->mutex());
        m_ring = std::make_unique<GenericRingBuffer>(static_cast<int32_t>(capacity));
    }
    if (firstRead <= 0) {  // an empty "data" chunk: nothing to play
        m_finished.store(true);
        return;
    }
    // Held from the check of the mark through the call, so the destructor cannot empty the reader
    // pointer in between.
    std::lock_guard reading(m_mutex);
    if (m_closing.load()) return;
    // Set before the request, because the completion may run on another thread before readSamples
    // returns, and it expects the flag.
    m_is_reading.store(true);
    const uint16_t result =
        m_reader->readSamples(m_read_position, static_cast<int32_t>(firstRead),
                              [this](uint16_t e, const std::vector<int16_t>& s, int n) { bufferReadCallback(e, s, n, true); });
    if (result != 0) {
        m_is_reading.store(false);
        writeLogEntry("readSamples in Wave_Play_Data::initCallback failed with " + std::to_string(result), LogLevel_ERROR,
                      "", 0);
        m_finished.store(true);
    }
}

// Runs once per completed read; "first" marks the block that brings the channel to life. "frames"
// counts frames of the file, before any resampling.
void Wave_Play_Data::bufferReadCallback(uint16_t error, const std::vector<int16_t>& samples, int frames, bool first) {
    CVLOG_ASSERT_CH(m_is_reading.load(), {}, "", 0);
    if (error != 0) {
        writeLogEntry("Wave_Play_Data::buffer_read_callback received error " + std::to_string(error), LogLevel_ERROR, "", 0);
        std::lock_guard guard(m_mutex);
        m_finished.store(true);
        m_is_reading.store(false);
        return;
    }
    if (m_closing.load()) return;
    if (m_resampler) {
        // Resampled into our own buffer first, then copied into the ring under the owner's lock:
        // the ring's free regions belong to the ring, whose owner may freeze or drop it meanwhile.
        int32_t room = 0;
        {
            std::lock_guard guard(m_owner->mutex());
            room = m_ring->bufferSize() - m_ring->dataSize();
        }
        spx_uint32_t inLen = spx_uint32_t(frames);
        // Bytes to frames: 192000 free bytes hold 48000 stereo frames. The resampler writes no
        // more than this. The room can only grow before the write below, since fill just takes
        // data out and no second read is in flight.
        spx_uint32_t outLen = spx_uint32_t(std::max(0, room) / (2 * m_channels));
        m_resampled.resize(size_t(outLen) * size_t(m_channels));
        // Both calls count samples per channel and replace outLen with what they produced, so the
        // write below multiplies it by channels and sample size again.
        const int err =
            m_channels == 1
                ? speex_resampler_process_int(m_resampler, 0, samples.data(), &inLen, m_resampled.data(), &outLen)
                : speex_resampler_process_interleaved_int(m_resampler, samples.data(), &inLen, m_resampled.data(),
                                                          &outLen);
        if (err != 0) {
            // Logged; this block is dropped (played as silence) instead of ending the process.
            writeLogEntry("Error during speex_resampler_process in ::Wave_Play_Data::buffer_read_callback",
                          LogLevel_ERROR, "", 0);
            outLen = 0;
        }
        std::lock_guard guard(m_owner->mutex());
        m_ring->write(reinterpret_cast<const uint8_t*>(m_resampled.data()), int32_t(outLen) * 2 * m_channels);
    } else {
        std::lock_guard guard(m_owner->mutex());
        uint8_t* a = nullptr;
        uint8_t* b = nullptr;
        int32_t aLen = 0, bLen = 0;
        // Only the two lengths matter here: their sum is the free space, split where the ring
        // wraps.
        m_ring->getWriteRegions(a, aLen, b, bLen);
        const int32_t bytes = std::min<int32_t>(int32_t(samples.size() * 2), aLen + bLen);
        // Cut to whole frames, or the channels would swap places from here on: 1002 stereo bytes
        // become 1000.
        m_ring->write(reinterpret_cast<const uint8_t*>(samples.data()), bytes - bytes % (2 * m_channels));
    }
    if (first) {
        // The channel is built only after the first block is in the ring, so the mixer never calls
        // fill without a ring and format.
        std::lock_guard guard(m_owner->mutex());
        if (m_closing.load()) return;  // the destructor removes the channel only after this returns
        // A ring below four seconds holds the whole file. For mono at 48000 Hz the limit is 384000
        // bytes, so the 192080-byte ring is frozen, and scheduleReadData then stops reading
        // because it is no longer writable.
        if (m_loop && m_ring->bufferSize() < m_channels * m_mixing_rate * 8) m_ring->freeze();
        // An earlier channel must leave the mixer before the assignment below destroys it.
        if (m_channel) m_owner->waveMixer().removeChannel(m_channel.get());
        m_channel = std::make_unique<GenericComplexSoundChannelContent>(
            [this](int16_t* out, int n, int outChannels, const uint32_t* speakers, uint32_t* mask,
                   const SoundRender3DInfo* listener, const SpeakerChannelInfo* layout, PlaybackLock*) {
                fill(out, n, outChannels, speakers, mask, listener, layout);
            },
            m_mixing_rate, 500);
        if (m_rolloff) m_channel->set3DRolloffCallback(m_rolloff);
        m_owner->waveMixer().addChannel(m_channel.get());
        (void)m_channel->set3DPosition(m_pending_position);
        // Activated last, once the rolloff callback and the stored position are in place.
        m_channel->setActive(true);
    }
    {
        // Flag and position change under one lock, so a scheduleReadData call from readAhead
        // cannot see the read as done with the old position and fetch the same block twice.
        std::lock_guard guard(m_mutex);
        m_is_reading.store(false);
        m_read_position += frames;
    }
    scheduleReadData();
}

void Wave_Play_Data::scheduleReadData() {
    int32_t capacity, fill;
    bool writable;
    {
        // Ring state is copied and this lock released before the object's own is taken, so the two
        // are not nested. The fill level can only be out of date on the high side, which at worst
        // delays a read.
        std::lock_guard guard(m_owner->mutex());
        if (!m_ring) return;
        capacity = m_ring->bufferSize();
        fill = m_ring->dataSize();
        writable = m_ring->writable();
    }
    std::lock_guard guard(m_mutex);
    if (m_closing.load()) return;
    const int64_t frames = m_reader->frameCount();
    if (!writable || m_is_reading.load() || m_finished.load() || m_end_of_file.load()) return;
    // Tested before the room check: a file under a second may have a ring too small ever to pass
    // that one, and its end would go unnoticed. The end mark alone does not finish playback; fill
    // does that after draining the ring.
    if (m_read_position >= frames) {
        if (!m_loop) {
            m_end_of_file.store(true);
            return;
        }
        m_read_position = 0;
    }
    // Asks for room for one second of output plus 512 bytes, as a read covers at most one second
    // of the file. Stereo at 48000 Hz needs 192512 free bytes, so a 768000-byte ring is topped up
    // once it holds 575488 or less.
    if (capacity - fill < m_channels * m_mixing_rate * 2 + 512) return;
    m_is_reading.store(true);
    const int64_t count = std::min<int64_t>(frames - m_read_position, m_file_rate);
    const uint16_t result =
        m_reader->readSamples(m_read_position, static_cast<int32_t>(count),
                              [this](uint16_t e, const std::vector<int16_t>& s, int n) { bufferReadCallback(e, s, n, false); });
    if (result != 0) {
        m_is_reading.store(false);
        writeLogEntry("readSamples in Wave_Play_Data::schedule_read_data failed with " + std::to_string(result),
                      LogLevel_ERROR, "", 0);
        m_finished.store(true);
    }
}

void Wave_Play_Data::readAhead() {
    bool channel;
    {
        std::lock_guard guard(m_owner->mutex());
        channel = m_channel != nullptr;
    }
    // Without a channel the first block is still on its way, and its completion will schedule the
    // next read itself.
    if (channel && !m_finished.load()) scheduleReadData();
}

void Wave_Play_Data::pause(bool paused) {
    std::lock_guard guard(m_owner->mutex());
    if (m_channel) m_channel->setActive(!paused);
}

void Wave_Play_Data::set3DPosition(const Vector3& position) {
    std::lock_guard guard(m_owner->mutex());
    // Before the first block there is no channel, so the position is stored and applied when
    // bufferReadCallback creates one.
    if (m_channel) {
        (void)m_channel->set3DPosition(position);
    } else {
        m_pending_position = position;
    }
}

bool Wave_Play_Data::hasChannel() {
    std::lock_guard guard(m_owner->mutex());
    return m_channel != nullptr;
}

int32_t Wave_Play_Data::ringCapacity() {
    std::lock_guard guard(m_owner->mutex());
    return m_ring ? m_ring->bufferSize() : 0;
}

bool Wave_Play_Data::ringFrozen() {
    std::lock_guard guard(m_owner->mutex());
    return m_ring && !m_ring->writable();
}

// Called from the mixer during rendering, with the owner's mutex already held; that is what allows
// the ring to be used here without a lock.
void Wave_Play_Data::fill(int16_t* out, int frames, int outChannels, const uint32_t*, uint32_t* fillMask,
                          const SoundRender3DInfo*, const SpeakerChannelInfo* speakers) {
    const int mode = mono_destination_to_conversion_mode(m_mono_destination);
    const uint32_t inMask = m_channel_mask;
    const uint32_t outMask = speakers->channelMask();
    // The converter is kept between calls and rebuilt only when the speaker layout or mono
    // placement differs from what it was made for.
    if (!m_converter || m_converter->inputMask() != inMask || m_converter->outputMask() != outMask ||
        m_converter->monoPlacement() != mode) {
        m_converter = GenericChannelConverter::create(inMask, outMask, mode);
    }
    if (!m_converter) {
        *fillMask = 0;
        return;
    }
    const int32_t frameBytes = 2 * m_channels;
    // Takes what is there, up to the request: 480 stereo frames ask for 1920 bytes.
    const int32_t want = std::min<int32_t>(m_ring->dataSize(), frames * frameBytes);
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    int32_t aLen = 0, bLen = 0;
    m_ring->read(want - want % frameBytes, a, aLen, b, bLen);
    int available = 0;
    uint32_t written = 0;
    *fillMask = 0;
    // The data may wrap around the ring's end, so it comes as up to two pieces, written one behind
    // the other in the output.
    for (auto [region, length] : {std::pair{a, aLen}, std::pair{b, bLen}}) {
        const int regionFrames = length / frameBytes;
        if (!region || regionFrames == 0) continue;
        if (!m_converter->convert({reinterpret_cast<const int16_t*>(region), size_t(regionFrames) * size_t(m_channels)},
                                  {out + size_t(available) * size_t(outChannels), size_t(regionFrames) * size_t(outChannels)},
                                  written)) {
            writeLogEntry("Error up- or downmixing channels.", LogLevel_ERROR, "", 0);
        } else {
            *fillMask |= written;
        }
        available += regionFrames;
    }
    // Silence fills the rest: with 300 of 480 frames ready, the last 180 are zeroed.
    if (available < frames) {
        std::memset(out + size_t(available) * size_t(outChannels), 0,
                    sizeof(int16_t) * size_t(frames - available) * size_t(outChannels));
        // A fully silent block counts as filled on every channel, giving mask 3 for stereo.
        // Shifting a 32-bit value by 32 is undefined, hence the separate case.
        if (available == 0) *fillMask = outChannels >= 32 ? 0xFFFFFFFFu : (1u << outChannels) - 1u;
        // Running short before the end mark is only a late read, and playback goes on. Looping
        // files never get the mark, so they do not finish here.
        if (m_end_of_file.load()) m_finished.store(true);
    } else if (m_end_of_file.load() && m_ring->dataSize() == 0) {
        m_finished.store(true);
    }
}

}  // namespace com::corvelant::audio::playback
