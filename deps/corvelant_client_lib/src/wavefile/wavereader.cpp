/*
 * Reads a wave file through a chain of asynchronous reads. init fetches the file start, and then
 * each completion examines one chunk header and requests that chunk's body together with the
 * header of the next, until the "data" chunk is found. From then on m_offset marks the first
 * sample byte, and readSamples fetches frames relative to it. Completions hold a plain pointer to
 * the reader, so its destructor has to stop the chain and release the source before the members go
 * away.
 */
#include "wavefile/wavereader.h"

#include <cstring>

#include "corvelog/log.h"

namespace {
constexpr const char* kChannel = "WaveReader";
// Reads the four characters the same way as a chunk id from the file, so the two compare as plain
// integers.
uint32_t fourcc(const char* id) { return wave::readLe32(reinterpret_cast<const uint8_t*>(id)); }
// A chunk larger than this is not skipped in one request (it would be one huge allocation).
constexpr uint32_t kMaxSkippedChunk = 64u * 1024u * 1024u;

// Adapts a shared AsyncFile to the WaveSource interface, so that the reader can also be given
// another source.
class AsyncFileWaveSource final : public WaveSource {
public:
    explicit AsyncFileWaveSource(std::shared_ptr<AsyncFile> file) : m_file(std::move(file)) {}
    int read(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
             AsyncFile::Completion completion) override {
        if (!m_file) return AsyncFile::IO_FAILED;
        return AsyncFile::read(m_file, offset, bytes, std::move(dest), std::move(completion));
    }

private:
    std::shared_ptr<AsyncFile> m_file;
};
}  // namespace

// Returns null if the file cannot be opened. The reader accepts that, and the failure surfaces
// when init is called.
std::unique_ptr<WaveSource> openAsyncWaveSource(const std::string& path) {
    auto file = AsyncFile::open(path);
    if (!file) return nullptr;
    return std::make_unique<AsyncFileWaveSource>(std::move(file));
}

WaveReader::WaveReader(const std::string& path) : m_source(openAsyncWaveSource(path)) {}
WaveReader::WaveReader(std::unique_ptr<WaveSource> source) : m_source(std::move(source)) {}
WaveReader::~WaveReader() {
    std::unique_ptr<WaveSource> source;
    {
        std::lock_guard lock(m_source_mutex);
        // Set under the same lock that issueRead takes, so once this block is left no new read can
        // start.
        m_closing = true;
        source.swap(m_source);
    }
    // Outside the lock: dropping the source waits for a completion already running, which may be
    // about to issue its next read (it finds the reader closing and stops).
    source.reset();
}

// The source is called with m_source_mutex held, and completions take that mutex too, through
// closing() and issueRead. A source must therefore not run the completion from inside its read
// call.
int WaveReader::issueRead(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
                          AsyncFile::Completion completion) {
    std::lock_guard lock(m_source_mutex);
    if (m_closing || !m_source) return AsyncFile::IO_FAILED;
    return m_source->read(offset, bytes, std::move(dest), std::move(completion));
}

bool WaveReader::closing() {
    std::lock_guard lock(m_source_mutex);
    return m_closing;
}

// May be called once. A return of 0 means that the callback will deliver the outcome, unless the
// reader is destroyed first; any other value is the outcome itself and the callback is dropped.
// The callback is stored before the read is issued, because the completion needs it.
uint16_t WaveReader::init(InitCallback callback) {
    CVLOG_ASSERT_CH(m_Init == false, {}, kChannel, 0);
    m_Init = true;
    m_init_callback = std::move(callback);
    auto buffer = std::make_shared<AsyncBuffer>();
    const int result =
        issueRead(0, AsyncBuffer::kSize, buffer,
                  [this](bool ok, uint32_t bytes, std::shared_ptr<IAsyncBuffer> b) { onHeader(ok, bytes, b); });
    if (result != AsyncFile::IO_OK) {
        m_init_callback = nullptr;
        return cverr::sound_could_not_open_wave;
    }
    return 0;
}

void WaveReader::finishInit(uint16_t result) {
    // Another read is under way, so the callback stays stored for a later step.
    if (result == cverr::sound_need_more_data) return;
    InitCallback callback;
    // Moving the callback out first ensures that it runs at most once and that the member is
    // already empty while it runs.
    callback.swap(m_init_callback);
    if (callback && !closing()) callback(result);
}

void WaveReader::onHeader(bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& buffer) {
    if (!ok || bytes < AsyncBuffer::kSize) return finishInit(cverr::sound_wave_read_error);
    const uint8_t* data = buffer->data();
    uint16_t result = wave::checkFileStart({data, 12});
    if (result == 0) {
        // Bytes 0 to 11 are the file start and 12 to 19 the first chunk header. The offset must be
        // set before onChunkHeader, which requests its next read from there.
        m_offset = 20;
        result = onChunkHeader(data + 12);
    }
    finishInit(result);
}

