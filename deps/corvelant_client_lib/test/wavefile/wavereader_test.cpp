#include "wavefile/wavereader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <optional>

#include "wave_fixture.h"

namespace {

using wave_fixture::MemoryFile;
using wave_fixture::MemoryWaveSource;
using wave_fixture::WaveSpec;

struct Opened {
    std::shared_ptr<MemoryFile> file;
    std::unique_ptr<WaveReader> reader;
    std::optional<uint16_t> result;
};

std::unique_ptr<Opened> openBytes(std::vector<uint8_t> bytes) {
    auto opened = std::make_unique<Opened>();
    opened->file = std::make_shared<MemoryFile>(std::move(bytes));
    opened->reader = std::make_unique<WaveReader>(std::make_unique<MemoryWaveSource>(opened->file));
    Opened* raw = opened.get();
    EXPECT_EQ(opened->reader->init([raw](uint16_t error) { raw->result = error; }), 0);
    opened->file->runPending();
    return opened;
}

std::vector<int16_t> readAll(Opened& opened) {
    std::vector<int16_t> samples;
    EXPECT_EQ(opened.reader->readSamples(0, opened.reader->frameCount(),
                                         [&](uint16_t error, const std::vector<int16_t>& s, int frames) {
                                             EXPECT_EQ(error, 0);
                                             EXPECT_EQ(size_t(frames) * size_t(opened.reader->channels()), s.size());
                                             samples = s;
                                         }),
              0);
    opened.file->runPending();
    return samples;
}

TEST(WaveReader, CanonicalHeaderTakesTwoRequests) {
    WaveSpec spec;
    spec.frames = 10;
    auto opened = openBytes(wave_fixture::makeWave(spec));
    ASSERT_EQ(opened->result, std::optional<uint16_t>(0));
    EXPECT_EQ(opened->file->readSizes(), (std::vector<uint32_t>{20, 24}));
    EXPECT_EQ(opened->reader->frameCount(), 10);
    EXPECT_EQ(opened->reader->channelMask(), 0x40000000u);
}

TEST(WaveReader, SkipsChunksAndKeepsAlignmentAfterAnOddOne) {
    WaveSpec spec;
    spec.channels = 2;
    spec.frames = 3;
    spec.value = [](int32_t f, int c) { return c == 0 ? 0.25 * f : -0.25 * f; };
    spec.chunksBeforeData = {{"LIST", std::vector<uint8_t>(26, 1)}, {"odd ", std::vector<uint8_t>(5, 2)}};
    auto opened = openBytes(wave_fixture::makeWave(spec));
    ASSERT_EQ(opened->result, std::optional<uint16_t>(0));
    EXPECT_EQ(opened->file->readSizes(), (std::vector<uint32_t>{20, 24, 34, 14}));
    EXPECT_EQ(opened->reader->channelMask(), 0x3u);
    EXPECT_EQ(readAll(*opened), (std::vector<int16_t>{0, 0, 8192, -8192, 16384, -16384}));
}

// Every sample format and channel count delivers the same 16-bit signal.
TEST(WaveReader, SampleFormatsAndChannelCounts) {
    struct Row {
        uint16_t tag;
        uint16_t bits;
        uint16_t channels;
        uint32_t mask;
        bool extFloat;
        int tolerance;
    };
    const Row rows[] = {{1, 8, 1, 0, false, 600},      {1, 16, 2, 0, false, 1},       {1, 24, 1, 0, false, 1},
                        {1, 32, 2, 0, false, 1},       {3, 32, 1, 0, false, 1},       {0xFFFE, 16, 6, 0x3F, false, 1},
                        {0xFFFE, 32, 4, 0x33, true, 1}, {0xFFFE, 24, 3, 0x7, false, 1}};
    for (const Row& row : rows) {
        WaveSpec spec;
        spec.formatTag = row.tag;
        spec.bitsPerSample = row.bits;
        spec.channels = row.channels;
        spec.channelMask = row.mask;
        spec.extensibleFloat = row.extFloat;
        spec.frames = 64;
        spec.value = [](int32_t f, int c) { return std::sin(0.3 * f + c) * 0.8; };
        auto opened = openBytes(wave_fixture::makeWave(spec));
        ASSERT_EQ(opened->result, std::optional<uint16_t>(0)) << row.tag << "/" << row.bits;
        EXPECT_EQ(opened->reader->channels(), row.channels);
        if (row.mask) {
            EXPECT_EQ(opened->reader->channelMask(), row.mask);
        }
        const std::vector<int16_t> samples = readAll(*opened);
        ASSERT_EQ(samples.size(), size_t(64) * row.channels);
        for (int f = 0; f < 64; ++f) {
            for (int c = 0; c < row.channels; ++c) {
                const double expected = std::sin(0.3 * f + c) * 0.8 * 32767.0;
                EXPECT_NEAR(samples[f * row.channels + c], expected, row.tolerance + 1) << row.tag << "/" << row.bits;
            }
        }
    }
}

TEST(WaveReader, EightBitAndFloatEdgeValues) {
    WaveSpec spec;
    spec.bitsPerSample = 8;
    spec.frames = 1;
    auto bytes = wave_fixture::makeWave(spec);
    const size_t data = bytes.size() - 1;
    struct Row {
        uint8_t raw;
        int16_t expected;
    };
    for (Row row : {Row{128, 0}, Row{255, 32512}, Row{0, -32768}}) {
        bytes[data] = row.raw;
        auto opened = openBytes(bytes);
        EXPECT_EQ(readAll(*opened), std::vector<int16_t>{row.expected});
    }
    // Float: 0.5 gives 16383; values outside -1..1 (and NaN) are clamped instead of overflowing.
    WaveSpec floats;
    floats.formatTag = 3;
    floats.bitsPerSample = 32;
    floats.frames = 5;
    floats.value = [](int32_t f, int) { return std::vector<double>{0.5, 7.0, -9.0, -1.0, NAN}[f]; };
    auto opened = openBytes(wave_fixture::makeWave(floats));
    EXPECT_EQ(readAll(*opened), (std::vector<int16_t>{16383, 32767, -32767, -32767, 0}));
}

TEST(WaveReader, RefusedHeaders) {
    auto withFmt = [](auto edit) {
        WaveSpec spec;
        spec.frames = 4;
        edit(spec);
        return wave_fixture::makeWave(spec);
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t error;
    };
    std::vector<uint8_t> notRiff = withFmt([](WaveSpec&) {});
    notRiff[0] = 'X';
    std::vector<uint8_t> notWave = withFmt([](WaveSpec&) {});
    notWave[8] = 'X';
    std::vector<uint8_t> dataFirst = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
    std::vector<uint8_t> noData = withFmt([](WaveSpec&) {});
    noData.resize(36);  // the file ends after the fmt chunk
    std::vector<uint8_t> rateZero = withFmt([](WaveSpec& s) { s.sampleRate = 0; });
    const Row rows[] = {
        {"not RIFF", notRiff, 2315},
        {"not WAVE", notWave, 2316},
        {"data before fmt", dataFirst, 2315},
        {"no data chunk", noData, 2324},
        {"stereo block align 2", withFmt([](WaveSpec& s) { s.channels = 2; s.blockAlignOverride = 2; }), 2315},
        {"three channels PCM", withFmt([](WaveSpec& s) { s.channels = 3; }), 2316},
        {"12 bits", withFmt([](WaveSpec& s) { s.bitsPerSample = 12; }), 2316},
        {"16-bit float", withFmt([](WaveSpec& s) { s.formatTag = 3; }), 2316},
        {"mask bits differ", withFmt([](WaveSpec& s) { s.formatTag = 0xFFFE; s.channels = 6; s.channelMask = 0x0F; }), 2316},
        {"tag 2", withFmt([](WaveSpec& s) { s.formatTag = 2; }), 2316},
        {"rate 0", rateZero, 2316},
        {"short file", std::vector<uint8_t>(notRiff.begin(), notRiff.begin() + 10), 2324},
    };
    for (const Row& row : rows) {
        auto opened = openBytes(row.bytes);
        EXPECT_EQ(opened->result, std::optional<uint16_t>(row.error)) << row.name;
    }
}

TEST(WaveReader, UnopenableFileAndRefusedReads) {
    WaveReader missing(std::string("/nonexistent/dir/none.wav"));
    EXPECT_EQ(missing.init([](uint16_t) { ADD_FAILURE(); }), 2317);

    WaveSpec spec;
    spec.frames = 4;
    auto file = std::make_shared<MemoryFile>(wave_fixture::makeWave(spec));
    file->failReadsFrom(0);
    WaveReader refused(std::make_unique<MemoryWaveSource>(file));
    EXPECT_EQ(refused.init([](uint16_t) { ADD_FAILURE(); }), 2317);
}

TEST(WaveReader, ShortDataDeliversTheFramesThatExist) {
    WaveSpec spec;
    spec.frames = 10;
    auto bytes = wave_fixture::makeWave(spec);
    bytes.resize(bytes.size() - 8);  // the data chunk claims 10 frames, 6 are there
    auto opened = openBytes(bytes);
    EXPECT_EQ(readAll(*opened).size(), 6u);
}

TEST(WaveReader, DestroyingTheReaderDropsAReadInFlight) {
    WaveSpec spec;
    spec.frames = 4;
    auto opened = openBytes(wave_fixture::makeWave(spec));
    ASSERT_EQ(opened->reader->readSamples(0, 4, [](uint16_t, const std::vector<int16_t>&, int) { ADD_FAILURE(); }), 0);
    opened->reader.reset();
    EXPECT_EQ(opened->file->runPending(), 0);
}

TEST(WaveReader, ReadsARealFileThroughTheFileLayer) {
    WaveSpec spec;
    spec.frames = 100;
    spec.value = [](int32_t f, int) { return f / 200.0; };
    const std::string path = ::testing::TempDir() + "/wavereader_real.wav";
    wave_fixture::writeFile(path, wave_fixture::makeWave(spec));
    std::promise<uint16_t> initDone;
    WaveReader reader(path);
    ASSERT_EQ(reader.init([&](uint16_t e) { initDone.set_value(e); }), 0);
    ASSERT_EQ(initDone.get_future().get(), 0);
    std::promise<std::vector<int16_t>> read;
    ASSERT_EQ(reader.readSamples(50, 10, [&](uint16_t e, const std::vector<int16_t>& s, int) {
                  EXPECT_EQ(e, 0);
                  read.set_value(s);
              }),
              0);
    const std::vector<int16_t> samples = read.get_future().get();
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_NEAR(samples[0], 0.25 * 32767, 1);
    std::remove(path.c_str());
}

}  // namespace
