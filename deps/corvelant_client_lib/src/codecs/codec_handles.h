// One owner per codec library handle. Each frees its handle exactly once; none is copyable.
#pragma once

#include <memory>

#include <opus/opus.h>
#include <speex/speex.h>

struct OpusEncoderDeleter {
    void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
struct OpusDecoderDeleter {
    void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};
using OpusEncoderHandle = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;
using OpusDecoderHandle = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

struct SpeexEncoderDeleter {
    void operator()(void* state) const { speex_encoder_destroy(state); }
};
struct SpeexDecoderDeleter {
    void operator()(void* state) const { speex_decoder_destroy(state); }
};
using SpeexEncoderHandle = std::unique_ptr<void, SpeexEncoderDeleter>;
using SpeexDecoderHandle = std::unique_ptr<void, SpeexDecoderDeleter>;

// The Speex bit buffer: initialised on construction, destroyed with the owner.
class SpeexBitsHandle {
public:
    SpeexBitsHandle() { speex_bits_init(&m_bits); }
    ~SpeexBitsHandle() { speex_bits_destroy(&m_bits); }
    SpeexBitsHandle(const SpeexBitsHandle&) = delete;
    SpeexBitsHandle& operator=(const SpeexBitsHandle&) = delete;

    SpeexBits* get() { return &m_bits; }

private:
    SpeexBits m_bits;
};
