// The local test-mode hooks of the voice library's audio chunks (playback and capture). They run
// on the library's audio threads for every chunk of every connection: two atomic reads, and a call
// into the audio test only when it concerns the chunk's connection. Nothing here allocates or
// waits.
#include "page_binding/audio_test_recorder.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"

namespace com::corvelant::client::ui {

void ClientLibEvents::onPlaybackVoiceDataEvent(CVBindingBrowser& binding, cv3_scHandlerID id, short* samples,
                                               int count, int channels, const uint32_t* /*speakers*/,
                                               uint32_t* channel_fill) {
    AudioTestRecorder& test = binding.audio_test();
    if (!test.is_recording_for(id) && test.play_mode_for(id) != 2) return;
    std::uint32_t word = channel_fill ? *channel_fill : 0;
    test.on_playback_samples(samples, count, channels, word);
    if (channel_fill) *channel_fill = word;
}

void ClientLibEvents::onCapturedVoiceDataEvent(CVBindingBrowser& binding, cv3_scHandlerID id, short* samples,
                                               int count, int channels, int* /*flags*/) {
    AudioTestRecorder& test = binding.audio_test();
    if (!test.is_recording_for(id) && test.play_mode_for(id) != 1) return;
    test.on_captured_samples(samples, count, channels);
}

}  // namespace com::corvelant::client::ui
