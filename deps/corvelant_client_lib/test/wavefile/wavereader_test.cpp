/*
 * Drives WaveReader through two kinds of source. Most tests use an in-memory file whose reads wait
 * until runPending(), so header parsing, sample conversion and refusals run step by step on the
 * test's own thread. The later ones use the asynchronous file layer, where completions arrive on
 * another thread; HeldFileSource and Held stop such a completion at its start so that a test can
 * destroy the reader at a chosen moment. In both kinds init() must report success through its
 * callback before samples are read.
 */
#include "wavefile/wavereader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "tempdir/temp_dir.h"
#include "wave_fixture.h"

namespace {

using wave_fixture::MemoryFile;
using wave_fixture::MemoryWaveSource;
using wave_fixture::WaveSpec;

// The file is shared with the reader's source, so a test can run or count reads after the reader
// has gone. The result stays empty until init's callback runs, which tells "not called" apart from
// error 0.
struct Opened {
    std::shared_ptr<MemoryFile> file;
    std::unique_ptr<WaveReader> reader;
    std::optional<uint16_t> result;
};

std::unique_ptr<Opened> openBytes(std::vector<uint8_t> bytes) {
    auto opened = std::make_unique<Opened>();
    opened->file = std::make_shared<MemoryFile>(std::move(bytes));
    opened->reader = std::make_unique<WaveReader>(std::make_unique<MemoryWaveSource>(opened->file));
    // The callback writes through this pointer. It stays valid after the return because the object
    // lives on the heap and only the unique_ptr moves.
    Opened* raw = opened.get();
    // A return of 0 means only that the first read was started. Header errors come later, through
    // the callback, when runPending() carries the reads out.
    EXPECT_EQ(opened->reader->init([raw](uint16_t error) { raw->result = error; }), 0);
    opened->file->runPending();
    return opened;
}

// Asks for all frames and returns them interleaved. The callback writes to a local by reference,
// which works because runPending() runs it before this function returns. If it never ran, the
// result would be empty.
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
    // The first read takes the 12-byte RIFF header and the 8-byte header of the first chunk. The
    // second takes the 16-byte fmt body together with the next chunk's 8-byte header, 44 bytes in
    // all.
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
    // Each skipped body is read along with the following chunk header: 26 + 8 = 34 for the first,
    // and 5 + 1 pad byte + 8 = 14 for the odd one. Without the pad byte, the data header would be
    // read one byte too early.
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
    // Tag 1 is PCM, 3 is IEEE float and 0xFFFE is the extensible format, the only one here that
    // carries a speaker mask. One 8-bit step is 256 in 16-bit terms, so that row needs a far wider
    // tolerance than the others.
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
                // The phase depends on the channel, so samples delivered in the wrong channel
                // order would not match.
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
    // With a single 8-bit mono frame, the last byte of the image is the only sample, so each row
    // can patch it in place.
    const size_t data = bytes.size() - 1;
    struct Row {
        uint8_t raw;
        int16_t expected;
    };
    // Eight-bit samples are unsigned around 128 and are scaled by 256: (255 - 128) * 256 = 32512
    // and (0 - 128) * 256 = -32768.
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
    // The scale is 32767, so 0.5 becomes 16383.5 and loses its fraction, and -1.0 becomes -32767,
    // never -32768. NaN has no nearest bound and comes out as 0.
    floats.value = [](int32_t f, int) { return std::vector<double>{0.5, 7.0, -9.0, -1.0, NAN}[f]; };
    auto opened = openBytes(wave_fixture::makeWave(floats));
    EXPECT_EQ(readAll(*opened), (std::vector<int16_t>{16383, 32767, -32767, -32767, 0}));
}

TEST(WaveReader, RefusedHeaders) {
    // Starts from a four-frame file with default settings and lets the caller change fields, so
    // that a row is refused for that change alone.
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
    // 36 bytes are the RIFF header (12), the fmt chunk header (8) and its body (16).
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
    // openBytes also checks that init() returned 0, so each of these errors has to arrive through
    // the callback.
    for (const Row& row : rows) {
        auto opened = openBytes(row.bytes);
        EXPECT_EQ(opened->result, std::optional<uint16_t>(row.error)) << row.name;
    }
}

