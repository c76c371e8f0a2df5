// Codec numbers of the voice protocol (voice packets, the channel's codec property, encoders and
// decoders). Every voice frame is 20 ms; codec quality is 0..10.
#pragma once

#include <cstdint>
#include "corvelant_common_lib/src/errors/error_codes.h"

enum CodecNumber : int {
    CODEC_SPEEX_NARROWBAND = 0,     // 8000 Hz
    CODEC_SPEEX_WIDEBAND = 1,       // 16000 Hz
    CODEC_SPEEX_ULTRAWIDEBAND = 2,  // 32000 Hz
    CODEC_CELT_MONO = 3,            // 48000 Hz; no codec library in this build
    CODEC_OPUS_VOICE = 4,           // 48000 Hz mono
    CODEC_OPUS_MUSIC = 5,           // 48000 Hz mono or stereo
};

