/*
 * Holds incoming voice packets in a Speex jitter buffer and turns them into 16-bit samples, one
 * pull at a time. add_packet() checks, splits and timestamps packets before storing them; decode()
 * takes the next one, switches codec if needed, then decodes it or fills the gap, and moves the
 * buffer's clock on. An end of talk travels as an empty packet and also as a timestamp in
 * m_end_markers, so that decode() can see it coming. m_jitter_mutex guards the buffer and the
 * markers but not the codec state or m_output, so decode() must not run on two threads at once.
 */
#include "decoding/decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <speex/speex_jitter.h>

#include "codecs/codec_numbers.h"
#include "corvelog/log.h"
#include "decoding/fade_ramp.h"
#include "packet/incoming_packet.h"

namespace {

const char* const kChannel = "Decode";
constexpr int kMaxPeriodFrames = 960;
constexpr int kMaxChannels = 2;

// The buffer's data pointers are IncomingPacket objects, not raw bytes, so packets it discards
// must be deleted as that type.
void destroyPacket(void* data) { delete static_cast<IncomingPacket*>(data); }

int naturalChannels(int codec) { return codec == CODEC_OPUS_MUSIC ? 2 : 1; }

void log(const std::string& message, int level) { writeLogEntry(message, level, kChannel, 0); }

}  // namespace

void Decode::JitterDeleter::operator()(JitterBuffer_* jitter) const {
    // Deletes every packet still held through the destroy callback.
    jitter_buffer_destroy(jitter);
}

Decode::Decode(int codec, MonotonicMsClock clock) : m_clock(std::move(clock)) {
    // Sets only the format, so that silence() knows its period length; the library decoder is made
    // by decode() when a packet arrives.
    setFormat(codec, codec == CODEC_OPUS_MUSIC ? 2 : 1);
    m_jitter.reset(jitter_buffer_init(kFrameSpan));
    // Turns the buffer's own delay adaptation off: the decoder adapts only in silence.
    jitter_buffer_update_delay(m_jitter.get(), nullptr, nullptr);
    // Must be set before the first put: with a destroy callback the buffer keeps the pointer it is
    // given instead of copying the data.
    jitter_buffer_ctl(m_jitter.get(), JITTER_BUFFER_SET_DESTROY_CALLBACK, reinterpret_cast<void*>(&destroyPacket));
    spx_int32_t margin = kFrameSpan;
    jitter_buffer_ctl(m_jitter.get(), JITTER_BUFFER_SET_MARGIN, &margin);
    // In percent of packets.
    spx_int32_t maxLateRate = 1;
    jitter_buffer_ctl(m_jitter.get(), JITTER_BUFFER_SET_MAX_LATE_RATE, &maxLateRate);
    m_output.reserve(kMaxPeriodFrames * kMaxChannels);
    m_last_activity.store(m_clock());
}

// The codec handles and the jitter buffer (with the packets it still holds) go with their owners.
Decode::~Decode() = default;

// Sets the sizes only and touches no library state. Each known period is 20 ms: 48000 / 50 = 960
// samples per channel, which for stereo makes 960 x 2 x 2 = 3840 bytes. An unknown codec gets a
// period of 0.
void Decode::setFormat(int codec, int channels) {
    CVLOG_ASSERT_CH(channels == 1 || channels == 2, {}, kChannel, 0);
    m_BitsPerSample = 16;
    m_Channels = channels;
    switch (codec) {
        case CODEC_SPEEX_NARROWBAND: m_SampleRate = 8000; m_PeriodSizeInSamples = 160; break;
        case CODEC_SPEEX_WIDEBAND: m_SampleRate = 16000; m_PeriodSizeInSamples = 320; break;
        case CODEC_SPEEX_ULTRAWIDEBAND: m_SampleRate = 32000; m_PeriodSizeInSamples = 640; break;
        case CODEC_CELT_MONO:
        case CODEC_OPUS_VOICE:
        case CODEC_OPUS_MUSIC: m_SampleRate = 48000; m_PeriodSizeInSamples = 960; break;
        default:
            log("Invalid codec specified", LogLevel_WARNING);
            m_SampleRate = 0;
            m_PeriodSizeInSamples = 0;
    }
    m_BytesPerPeriod = m_PeriodSizeInSamples * m_Channels * 2;
    CVLOG_ASSERT_CH(m_Channels == 1 || codec == CODEC_OPUS_MUSIC, {}, kChannel, 0);
}

