/*
 * Wraps the WebRTC voice detector's C functions in an object that owns one detector handle. The
 * constructor creates and sets up the handle, process() classifies one frame at a time, and the
 * destructor frees it.
 */
#include "apm/statistical_vad.h"

// The detector's C functions are exported by the system's audio-processing library, which installs
// no header for them.
extern "C" {
struct WebRtcVadInst;
// These signatures must match the library exactly: C linkage compares names, not parameter types.
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* handle);
int WebRtcVad_Init(WebRtcVadInst* handle);
int WebRtcVad_set_mode(WebRtcVadInst* handle, int mode);
int WebRtcVad_ValidRateAndFrameLength(int rate, size_t frame_length);
int WebRtcVad_Process(WebRtcVadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
}

namespace com::corvelant::audio {

struct StatisticalVad::Handle {};

namespace {
WebRtcVadInst* native(void* handle) { return static_cast<WebRtcVadInst*>(handle); }
}  // namespace

StatisticalVad::StatisticalVad(int aggressiveness) {
    WebRtcVadInst* handle = WebRtcVad_Create();
    if (!handle) return;
    // m_handle is set only after creation, initialisation and mode have all succeeded; a handle
    // that fails halfway is freed here.
    if (WebRtcVad_Init(handle) != 0 || WebRtcVad_set_mode(handle, aggressiveness) != 0) {
        WebRtcVad_Free(handle);
        return;
    }
    m_handle = reinterpret_cast<Handle*>(handle);
}

StatisticalVad::~StatisticalVad() {
    if (m_handle) WebRtcVad_Free(native(m_handle));
}

StatisticalVad::Decision StatisticalVad::process(const int16_t* samples, size_t frames, int sample_rate_hz) {
    // The check returns 0 for a valid pair, such as 160 frames at 16000.
    if (!m_handle || !samples || WebRtcVad_ValidRateAndFrameLength(sample_rate_hz, frames) != 0) return kUnavailable;
    const int result = WebRtcVad_Process(native(m_handle), sample_rate_hz, samples, frames);
    // Errors are negative and must be sorted out first, or they would count as speech below.
    if (result < 0) return kUnavailable;
    return result == 0 ? kNoSpeech : kSpeech;
}

}  // namespace com::corvelant::audio
