// Wave files built in memory for tests, and a wave source over such bytes whose read completions
// wait in a queue until the test runs them (so a chunk walk never recurses and a test controls
// when the "completion thread" runs). Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wavefile/wavereader.h"

namespace wave_fixture {

struct WaveSpec {
    uint16_t formatTag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 1;
    uint32_t sampleRate = 48000;
    uint16_t bitsPerSample = 16;
    uint32_t channelMask = 0;      // extensible only
    bool extensibleFloat = false;  // extensible sub-format
    int32_t frames = 0;
    // Sample value of (frame, channel) in -1..1; written in the sample format described above.
    std::function<double(int32_t frame, int channel)> value = [](int32_t, int) { return 0.0; };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunksBeforeData;
    int32_t blockAlignOverride = -1;
};

std::vector<uint8_t> makeWave(const WaveSpec& spec);
// Writes the bytes to a file (for readers over the asynchronous file layer).
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

class MemoryFile {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    // Runs queued completions (also those queued meanwhile) until none is left; returns how many ran.
    int runPending();
    size_t pending() const { return m_queue.size(); }
    int reads() const { return m_reads; }
    std::vector<uint32_t> readSizes() const { return m_sizes; }
    void failReadsFrom(int n) { m_fail_from = n; }

private:
    friend class MemoryWaveSource;
    struct Pending {
        const void* owner;
        std::function<void()> run;
    };
    std::vector<uint8_t> m_bytes;
    std::deque<Pending> m_queue;
    int m_reads = 0;
    int m_fail_from = -1;
    std::vector<uint32_t> m_sizes;
};

class MemoryWaveSource final : public WaveSource {
public:
    explicit MemoryWaveSource(std::shared_ptr<MemoryFile> file) : m_file(std::move(file)) {}
    ~MemoryWaveSource() override;  // cancels its queued completions
    int read(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
             AsyncFile::Completion completion) override;

private:
    std::shared_ptr<MemoryFile> m_file;
    bool m_busy = false;
};

}  // namespace wave_fixture