void Decode::initCodec(int codec, int channels) {
    setFormat(codec, channels);
    m_speex.reset();
    m_opus.reset();
    // Stays -1 on each early return below. decode() reads that as having no decoder, and the next
    // packet makes it try again.
    m_codec = -1;
    switch (codec) {
        case CODEC_SPEEX_NARROWBAND:
        case CODEC_SPEEX_WIDEBAND:
        case CODEC_SPEEX_ULTRAWIDEBAND: {
            m_speex.reset(speex_decoder_init(speex_lib_get_mode(codec)));
            if (!m_speex) {
                log("Failed to initialise speex decoder (are you out of memory?)", LogLevel_ERROR);
                return;
            }
            int enhancement = m_speex_enhancement ? 1 : 0;
            speex_decoder_ctl(m_speex.get(), SPEEX_SET_ENH, &enhancement);
            int var = 0;
            speex_decoder_ctl(m_speex.get(), SPEEX_GET_FRAME_SIZE, &var);
            // decode() sizes its output from the table in setFormat(), so the library must write
            // exactly that many samples.
            CVLOG_ASSERT_CH(m_PeriodSizeInSamples == var, {}, kChannel, 0);
            break;
        }
        case CODEC_CELT_MONO:
            // No CELT library in this build: the stream plays as silence. Said once per decoder.
            if (!m_celt_warned) log("CELT codec was not initalised correctly", LogLevel_WARNING);
            // m_codec remains -1, so later CELT packets come through here again; the flag keeps
            // them from repeating the warning.
            m_celt_warned = true;
            return;
        case CODEC_OPUS_VOICE:
        case CODEC_OPUS_MUSIC: {
            int error = OPUS_OK;
            m_opus.reset(opus_decoder_create(m_SampleRate, m_Channels, &error));
            if (!m_opus || error != OPUS_OK) {
                m_opus.reset();
                log("Failed to initialise OPUS decoder", LogLevel_ERROR);
                return;
            }
            break;
        }
        default:
            log("Invalid codec encountered", LogLevel_WARNING);
            return;
    }
    m_codec = codec;
}

