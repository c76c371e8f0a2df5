#include "sounddevices/sound_device_manager_info.h"

#include <algorithm>
#include <cstring>

#include "corvelog/log.h"
#include "devicelinks/device_manager_links.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::audio {

bool isSupportedBitDepth(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

std::shared_ptr<Echo_State> Echo_State::create(uint32_t echo_id, uint32_t channels, uint32_t bits, uint32_t rate) {
    if (!isSupportedBitDepth(bits) || channels == 0 || channels > 32) return nullptr;
    auto state = std::make_shared<Echo_State>();
    state->m_echo_id = echo_id;
    state->m_sample_rate = rate;
    state->m_channels = channels;
    if (bits != 16)
        state->m_converter = SoundBufferConverter::create(static_cast<int32_t>(bits), static_cast<int32_t>(channels), 16,
                                                          static_cast<int32_t>(channels));
    return state;
}

SoundDeviceManagerInfo::SoundDeviceManagerInfo(std::string name, int mode, bool is_default, bool not_enumerated)
    : m_name(std::move(name)), m_not_enumerated(not_enumerated) {
    m_info[mode].m_supported = true;
    m_info[mode].m_is_default = is_default;
}

void SoundDeviceManagerInfo::addMode(int mode, bool is_default) {
    CVLOG_ASSERT(!m_info[mode].m_supported && m_info[mode == MODE_PLAYBACK ? MODE_CAPTURE : MODE_PLAYBACK].m_supported);
    m_info[mode].m_supported = true;
    m_info[mode].m_is_default = is_default;
}

int SoundDeviceManagerInfo::channels(int mode) const {
    return m_info[mode].m_instance ? static_cast<int>(m_info[mode].m_instance->m_channels) : 0;
}

int SoundDeviceManagerInfo::sampleRate(int mode) const {
    return m_info[mode].m_instance ? static_cast<int>(m_info[mode].m_instance->m_sample_rate) : 0;
}

uint32_t SoundDeviceManagerInfo::openId(int mode) const {
    CVLOG_ASSERT(m_info[mode].m_instance.get());
    return m_info[mode].m_instance->m_open_id;
}

void SoundDeviceManagerInfo::openMode(int mode, uint32_t open_id, uint32_t sample_rate, uint32_t channel_mask,
                                      uint32_t bit_depth) {
    auto instance = std::make_shared<ModeInfoInstance>();
    instance->m_open_id = open_id;
    instance->m_sample_rate = sample_rate;
    instance->m_channels = static_cast<uint32_t>(speakerCount(channel_mask));
    instance->m_bit_depth = bit_depth;
    instance->m_channel_mask = channel_mask;
    m_info[mode].m_instance = instance;
    m_info[mode].m_open = true;
    const auto c = static_cast<int32_t>(instance->m_channels);
    if (mode == MODE_CAPTURE) {
        auto state = std::make_shared<Capture_State>();
        if (bit_depth != 16) state->m_converter = SoundBufferConverter::create(static_cast<int32_t>(bit_depth), c, 16, c);
        if (c > 2) state->m_channel_converter = GenericChannelConverter::create(channel_mask, speaker::MASK_STEREO, 0);
        m_capture_state = std::move(state);
    } else {
        initPlaybackBuffers(*instance);
    }
}

void SoundDeviceManagerInfo::initPlaybackBuffers(const ModeInfoInstance& instance) {
    const uint32_t c = instance.m_channels, r = instance.m_sample_rate, d = instance.m_bit_depth;
    auto state = std::make_shared<Playback_State>(instance.m_channel_mask);
    const auto ci = static_cast<int32_t>(c);
    if (r == 48000) {
        if (d != 16) {
            state->m_convert_buffer.assign(static_cast<size_t>(Playback_State::kMixFrames) * c, 0);
            state->m_converter = SoundBufferConverter::create(16, ci, static_cast<int32_t>(d), ci);
        }
    } else {
        state->m_mix_buffer.assign(static_cast<size_t>(Playback_State::kMixFrames) * c, 0);
        if (d != 16) {
            // Output of one pass over a full mix buffer, with room to spare (single precision on purpose:
            // 44100 Hz gives 2393 frames).
            state->m_resample_capacity =
                static_cast<uint32_t>(static_cast<float>(r) / 48000.0f * Playback_State::kMixFrames + 512.0f);
            state->m_resample_buffer.assign(static_cast<size_t>(state->m_resample_capacity) * c, 0);
            state->m_converter = SoundBufferConverter::create(16, ci, static_cast<int32_t>(d), ci);
        }
        int error = 0;
        state->m_resampler = PolyphaseResampler::create(c, 48000, r, 3, error);
        if (!state->m_resampler) {
            writeLogEntry("speex_resampler_init in SoundDeviceManagerInfo::initPlaybackBuffers failed with " +
                              std::to_string(error),
                          LogLevel_ERROR, "", 0);
            m_info[MODE_PLAYBACK].m_supported = false;
            m_playback_state = std::move(state);
            return;
        }
        state->m_resampler->setInputStride(c);
        state->m_resampler->setOutputStride(c);
    }
    m_playback_state = std::move(state);
}

void SoundDeviceManagerInfo::closeMode(int mode) {
    m_info[mode].m_instance.reset();
    m_info[mode].m_open = false;
    if (mode == MODE_CAPTURE) {
        m_capture_state.reset();
        m_echo_state.reset();
    } else {
        m_playback_state.reset();
    }
}

void SoundDeviceManagerInfo::getPlaybackStates(std::shared_ptr<const ModeInfoInstance>& instance,
                                               std::shared_ptr<Playback_State>& state) const {
    instance = m_info[MODE_PLAYBACK].m_instance;
    state = m_playback_state;
}

void SoundDeviceManagerInfo::getCaptureStates(std::shared_ptr<const ModeInfoInstance>& instance,
                                              std::shared_ptr<Capture_State>& state,
                                              std::shared_ptr<Echo_State>& echo) const {
    instance = m_info[MODE_CAPTURE].m_instance;
    state = m_capture_state;
    echo = m_echo_state;
}

void silenceEmptyChannels(void* samples, int32_t frames, uint32_t channels, uint32_t bit_depth, uint32_t filled) {
    const uint32_t bytes = bit_depth / 8;
    auto* p = static_cast<uint8_t*>(samples);
    const uint8_t zero = bit_depth == 8 ? 128 : 0;  // float 0.0 is all zero bytes too
    for (uint32_t c = 0; c < channels; ++c) {
        if (c < 32 && (filled & (1u << c))) continue;
        for (int32_t f = 0; f < frames; ++f)
            std::memset(p + (static_cast<size_t>(f) * channels + c) * bytes, zero, bytes);
    }
}

namespace {

uint32_t allChannels(uint32_t c) { return c >= 32 ? 0xFFFFFFFFu : (1u << c) - 1; }

// Zeroes the channels not in `filled` of `frames` 16-bit frames.
void zeroChannels(int16_t* samples, uint32_t frames, uint32_t channels, uint32_t filled) {
    silenceEmptyChannels(samples, static_cast<int32_t>(frames), channels, 16, filled);
}

// 48 kHz, depth other than 16: mix in pieces of 2048 frames and convert.
uint32_t acquireMix(PlaybackDeviceLink& playback, const std::string& mode_id, const std::string& device_id,
                    SoundBackendBlock& block, const ModeInfoInstance& in, Playback_State& st, uint32_t& filled) {
    const uint32_t c = in.m_channels;
    auto* out = static_cast<uint8_t*>(block.samples);
    const auto total = static_cast<uint32_t>(block.frames);
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = std::min(total - done, Playback_State::kMixFrames);
        uint32_t set = 0;
        const uint32_t r = playback.fill_device_samples(mode_id, device_id, st.m_speakers, st.m_convert_buffer.data(),
                                                        static_cast<int32_t>(n), set);
        if (r == cverr::sound_no_data) {
            if (total <= Playback_State::kMixFrames) return r;
            set = 0;  // a silent piece of a longer request
        } else if (r != 0) {
            return r;
        }
        zeroChannels(st.m_convert_buffer.data(), n, c, set);
        st.m_converter->convert(st.m_convert_buffer.data(), out, static_cast<int32_t>(n));
        out += static_cast<size_t>(n) * c * in.m_bit_depth / 8;
        done += n;
    }
    filled = allChannels(c);
    return 0;
}

// Other rates: mix into the mix buffer, resample per channel, convert when the depth is not 16.
// A resampler failure or a pass that produces nothing plays the whole block as silence.
uint32_t acquireResample(PlaybackDeviceLink& playback, const std::string& mode_id, const std::string& device_id,
                         SoundBackendBlock& block, const ModeInfoInstance& in, Playback_State& st, uint32_t& filled) {
    const uint32_t c = in.m_channels;
    const bool convert = in.m_bit_depth != 16;
    const char* const what = convert ? "acquirePlaybackDataResampleMix" : "acquirePlaybackDataResample";
    auto playSilence = [&](const std::string& message) {
        writeLogEntry(message, LogLevel_ERROR, "", 0);
        st.m_mix_frames = 0;
        filled = 0;  // the caller writes the zero line into every channel
        return 0u;
    };
    const bool had_sound = st.m_mix_frames > 0;
    bool may_count_silence = true;
    uint32_t remaining = static_cast<uint32_t>(block.frames);
    auto* out = static_cast<uint8_t*>(block.samples);
    uint32_t set = 0;
    while (remaining > 0) {
        const uint32_t held = st.m_mix_frames;
        const uint32_t room = convert ? std::min(st.m_resample_capacity, remaining) : remaining;
        const uint32_t needed = st.m_resampler->neededInput(0, room);
        const uint32_t free = Playback_State::kMixFrames - held;
        const uint32_t n = needed > held ? std::min(free, needed - held) : 0;
        if (n == free) may_count_silence = false;
        if (n > 0) {
            set = 0;
            const uint32_t r = playback.fill_device_samples(mode_id, device_id, st.m_speakers,
                                                            st.m_mix_buffer.data() + static_cast<size_t>(held) * c,
                                                            static_cast<int32_t>(n), set);
            if (r == 0) {
                st.m_silence_frames = 0;
            } else if (r == cverr::sound_no_data) {
                set = 0;
                if (had_sound) {
                    st.m_silence_frames = 0;
                } else if (may_count_silence) {
                    if (st.m_silence_frames >= Playback_State::kSilenceLimit) return r;
                    st.m_silence_frames += n;
                } else {
                    st.m_silence_frames = 0;
                }
            } else {
                return r;
            }
        } else {
            st.m_silence_frames = 0;
        }

        if (held > 0) zeroChannels(st.m_mix_buffer.data() + static_cast<size_t>(held) * c, n, c, set);
        st.m_mix_frames += n;
        int16_t* target = convert ? st.m_resample_buffer.data() : reinterpret_cast<int16_t*>(out);
        uint32_t consumed = 0, produced = 0;
        for (uint32_t ch = 0; ch < c; ++ch) {
            consumed = st.m_mix_frames;
            produced = room;
            const bool sounding = held > 0 || (ch < 32 && (set & (1u << ch)));
            const int e = sounding ? st.m_resampler->processInt(ch, st.m_mix_buffer.data() + ch, consumed, target + ch, produced)
                                   : st.m_resampler->processSilence(ch, consumed, target + ch, produced);
            if (e != 0) {
                silenceEmptyChannels(block.samples, block.frames, c, in.m_bit_depth, 0);
                return playSilence(std::string("Error during SoundDeviceManagerInfo::") + what);
            }
        }
        if (consumed < st.m_mix_frames) {
            const uint32_t kept = st.m_mix_frames - consumed;
            std::memmove(st.m_mix_buffer.data(), st.m_mix_buffer.data() + static_cast<size_t>(consumed) * c,
                         static_cast<size_t>(kept) * c * sizeof(int16_t));
            st.m_mix_frames = kept;
            if (held == 0) zeroChannels(st.m_mix_buffer.data(), kept, c, set);
        } else {
            st.m_mix_frames = 0;
        }
        if (produced == 0) {
            silenceEmptyChannels(block.samples, block.frames, c, in.m_bit_depth, 0);
            return playSilence(std::string(what) + " samples did not reduce " + std::to_string(remaining) + " " +
                               std::to_string(st.m_mix_frames) + " " + std::to_string(n) + " " +
                               std::to_string(needed) + " " + std::to_string(in.m_sample_rate));
        }
        if (convert) st.m_converter->convert(st.m_resample_buffer.data(), out, static_cast<int32_t>(produced));
        out += static_cast<size_t>(produced) * c * in.m_bit_depth / 8;
        remaining -= produced;
    }
    filled = set;
    return 0;
}

}  // namespace