TEST(WaveReader, UnopenableFileAndRefusedReads) {
    WaveReader missing(std::string("/nonexistent/dir/none.wav"));
    // When the first read cannot even be started, init() returns the error itself and the callback
    // must not run, so an owner hears of a failure once. The refused source below follows the same
    // rule.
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
    // Eight bytes are four frames of 16-bit mono. readAll still expects error 0, so a short read
    // counts as a success with fewer frames.
    bytes.resize(bytes.size() - 8);  // the data chunk claims 10 frames, 6 are there
    auto opened = openBytes(bytes);
    EXPECT_EQ(readAll(*opened).size(), 6u);
}

TEST(WaveReader, DestroyingTheReaderDropsAReadInFlight) {
    WaveSpec spec;
    spec.frames = 4;
    auto opened = openBytes(wave_fixture::makeWave(spec));
    // The read is queued but not carried out until runPending(). Destroying the reader first must
    // leave nothing to run, hence the count of 0 and a callback that fails the test if it is
    // reached.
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
    // The callback runs on another thread, so the test waits on a future before it uses the
    // reader's header data or asks for samples.
    std::promise<uint16_t> initDone;
    WaveReader reader(path);
    ASSERT_EQ(reader.init([&](uint16_t e) { initDone.set_value(e); }), 0);
    ASSERT_EQ(initDone.get_future().get(), 0);
    std::promise<std::vector<int16_t>> read;
    // Starts in the middle of the file to check the frame offset: frame 50 has the value 50 / 200
    // = 0.25.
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

// Completions over the asynchronous file layer that the test holds at their start: a completion
// reports that it runs, then waits until the test releases it. The source also reports when its
// destruction begins (the reader is letting go of it); the file it holds goes next and, as the
// file layer does, waits for a completion already running.
struct Held {
    // Guards all the fields below. Each change to them is followed by a notify on the condition
    // variable, except the read counter, which no wait depends on.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = true;
    int reads = 0;
    int running = 0;
    bool sourceDestroying = false;

    template <class Pred>
    void waitFor(Pred pred) {
        // The deadline only bounds a hang.
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), pred)) {
            ADD_FAILURE() << "timed out";
            // Ends the process instead of returning, because other threads may still hold
            // references to the caller's locals, which a return would destroy.
            std::abort();
        }
    }
    void release() {
        {
            // The flag changes under the lock so that a completion cannot miss the wake-up between
            // testing it and going to sleep.
            std::lock_guard lock(mutex);
            holding = false;
        }
        changed.notify_all();
    }
};

class HeldFileSource final : public WaveSource {
public:
    HeldFileSource(std::shared_ptr<AsyncFile> file, std::shared_ptr<Held> held)
        : m_file(std::move(file)), m_held(std::move(held)) {}
    // A destructor's body runs before the members are destroyed, so the signal goes out while the
    // file is still held. Only afterwards is m_file released, which is where the wait for a
    // running completion happens.
    ~HeldFileSource() override {
        {
            std::lock_guard lock(m_held->mutex);
            m_held->sourceDestroying = true;
        }
        m_held->changed.notify_all();
    }
    int read(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
             AsyncFile::Completion completion) override {
        {
            std::lock_guard lock(m_held->mutex);
            ++m_held->reads;
        }
        // The wrapper captures its own share of Held and never uses this, since the source may be
        // destroyed while the wrapper is still running.
        return AsyncFile::read(m_file, offset, bytes, std::move(dest),
                               [held = m_held, completion = std::move(completion)](
                                   bool ok, uint32_t got, std::shared_ptr<IAsyncBuffer> buffer) {
                                   {
                                       std::unique_lock lock(held->mutex);
                                       ++held->running;
                                       held->changed.notify_all();
                                       // Waiting gives up the mutex, so the test can see the
                                       // raised count and later call release().
                                       held->changed.wait(lock, [&] { return !held->holding; });
                                   }
                                   // Called without the lock, because the completion may destroy
                                   // the reader and with it this source, whose destructor takes
                                   // the same mutex. Holding it here would deadlock.
                                   completion(ok, got, std::move(buffer));
                                   {
                                       std::lock_guard lock(held->mutex);
                                       --held->running;
                                   }
                                   held->changed.notify_all();
                               });
    }

private:
    std::shared_ptr<AsyncFile> m_file;
    std::shared_ptr<Held> m_held;
};