// Returns false only for a stale decoder. Null, rejected and late packets return true, and those
// not handed to the buffer are freed on return.
bool Decode::add_packet(std::unique_ptr<IncomingPacket> packet) {
    if (!packet) return true;
    if (auto reason = checkVoicePacket(*packet)) {
        m_drops.count(*reason);
        return true;
    }
    // Only construction and decode() refresh m_last_activity, so this means that nobody has pulled
    // sound for kStaleAfterMs, however many packets came in.
    if (m_clock() >= m_last_activity.load() + kStaleAfterMs) {
        log(std::string("Stale Decoder detected, terminating it. Was ever active = ") + (m_talking.load() ? "1" : "0"),
            LogLevel_ERROR);
        return false;
    }
    const int size = packet->getVoiceDataSize();
    {
        std::lock_guard lock(m_jitter_mutex);
        if (!m_end_markers.empty()) {
            // A second end of talk while one is pending changes nothing.
            if (size == 0) return true;
            // Voice after a pending end of talk means more speech follows, so the one-frame margin
            // that the end marker had set to 0 comes back.
            spx_int32_t margin = kFrameSpan;
            jitter_buffer_ctl(m_jitter.get(), JITTER_BUFFER_SET_MARGIN, &margin);
        }
    }
    const int frames = packet->getVoiceFrameCount();
    if (frames >= 2 && size > 0) {
        // A packet of 120 bytes with 3 frames and id 65535 becomes three packets of 40 bytes with
        // ids 65535, 0 and 1. Bytes left over by the division are not used.
        const int perFrame = size / frames;
        const uint8_t* data = packet->getVoiceData();
        for (int i = 0; i < frames; ++i) {
            auto part = std::make_unique<IncomingPacket>(data + i * perFrame, perFrame,
                                                         static_cast<uint16_t>(packet->getVoicePacketId() + i),
                                                         packet->getVoiceCodec());
            // The lock block above has ended by now, as the nested call takes the same mutex.
            add_packet(std::move(part));
        }
        return true;
    }

    std::lock_guard lock(m_jitter_mutex);
    const uint32_t timestamp = m_timestamps.timestampFor(packet->getVoicePacketId());

    if (size == 0) {
        // The empty packet is also stored below, so decode() meets the end both as a marker ahead
        // of time and as a packet in its turn.
        m_end_markers.push_back(timestamp);
        spx_int32_t margin = 0;  // let the buffer drain completely
        jitter_buffer_ctl(m_jitter.get(), JITTER_BUFFER_SET_MARGIN, &margin);
    }
    if (m_got_once) {
        // The buffer ignores a packet that is hopelessly late without giving it back: such a packet
        // is dropped here so that it is not lost unfreed.
        const auto pointer = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_jitter.get()));
        // The signed difference keeps the order right when timestamps wrap. With the pointer at
        // frame 10, a packet for frame 7 gives 7 + 2 - 10 = -1 and is dropped, while frame 8 gives
        // 0 and is kept.
        if (static_cast<int32_t>(timestamp + kFrameSpan + kFrameSpan - pointer) < 0) {
            m_drops.count(VoiceDropReason::TooLate);
            return true;
        }
    }
    JitterBufferPacket entry{};
    entry.len = static_cast<spx_uint32_t>(size);
    entry.timestamp = timestamp;
    entry.span = kFrameSpan;
    // Ownership passes to the buffer here; it comes back through jitter_buffer_get() in decode()
    // or ends in destroyPacket().
    entry.data = reinterpret_cast<char*>(packet.release());
    jitter_buffer_put(m_jitter.get(), &entry);
    return true;
}

int16_t* Decode::prepareOutput(int periods, int channels, bool zeroed) {
    const auto size = static_cast<size_t>(periods * m_PeriodSizeInSamples * channels);
    m_output.resize(size);
    // m_output is reused between pulls, so without this it would still hold old samples. The
    // returned pointer is good until the next call that resizes or refills it.
    if (zeroed) std::fill(m_output.begin(), m_output.end(), int16_t{0});
    return m_output.data();
}

int16_t* Decode::silence(int& channels, int requested) {
    // Never more channels than the caller asked for: a stereo format with a mono request gives
    // one.
    channels = std::min(std::max(1, m_Channels), requested);
    return prepareOutput(1, channels, /*zeroed=*/true);
}

void Decode::tick() {
    std::lock_guard lock(m_jitter_mutex);
    // Tells the buffer that one period has passed; each path of decode() that has taken from the
    // buffer must do this once before returning.
    jitter_buffer_tick(m_jitter.get());
}

bool Decode::decodeFrame(const uint8_t* data, int size, int16_t* out) {
    switch (m_codec) {
        case CODEC_SPEEX_NARROWBAND:
        case CODEC_SPEEX_WIDEBAND:
        case CODEC_SPEEX_ULTRAWIDEBAND:
            speex_bits_read_from(m_speex_bits.get(), reinterpret_cast<const char*>(data), size);
            speex_decode_int(m_speex.get(), m_speex_bits.get(), out);
            return true;
        case CODEC_OPUS_VOICE:
        case CODEC_OPUS_MUSIC:
            // Anything but one full period, including a negative error code, counts as failure,
            // and decode() then treats the period as lost.
            return opus_decode(m_opus.get(), data, size, out, m_PeriodSizeInSamples, 0) == m_PeriodSizeInSamples;
        default:
            return false;
    }
}

