// Reads a RIFF/WAVE file for playback: walks the chunks up to "data" one asynchronous request at a
// time, accepts integer PCM, IEEE float and the extensible format, and later reads blocks of frames
// as interleaved signed 16-bit samples. Calls come from the owner's thread (init, readSamples, which
// the owner serialises) and from the source's completion thread (every completion); at most one
// request is in flight. Destroying the reader marks it closing and drops its source, which cancels
// a read not yet completed and waits for a completion already running (unless the reader is
// destroyed from within that completion); once closing, a completion issues no further read and
// calls no callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/async_file.h"
#include "wavefile/wave_format.h"

// Where the reader's bytes come from: an asynchronous file, or memory in tests. read() never runs
// the completion before it returns. Destroying a source drops a completion not yet started and
// waits for one already running, unless it is destroyed from within that completion.
class WaveSource {
public:
    virtual ~WaveSource() = default;
    // AsyncFile's codes: IO_OK (the completion follows), IO_WASBUSY, IO_FAILED.
    virtual int read(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
                     AsyncFile::Completion completion) = 0;
};

std::unique_ptr<WaveSource> openAsyncWaveSource(const std::string& path);

class WaveReader {
public:
    using InitCallback = std::function<void(uint16_t error)>;
    // (error, samples: frames x channels interleaved, frames)
    using ReadCallback = std::function<void(uint16_t error, const std::vector<int16_t>& samples, int frames)>;

    explicit WaveReader(const std::string& path);
    explicit WaveReader(std::unique_ptr<WaveSource> source);
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    // 0: the callback follows exactly once; 2317: it will not be called.
    [[nodiscard]] uint16_t init(InitCallback callback);
    // 0: the completion follows; 2324: refused.
    [[nodiscard]] uint16_t readSamples(int64_t firstFrame, int32_t frameCount, ReadCallback completion);

    int32_t channels() const { return m_format.channels; }
    int32_t frameCount() const { return m_frame_count; }
    int32_t sampleRate() const { return m_format.sampleRate; }
    uint32_t channelMask() const { return m_format.channelMask; }
    const wave::Format& format() const { return m_format; }

private:
    void onHeader(bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& buffer);
    uint16_t onChunkHeader(const uint8_t* header);
    void onChunk(bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& buffer, uint32_t id, uint32_t size,
                 uint32_t length);
    void finishInit(uint16_t result);
    // Issues a read on the source under m_source_mutex, so the destructor cannot take the source
    // away during the call; IO_FAILED once the reader is closing (or has no source).
    int issueRead(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
                  AsyncFile::Completion completion);
    bool closing();

    wave::Format m_format;
    int32_t m_frame_count = 0;
    uint64_t m_offset = 0;
    bool m_fmt_accepted = false;
    bool m_Ok = false;
    bool m_Init = false;
    InitCallback m_init_callback;
    ReadCallback m_BufferReadCallback;
    std::mutex m_source_mutex;
    bool m_closing = false;                // guarded by m_source_mutex
    std::unique_ptr<WaveSource> m_source;  // guarded by m_source_mutex; null once closing
};
