/*
 * Mixes the talkers and wave files of one connection and manages how long they live. Normal and
 * priority talkers have a mixer each, joined in a voice group, which meets the wave mixer in the
 * top mixer. A talker is live while it is in m_senders; a render pass puts it on m_finished when
 * its talk ends, and collect or stop takes it from there. One recursive mutex guards this state,
 * but it is released during application callbacks, so m_render_passes holds back deletion until no
 * pass can still reach a talker.
 */
#include "playback/playback_server_connection_data.h"

#include <cmath>
#include <cstdlib>
#include <system_error>

#include "corvelog/log.h"
#include "playback/playback_sender_data.h"
#include "playback/playback_wave_file_data.h"
#include "soundlinks/sound_connection.h"
#include "soundmix/decibel.h"
#include "strings/strings_numbers.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::audio::playback {

namespace {
// Everything else, including "TRUE" and an empty string, counts as false.
bool isTrue(const std::string& value) { return value == "true" || value == "1"; }

// A null or zero-length vector yields the fallback, which avoids a division by zero. (0, 3, 4) has
// length 5 and becomes (0, 0.6, 0.8).
Vector3 normalised(const Vector3* v, Vector3 fallback) {
    if (!v) return fallback;
    const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    if (length == 0.0f) return fallback;
    return {v->x / length, v->y / length, v->z / length};
}
}  // namespace

// The mixers refer to each other by address, so the tree is linked here once and taken apart again
// in the destructor.
Server_Connection_Data::Server_Connection_Data(SoundConnection* connection, int32_t mixingRate,
                                               RemoveClientFunction removeClient, MixedVoiceEditCallback mixedEdit)
    : m_normal_mixer(mixingRate, 500, true),
      m_priority_mixer(mixingRate, 500, true),
      m_voice_group_mixer(mixingRate, 500, true),
      m_wave_mixer(mixingRate, 500, true),
      m_top_mixer(mixingRate, 500, false),
      m_connection(connection),
      m_remove_client(std::move(removeClient)),
      m_mixing_rate(mixingRate) {
    m_voice_group_mixer.addChannel(&m_normal_mixer);
    m_voice_group_mixer.addChannel(&m_priority_mixer);
    m_top_mixer.addChannel(&m_voice_group_mixer);
    m_top_mixer.addChannel(&m_wave_mixer);
    if (mixedEdit) {
        m_top_mixer.setEditCallback([mixedEdit](int16_t* samples, int frames, int channels, const uint32_t* speakers,
                                                int, uint32_t* mask) { mixedEdit(samples, frames, channels, speakers, mask); });
    }
}

Server_Connection_Data::~Server_Connection_Data() {
    for (Sender_Data* sender : m_finished) {
        // The channel is detached only if the talker was still live. A second detach of a priority
        // talker would count it down twice.
        if (m_senders.erase(sender)) sender->detachChannel();
        delete sender;
    }
    m_finished.clear();
    // Talkers that are still speaking must have been ended through stop before destruction; only
    // finished ones are cleaned up here.
    CVLOG_ASSERT_CH(m_senders.empty(), {}, "GenericPlayback", 0);
    for (Sender_Data* sender : m_retired) delete sender;
    m_retired.clear();
    m_waves.clear();
    m_top_mixer.removeChannel(&m_voice_group_mixer);
    m_top_mixer.removeChannel(&m_wave_mixer);
    m_voice_group_mixer.removeChannel(&m_normal_mixer);
    m_voice_group_mixer.removeChannel(&m_priority_mixer);
}

// Asks whether the talker may be removed, with the last argument false, whereas stop passes true.
// Without a function the answer is yes.
bool Server_Connection_Data::removeClient(int32_t talkerKey) {
    if (!m_remove_client) return true;
    return m_remove_client(m_connection->getServerConnectionHandlerID(), talkerKey, false);
}

