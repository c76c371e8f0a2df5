/*
 * Renders one talker by pulling decoded steps into a sample buffer, drawing a fill's worth at the
 * mixing rate and converting it to the device's speakers. render drives each fill: fillbuffer
 * gathers the samples and reports whether the talk is over, then the voice callback and the
 * channel conversion follow. The playback lock is released around the voice callback, so the state
 * checked before it has to be checked again afterwards. The owner decides whether a talk may end
 * and later disposes of the object.
 */
#include "playback/playback_sender_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corvelog/log.h"
#include "decoding/decode.h"
#include "playback/playback_server_connection_data.h"
#include "soundconvert/genericchannelconverter.h"
#include "soundlinks/sound_connection.h"

namespace com::corvelant::audio::playback {

namespace {
const float kTalkerAttenuation = std::pow(10.0f, -0.25f);  // -5 dB after the gain control
}

// The pre-buffer is at least 30 ms and is kept in frames at the mixing rate: a request of 20 ms at
// 48000 Hz becomes 30 / 1000 * 48000 = 1440 frames. The channel's callback captures this, which is
// why the object must not be copied or moved.
Sender_Data::Sender_Data(Server_Connection_Data* owner, std::shared_ptr<DecodeBase> decoder, int32_t talkerKey,
                         bool priority, float volume, int32_t mixingRate, int32_t prebufferMs)
    : m_owner(owner),
      p_decoder(std::move(decoder)),
      m_talker_key(talkerKey),
      m_priority(priority),
      m_mixing_rate(mixingRate),
      m_prebuffer_target(static_cast<int32_t>(std::max(prebufferMs, 30) / 1000.0 * mixingRate)) {
    CVLOG_ASSERT_CH(p_decoder != nullptr, {}, "GenericPlayback", 0);
    m_channel = std::make_unique<GenericComplexSoundChannelContent>(
        [this](int16_t* out, int frames, int outChannels, const uint32_t* speakers, uint32_t* mask,
               const SoundRender3DInfo* listener, const SpeakerChannelInfo* layout, PlaybackLock* lock) {
            render(out, frames, outChannels, speakers, mask, listener, layout, lock);
        },
        mixingRate, 500);
    m_channel->setVolume(volume, /*immediate=*/true);
}

Sender_Data::~Sender_Data() = default;

// The mask is cleared first, so each early return and a failed conversion report that no speaker
// was filled.
void Sender_Data::render(int16_t* out, int frames, int outChannels, const uint32_t*, uint32_t* fillMask,
                         const SoundRender3DInfo*, const SpeakerChannelInfo* speakers, PlaybackLock* lock) {
    *fillMask = 0;
    if (m_retired) return;
    // Two samples per frame cover the widest case, because fillbuffer asks the decoder for stereo
    // at most.
    if (m_work.size() < size_t(frames) * 2) m_work.resize(size_t(frames) * 2);
    m_blocks.clear();
    const bool ended = fillbuffer(m_work.data(), frames, m_blocks, outChannels);
    int channels = 1;
    if (m_blocks.size() == 1) {
        channels = 1 + int(m_blocks[0] & 1u);
    } else if (m_blocks.size() > 1) {
        // Widen to interleaved stereo in place, from the last block backwards.
        size_t total = 0;
        // Counts the samples as they lie packed in m_work. 480 mono frames followed by 480 stereo
        // frames take 480 + 960 = 1440 samples; reading starts at 1440 and writing at 1920, so the
        // stereo block moves to 960 and the mono block then spreads over 0 to 959.
        for (uint32_t b : m_blocks) total += (b >> 1) * (1 + (b & 1u));
        size_t read = total;
        size_t write = size_t(frames) * 2;
        for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
            const size_t blockFrames = *it >> 1;
            if (*it & 1u) {
                read -= blockFrames * 2;
                write -= blockFrames * 2;
                std::memmove(&m_work[write], &m_work[read], blockFrames * 2 * sizeof(int16_t));
            } else {
                // Runs from the last frame down because the wider output overlaps the input; going
                // upwards would overwrite mono samples not yet read.
                for (size_t f = blockFrames; f-- > 0;) {
                    const int16_t s = m_work[read - blockFrames + f];
                    m_work[write - 2 * (blockFrames - f)] = s;
                    m_work[write - 2 * (blockFrames - f) + 1] = s;
                }
                read -= blockFrames;
                write -= blockFrames * 2;
            }
        }
        channels = 2;
    }
    if (m_voice_callback) {
        // The application may call back into the library or take its time, so other threads can
        // get the lock here. The owner does not delete a talker while a render pass is running,
        // which keeps m_work and this object valid across the call.
        if (lock) lock->unlock();
        m_voice_callback(m_work.data(), frames, channels);
        if (lock) lock->lock();
        // Stopped meanwhile: the connection retired this talker and deletes it after the pass.
        if (m_retired) return;
    }
    convertChannels(frames, m_work.data(), channels, out, speakers, fillMask);
    // The last samples have already been converted, so the end of the talk is still heard before
    // the channel is deactivated.
    if (ended) {
        m_channel->requestDeactivate();
        m_owner->addFinished(this);
    }
}

