/*
 * Loads small plug-in builds through SoundBackend and checks which are accepted, what gets logged
 * and which plug-in functions run in what order. A log sink and a notify object collect what the
 * loader reports, while a second dlopen handle on the same library reads the plug-in's own call
 * record. That handle has to outlive the backend, because the finalize entry is read after the
 * backend is gone. The last test leaves plug-ins aside and checks the file name filter of the
 * folder search.
 */
#include "soundbackend/sound_backend.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "corvelog/log.h"
#include "soundbackend/backend_folder.h"
#include "soundbackend/sound_backend_notify.h"
#include "tempdir/temp_dir.h"

using ::testing::HasSubstr;

namespace {

struct LogLine {
    std::string message;
    int level;
    std::string channel;
};

// The sink's callback holds a pointer to this object, so a capture must not be copied or moved.
// The list is declared before the sink so that it exists before the first line arrives and is
// destroyed after the sink.
struct LogCapture {
    std::vector<LogLine> lines;
    LogUser sink{[this](const char* message, int level, const char* channel, uint64_t, const char*, const char*) {
        lines.push_back({message, level, channel});
    }};
    // Text and level must match in the same entry; the right text at another level does not count.
    bool has(const std::string& text, int level) const {
        for (const auto& l : lines)
            if (l.message.find(text) != std::string::npos && l.level == level) return true;
        return false;
    }
};

struct RecordingNotify : SoundBackendNotifyInterface {
    std::vector<std::string> seen;
    void on_device_event(const char* mode, uint32_t type, const char* device, uint32_t value) override {
        seen.push_back(std::string("event ") + mode + " " + std::to_string(type) + " " + device + " " +
                       std::to_string(value));
    }
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock* request) override {
        return static_cast<uint32_t>(request->frames);
    }
    void on_capture_data(const char*, const char*, const SoundBackendBlock*, const SoundBackendBlock*) override {}
    void on_backend_log(const char* mode, const char* detail, const char* message, int32_t level) override {
        // The detail is appended as a C string, so it must not be null here. A null detail from
        // the plug-in is expected to arrive as empty text and show as [].
        seen.push_back(std::string("log ") + mode + " [" + detail + "] " + message + " " + std::to_string(level));
    }
};

// Keeps the plug-in mapped for the test, so its call record can be read.
class TinyHandle {
public:
    // Opening a library that is already mapped yields the same instance, so this handle sees the
    // same static record as the loader does.
    explicit TinyHandle(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~TinyHandle() {
        if (m_handle) dlclose(m_handle);
    }
    // Returns a copy, because the text itself lives in the plug-in's memory and disappears when
    // that is unmapped.
    std::string calls() const {
        auto fn = reinterpret_cast<const char* (*)()>(dlsym(m_handle, "tiny_backend_calls"));
        return fn ? fn() : "";
    }
    void log(const char* detail, const char* message, int level) const {
        auto fn = reinterpret_cast<void (*)(const char*, const char*, int)>(dlsym(m_handle, "tiny_backend_log"));
        fn(detail, message, level);
    }

private:
    void* m_handle;
};

}  // namespace