// Puts a talker into the mixer of its priority and makes it live. The lock covers all the steps,
// so a fill sees the talker either complete or not at all.
void Server_Connection_Data::addSender(Sender_Data* sender, bool priority) {
    std::lock_guard guard(m_mutex);
    if (priority) {
        // Only the step from zero to one priority talker ducks the normal mixer; further ones find
        // it ducked already.
        if (++m_number_sending_priority_speakers == 1) m_normal_mixer.setVolume(m_priority_ducking.load(), false);
        m_priority_mixer.addChannel(&sender->channel());
    } else {
        m_normal_mixer.addChannel(&sender->channel());
    }
    // The gain control belongs to the talker key, not to the talker object, so someone who speaks
    // again continues with the levels already learned. It is configured only when created.
    auto& entry = m_gain_controls[sender->talkerKey()];
    if (!entry) {
        entry = std::shared_ptr<I_Corve_Apm>(createCorveApm().release());
        apm::Config config;
        config.noise_suppression.level = apm::Config::NoiseSuppression::kModerate;
        config.gain_controller1.mode = apm::Config::GainController1::kAdaptiveAnalog;
        config.gain_controller1.target_level_dbfs = 3;
        config.gain_controller1.compression_gain_db = 9;
        config.gain_controller2.enabled = true;
        config.gain_controller2.fixed_digital.gain_db = 20.0f;
        config.gain_controller2.adaptive_digital.enabled = true;
        config.gain_controller2.adaptive_digital.level_estimator = apm::Config::GainController2::kRms;
        config.gain_controller2.adaptive_digital.use_saturation_protector = true;
        config.gain_controller2.adaptive_digital.extra_saturation_margin_db = 9.0f;
        entry->get()->ApplyConfig(config);
    }
    // The talker gets a weak reference, so erasing the entry from m_gain_controls ends the
    // processing.
    sender->setGainControl(entry);
    m_senders.insert(sender);
    m_sender_count.store(m_senders.size());
    sender->channel().setActive(true);
}

void Server_Connection_Data::renderMix(int16_t* out, int frames, const SpeakerChannelInfo* speakers, uint32_t* fillMask) {
    PlaybackLock lock(m_mutex);
    // The lock can be released inside fill, so another thread may enter while this pass is halfway
    // through. The counter tells it that talkers may still be in use.
    ++m_render_passes;
    if (!m_top_mixer.fill(out, frames, &m_listener, speakers, fillMask, false, &lock)) *fillMask = 0;
    m_top_mixer.endFill();
    // Passes can overlap, for example when one waits in an application callback; only the last one
    // out may delete the retired talkers.
    if (--m_render_passes == 0) {
        for (Sender_Data* sender : m_retired) delete sender;
        m_retired.clear();
    }
}

void Server_Connection_Data::detachSenderChannel(Sender_Data& sender) {
    std::lock_guard guard(m_mutex);
    // The priority flag must always match the mixer that holds the channel; setClientPriority
    // changes both under one lock.
    if (sender.priority()) {
        removePriorityChannel(sender.channel());
    } else {
        m_normal_mixer.removeChannel(&sender.channel());
    }
}

// Ends a talker that has already left m_senders and its mixer. The caller must hold m_mutex, since
// the pass counter decides between deleting at once and leaving it to the last pass.
void Server_Connection_Data::disposeSender(Sender_Data* sender) {
    if (m_render_passes == 0) {
        delete sender;
        return;
    }
    sender->retire();
    m_retired.push_back(sender);
}

// Counterpart of the counting in addSender, called with m_mutex held. When the last priority
// talker leaves, the normal mixer returns to full volume.
void Server_Connection_Data::removePriorityChannel(GenericSoundChannel& channel) {
    CVLOG_ASSERT_CH(m_number_sending_priority_speakers > 0, {}, "GenericPlayback", 0);
    if (--m_number_sending_priority_speakers == 0) m_normal_mixer.setVolume(1.0f, false);
    m_priority_mixer.removeChannel(&channel);
}

