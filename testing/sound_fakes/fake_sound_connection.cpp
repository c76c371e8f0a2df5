#include "fake_sound_connection.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace sound_fakes {

void FakeSoundConnection::setClientInt(uint16_t clientId, const std::string& property, int value) {
    std::lock_guard lock(m_mutex);
    m_ints[{clientId, property}] = value;
}

void FakeSoundConnection::setClientString(uint16_t clientId, const std::string& property, std::string value) {
    std::lock_guard lock(m_mutex);
    m_strings[{clientId, property}] = std::move(value);
}

void FakeSoundConnection::setConnectionDouble(uint16_t clientId, const std::string& property, double value) {
    std::lock_guard lock(m_mutex);
    m_doubles[{clientId, property}] = value;
}

void FakeSoundConnection::setLocalTestOnly(bool on) {
    std::lock_guard lock(m_mutex);
    m_local_test_only = on;
}

void FakeSoundConnection::setCaptureState(SoundCaptureState state) {
    std::lock_guard lock(m_mutex);
    m_capture_state = state;
}

void FakeSoundConnection::setConnectStatus(int status) {
    std::lock_guard lock(m_mutex);
    m_connect_status = status;
}

void FakeSoundConnection::setPosition(uint16_t clientId, SoundPosition3D position) {
    std::lock_guard lock(m_mutex);
    m_positions[clientId] = position;
}

void FakeSoundConnection::setKeepPayloads(bool keep) {
    std::lock_guard lock(m_mutex);
    m_keep_payloads = keep;
}

void FakeSoundConnection::setGracefulStopTime(uint64_t ms) {
    std::lock_guard lock(m_mutex);
    m_graceful_stop_ms = ms;
}

std::vector<SentVoicePacket> FakeSoundConnection::sentPackets() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

size_t FakeSoundConnection::sentCount() const {
    std::lock_guard lock(m_mutex);
    return m_sent_count;
}

std::vector<int32_t> FakeSoundConnection::talkStates() const {
    std::lock_guard lock(m_mutex);
    return m_talk_states;
}

std::vector<std::pair<uint16_t, bool>> FakeSoundConnection::talkStarts() const {
    std::lock_guard lock(m_mutex);
    return m_talk_starts;
}

std::vector<std::pair<uint16_t, bool>> FakeSoundConnection::talkStops() const {
    std::lock_guard lock(m_mutex);
    return m_talk_stops;
}

std::map<std::string, int> FakeSoundConnection::selfVariables() const {
    std::lock_guard lock(m_mutex);
    return m_self_variables;
}

int FakeSoundConnection::flushCount() const {
    std::lock_guard lock(m_mutex);
    return m_flushes;
}

int FakeSoundConnection::gracefulStopsFinished() const {
    std::lock_guard lock(m_mutex);
    return m_graceful_finished;
}

uint16_t FakeSoundConnection::sendVoicePacket(const uint8_t* data, uint32_t length, int codec) {
    std::lock_guard lock(m_mutex);
    ++m_sent_count;
    if (m_keep_payloads) {
        SentVoicePacket packet;
        if (data && length) packet.data.assign(data, data + length);
        packet.length = length;
        packet.codec = codec;
        m_sent.push_back(std::move(packet));
    }
    return 0;
}

SoundCaptureState FakeSoundConnection::getCaptureState(bool) {
    std::lock_guard lock(m_mutex);
    SoundCaptureState state = m_capture_state;
    m_capture_state.restart = false;  // reported once
    return state;
}

void FakeSoundConnection::captureDeviceLost() {
    std::lock_guard lock(m_mutex);
    m_self_variables["client_input_hardware"] = 0;
    ++m_flushes;
}

void FakeSoundConnection::setCaptureTalkState(int32_t state) {
    std::lock_guard lock(m_mutex);
    m_talk_states.push_back(state);
}

uint16_t FakeSoundConnection::getClientVariableAsInt(uint16_t clientId, const std::string& property,
                                                     int& value) const {
    std::lock_guard lock(m_mutex);
    if (m_connect_status < 2) return cverr::not_connected;
    auto it = m_ints.find({clientId, property});
    if (it == m_ints.end()) return cverr::invalid_client_id;
    value = it->second;
    return 0;
}

uint16_t FakeSoundConnection::getClientVariableAsString(uint16_t clientId, const std::string& property,
                                                        std::string& value) const {
    std::lock_guard lock(m_mutex);
    if (m_connect_status < 2) return cverr::not_connected;
    auto it = m_strings.find({clientId, property});
    if (it == m_strings.end()) return cverr::invalid_client_id;
    value = it->second;
    return 0;
}

uint16_t FakeSoundConnection::getConnectionVariableAsDouble(uint16_t clientId, const std::string& property,
                                                            double& value) const {
    std::lock_guard lock(m_mutex);
    if (m_connect_status < 2) return cverr::not_connected;
    auto it = m_doubles.find({clientId, property});
    if (it == m_doubles.end()) return cverr::invalid_client_id;
    value = it->second;
    return 0;
}

bool FakeSoundConnection::isLocalTestOnly() const {
    std::lock_guard lock(m_mutex);
    return m_local_test_only;
}

uint64_t FakeSoundConnection::getConnectionInfoValue() const {
    std::lock_guard lock(m_mutex);
    return m_graceful_stop_ms;
}

void FakeSoundConnection::finishGracefulStop() {
    std::lock_guard lock(m_mutex);
    ++m_graceful_finished;
}

uint16_t FakeSoundConnection::getConnectStatus(int& status) const {
    std::lock_guard lock(m_mutex);
    status = m_connect_status;
    return 0;
}

void FakeSoundConnection::getInfos3D(SoundPosition3D& position, uint16_t clientId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_positions.find(clientId);
    position = it == m_positions.end() ? SoundPosition3D{} : it->second;
}

void FakeSoundConnection::onTalkStarted(uint16_t clientId, bool whisper) {
    std::lock_guard lock(m_mutex);
    m_talk_starts.emplace_back(clientId, whisper);
}

void FakeSoundConnection::onTalkStatusChanged(uint16_t clientId, bool whisper) {
    std::lock_guard lock(m_mutex);
    m_talk_stops.emplace_back(clientId, whisper);
}

void FakeSoundConnection::setClientSelfVariableAsInt(const std::string& property, int value) {
    std::lock_guard lock(m_mutex);
    m_self_variables[property] = value;
}

void FakeSoundConnection::flushClientSelfUpdates() {
    std::lock_guard lock(m_mutex);
    ++m_flushes;
}

uint16_t FakeSoundConnection::activateCaptureDevice() {
    std::lock_guard lock(m_mutex);
    m_self_variables["client_input_hardware"] = 1;
    ++m_flushes;
    return 0;
}

uint16_t FakeSoundConnection::playbackDeviceLost() {
    std::lock_guard lock(m_mutex);
    m_self_variables["client_output_hardware"] = 0;
    ++m_flushes;
    return 0;
}

uint16_t FakeSoundConnection::playbackDeviceRestored() {
    std::lock_guard lock(m_mutex);
    m_self_variables["client_output_hardware"] = 1;
    ++m_flushes;
    return 0;
}

}  // namespace sound_fakes