std::string writeWave(const cvtest::TempDir& dir, int32_t frames) {
    WaveSpec spec;
    spec.frames = frames;
    const std::string path = dir.file("held.wav");
    wave_fixture::writeFile(path, wave_fixture::makeWave(spec));
    return path;
}

TEST(WaveReader, DestroyedWhileItsHeaderCompletionRuns) {
    const cvtest::TempDir dir;
    const std::string path = writeWave(dir, 16);
    AsyncFileService service;  // outlives the file opened on it
    auto held = std::make_shared<Held>();
    auto reader = std::make_unique<WaveReader>(std::make_unique<HeldFileSource>(AsyncFile::open(path, service), held));
    std::atomic<int> callbacks{0};
    ASSERT_EQ(reader->init([&](uint16_t) { ++callbacks; }), 0);
    // Makes sure the completion has started before the destruction begins; otherwise the read
    // might simply be dropped and the overlap never tested.
    held->waitFor([&] { return held->running == 1; });

    // The header's completion is running (held before it walks on to the "fmt " chunk) while
    // another thread destroys the reader.
    std::promise<void> destroyed;
    std::thread destroyer([&] {
        reader.reset();
        destroyed.set_value();
    });
    // The release must wait until the destruction has begun. If it came earlier, the completion
    // could finish first, read on and call back quite properly.
    held->waitFor([&] { return held->sourceDestroying; });
    held->release();
    // The wait is on a promise because join() has no time limit and would hang the test if the
    // destruction never ended.
    if (destroyed.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the destruction did not end";
        std::abort();
    }
    destroyer.join();

    // The completion ran to its end before the destruction returned, issued no further read and
    // reported nothing to the owner who was letting the reader go.
    std::lock_guard lock(held->mutex);
    EXPECT_EQ(held->running, 0);
    // A header normally takes at least two reads, so a count of 1 shows that the walk stopped
    // after the completion that was held.
    EXPECT_EQ(held->reads, 1);
    EXPECT_EQ(callbacks.load(), 0);
}

TEST(WaveReader, OwnerMayDestroyTheReaderFromItsCallback) {
    const cvtest::TempDir dir;
    const std::string path = writeWave(dir, 16);
    for (const bool fromRead : {false, true}) {
        SCOPED_TRACE(fromRead ? "read callback" : "init callback");
        AsyncFileService service;
        auto held = std::make_shared<Held>();
        // Nothing is held in this test; the wrapper only counts, so the test can tell when a
        // completion has fully returned.
        held->holding = false;
        auto reader =
            std::make_unique<WaveReader>(std::make_unique<HeldFileSource>(AsyncFile::open(path, service), held));
        std::promise<void> done;
        const std::thread::id testThread = std::this_thread::get_id();
        auto destroy = [&] {
            EXPECT_NE(std::this_thread::get_id(), testThread);  // the completion thread
            reader.reset();
            done.set_value();
        };
        auto onInit = [&](uint16_t error) {
            EXPECT_EQ(error, 0);
            if (!fromRead) return destroy();
            // The read is started from inside init's own callback, so this case also covers
            // calling back into the reader before init's completion has returned.
            EXPECT_EQ(reader->readSamples(0, 16, [&](uint16_t, const std::vector<int16_t>&, int) { destroy(); }), 0);
        };
        ASSERT_EQ(reader->init(onInit), 0);
        // The promise is set from inside the callback, so the future shows only that reset()
        // returned. The wait for a running count of 0 that follows shows that the completion has
        // unwound too, before the locals it refers to go away.
        if (done.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the callback did not run to its end";
            std::abort();
        }
        // The completion returned through the freed reader without touching it.
        held->waitFor([&] { return held->running == 0; });
        EXPECT_EQ(reader, nullptr);
    }
}

}  // namespace