// Hands finished talkers over to the caller, who then owns them, and removes waves that have
// played to their end. drain is a set, so several waves ending together report the connection
// once.
void Server_Connection_Data::collect(std::list<Sender_Data*>& finished, std::set<SoundConnection*>& drain) {
    std::vector<std::unique_ptr<Wave_Play_Data>> ended;  // destroyed after the lock (see stop)
    std::lock_guard guard(m_mutex);
    // During a render pass (a talker in the application's callback) finished talkers wait for the
    // next collection: the pass may still reach them.
    if (m_render_passes == 0) {
        for (auto it = m_finished.begin(); it != m_finished.end();) {
            Sender_Data* sender = *it;
            // One that stop() has taken out is stop()'s to end.
            if (m_senders.erase(sender) == 0) {
                it = m_finished.erase(it);
                continue;
            }
            sender->detachChannel();
            // Carries out a drop that dropGainControl postponed because the talker was still
            // speaking.
            if (sender->dropGainControl()) m_gain_controls.erase(sender->talkerKey());
            ++it;
        }
        m_sender_count.store(m_senders.size());
        finished.splice(finished.end(), m_finished);
    }
    for (auto it = m_waves.begin(); it != m_waves.end();) {
        if (it->second->finished()) {
            ended.push_back(std::move(it->second));
            it = m_waves.erase(it);
            if (m_connection->getConnectionInfoValue() != 0) drain.insert(m_connection);
        } else {
            // Waves still playing get their reading ahead done here rather than in renderMix.
            it->second->readAhead();
            ++it;
        }
    }
}

// An unknown key leaves *value untouched and returns an error. Not every key that setValue accepts
// can be read here: agc and the comfort-noise keys are refused.
uint16_t Server_Connection_Data::getValue(const std::string& key, float* value) {
    std::lock_guard guard(m_mutex);
    if (key == "volume_modifier") {
        *value = m_volume_modifier_db;
    } else if (key == "echo_reduction_ducking") {
        *value = m_ducking_db;
    } else if (key == "volume_factor_wave") {
        *value = volume_to_decibel(m_wave_mixer.getVolume());
    } else if (key == "mono_speaker_destination") {
        *value = static_cast<float>(m_normal_mixer.getMonoSpeakerDestination());
    } else {
        writeLogEntry("Tried to get value with an invalid ident", LogLevel_ERROR, "", 0);
        return cverr::invalid_parameter;
    }
    return 0;
}

// Values are parsed and checked before anything is stored, so a rejected one leaves the previous
// setting in force.
uint16_t Server_Connection_Data::setValue(const std::string& key, const std::string& value) {
    std::lock_guard guard(m_mutex);
    std::error_code ec;
    if (key == "volume_modifier" || key == "echo_reduction_ducking") {
        const float db = strings::parse_float(value, ec);
        if (ec) return cverr::convert_error;
        float factor = 0.0f;
        // The decibel value is kept next to the factor so that getValue returns the number that
        // was set, not one converted back.
        if (const uint16_t error = decibel_to_volume(db, &factor)) return error;
        if (key == "volume_modifier") {
            m_volume_modifier_db = db;
            m_volume_factor = factor;
        } else {
            m_ducking_db = db;
            m_ducking_factor = factor;
        }
        applyVoiceVolume();
    } else if (key == "volume_factor_wave") {
        float factor = 0.0f;
        if (const uint16_t error = parse_decibel_volume(value, &factor)) return error;
        // The volume is applied at once when no wave exists, because there is no sound in which a
        // jump could be heard.
        m_wave_mixer.setVolume(factor, m_waves.empty());
    } else if (key == "mono_speaker_destination") {
        if (value != "0" && value != "1" && value != "2") return cverr::invalid_parameter;
        // The comparison above admits only one-character strings, so the first character is the
        // whole value.
        const int destination = value[0] - '0';
        m_normal_mixer.setMonoSpeakerDestination(destination);
        m_priority_mixer.setMonoSpeakerDestination(destination);
        m_wave_mixer.setMonoSpeakerDestination(destination);
    } else if (key == "agc") {
        // Takes effect during a talk, since each talker asks for this setting at every decode
        // step.
        m_agc.store(isTrue(value));
    } else if (key == "comfort_noise_enabled") {
        m_comfort_noise_enabled.store(isTrue(value));
    } else if (key == "comfort_noise_volume_db") {
        const float db = strings::parse_float(value, ec);
        if (ec) return cverr::convert_error;
        m_comfort_noise_volume_db.store(db);
    } else {
        writeLogEntry("Tried to set value with an invalid ident", LogLevel_ERROR, "", 0);
        return cverr::invalid_parameter;
    }
    return 0;
}