TEST(SoundBackendLoader, ExportAndRecordRules) {
    struct Case {
        const char* path;
        bool loaded;
        bool usable;
        const char* log_text;  // expected entry, or empty
        int log_level;
    };
    // A missing export stops loading and is named in an error. The build with the other version
    // loads, is not usable and logs nothing, while one that reports no support stays usable and
    // leaves a debug line.
    const Case cases[] = {
        {TINY_full, true, true, "", 0},
        {TINY_no_wait, false, false, "Could not load \"cv3soundbackend_waitForClosedDevices\" from backend dynamic library",
         LogLevel_ERROR},
        {TINY_no_errstr_open, false, false, "Could not load \"cv3soundbackend_getErrorString\" from backend dynamic library",
         LogLevel_ERROR},
        {TINY_api2, true, false, "", 0},
        {TINY_unsupported, true, true, " reports no support", LogLevel_DEBUG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        RecordingNotify notify;
        SoundBackend backend(c.path, &notify);
        EXPECT_EQ(backend.isLoaded(), c.loaded);
        EXPECT_EQ(backend.isUsable(), c.usable);
        EXPECT_EQ(backend.initialize(), c.usable);
        // An empty text demands that nothing at all was logged, not merely that no error was.
        if (*c.log_text) EXPECT_TRUE(log.has(c.log_text, c.log_level));
        else EXPECT_TRUE(log.lines.empty());
    }
}

TEST(SoundBackendLoader, LoadFailureCarriesTheSystemText) {
    LogCapture log;
    RecordingNotify notify;
    SoundBackend backend("/nonexistent/folder/x_linux64.so", &notify);
    EXPECT_FALSE(backend.isLoaded());
    ASSERT_EQ(log.lines.size(), 1u);
    // A library that cannot be opened is logged as information, unlike one with a missing export,
    // which is an error.
    EXPECT_EQ(log.lines[0].level, LogLevel_INFO);
    EXPECT_THAT(log.lines[0].message, HasSubstr("Load Library failed with error "));
    EXPECT_THAT(log.lines[0].message, HasSubstr("x_linux64.so"));  // dlerror names the file
}

TEST(SoundBackendLoader, IdleVersionIsNeverInitialisedAndUnsupportedStillIs) {
    RecordingNotify notify;
    {
        TinyHandle tiny(TINY_api2);
        { SoundBackend backend(TINY_api2, &notify); EXPECT_FALSE(backend.initialize()); }
        EXPECT_EQ(tiny.calls(), "");  // not even the support check
    }
    {
        TinyHandle tiny(TINY_unsupported);
        { SoundBackend backend(TINY_unsupported, &notify); EXPECT_TRUE(backend.initialize()); }
        // The record starts empty on a fresh mapping, so this exact match needs earlier handles on
        // the library to be closed. The finalize entry comes from destroying the backend.
        EXPECT_EQ(tiny.calls(), "isSupported initialize finalize");
    }
}

TEST(SoundBackendLoader, DevicesCallsAndCallbacks) {
    LogCapture log;
    RecordingNotify notify;
    TinyHandle tiny(TINY_full);
    // The library may still be mapped with entries from earlier use, so only what is added after
    // this point is compared.
    const std::string before = tiny.calls();
    {
        SoundBackend backend(TINY_full, &notify);
        ASSERT_TRUE(backend.initialize());
        EXPECT_EQ(backend.modeId(), "tiny");
        EXPECT_EQ(backend.priority(), 5);

        SoundBackend::DeviceList list;
        EXPECT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_CAPTURE, list), 0);
        EXPECT_EQ(list, (SoundBackend::DeviceList{{"Mic", "mic"}}));
        SoundBackend::Device device;
        EXPECT_EQ(backend.getDefaultDevice(CV3SB_DEVICETYPE_PLAYBACK, device), 0);
        EXPECT_EQ(device, (SoundBackend::Device{"Speaker", "spk"}));

        uint32_t channels = 0, bits = 0, rate = 0, mask = 0, echo = 0;
        // This id makes the plug-in fail. The code goes through its getErrorString and comes back
        // in the log as "tiny failure -16".
        EXPECT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "busy", 1, channels, bits, rate, mask), CV3SB_ERROR_BUSY);
        EXPECT_TRUE(log.has(" error: tiny failure -16", LogLevel_ERROR));
        // An empty playback id must reach the plug-in as a null pointer, which it records as
        // dissociate; "spk" is recorded as associate.
        EXPECT_EQ(backend.associateAECDevice("mic", "", 1, channels, bits, rate, echo), 0);
        EXPECT_EQ(backend.associateAECDevice("mic", "spk", 1, channels, bits, rate, echo), 0);
        EXPECT_EQ(echo, 77u);

        // Has to happen while the backend is alive, since finalize clears the plug-in's callback
        // pointer and later lines would be dropped.
        tiny.log(nullptr, "hello", 9);
        tiny.log("why", "again", 2);
    }
    // getDefaultDevice and getErrorString leave no entry, so open follows enum directly although
    // both were called.
    EXPECT_THAT(tiny.calls().substr(before.size()),
                HasSubstr("initialize enum open dissociate associate finalize"));
    EXPECT_EQ(notify.seen, (std::vector<std::string>{"log tiny [] hello 9", "log tiny [why] again 2"}));
}

TEST(SoundBackendLoader, OverlongDeviceIdIsRefusedNotFatal) {
    LogCapture log;
    RecordingNotify notify;
    SoundBackend backend(TINY_bad_record, &notify);
    ASSERT_TRUE(backend.initialize());
    SoundBackend::DeviceList list;
    // The plug-in sends a record with an id length of 249 and then a good one. The bad one is
    // skipped and the enumeration still succeeds.
    EXPECT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_PLAYBACK, list), 0);
    EXPECT_EQ(list, (SoundBackend::DeviceList{{"Speaker", "spk"}}));
    EXPECT_TRUE(log.has("id length exceeds", LogLevel_ERROR));

    // An empty id and the longest name a one-byte length can express are both accepted. The name
    // bytes are all zero, so a size of 255 shows that the length field counts and not a
    // terminator.
    SoundBackendDeviceRecord record{};
    record.id_length = 0;
    record.name_length = 255;
    SoundBackend::Device device;
    EXPECT_TRUE(soundBackendDeviceFromRecord(record, device));
    EXPECT_EQ(device.first.size(), 255u);
    EXPECT_EQ(device.second, "");
}

TEST(SoundBackendLoader, InProcessTableWithAGapIsRefused) {
    LogCapture log;
    RecordingNotify notify;
    SoundBackendExports table;  // all null: the first export in resolution order is named
    SoundBackend backend(table, "in-process", &notify);
    EXPECT_FALSE(backend.isLoaded());
    EXPECT_TRUE(log.has("Could not load \"cv3soundbackend_isSupported\"", LogLevel_ERROR));
}

TEST(SoundBackendFolder, NameRulesAndMissingFolder) {
    cvtest::TempDir dir;
    std::filesystem::create_directory(dir.file("soundbackends"));
    // Only b_linux64.so and d_linux64.so may be found: a leading underscore, upper case, another
    // platform's ending and a text file are each left out.
    for (const char* name : {"_old_a_linux64.so", "_linux64.so", "A_LINUX64.SO", "b_linux64.so", "c_win64.dll",
                             "readme.txt", "d_linux64.so"})
        dir.write(std::string("soundbackends/") + name, "x");
    bool searched = false;
    std::vector<std::string> found = findSoundBackendLibraries((dir.path() + "/").c_str(), searched);
    // Directory order is not specified, so the result is sorted before the comparison.
    std::sort(found.begin(), found.end());
    EXPECT_TRUE(searched);
    EXPECT_EQ(found, (std::vector<std::string>{dir.path() + "/soundbackends/b_linux64.so",
                                               dir.path() + "/soundbackends/d_linux64.so"}));

    LogCapture log;
    // The flag is still true from the first search, so this also shows that a null path resets it.
    EXPECT_TRUE(findSoundBackendLibraries(nullptr, searched).empty());
    EXPECT_FALSE(searched);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(findSoundBackendLibraries(dir.file("nothing").c_str(), searched).empty());
    EXPECT_TRUE(log.has("Could not find soundbackends folder " + dir.file("nothing") + "/soundbackends.",
                        LogLevel_WARNING));
}
