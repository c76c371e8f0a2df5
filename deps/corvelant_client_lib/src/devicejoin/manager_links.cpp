/*
 * Forwards device calls one to one, first for capture, then for playback. The bodies take no lock,
 * cache nothing and check no result, so blocking, errors and thread rules are those of the call
 * behind them. What they add is argument fitting: members of an objects struct are passed singly,
 * a negative quality is raised to 0, and an out-parameter becomes a return value.
 */
#include "devicejoin/manager_links.h"

#include <algorithm>

bool CaptureManagerLink::is_device_used(const std::string& mode_id, const std::string& device_id) {
    return m.is_device_used(mode_id, device_id);
}
std::string CaptureManagerLink::get_default_device_used(const std::string& mode_id) {
    return m.get_default_device_used(mode_id);
}
bool CaptureManagerLink::is_device_used_explicitly(const std::string& mode_id, const std::string& device_id) {
    return m.is_device_used_explicitly(mode_id, device_id);
}
uint32_t CaptureManagerLink::open_device(SoundConnection* connection, int32_t codec, int32_t quality,
                                         const std::string& mode_id, const std::string& device_id, int32_t sample_rate,
                                         int32_t channels, bool follows_default, CaptureObjects& objects) {
    // The clamp must come before the cast: without it a quality of -1 would become 4294967295 with
    // a 32-bit unsigned. The objects struct must outlive the call, as its members are passed
    // directly.
    return m.open_device(connection, codec, static_cast<unsigned>(std::max(quality, 0)), mode_id, device_id, sample_rate,
                         channels, follows_default, objects.preprocessor, objects.encoder);
}
void CaptureManagerLink::close_device(SoundConnection* connection, std::string& mode_id, std::string& device_id) {
    // Both strings go on as writable references, so a caller should not pass ones whose old text
    // it still needs.
    m.close_device(connection, mode_id, device_id);
}

void CaptureManagerLink::close_device_handing_over(SoundConnection* connection, std::string& mode_id,
                                                   std::string& device_id, SoundConnection*& handed_to) {
    // The extra pointer is the only difference from close_device. Nothing here resets handed_to,
    // so a caller that tests it afterwards must set it to null first.
    m.close_device(connection, mode_id, device_id, &handed_to);
}
SoundConnection* CaptureManagerLink::set_device_available(const std::string& mode_id, const std::string& device_id,
                                                          bool available) {
    return m.set_device_available(mode_id, device_id, available);
}
SoundConnection* CaptureManagerLink::change_default_device(const std::string& mode_id, const std::string& new_device_id,
                                                           std::string& old_device_id, int32_t sample_rate,
                                                           int32_t channels) {
    // Starts as null so that the return value is defined even when the call reports no connection;
    // callers must check for null.
    SoundConnection* lost = nullptr;
    m.change_default_device(mode_id, new_device_id, old_device_id, sample_rate, channels, lost);
    return lost;
}
void CaptureManagerLink::change_device_format(const std::string& mode_id, const std::string& device_id,
                                              int32_t sample_rate, int32_t channels) {
    m.change_device_format(mode_id, device_id, sample_rate, channels);
}
void CaptureManagerLink::get_device_info(SoundConnection* connection, std::string& mode_id, std::string& device_id,
                                         bool& captures) {
    // The results come back through the references and none is preset here, so captures should be
    // initialised before the call.
    m.get_device_info(connection, mode_id, device_id, captures);
}
// The caller gets a set of its own, but the raw pointers in it carry no ownership and do not keep
// a connection alive.
std::set<SoundConnection*> CaptureManagerLink::get_capturing_connections() { return m.get_capturing_connections(); }
SoundConnection* CaptureManagerLink::get_connection_for_device(const std::string& mode_id,
                                                               const std::string& device_id) {
    return m.get_connection_for_device(mode_id, device_id);
}
bool CaptureManagerLink::is_echo_canceling(SoundConnection* connection) { return m.is_echo_canceling(connection); }
// The job is taken by value and moved on, so the caller has given up ownership and must not use it
// after posting.
void CaptureManagerLink::post_job(std::unique_ptr<CaptureJob> job) { m.post_job(std::move(job)); }

bool PlaybackManagerLink::is_device_used(const std::string& mode_id, const std::string& device_id) {
    return m.is_device_used(mode_id, device_id);
}
std::string PlaybackManagerLink::get_default_device_used(const std::string& mode_id) {
    return m.get_default_device_used(mode_id);
}
bool PlaybackManagerLink::is_device_used_explicitly(const std::string& mode_id, const std::string& device_id) {
    return m.is_device_used_explicitly(mode_id, device_id);
}
uint32_t PlaybackManagerLink::open_device(SoundConnection* connection, const std::string& mode_id,
                                          const std::string& device_id, bool follows_default, PlaybackObjects& objects) {
    // Unlike the capture side, no codec, quality or format is passed; only the device choice and
    // the two object members go in.
    return m.open_device(connection, mode_id, device_id, follows_default, objects.playback, objects.decode_manager);
}
void PlaybackManagerLink::close_device(SoundConnection* connection, std::string& mode_id, std::string& device_id) {
    m.close_device(connection, mode_id, device_id);
}
void PlaybackManagerLink::change_default_device(const std::string& mode_id, const std::string& new_device_id,
                                                std::string& old_device_id) {
    // No format goes in and no lost connection comes back, unlike the capture counterpart;
    // old_device_id is the only argument that can carry a result.
    m.change_default_device(mode_id, new_device_id, old_device_id);
}
std::vector<SoundConnection*> PlaybackManagerLink::set_device_available(const std::string& mode_id,
                                                                        const std::string& device_id, bool available) {
    // Several connections can be reported for one playback device, so callers test for an empty
    // list where the capture side has them test for null.
    return m.set_device_available(mode_id, device_id, available);
}
void PlaybackManagerLink::get_device_info(SoundConnection* connection, std::string& mode_id, std::string& device_id) {
    m.get_device_info(connection, mode_id, device_id);
}
std::set<SoundConnection*> PlaybackManagerLink::get_connections_for_device(const std::string& mode_id,
                                                                          const std::string& device_id) {
    // This too can name several connections, where the capture query for a device returns a single
    // pointer.
    return m.get_connections_for_device(mode_id, device_id);
}
uint32_t PlaybackManagerLink::fill_device_samples(const std::string& mode_id, const std::string& device_id,
                                                  const SpeakerChannelInfo& speakers, int16_t* samples, int32_t frames,
                                                  uint32_t& channel_mask) {
    // The buffer belongs to the caller and must have room for what frames and the speaker layout
    // ask for, as no size is passed or checked here. The mask is handed on by reference, so its
    // value after the call may differ from the one passed in.
    return m.fill_device_samples(mode_id, device_id, speakers, samples, frames, channel_mask);
}