// Combines the user's volume with the ducking: a factor of 0.5 with a ducking factor of 0.1 gives
// 0.05 while ducking is active and 0.5 otherwise. Callers may already hold the lock, which relies
// on the mutex being recursive.
void Server_Connection_Data::applyVoiceVolume() {
    std::lock_guard guard(m_mutex);
    float v = m_volume_factor;
    if (m_ducking_active) v *= m_ducking_factor;
    m_voice_group_mixer.setVolume(v, m_waves.empty() && m_senders.empty());
}

// Erasing the entry while the talker speaks would stop its gain control in mid-sentence, so a live
// talker is only marked and collect erases the entry when it ends.
void Server_Connection_Data::dropGainControl(int32_t talkerKey) {
    std::lock_guard guard(m_mutex);
    for (Sender_Data* sender : m_senders) {
        if (sender->talkerKey() == talkerKey) {
            sender->setDropGainControl(true);
            return;
        }
    }
    m_gain_controls.erase(talkerKey);
}

// Without a priority talker the factor is only stored; addSender or setClientPriority applies it
// when the first one appears.
void Server_Connection_Data::setPriorityDucking(float factor) {
    m_priority_ducking.store(factor);
    std::lock_guard guard(m_mutex);
    if (m_number_sending_priority_speakers > 0) m_normal_mixer.setVolume(factor, false);
}

void Server_Connection_Data::setClientPriority(uint16_t clientId, bool priority) {
    std::lock_guard guard(m_mutex);
    for (Sender_Data* sender : m_senders) {
        // A client can be live under both signs of its key, so the loop goes on after a match.
        // Talkers that already have the wanted priority are skipped, which keeps the priority
        // count right.
        if (static_cast<uint16_t>(std::abs(sender->talkerKey())) != clientId || sender->priority() == priority) continue;
        sender->setPriority(priority);
        if (priority) {
            m_normal_mixer.removeChannel(&sender->channel());
            if (++m_number_sending_priority_speakers == 1) m_normal_mixer.setVolume(m_priority_ducking.load(), false);
            m_priority_mixer.addChannel(&sender->channel());
        } else {
            removePriorityChannel(sender->channel());
            m_normal_mixer.addChannel(&sender->channel());
        }
    }
}

// Reaches only talkers that are live now; one that starts later gets its volume through its
// constructor.
void Server_Connection_Data::setClientVolume(uint16_t clientId, float factor) {
    std::lock_guard guard(m_mutex);
    for (Sender_Data* sender : m_senders) {
        if (static_cast<uint16_t>(std::abs(sender->talkerKey())) == clientId) sender->channel().setVolume(factor, false);
    }
}

void Server_Connection_Data::setClient3DPosition(uint16_t clientId, const Vector3& position) {
    std::lock_guard guard(m_mutex);
    for (Sender_Data* sender : m_senders) {
        if (static_cast<uint16_t>(std::abs(sender->talkerKey())) == clientId) (void)sender->channel().set3DPosition(position);
    }
}

// Null arguments reset to the defaults instead of keeping old values: the origin, forward along +z
// and up along +y. Directions are brought to unit length, the position is taken as it is.
void Server_Connection_Data::setListener(const Vector3* position, const Vector3* forward, const Vector3* up) {
    std::lock_guard guard(m_mutex);
    m_listener.position = position ? *position : Vector3{0.0f, 0.0f, 0.0f};
    m_listener.forward = normalised(forward, {0.0f, 0.0f, 1.0f});
    m_listener.up = normalised(up, {0.0f, 1.0f, 0.0f});
}

void Server_Connection_Data::set3DSettings(float distanceFactor, float rolloffScale) {
    std::lock_guard guard(m_mutex);
    m_listener.distanceFactor = distanceFactor;
    m_listener.rolloffScale = rolloffScale;
}

void Server_Connection_Data::setDuckingActive(bool active) {
    std::lock_guard guard(m_mutex);
    m_ducking_active = active;
    applyVoiceVolume();
}

