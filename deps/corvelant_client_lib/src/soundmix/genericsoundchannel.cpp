/*
 * Renders a tree of sound channels into interleaved 16-bit buffers. fill lets a channel's callback
 * write samples, applies the volume, runs the edit and post-processing callbacks and places the
 * sound in 3D where a position is set. A mixer is itself a channel whose callback fills and sums
 * its active children, so filling the root runs the whole tree. A bit mask travels with the
 * samples and names the channels that were written; the others may hold stale data. Activation
 * spreads up to the parents, and requested deactivation waits for endFill.
 */
#include "soundmix/genericsoundchannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corvelog/log.h"

namespace com::corvelant::audio {

namespace {
constexpr const char* kChannel = "GenericSoundChannel";

void check(bool condition, const char* expression, int line) {
    if (!condition) logAssertionFailure(expression, "genericsoundchannel", line, {}, kChannel, 0);
}

int16_t clip16(int32_t value) { return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767)); }
}  // namespace

void applyConstantGain(int16_t* samples, int frames, int stride, const std::vector<int>& channels, float gain) {
    // Fixed point with 9 fraction bits: gain 0.5 becomes 256, and a sample of 1000 gives 256000 >>
    // 9 = 500.
    const int32_t g = static_cast<int32_t>(std::lround(gain * 512.0f));
    const bool clip = gain > 1.0f;
    auto one = [&](int16_t& s) {
        // Fits 32 bits as long as the gain stays below 32, as setVolume checks: 16384 * 32768 is
        // 2^29.
        int32_t product = g * s;
        if (clip) {
            // 1 << 24 is 32768 * 512, the first product that no longer fits after the shift. With
            // gain 2, a sample of 20000 gives 20480000 and becomes 32767.
            if (product >= (1 << 24)) {
                s = 32767;
                return;
            }
            if (product < -(1 << 24)) {
                s = -32768;
                return;
            }
        }
        s = static_cast<int16_t>(product >> 9);
    };
    // With every channel listed, the samples can be walked as one flat run.
    if (static_cast<int>(channels.size()) == stride) {
        for (int i = 0; i < frames * stride; ++i) one(samples[i]);
        return;
    }
    for (int f = 0; f < frames; ++f) {
        for (int c : channels) one(samples[f * stride + c]);
    }
}

void applyRampedGain(int16_t* samples, int frames, int stride, const std::vector<int>& channels, float start,
                     float stepPerFrame) {
    // A straight ramp is highest at one of its ends, so clamping can be left out when both are at
    // most 1.
    const bool clip = !(start <= 1.0f && start + static_cast<float>(frames) * stepPerFrame <= 1.0f);
    for (int f = 0; f < frames; ++f) {
        // The end value itself is not reached here: from 0 to 1 over 4 frames the gains are 0,
        // 0.25, 0.5 and 0.75. The next fill goes on from the end value.
        const float g = start + static_cast<float>(f) * stepPerFrame;
        for (int c : channels) {
            int16_t& s = samples[f * stride + c];
            const float v = std::round(static_cast<float>(s) * g);
            s = clip ? static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)) : static_cast<int16_t>(v);
        }
    }
}

GenericSoundChannel::GenericSoundChannel(int sampleRate, int fadeTimeMs, bool autoDeactivate)
    : m_FadeTimeMs(fadeTimeMs), m_SampleRate(sampleRate), m_AutoDeactivate(autoDeactivate) {}

GenericSoundChannel::~GenericSoundChannel() = default;

void GenericSoundChannel::setVolume(float volume, bool immediate) {
    check(std::fabs(volume) < 32.0f, "fabs(volume) < 32", 173);
    // Setting the same target again leaves a running fade as it is, even with immediate set.
    if (volume == m_TargetVolume) return;
    m_TargetVolume = volume;
    // A fade time of 0 has to go this way, since the rate below divides by it.
    if (immediate || m_FadeTimeMs == 0) {
        m_CurrentVolume = volume;
        m_VolumeRate = 0.0f;
    } else {
        // Volume change per second: from 0 to 1 in 200 ms gives 5. It starts at the current
        // volume, so a new target in mid-fade causes no jump.
        m_VolumeRate = (volume - m_CurrentVolume) * 1000.0f / static_cast<float>(m_FadeTimeMs);
    }
}