uint32_t SoundDeviceManagerInfo::acquirePlaybackData(PlaybackDeviceLink& playback, const std::string& mode_id,
                                                     const std::string& device_id, SoundBackendBlock& block,
                                                     const std::shared_ptr<const ModeInfoInstance>& instance,
                                                     const std::shared_ptr<Playback_State>& state) {
    if (!state || !instance || block.open_id != instance->m_open_id) return cverr::sound_internal_playback;
    if (!block.samples || block.frames <= 0) return cverr::sound_internal_playback;
    const ModeInfoInstance& in = *instance;
    uint32_t filled = 0;
    uint32_t result = 0;
    if (in.m_sample_rate == 48000) {
        if (in.m_bit_depth == 16)
            result = playback.fill_device_samples(mode_id, device_id, state->m_speakers,
                                                  static_cast<int16_t*>(block.samples), block.frames, filled);
        else
            result = acquireMix(playback, mode_id, device_id, block, in, *state, filled);
    } else {
        if (!state->m_resampler) return cverr::sound_internal_playback;
        result = acquireResample(playback, mode_id, device_id, block, in, *state, filled);
    }
    if (result == 0) silenceEmptyChannels(block.samples, block.frames, in.m_channels, in.m_bit_depth, filled);
    return result;
}

uint32_t SoundDeviceManagerInfo::deliverCaptureData(CaptureDeviceLink& capture, const std::string& mode_id,
                                                    const std::string& device_id, const SoundBackendBlock& captured,
                                                    const SoundBackendBlock* echo,
                                                    const std::shared_ptr<const ModeInfoInstance>& instance,
                                                    const std::shared_ptr<Capture_State>& state,
                                                    const std::shared_ptr<Echo_State>& echo_state) {
    if (!state || !instance || captured.open_id != instance->m_open_id) return cverr::sound_internal_capture;
    if (!captured.samples || captured.frames < 0) return cverr::sound_internal_capture;
    const uint32_t c = instance->m_channels;
    const auto n = static_cast<size_t>(captured.frames);
    const bool echo_part = echo_state && echo && echo->open_id == echo_state->m_echo_id;
    const uint32_t e = echo_part ? echo_state->m_channels : 0;
    const size_t m = echo_part && echo->samples && echo->frames > 0 ? static_cast<size_t>(echo->frames) : 0;

    auto job = std::make_unique<CaptureJob>();
    job->modeId = mode_id;
    job->deviceId = device_id;
    if (!state->m_converter && !state->m_channel_converter) {
        const auto* s = static_cast<const int16_t*>(captured.samples);
        job->captureSamples.assign(s, s + std::min<uint32_t>(c, 2) * n);
    } else {
        std::vector<int16_t> wide;
        const int16_t* source = static_cast<const int16_t*>(captured.samples);
        if (state->m_converter) {
            wide.resize(c * n);
            state->m_converter->convert(captured.samples, wide.data(), static_cast<int32_t>(n));
            source = wide.data();
        }
        if (state->m_channel_converter) {
            job->captureSamples.assign(2 * n, 0);
            uint32_t written = 0;
            if (!state->m_channel_converter->convert({source, c * n}, {job->captureSamples.data(), 2 * n}, written))
                writeLogEntry("Error up- or downmixing channels", LogLevel_ERROR, "", 0);
        } else if (wide.empty()) {
            job->captureSamples.assign(source, source + c * n);
        } else {
            job->captureSamples = std::move(wide);
        }
    }
    if (echo_part && m > 0 && e > 0) {
        std::vector<int16_t> samples(e * m);
        if (echo_state->m_converter)
            echo_state->m_converter->convert(echo->samples, samples.data(), static_cast<int32_t>(m));
        else
            std::memcpy(samples.data(), echo->samples, samples.size() * sizeof(int16_t));
        job->echoSamples = std::move(samples);
    }
    job->captureFrameCount = static_cast<int32_t>(n);
    job->echoFrameCount = job->echoSamples ? static_cast<int32_t>(m) : 0;
    job->echoSampleRate = job->echoSamples ? static_cast<int32_t>(echo_state->m_sample_rate) : 0;
    job->echoChannelCount = job->echoSamples ? static_cast<int32_t>(e) : 0;
    capture.post_job(std::move(job));
    return 0;
}

}  // namespace com::corvelant::audio