// Ends the live talkers one by one and then drops the waves. Reports and the remove function run
// without m_mutex held by this loop, so the code they reach can take other locks or call back.
void Server_Connection_Data::stop() {
    {
        std::lock_guard guard(m_mutex);
        m_closing = true;
    }
    for (;;) {
        // Taken out of the senders before its end is reported: from then on it is this loop's,
        // and the housekeeping's collection (which takes only what is still among them) leaves
        // it alone.
        Sender_Data* sender = nullptr;
        {
            std::lock_guard guard(m_mutex);
            if (m_senders.empty()) break;
            sender = *m_senders.begin();
            m_senders.erase(sender);
            m_finished.remove(sender);
            m_sender_count.store(m_senders.size());
        }
        sender->notifyTalkStopped();
        // Saved because disposeSender may delete the talker before the key is needed below.
        const int32_t key = sender->talkerKey();
        {
            std::lock_guard guard(m_mutex);
            m_finished.remove(sender);  // a render pass may have ended its talk meanwhile
            // The talker has left m_senders, but its channel is still in the mixer, so a pass
            // could render it until this point.
            sender->detachChannel();
            disposeSender(sender);
        }
        if (m_remove_client) m_remove_client(m_connection->getServerConnectionHandlerID(), key, true);
    }
    decltype(m_waves) waves;  // destroyed after the lock: a wave waits for its running read completion
    std::lock_guard guard(m_mutex);
    m_finished.clear();
    waves.swap(m_waves);
}

// Lifts only the closing mark; talkers and waves removed by stop do not come back.
void Server_Connection_Data::reopen() {
    std::lock_guard guard(m_mutex);
    m_closing = false;
}

bool Server_Connection_Data::isClosing() {
    std::lock_guard guard(m_mutex);
    return m_closing;
}

// Tells whether playback has drained. Looping waves never end by themselves and are ignored, since
// waiting for them would take forever; a single wave that does not loop keeps the connection busy.
// The atomic count answers the common case of a live talker without taking the lock.
bool Server_Connection_Data::isIdle() {
    if (m_sender_count.load() != 0) return false;
    std::lock_guard guard(m_mutex);
    for (auto& [handle, wave] : m_waves) {
        if (!wave->loops()) return false;
    }
    return true;
}

// The limit refuses only waves that do not loop, although looping ones count towards it. Handles
// rise by one and are not reused, so a handle kept after its wave has ended cannot reach a later
// wave.
bool Server_Connection_Data::newWaveHandle(bool loop, uint64_t& handle) {
    std::lock_guard guard(m_mutex);
    if (!loop && m_waves.size() >= kMaxWaveFiles) return false;
    handle = ++m_handle_counter;
    return true;
}

void Server_Connection_Data::insertWave(uint64_t handle, std::unique_ptr<Wave_Play_Data> wave) {
    std::lock_guard guard(m_mutex);
    m_waves[handle] = std::move(wave);
}

void Server_Connection_Data::closeWave(uint64_t handle) {
    std::unique_ptr<Wave_Play_Data> closed;  // destroyed after the lock (see stop)
    std::lock_guard guard(m_mutex);
    auto it = m_waves.find(handle);
    // A handle that is unknown or whose wave has already ended is ignored, as it is when pausing
    // or positioning.
    if (it == m_waves.end()) return;
    closed = std::move(it->second);
    m_waves.erase(it);
}

void Server_Connection_Data::pauseWave(uint64_t handle, bool pause) {
    std::lock_guard guard(m_mutex);
    auto it = m_waves.find(handle);
    if (it != m_waves.end()) it->second->pause(pause);
}

void Server_Connection_Data::setWave3DPosition(uint64_t handle, const Vector3* position) {
    std::lock_guard guard(m_mutex);
    auto it = m_waves.find(handle);
    // A null position leaves the wave where it was, unlike in setListener, where null means the
    // origin.
    if (it != m_waves.end() && position) it->second->set3DPosition(*position);
}

size_t Server_Connection_Data::gainControlCount() {
    std::lock_guard guard(m_mutex);
    return m_gain_controls.size();
}

size_t Server_Connection_Data::waveCount() {
    std::lock_guard guard(m_mutex);
    return m_waves.size();
}

}  // namespace com::corvelant::audio::playback