void GenericSoundChannel::setActive(bool active) {
    if (active == m_Active) return;
    m_Active = active;
    propagate(active);
}

// Carries a change of state up the tree. Activation ends at the first mixer that is already
// active, deactivation at the first that still has an active child. A mixer that does not
// auto-deactivate ends the walk too.
void GenericSoundChannel::propagate(bool active) {
    for (GenericSoundChannelMixer* node = p_Parent; node && node->m_AutoDeactivate; node = node->p_Parent) {
        if (active) {
            if (node->m_Active) break;
            node->m_Active = true;
        } else {
            if (node->hasActiveChild()) break;
            node->m_Active = false;
        }
    }
}

void GenericSoundChannel::requestDeactivate() {
    // Only noted here, so the channel stays active until the current fill is over and endFill
    // runs.
    if (m_AutoDeactivate) m_DeactivatePending = true;
}

void GenericSoundChannel::endFill() {
    if (m_Active && m_DeactivatePending) setActive(false);
    // Cleared for inactive channels too, so an old request cannot stop a later activation.
    m_DeactivatePending = false;
}

uint16_t GenericSoundChannel::set3DPosition(const Vector3& position) {
    // The origin means no placement: the 3D state is dropped and fill renders straight into the
    // speaker layout.
    if (position.x == 0.0f && position.y == 0.0f && position.z == 0.0f) {
        m_Render3D.reset();
        return 0;
    }
    if (!m_Render3D) {
        m_Render3D = std::make_unique<Render3DState>();
        m_Render3D->rolloff = m_Rolloff3DCallback;
    }
    m_Render3D->position = position;
    return 0;
}

void GenericSoundChannel::set3DRolloffCallback(Rolloff3DCallback callback) {
    m_Rolloff3DCallback = std::move(callback);
    // The callback is also kept in the channel, because the 3D state may not exist yet and
    // set3DPosition hands it over on creation.
    if (m_Render3D) m_Render3D->rolloff = m_Rolloff3DCallback;
}

