// Minimal RIFF/WAVE reading and writing for the file sound plug-in and its tests: integer PCM of
// 8, 16 and 24 bits, float of 32 bits, plain or extensible format. Samples stay in the file's own
// format (interleaved bytes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct WavFormat {
    uint32_t sample_rate = 48000;
    uint32_t channels = 2;
    uint32_t bits = 16;  // 8 unsigned, 16, 24 signed, 32 float
    uint32_t channel_mask = 0;  // from an extensible header, else 0
    uint32_t frameBytes() const { return channels * bits / 8; }
};

struct WavData {
    WavFormat format;
    std::vector<uint8_t> bytes;  // interleaved frames
    uint32_t frames() const { return format.frameBytes() ? static_cast<uint32_t>(bytes.size() / format.frameBytes()) : 0; }
};

// Reads a whole file; false (with `error` set) for anything it does not understand.
bool readWavFile(const std::string& path, WavData& data, std::string& error);

// Writes frames as they come and fixes the sizes in the header on close.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, const WavFormat& format);
    void write(const void* frames, uint32_t count);
    void close();
    bool isOpen() const { return m_file != nullptr; }
    uint64_t framesWritten() const { return m_frames; }

private:
    void writeHeader();
    std::FILE* m_file = nullptr;
    WavFormat m_format;
    uint64_t m_frames = 0;
};

// Convenience for tests: writes a whole file at once.
bool writeWavFile(const std::string& path, const WavFormat& format, const void* frames, uint32_t count);
