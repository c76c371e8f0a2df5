/*
 * Turns WAV files into interleaved sample bytes and back, without converting samples. Reading
 * loads the whole file, walks its chunks to collect the format and the data, and validates the two
 * together only once the walk ends. Writing goes through WavWriter in the order open, write,
 * close: a header with zero sizes goes out first, samples are appended behind it, and closing
 * rewrites the header from the frame count.
 */
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The top byte is widened before its shift: as a plain int, a value of 0x80 or more would be
// shifted into the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

}  // namespace

bool readWavFile(const std::string& path, WavData& data, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool have_format = false, have_data = false;
    uint16_t tag = 0;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const uint32_t size = le32(&file[pos + 4]);
        const uint8_t* body = &file[pos + 8];
        const size_t available = file.size() - pos - 8;
        if (std::memcmp(&file[pos], "fmt ", 4) == 0) {
            // Leaving the loop here keeps have_format as it was, so a malformed first format chunk
            // ends in the "missing format or data chunk" error.
            if (size < 16 || size > available) break;
            tag = le16(body);
            data.format.channels = le16(body + 2);
            data.format.sample_rate = le32(body + 4);
            data.format.bits = le16(body + 14);
            if (tag == kExtensible) {
                if (size < 40) break;
                data.format.channel_mask = le32(body + 20);
                // In an extensible header the real sample type is the first two bytes of the
                // sub-format identifier, at offset 24.
                tag = le16(body + 24);
            }
            have_format = true;
        } else if (std::memcmp(&file[pos], "data", 4) == 0) {
            const size_t n = std::min<size_t>(size, available);  // a truncated file keeps what it has
            data.bytes.assign(body, body + n);
            have_data = true;
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 advances
        // 8 + 5 + 1 = 14 bytes.
        pos += 8 + static_cast<size_t>(size) + (size & 1);
    }
    if (!have_format || !have_data) {
        error = "missing format or data chunk";
        return false;
    }
    const WavFormat& f = data.format;
    const bool pcm_ok = tag == kPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24);
    const bool float_ok = tag == kFloat && f.bits == 32;
    // Must come before the division below: at least one channel of 8 bits keeps frameBytes() above
    // zero.
    if (!(pcm_ok || float_ok) || f.channels == 0 || f.channels > 32 || f.sample_rate == 0 || f.sample_rate > 384000) {
        error = "unsupported sample format";
        return false;
    }
    const size_t partial = data.bytes.size() % f.frameBytes();  // a cut-off last frame is dropped
    data.bytes.erase(data.bytes.end() - static_cast<std::ptrdiff_t>(partial), data.bytes.end());
    return true;
}

bool WavWriter::open(const std::string& path, const WavFormat& format) {
    // Finishes the header of a file still open from an earlier call before the handle is replaced.
    close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return false;
    m_format = format;
    m_frames = 0;
    writeHeader();
    return true;
}

// Runs at open and again at close. The header's length depends only on m_format (44 bytes, or 68
// when extensible), so the second pass overwrites the first exactly and leaves the samples in
// place.
void WavWriter::writeHeader() {
    const bool extensible = m_format.channels > 2;
    const uint16_t tag = m_format.bits == 32 ? kFloat : kPcm;
    const uint32_t data_bytes = static_cast<uint32_t>(m_frames * m_format.frameBytes());
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // Counts everything after the first 8 bytes: 480 frames of 16-bit stereo are 1920 data bytes,
    // giving 1956.
    put32(h, (extensible ? 60 : 36) + data_bytes);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(h, extensible ? 40 : 16);
    put16(h, extensible ? kExtensible : tag);
    put16(h, static_cast<uint16_t>(m_format.channels));
    put32(h, m_format.sample_rate);
    put32(h, m_format.sample_rate * m_format.frameBytes());
    put16(h, static_cast<uint16_t>(m_format.frameBytes()));
    put16(h, static_cast<uint16_t>(m_format.bits));
    if (extensible) {
        // Bytes of extension that follow: 2 + 4 + 2 + 14.
        put16(h, 22);
        put16(h, static_cast<uint16_t>(m_format.bits));
        put32(h, m_format.channel_mask & 0x3FFFF);  // the program's private speaker bits stay out
        put16(h, tag);
        // Rest of the sub-format identifier shared by PCM and float.
        const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        h.insert(h.end(), guid_tail, guid_tail + 14);
    }
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, data_bytes);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), m_file);
    std::fseek(m_file, 0, SEEK_END);
}

void WavWriter::write(const void* frames, uint32_t count) {
    if (!m_file || count == 0) return;
    std::fwrite(frames, m_format.frameBytes(), count, m_file);
    m_frames += count;
}

// Does nothing when no file is open, so the destructor may follow an explicit close.
void WavWriter::close() {
    if (!m_file) return;
    writeHeader();
    std::fclose(m_file);
    m_file = nullptr;
}

bool writeWavFile(const std::string& path, const WavFormat& format, const void* frames, uint32_t count) {
    WavWriter writer;
    if (!writer.open(path, format)) return false;
    writer.write(frames, count);
    writer.close();
    return true;
}