// Writes frames frames into buffer, mono and stereo stretches packed one after another and
// described by blocks. Returns true only when the talk looks finished and the owner agrees to
// remove the talker.
bool Sender_Data::fillbuffer(int16_t* buffer, int frames, RunList& blocks, int maxChannels) {
    if (m_prebuffer_target > 0) {
        // Time buffered beyond one decoder frame, in seconds. With 60 ms buffered and 20 ms frames
        // this is 0.04 s, or 1920 frames at 48000 Hz, which satisfies a target of 1440.
        const float buffered = float(p_decoder->get_buffered_span() - p_decoder->get_frame_span()) /
                               float(p_decoder->get_second_span());
        if (static_cast<int32_t>(float(m_mixing_rate) * buffered) < m_prebuffer_target) {
            m_prebuffer_waited += frames;
            // Limits the wait for a talker that never buffers enough. With a target of 1440 and
            // fills of 480, the third fill is still silent but clears the target, so the fourth
            // one decodes whatever is there.
            if (m_prebuffer_waited >= m_prebuffer_target) m_prebuffer_target = 0;
            std::memset(buffer, 0, sizeof(int16_t) * size_t(frames));
            blocks.push_back(uint32_t(frames) * 2u);
            return false;
        }
        m_prebuffer_target = 0;
    }
    if (frames > kMaxFillFrames) {
        writeLogEntry("fillbuffer asked for more frames than is reasonable (" + std::to_string(frames) + " vs " +
                          std::to_string(kMaxFillFrames) + ")",
                      LogLevel_WARNING, "", 0);
        // The excess becomes leading silence: of 90000 frames the first 8080 are zeroed and the
        // remaining 81920 are decoded.
        const int pad = frames - kMaxFillFrames;
        std::memset(buffer, 0, sizeof(int16_t) * size_t(pad));
        blocks.push_back(uint32_t(pad) * 2u);
        buffer += pad;
        frames = kMaxFillFrames;
    }
    int remaining = frames;
    bool decoded = false;
    bool lastEmpty = false;
    bool lastEnded = false;
    while (true) {
        const int taken = m_sample_buffer.take(buffer, remaining, blocks);
        // The low bit of the newest run tells whether the frames just taken were mono or stereo,
        // and so how many samples to skip.
        if (taken > 0) buffer += size_t(taken) * (1 + (blocks.back() & 1u));
        remaining -= taken;
        if (remaining <= 0) break;
        bool noVoice = false, bufferEmpty = false, waiting = false, talkEnded = false;
        int periods = 0;
        int channels = std::min(maxChannels, 2);
        const int16_t* samples = p_decoder->decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels);
        decoded = true;
        lastEmpty = bufferEmpty;
        lastEnded = talkEnded;
        CVLOG_ASSERT_CH(periods > 0, {}, "GenericPlayback", 0);
        const int inFrames = p_decoder->m_PeriodSizeInSamples * periods;
        CVLOG_ASSERT_CH(inFrames > 0, {}, "GenericPlayback", 0);
        const int rate = p_decoder->m_SampleRate;
        // Gain control handles a single channel, so stereo steps bypass it. It has to run before
        // push, which copies the samples and fixes the decoder's own rate for resampling.
        if (m_owner->agcEnabled() && channels == 1) {
            if (m_gain_scratch.size() < size_t(inFrames)) m_gain_scratch.resize(size_t(inFrames));
            gainControl(const_cast<int16_t*>(samples), inFrames, rate);
        }
        m_sample_buffer.push(samples, inFrames, channels, rate, m_mixing_rate);
        // One bit per decode step, the newest lowest, 1 for voice.
        m_activity = (m_activity << 1) | (noVoice ? 0u : 1u);
    }
    // An empty decoder alone does not end the talk: it must also have signalled the end, or the
    // last six steps must all lack voice. After one voiced step, five silent ones leave 0x20 in
    // the low six bits and the talk goes on; the sixth clears them. The history starts at zero, so
    // a talker without any voice can end at its first empty step.
    if (decoded && lastEmpty && (lastEnded || (m_activity & 0x3Fu) == 0)) {
        return m_owner->removeClient(m_talker_key);
    }
    return false;
}