// On entry m_offset points just behind the given header. The return value is final unless it is
// sound_need_more_data, which says that onChunk will carry on.
uint16_t WaveReader::onChunkHeader(const uint8_t* header) {
    const uint32_t id = wave::readLe32(header);
    const uint32_t size = wave::readLe32(header + 4);
    if (id == fourcc("data")) {
        // The sample layout must be known by now, so a "fmt " chunk has to come before "data".
        // Chunks behind "data" are never looked at.
        if (!m_fmt_accepted) return cverr::sound_invalid_wave;
        m_frame_count = wave::framesInData(size, m_format);
        m_Ok = true;
        return 0;
    }
    // Body, a padding byte if the size is odd, and the next 8-byte header: size 17 gives 26. The
    // 64-bit sum keeps sizes near the 32-bit limit from wrapping. A 16-byte "fmt " first in the
    // file moves m_offset from 20 to 44.
    const uint64_t length = uint64_t(size) + (size & 1u) + 8u;
    if (length > kMaxSkippedChunk) {
        // A "fmt " this large is no valid header; another chunk this large is skipped unread.
        if (id == fourcc("fmt ")) return cverr::sound_wave_not_supported;
        // Steps over body and padding only; the next header is then read alone. The "skip" id
        // below keeps onChunk from parsing these 8 bytes as a format.
        m_offset += length - 8;
        auto next = std::make_shared<AsyncBufferAlloc>(8);
        const uint64_t at = m_offset;
        m_offset += 8;
        const int io = issueRead(at, 8, next, [this](bool ok, uint32_t bytes, std::shared_ptr<IAsyncBuffer> b) {
            onChunk(ok, bytes, b, fourcc("skip"), 0, 8);
        });
        CVLOG_ASSERT_CH(io != AsyncFile::IO_WASBUSY, {}, kChannel, 0);
        return io == AsyncFile::IO_OK ? cverr::sound_need_more_data : cverr::sound_wave_read_error;
    }
    auto body = std::make_shared<AsyncBufferAlloc>(static_cast<size_t>(length));
    const uint64_t at = m_offset;
    // Moved on before the read is issued, because the completion continues from m_offset and may
    // run as soon as the request is out.
    m_offset += length;
    const int io = issueRead(at, static_cast<uint32_t>(length), body,
                             [this, id, size, length](bool ok, uint32_t bytes, std::shared_ptr<IAsyncBuffer> b) {
                                 onChunk(ok, bytes, b, id, size, static_cast<uint32_t>(length));
                             });
    CVLOG_ASSERT_CH(io != AsyncFile::IO_WASBUSY, {}, kChannel, 0);
    return io == AsyncFile::IO_OK ? cverr::sound_need_more_data : cverr::sound_wave_read_error;
}

void WaveReader::onChunk(bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& buffer, uint32_t id,
                         uint32_t size, uint32_t length) {
    // The next header must have arrived as well, so a file that ends without a "data" chunk
    // finishes here with a read error.
    if (!ok || bytes < length) return finishInit(cverr::sound_wave_read_error);
    const uint8_t* data = buffer->data();
    if (id == fourcc("fmt ")) {
        // Passes the stated size, without the padding byte and the following header that share the
        // buffer.
        uint16_t result = wave::parseFmt({data, size}, m_format);
        if (result != 0) return finishInit(result);
        m_fmt_accepted = true;
    }
    finishInit(onChunkHeader(data + length - 8));
}

// Needs a successful init and no other sample read in progress. Any return other than 0 means the
// completion will not be called. The range is not compared with m_frame_count; keeping within it
// is up to the caller.
uint16_t WaveReader::readSamples(int64_t firstFrame, int32_t frameCount, ReadCallback completion) {
    CVLOG_ASSERT_CH(!m_BufferReadCallback, {}, kChannel, 0);
    CVLOG_ASSERT_CH(m_Ok, {}, kChannel, 0);
    const uint64_t frameBytes = uint64_t(m_format.bytesPerSample) * uint64_t(m_format.channels);
    const uint64_t bytes = uint64_t(frameCount > 0 ? frameCount : 0) * frameBytes;
    // The source takes a 32-bit byte count, so larger requests are refused rather than cut short.
    if (bytes == 0 || bytes > 0xFFFFFFFFu || firstFrame < 0) return cverr::sound_wave_read_error;
    m_BufferReadCallback = std::move(completion);
    auto buffer = std::make_shared<AsyncBufferAlloc>(static_cast<size_t>(bytes));
    // With samples starting at 44 and 4-byte frames, frame 100 is read from offset 444.
    const int io = issueRead(m_offset + uint64_t(firstFrame) * frameBytes, static_cast<uint32_t>(bytes), buffer,
                             [this](bool ok, uint32_t got, std::shared_ptr<IAsyncBuffer> b) {
                                 ReadCallback callback;
                                 // Emptied before the call, so that the callback may start the
                                 // next readSamples itself without meeting the assertion on a
                                 // pending read.
                                 callback.swap(m_BufferReadCallback);
                                 // While the reader is being destroyed the callback is dropped
                                 // without a call.
                                 if (closing()) return;
                                 static const std::vector<int16_t> none;
                                 if (!ok) {
                                     if (callback) callback(cverr::sound_wave_read_error, none, 0);
                                     return;
                                 }
                                 // A short read (a "data" chunk claiming more than the file
                                 // holds) delivers the whole frames that were read.
                                 std::vector<int16_t> samples = wave::toSamples16({b->data(), got}, m_format);
                                 const int frames = static_cast<int>(samples.size() / size_t(m_format.channels));
                                 if (callback) callback(0, samples, frames);
                             });
    CVLOG_ASSERT_CH(io != AsyncFile::IO_WASBUSY, {}, kChannel, 0);
    if (io != AsyncFile::IO_OK) {
        // Clears the pending mark, so that a later readSamples can be tried.
        m_BufferReadCallback = nullptr;
        return cverr::sound_wave_read_error;
    }
    return 0;
}
