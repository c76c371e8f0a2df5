// Walks arbitrary bytes as a wave file and reads its samples in a few blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wave_fixture.h"
#include "wavefile/wavereader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto file = std::make_shared<wave_fixture::MemoryFile>(std::vector<uint8_t>(data, data + size));
    WaveReader reader(std::make_unique<wave_fixture::MemoryWaveSource>(file));
    // Stays -1 until the callback reports, so an init that never completes counts as failed below.
    int result = -1;
    if (reader.init([&](uint16_t error) { result = error; }) != 0) return 0;
    // The completion is expected from the file's queued work, so it must run before result is
    // read.
    file->runPending();
    if (result != 0) return 0;
    const int32_t frames = reader.frameCount();
    int64_t position = 0;
    for (int block = 0; block < 4 && position < frames; ++block) {
        // The last block shrinks to what remains: 5000 frames are read as 4096 and then 904.
        const int32_t count = std::min<int64_t>(frames - position, 4096);
        if (reader.readSamples(position, count, [](uint16_t, const std::vector<int16_t>&, int) {}) != 0) break;
        file->runPending();
        position += count;
    }
    return 0;
}