// Returns false for an inactive channel and leaves out and fillMask untouched, so the caller must
// not read them then. The order of the steps matters: volume and edit callback work on the mono
// signal of a placed channel, post-processing and DSP on the full layout.
bool GenericSoundChannel::fill(int16_t* out, int frames, const SoundRender3DInfo* listener,
                               const SpeakerChannelInfo* speakers, uint32_t* fillMask, bool fillSilence,
                               PlaybackLock* lock) {
    if (!m_Active) return false;
    // The mask is not written in this case. Leaving early also keeps the ramp below from dividing
    // by zero.
    if (frames == 0) return true;
    *fillMask = 0;
    const int layoutChannels = speakers->channelCount();
    // Placement needs a position, a listener and at least two output channels. The sound is then
    // rendered as mono into m_scratch and spread over the speakers later.
    const bool placed = m_Render3D && listener && layoutChannels >= 2;

    int16_t* rendered = out;
    int renderedChannels = layoutChannels;
    if (placed) {
        if (m_scratch.size() < static_cast<size_t>(frames)) m_scratch.resize(static_cast<size_t>(frames));
        rendered = m_scratch.data();
        renderedChannels = 1;
        static const uint32_t monoList[1] = {speaker::MONO};
        m_FillComplexCallback(rendered, frames, 1, monoList, fillMask, listener, &SpeakerChannelInfo::mono(), lock);
    } else {
        m_FillComplexCallback(out, frames, layoutChannels, speakers->channels().data(), fillMask, listener, speakers,
                              lock);
    }

    thread_local std::vector<int> written;
    // Must come after the fill callback: a mixer's children run fill on the same thread and use
    // this same vector.
    written.clear();
    for (int c = 0; c < renderedChannels && c < 32; ++c) {
        if (*fillMask & (1u << c)) written.push_back(c);
    }

    if (m_VolumeRate != 0.0f) {
        // Volume change for this block: a rate of 5 per second over 480 frames at 48000 Hz gives
        // 0.05.
        const float step = m_VolumeRate * static_cast<float>(frames) / static_cast<float>(m_SampleRate);
        float end;
        // The last step would reach or pass the target, so the fade ends exactly on it.
        if (std::fabs(step) >= std::fabs(m_TargetVolume - m_CurrentVolume)) {
            m_VolumeRate = 0.0f;
            end = m_TargetVolume;
        } else {
            end = m_CurrentVolume + step;
        }
        applyRampedGain(rendered, frames, renderedChannels, written, m_CurrentVolume,
                        (end - m_CurrentVolume) / static_cast<float>(frames));
        m_CurrentVolume = end;
    } else if (m_CurrentVolume == 0.0f) {
        std::memset(rendered, 0, sizeof(int16_t) * static_cast<size_t>(frames) * static_cast<size_t>(renderedChannels));
    } else if (m_CurrentVolume != 1.0f) {
        applyConstantGain(rendered, frames, renderedChannels, written, m_CurrentVolume);
    }

    if (m_EditCallback) {
        static const uint32_t monoList[1] = {speaker::MONO};
        const uint32_t* list = placed ? monoList : speakers->channels().data();
        // The callback runs with the lock released, so state guarded by it may have changed when
        // the callback returns.
        if (lock) lock->unlock();
        m_EditCallback(rendered, frames, renderedChannels, list, m_SampleRate, fillMask);
        if (lock) lock->lock();
    }

    if (placed) {
        com::corvelant::audio::render3D(*m_Render3D, rendered, out, frames, *listener, *speakers);
        *fillMask = layoutChannels >= 32 ? 0xFFFFFFFFu : (1u << layoutChannels) - 1u;
    }

    if (m_PostProcessCallback) {
        if (lock) lock->unlock();
        m_PostProcessCallback(out, frames, layoutChannels, speakers->channels().data(), m_SampleRate, fillMask);
        if (lock) lock->lock();
    }

    // One bit per channel, 0x3F for six. Shifting a 32-bit value by 32 is undefined, hence the
    // separate case.
    const uint32_t all = layoutChannels >= 32 ? 0xFFFFFFFFu : (1u << layoutChannels) - 1u;
    if (fillSilence && (*fillMask & all) != all) {
        if ((*fillMask & all) == 0) {
            std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(frames) * static_cast<size_t>(layoutChannels));
        } else {
            for (int f = 0; f < frames; ++f) {
                for (int c = 0; c < layoutChannels; ++c) {
                    if (!(*fillMask & (1u << c))) out[f * layoutChannels + c] = 0;
                }
            }
        }
    }

    // Runs after the clearing because a DSP such as Cng reads every sample and would take stale
    // data for sound. The count covers all channels: 480 stereo frames are 960.
    if (m_Dsp) m_Dsp->process(static_cast<size_t>(frames) * static_cast<size_t>(layoutChannels), out, layoutChannels, fillMask);
    return true;
}

GenericSoundChannelMixer::GenericSoundChannelMixer(int sampleRate, int fadeTimeMs, bool autoDeactivate)
    : GenericSoundChannel(sampleRate, fadeTimeMs, autoDeactivate) {
    // The callback captures this, so a mixer has to stay at its address.
    m_FillComplexCallback = [this](int16_t* out, int frames, int channelCount, const uint32_t* channelSpeakers,
                                   uint32_t* fillMask, const SoundRender3DInfo* listener,
                                   const SpeakerChannelInfo* speakers, PlaybackLock* lock) {
        mixChildren(out, frames, channelCount, channelSpeakers, fillMask, listener, speakers, lock);
    };
    // Such a mixer starts active and stays so without children, since propagate stops at it.
    if (!autoDeactivate) m_Active = true;
}

GenericSoundChannelMixer::~GenericSoundChannelMixer() {
    // Children are not owned. Their parent pointer is cleared so that they do not walk into a
    // destroyed mixer.
    for (GenericSoundChannel* child : m_children) child->p_Parent = nullptr;
}

bool GenericSoundChannelMixer::hasActiveChild() const {
    for (GenericSoundChannel* child : m_children) {
        if (child->m_Active) return true;
    }
    return false;
}

bool GenericSoundChannelMixer::addChannel(GenericSoundChannel* channel) {
    check(channel->p_Parent == nullptr || channel->p_Parent == this,
          "channel->p_Parent == nullptr || channel->p_Parent == this", 828);
    channel->p_Parent = this;
    const bool inserted = m_children.insert(channel).second;
    // A child that is already active wakes an idle mixer, and through propagate its parents.
    if (!m_Active && channel->m_Active) {
        m_Active = true;
        propagate(true);
    }
    return inserted;
}