void Decode::conceal(int16_t* out) {
    switch (m_codec) {
        case CODEC_SPEEX_NARROWBAND:
        case CODEC_SPEEX_WIDEBAND:
        case CODEC_SPEEX_ULTRAWIDEBAND:
            // Null bits make the library extrapolate from the frames before. It writes a full
            // period, so out must have room for it.
            speex_decode_int(m_speex.get(), nullptr, out);
            return;
        case CODEC_OPUS_VOICE:
        case CODEC_OPUS_MUSIC:
            if (opus_decode(m_opus.get(), nullptr, 0, out, m_PeriodSizeInSamples, 0) != m_PeriodSizeInSamples) {
                log("Could not decode OPUS sound data, padding silence.", LogLevel_WARNING);
                std::fill(out, out + m_PeriodSizeInSamples * m_Channels, int16_t{0});
            }
            return;
        default:
            return;  // nothing to conceal with: the period stays silent
    }
}

// On entry channels is the count the caller wants; on return it is the count actually written,
// which can be lower. The result points into m_output and is overwritten by the next pull.
const int16_t* Decode::decode(bool& noVoice, bool& bufferEmpty, bool& waiting, bool& talkEnded, int& number_periods,
                              int& channels) {
    const int requested = std::clamp(channels, 1, kMaxChannels);
    // Comes before the closed check, so a closed decoder that is still pulled does not become
    // stale.
    m_last_activity.store(m_clock());
    noVoice = bufferEmpty = waiting = talkEnded = false;
    number_periods = 1;

    if (m_closed.load()) {
        noVoice = bufferEmpty = talkEnded = true;
        return silence(channels, requested);
    }

    JitterBufferPacket got{};
    int status;
    size_t markersBefore, markersAfter;
    bool endsNext = false;
    {
        std::lock_guard lock(m_jitter_mutex);
        status = jitter_buffer_get(m_jitter.get(), &got, kFrameSpan, nullptr);
        m_got_once = true;
        const uint32_t timestamp = got.timestamp;
        markersBefore = m_end_markers.size();
        for (size_t i = 0; i < m_end_markers.size();) {
            // Unsigned subtraction handles both ends: a marker one unit behind the timestamp gives
            // 4294967295 and goes, as does one more than kSecondSpan ahead. A marker equal to the
            // timestamp gives 0 and stays.
            if (m_end_markers[i] - timestamp > static_cast<uint32_t>(kSecondSpan)) {
                // Order does not matter, so the last marker fills the gap; i stays put because
                // that marker has yet to be checked.
                m_end_markers[i] = m_end_markers.back();
                m_end_markers.pop_back();
            } else {
                ++i;
            }
        }
        markersAfter = m_end_markers.size();
        // An end marker exactly one frame ahead makes the current frame the last one with voice.
        endsNext = std::find(m_end_markers.begin(), m_end_markers.end(), timestamp + kFrameSpan) != m_end_markers.end();
    }
    // Only with JITTER_BUFFER_OK does got.data hold a packet; it is then ours to free.
    std::unique_ptr<IncomingPacket> packet(status == JITTER_BUFFER_OK ? reinterpret_cast<IncomingPacket*>(got.data)
                                                                      : nullptr);
    CVLOG_ASSERT_CH(status == JITTER_BUFFER_OK || status == JITTER_BUFFER_MISSING || status == JITTER_BUFFER_INSERTION, {}, kChannel, 0);
    bufferEmpty = get_buffered_span() == 0;

    int16_t* out = nullptr;
    bool lost = status != JITTER_BUFFER_OK;
    if (packet) {
        const int codec = packet->getVoiceCodec();
        const int natural = naturalChannels(codec);
        // A new decoder is made for another codec, or when the wanted channel count differs and
        // the codec can supply it. Music goes from stereo to mono on a request for 1; voice stays
        // mono on a request for 2.
        if (codec != m_codec || (requested != m_Channels && requested <= natural)) {
            initCodec(codec, std::min(natural, std::max(1, requested)));
        }
        const int size = packet->getVoiceDataSize();
        if (size == 0) {
            // The sender's end of talk.
            channels = std::max(1, m_Channels);
            out = prepareOutput(1, channels, /*zeroed=*/true);
            m_talking = false;
            // The one marker left is this packet's own. If more packets are waiting, another talk
            // follows and the end is not reported.
            if (bufferEmpty) talkEnded = markersAfter == 1;
            tick();
            return out;
        }
        if (m_codec < 0) {
            // No decoder for this stream's codec: the period is handled as lost.
            lost = true;
            waiting = true;
        } else {
            channels = m_Channels;
            number_periods = packet->getVoiceFrameCount();
            out = prepareOutput(number_periods, channels, /*zeroed=*/false);  // every frame is decoded into it
            const int frameBytes = size / number_periods;
            bool decoded = true;
            for (int f = 0; f < number_periods && decoded; ++f) {
                decoded = decodeFrame(packet->getVoiceData() + f * frameBytes, frameBytes,
                                      out + f * m_PeriodSizeInSamples * channels);
            }
            if (decoded) {
                const int frames = number_periods * m_PeriodSizeInSamples;
                const auto shape = fade_ramp::shapeFor(m_SampleRate);
                // A talk of a single frame gets both ramps: it fades in here and out below.
                if (!m_talking) {
                    m_talking = true;
                    fade_ramp::fadeIn(out, frames, channels, shape);
                }
                if (endsNext) {
                    m_talking = false;
                    fade_ramp::fadeOut(out, frames, channels, shape);
                }
            } else {
                // One bad frame discards the whole packet; a single replacement period is played
                // instead.
                lost = true;
            }
        }
    } else if (m_codec < 0) {
        noVoice = true;
        // With no decoder yet, the stream is reported as waiting, not as run dry or ended.
        bufferEmpty = false;
        waiting = true;
        const int16_t* zeros = silence(channels, requested);
        tick();
        return zeros;
    }

    if (lost) {
        // A packet that failed to decode may have set a higher count, but only one period is
        // produced here.
        number_periods = 1;
        noVoice = true;
        out = silence(channels, requested);
        // Uses the count from before the clean-up, since this very pull may have removed the
        // marker it had passed. With nothing buffered, the gap is then the end of the talk, not a
        // loss to conceal.
        if (bufferEmpty && markersBefore >= 1) {
            talkEnded = true;
            tick();
            return out;
        }
        // Concealment writes the codec's own channel count; a narrower pull stays silent.
        if (m_talking && m_codec >= 0 && channels == m_Channels) conceal(out);
    }

    ++m_decode_count;
    const int checked = m_PeriodSizeInSamples * channels;
    int64_t total = 0;
    for (int i = 0; i < checked; ++i) total += std::abs(static_cast<int>(out[i]));
    const int64_t mean = checked > 0 ? total / checked : 0;
    // The delay is adapted only in near silence, where a skipped or inserted period is hardly
    // heard. A stereo period of 1920 samples with a total of 15000 has a mean of 7 and qualifies;
    // the first four pulls counted here never do.
    if (m_decode_count > 4 && mean < 10) {
        std::lock_guard lock(m_jitter_mutex);
        jitter_buffer_update_delay(m_jitter.get(), nullptr, nullptr);
    }
    tick();
    return out;
}

void Decode::set_remaining_span(int units) {
    std::lock_guard lock(m_jitter_mutex);
    // Tells the buffer how much audio already taken from it is still unplayed, in timestamp units
    // rather than samples.
    jitter_buffer_remaining_span(m_jitter.get(), static_cast<spx_uint32_t>(units));
}

int Decode::get_buffered_span() {
    if (m_closed.load()) return 0;
    std::lock_guard lock(m_jitter_mutex);
    spx_int32_t count = 0;
    jitter_buffer_ctl(m_jitter.get(), JITTER_BUFFER_GET_AVAILABLE_COUNT, &count);
    // Counts packets, not bytes or time: three waiting packets give 3 x kFrameSpan, and an empty
    // end-of-talk packet counts like the others.
    return count * kFrameSpan;
}

// Only sets the flag. Later pulls return silence with talkEnded set, and stored packets stay until
// the decoder is destroyed.
void Decode::close() { m_closed.store(true); }
