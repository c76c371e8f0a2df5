#include "wave_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace wave_fixture {

namespace {
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Byte by byte: a range insert into the still-empty vector draws a false overflow warning from
// GCC 12's optimiser.
void putId(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}
}  // namespace

std::vector<uint8_t> makeWave(const WaveSpec& spec) {
    const uint32_t bytesPerSample = spec.bitsPerSample / 8u;
    const bool isFloat = spec.formatTag == 3 || (spec.formatTag == 0xFFFE && spec.extensibleFloat);
    std::vector<uint8_t> fmt;
    put16(fmt, spec.formatTag);
    put16(fmt, spec.channels);
    put32(fmt, spec.sampleRate);
    put32(fmt, spec.sampleRate * bytesPerSample * spec.channels);
    put16(fmt, spec.blockAlignOverride >= 0 ? uint16_t(spec.blockAlignOverride) : uint16_t(bytesPerSample * spec.channels));
    put16(fmt, spec.bitsPerSample);
    if (spec.formatTag == 0xFFFE) {
        put16(fmt, 22);
        put16(fmt, spec.bitsPerSample);
        put32(fmt, spec.channelMask);
        const uint8_t guid[16] = {uint8_t(isFloat ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), guid, guid + 16);
    }
    std::vector<uint8_t> data;
    for (int32_t f = 0; f < spec.frames; ++f) {
        for (int c = 0; c < spec.channels; ++c) {
            const double v = std::clamp(spec.value(f, c), -1.0, 1.0);
            if (isFloat) {
                float x = float(spec.value(f, c));
                uint32_t bits;
                std::memcpy(&bits, &x, 4);
                put32(data, bits);
            } else if (bytesPerSample == 1) {
                data.push_back(uint8_t(std::lround(v * 127.0) + 128));
            } else {
                const int64_t scaled = std::llround(v * double((int64_t(1) << (spec.bitsPerSample - 1)) - 1));
                for (uint32_t b = 0; b < bytesPerSample; ++b) data.push_back(uint8_t(uint64_t(scaled) >> (8 * b)));
            }
        }
    }
    std::vector<uint8_t> out;
    putId(out, "RIFF");
    put32(out, 0);
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, uint32_t(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    for (const auto& [id, body] : spec.chunksBeforeData) {
        putId(out, id.c_str());
        put32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1) out.push_back(0);
    }
    putId(out, "data");
    put32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t riffSize = uint32_t(out.size() - 8);
    std::memcpy(out.data() + 4, &riffSize, 4);
    return out;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int MemoryFile::runPending() {
    int ran = 0;
    while (!m_queue.empty()) {
        Pending next = std::move(m_queue.front());
        m_queue.pop_front();
        next.run();
        ++ran;
    }
    return ran;
}

MemoryWaveSource::~MemoryWaveSource() {
    auto& queue = m_file->m_queue;
    queue.erase(std::remove_if(queue.begin(), queue.end(), [this](const MemoryFile::Pending& p) { return p.owner == this; }),
                queue.end());
}

int MemoryWaveSource::read(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
                           AsyncFile::Completion completion) {
    if (m_busy) return AsyncFile::IO_WASBUSY;
    const int index = m_file->m_reads++;
    m_file->m_sizes.push_back(bytes);
    if (m_file->m_fail_from >= 0 && index >= m_file->m_fail_from) return AsyncFile::IO_FAILED;
    m_busy = true;
    uint32_t got = 0;
    const auto& all = m_file->m_bytes;
    if (offset < all.size()) got = uint32_t(std::min<uint64_t>(bytes, all.size() - offset));
    if (got) std::memcpy(dest->data(), all.data() + offset, got);
    m_file->m_queue.push_back({this, [this, got, dest, completion]() {
                                   m_busy = false;
                                   completion(true, got, dest);
                               }});
    return AsyncFile::IO_OK;
}

}  // namespace wave_fixture
