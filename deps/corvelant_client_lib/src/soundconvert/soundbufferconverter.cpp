/*
 * Converts interleaved samples between 16-bit and 8, 16, 24 or 32-bit formats while changing the
 * channel count. create() checks the arguments, selects a table by depth pair and uses the two
 * channel counts to look up a factory function. The resulting object runs convertFrames(), which
 * decodes each sample to the 16-bit scale, copies, averages or pads channels, and encodes the
 * result. Counts up to 8 are template arguments; larger ones are read from the object at run time.
 */
#include "soundconvert/soundbufferconverter.h"

#include "corvelog/log.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>


namespace {

// Decoding to and encoding from a signed 32-bit value on the 16-bit scale.
template <int Bits>
struct SampleFormat;

// Unsigned bytes centered on 128: 0 decodes to -32768, 128 to 0 and 255 to 32512. Encoding divides
// with truncation toward zero, so -1 becomes 128, the same as silence.
template <>
struct SampleFormat<8> {
    static constexpr int bytes = 1;
    static int32_t decode(const uint8_t* p) { return static_cast<int32_t>(p[0]) * 256 - 32768; }
    static void encode(int32_t v, uint8_t* p) { p[0] = static_cast<uint8_t>((v / 256 + 128) & 0xFF); }
};

template <>
struct SampleFormat<16> {
    static constexpr int bytes = 2;
    // Assembling the value from bytes fixes little-endian order and needs no alignment. The cast
    // restores the sign: FF FF is 65535 and becomes -1.
    static int32_t decode(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
    static void encode(int32_t v, uint8_t* p) {
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
};

template <>
struct SampleFormat<24> {
    static constexpr int bytes = 3;
    // The low byte is below the 16-bit scale and is not used.
    static int32_t decode(const uint8_t* p) { return static_cast<int16_t>(p[1] | (p[2] << 8)); }
    // The value fills the upper two bytes, with zero below, so decoding returns it unchanged.
    static void encode(int32_t v, uint8_t* p) {
        p[0] = 0;
        p[1] = static_cast<uint8_t>(v & 0xFF);
        p[2] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
};

template <>
struct SampleFormat<32> {
    static constexpr int bytes = 4;
    static int32_t decode(const uint8_t* p) {
        float f;
        std::memcpy(&f, p, sizeof f);
        // Devices deliver floats slightly beyond full scale; they saturate at the 16-bit extremes
        // instead of wrapping to the opposite sign. NaN carries no level and becomes silence.
        if (std::isnan(f)) return 0;
        // Full scale is 32767, so 0.5 gives 16383.5 and is cut to 16383. The limits are tested
        // while still in float, because casting an out-of-range float to an integer is undefined.
        const float product = f * 32767.0f;
        if (product >= 32767.0f) return 32767;
        if (product <= -32768.0f) return -32768;
        return static_cast<int32_t>(product);
    }
    static void encode(int32_t v, uint8_t* p) {
        float f = static_cast<float>(v) / 32767.0f;
        std::memcpy(p, &f, sizeof f);
    }
};

// One pass over the frames. IC/OC of 0 take the count from the arguments.
template <int IC, int OC, int IB, int OB>
void convertFrames(const uint8_t* in, uint8_t* out, int32_t frames, int inChannels, int outChannels) {
    using In = SampleFormat<IB>;
    using Out = SampleFormat<OB>;
    // A nonzero template count is a constant, so the channel branches in the loop can be resolved
    // at compile time.
    const int ic = IC ? IC : inChannels;
    const int oc = OC ? OC : outChannels;
    const size_t inStride = static_cast<size_t>(ic) * In::bytes;
    const size_t outStride = static_cast<size_t>(oc) * Out::bytes;
    for (int32_t f = 0; f < frames; ++f, in += inStride, out += outStride) {
        // Equal counts are tested first, so one channel to one channel is a plain copy and never
        // reaches the mono branches.
        if (ic == oc) {
            for (int c = 0; c < ic; ++c) Out::encode(In::decode(in + c * In::bytes), out + c * Out::bytes);
        } else if (oc == 1) {
            // Two's-complement sum, integer average truncated toward zero.
            uint32_t sum = 0;
            for (int c = 0; c < ic; ++c) sum += static_cast<uint32_t>(In::decode(in + c * In::bytes));
            // The sum returns to signed before the division, so 100 and -103 give -3 / 2 = -1.
            Out::encode(static_cast<int32_t>(sum) / ic, out);
        } else if (ic == 1) {
            int32_t v = In::decode(in);
            Out::encode(v, out);
            Out::encode(v, out + Out::bytes);
            for (int c = 2; c < oc; ++c) Out::encode(0, out + c * Out::bytes);
        } else if (oc == 2) {
            // Going from more than two channels to stereo keeps the first two and drops the rest
            // without mixing.
            Out::encode(In::decode(in), out);
            Out::encode(In::decode(in + In::bytes), out + Out::bytes);
        } else {  // two input channels to more outputs
            Out::encode(In::decode(in), out);
            Out::encode(In::decode(in + In::bytes), out + Out::bytes);
            for (int c = 2; c < oc; ++c) Out::encode(0, out + c * Out::bytes);
        }
    }
}

}  // namespace

// Channel counts fixed at compile time (1..8 each).
template <int IC, int OC, int IB, int OB>
class SoundBufferConverter_Spec final : public SoundBufferConverter {
public:
    SoundBufferConverter_Spec(int32_t ib, int32_t ic, int32_t ob, int32_t oc) : SoundBufferConverter(ib, ic, ob, oc) {}
    void convert(const void* in, void* out, int32_t frames) const override {
        convertFrames<IC, OC, IB, OB>(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), frames, IC, OC);
    }
};

// A count given as 0 is read from the object (counts above 8).
template <int IC, int OC, int IB, int OB>
class SoundBufferConverter_Unspec final : public SoundBufferConverter {
public:
    SoundBufferConverter_Unspec(int32_t ib, int32_t ic, int32_t ob, int32_t oc) : SoundBufferConverter(ib, ic, ob, oc) {}
    void convert(const void* in, void* out, int32_t frames) const override {
        convertFrames<IC, OC, IB, OB>(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), frames,
                                      in_channels, out_channels);
    }
};

namespace {

using Maker = SoundBufferConverter* (*)(int32_t, int32_t, int32_t, int32_t);

constexpr bool isMember(int ic, int oc, int ib, int ob) {
    if (ic == 0 && oc != 0) return oc == 1 || oc == 2;  // more than 8 inputs reach only mono or stereo
    if (oc == 0 && ic != 0) return ic == 1 || ic == 2;
    // Two zero keys also get this far, standing for equal counts above 8. Equal counts at 16 bits
    // on both sides would change nothing, so no class is made for them.
    if (ib == 16 && ob == 16 && ic == oc) return false;
    return ic == 1 || oc == 1 || ic == 2 || oc == 2 || ic == oc;
}

template <int IB, int OB, int IC, int OC>
SoundBufferConverter* makeOne(int32_t ib, int32_t ic, int32_t ob, int32_t oc) {
    // The discarded branches are not instantiated, so converter classes exist only for allowed
    // combinations; the others leave a null-returning entry in the table.
    if constexpr (!isMember(IC, OC, IB, OB)) {
        return nullptr;
    } else if constexpr (IC == 0 || OC == 0) {
        return new SoundBufferConverter_Unspec<IC, OC, IB, OB>(ib, ic, ob, oc);
    } else {
        return new SoundBufferConverter_Spec<IC, OC, IB, OB>(ib, ic, ob, oc);
    }
}

template <int IB, int OB, size_t... I>
constexpr std::array<Maker, sizeof...(I)> makeTable(std::index_sequence<I...>) {
    return {&makeOne<IB, OB, static_cast<int>(I / 9), static_cast<int>(I % 9)>...};
}

template <int IB, int OB>
SoundBufferConverter* makeFor(int32_t ic, int32_t oc) {
    static constexpr auto table = makeTable<IB, OB>(std::make_index_sequence<81>{});
    // Counts above 8 share key 0, while the real count still goes to the constructor. Counts must
    // be positive, since a negative one would index outside the table.
    const int icKey = ic > 8 ? 0 : ic;
    const int ocKey = oc > 8 ? 0 : oc;
    return table[static_cast<size_t>(icKey * 9 + ocKey)](IB, ic, OB, oc);
}

}  // namespace

std::unique_ptr<SoundBufferConverter> SoundBufferConverter::create(int32_t in_bit_depth, int32_t in_channels,
                                                                   int32_t out_bit_depth, int32_t out_channels) {
    // Samples pass through the 16-bit scale, and tables exist only for pairs with 16 bits on at
    // least one side.
    CVLOG_ASSERT_CH(in_bit_depth == 16 || out_bit_depth == 16, {}, "", 0);
    CVLOG_ASSERT_CH(in_bit_depth == 8 || in_bit_depth == 16 || in_bit_depth == 24 || in_bit_depth == 32, {}, "", 0);
    CVLOG_ASSERT_CH(out_bit_depth == 8 || out_bit_depth == 16 || out_bit_depth == 24 || out_bit_depth == 32, {}, "", 0);
    CVLOG_ASSERT_CH(in_channels == 1 || out_channels == 1 || in_channels == 2 || out_channels == 2 ||
                        in_channels == out_channels, {}, "", 0);
    CVLOG_ASSERT_CH(in_channels > 0 && out_channels > 0, {}, "", 0);
    if (in_bit_depth == 16 && out_bit_depth == 16) CVLOG_ASSERT_CH(in_channels != out_channels, {}, "", 0);

    SoundBufferConverter* made = nullptr;
    if (in_bit_depth == 16) {
        switch (out_bit_depth) {
            case 8: made = makeFor<16, 8>(in_channels, out_channels); break;
            case 16: made = makeFor<16, 16>(in_channels, out_channels); break;
            case 24: made = makeFor<16, 24>(in_channels, out_channels); break;
            case 32: made = makeFor<16, 32>(in_channels, out_channels); break;
        }
    } else {
        switch (in_bit_depth) {
            case 8: made = makeFor<8, 16>(in_channels, out_channels); break;
            case 24: made = makeFor<24, 16>(in_channels, out_channels); break;
            case 32: made = makeFor<32, 16>(in_channels, out_channels); break;
        }
    }
    // A null here means the table has no converter for this combination of depths and counts.
    CVLOG_ASSERT_CH(made != nullptr, {}, "", 0);
    return std::unique_ptr<SoundBufferConverter>(made);
}