void Sender_Data::gainControl(int16_t* samples, int frames, int rate) {
    // The owner holds the processor; once it has dropped it, the samples pass through unchanged.
    std::shared_ptr<I_Corve_Apm> apm = m_gain_control.lock();
    if (!apm) return;
    // The processor works on 10 ms pieces, 480 samples at 48000 Hz, so a step must be a whole
    // number of them.
    const int chunk = rate / 100;
    CVLOG_ASSERT_CH(chunk > 0 && frames % chunk == 0, {}, "GenericPlayback", 0);
    float* f = m_gain_scratch.data();
    // Negative and positive samples use their own scale, so that -32768 maps to exactly -1 and
    // 32767 to exactly 1.
    for (int i = 0; i < frames; ++i) f[i] = samples[i] < 0 ? samples[i] / 32768.0f : samples[i] / 32767.0f;
    const apm::StreamConfig config{rate, 1, false};
    for (int offset = 0; offset < frames; offset += chunk) {
        float* plane = f + offset;
        (void)apm->get()->ProcessStream(&plane, config, config, &plane);
    }
    for (int i = 0; i < frames; ++i) {
        // Attenuates by about 0.562, clips, and rounds to the nearest integer away from zero. A
        // processed value of 0.5 becomes 0.2812 and is stored as 9213.
        const float x = f[i] * kTalkerAttenuation;
        if (x >= 1.0f) {
            samples[i] = 32767;
        } else if (x <= -1.0f) {
            samples[i] = -32768;
        } else if (x > 0.0f) {
            samples[i] = static_cast<int16_t>(x * 32767.0f + 0.5f);
        } else {
            samples[i] = static_cast<int16_t>(x * 32768.0f - 0.5f);
        }
    }
}

bool Sender_Data::convertChannels(int frames, const int16_t* samples, int channels, int16_t* out,
                                  const SpeakerChannelInfo* speakers, uint32_t* fillMask) {
    const uint32_t inMask = channels == 1 ? 0x40000000u : 0x3u;
    const uint32_t outMask = speakers->channelMask();
    const int mode = mono_destination_to_conversion_mode(m_owner->monoSpeakerDestination());
    // The converter is kept between fills and rebuilt only when the channel count, the speaker
    // layout or the mono placement has changed.
    if (!m_converter || m_converter->inputMask() != inMask || m_converter->outputMask() != outMask ||
        m_converter->monoPlacement() != mode) {
        m_converter = GenericChannelConverter::create(inMask, outMask, mode);
    }
    uint32_t written = 0;
    if (!m_converter ||
        !m_converter->convert({samples, size_t(frames) * size_t(channels)},
                              {out, size_t(frames) * size_t(speakers->channelCount())}, written)) {
        writeLogEntry("Error up- or downmixing channels.", LogLevel_ERROR, "", 0);
        return false;
    }
    *fillMask = written;
    return true;
}

void Sender_Data::detachChannel() { m_owner->detachSenderChannel(*this); }

// The key carries the client id as its absolute value and a flag in its sign: -7 reports client 7
// with true, 7 reports client 7 with false.
void Sender_Data::notifyTalkStopped() {
    m_owner->connection()->onTalkStatusChanged(static_cast<uint16_t>(std::abs(m_talker_key)), m_talker_key < 0);
}

}  // namespace com::corvelant::audio::playback