bool GenericSoundChannelMixer::removeChannel(GenericSoundChannel* channel) {
    check(channel->p_Parent == nullptr || channel->p_Parent == this,
          "channel->p_Parent == nullptr || channel->p_Parent == this", 845);
    const bool removed = m_children.erase(channel) == 1;
    channel->p_Parent = nullptr;
    // Removing the last active child puts the mixer to sleep, and the change is passed on upwards.
    if (m_AutoDeactivate) {
        const bool active = hasActiveChild();
        if (active != m_Active) {
            m_Active = active;
            propagate(active);
        }
    }
    return removed;
}

void GenericSoundChannelMixer::endFill() {
    if (m_Active) {
        for (GenericSoundChannel* child : m_children) child->endFill();
        // m_Active is tested again because a child that has just stopped may already have
        // deactivated this mixer through propagate.
        if (m_Active && m_DeactivatePending) setActive(false);
    }
    m_DeactivatePending = false;
}

void GenericSoundChannelMixer::mixChildren(int16_t* out, int frames, int channelCount, const uint32_t*,
                                           uint32_t* fillMask, const SoundRender3DInfo* listener,
                                           const SpeakerChannelInfo* speakers, PlaybackLock* lock) {
    check(m_Active, "m_Active", 902);
    check(speakers->channelCount() == channelCount, "(int)speakerChannelInfo->m_Channels.size() == channelCount", 903);
    *fillMask = 0;
    // The loop below runs over this list, so activity changes made while a callback runs unlocked
    // do not disturb it.
    m_active_children.clear();
    for (GenericSoundChannel* child : m_children) {
        if (child->m_Active) m_active_children.push_back(child);
    }
    if (m_active_children.empty()) return;
    // A single child writes straight into out, with no summing or clipping.
    if (m_active_children.size() == 1) {
        m_active_children.front()->fill(out, frames, listener, speakers, fillMask, false, lock);
        return;
    }
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channelCount);
    // Sizes are rounded up to whole groups, 10 samples to 16 here and to 12 below. The buffers are
    // resized only when too small or more than twice the need.
    const size_t mixNeed = (samples + 7) / 8 * 8;
    if (m_mix.size() < mixNeed || m_mix.size() > 2 * mixNeed) m_mix.resize(mixNeed);
    const size_t accNeed = (samples + 3) / 4 * 4;
    if (m_accumulator.size() < accNeed || m_accumulator.size() > 2 * accNeed) m_accumulator.resize(accNeed);
    m_writers.assign(static_cast<size_t>(channelCount), 0);

    // Every child adds its written channels into the accumulator; the result is clipped once.
    uint32_t combined = 0;
    for (GenericSoundChannel* child : m_active_children) {
        uint32_t mask = 0;
        if (!child->fill(m_mix.data(), frames, listener, speakers, &mask, false, lock)) continue;
        for (int c = 0; c < channelCount && c < 32; ++c) {
            if (!(mask & (1u << c))) continue;
            // The first writer of a channel assigns instead of adding, so the accumulator needs no
            // clearing beforehand.
            if (m_writers[c]++ == 0) {
                for (int f = 0; f < frames; ++f) m_accumulator[f * channelCount + c] = m_mix[f * channelCount + c];
            } else {
                for (int f = 0; f < frames; ++f) m_accumulator[f * channelCount + c] += m_mix[f * channelCount + c];
            }
        }
        combined |= mask;
    }
    for (int c = 0; c < channelCount && c < 32; ++c) {
        if (m_writers[c] == 0) continue;
        // Clipping after the sum keeps intermediate peaks harmless: 30000 + 30000 - 30000 gives
        // 30000, while clipping at each step would give 2767.
        for (int f = 0; f < frames; ++f) out[f * channelCount + c] = clip16(m_accumulator[f * channelCount + c]);
    }
    *fillMask = combined;
}

// Always auto-deactivating, so requestDeactivate works on it and endFill can stop it.
GenericComplexSoundChannelContent::GenericComplexSoundChannelContent(FillComplexCallback fill, int sampleRate,
                                                                     int fadeTimeMs)
    : GenericSoundChannel(sampleRate, fadeTimeMs, /*autoDeactivate=*/true) {
    m_FillComplexCallback = std::move(fill);
}

}  // namespace com::corvelant::audio
