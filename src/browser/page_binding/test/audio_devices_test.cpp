// The Audio family's mode and device functions over the library's arrays and records, the device
// list event, and the deferred reply of a playback close.
#include <gtest/gtest.h>

#include "connect_test_support.h"

namespace binding_test {
namespace {

// Each test acts as a page would: call sends a CVClient message, drain follows, and reply then
// finds the answer by its callback id among everything the frame was sent. The fake library starts
// with connection 1, two playback devices and one microphone in "pulse", and a playback mode
// "file" without devices. That lets a test tell a filled list, an empty list and an unknown mode
// apart.
class AudioDevices : public ConnectFixture {
public:
    AudioDevices() {
        auto& v = fakes.voice;
        v.add_handler(1, 4);
        v.set_sound_modes(false, {"pulse", "file"}, "pulse");
        v.set_sound_modes(true, {"pulse"}, "pulse");
        // The markup in the name is there to be compared later: the page must get it unchanged.
        // The order of adding matters too, as the tests expect the first device of a side to be
        // its default.
        v.add_sound_device(false, "pulse", "Speakers <b>", "spk");
        v.add_sound_device(false, "pulse", "Headset", "hs");
        v.add_sound_device(true, "pulse", "Microphone", "mic");
    }
    // Calls CVClient.`name` with the values `fill` sets and returns the reply's list.
    CefRefPtr<CefListValue> call(const std::string& name, const std::function<void(CefListValue&)>& fill) {
        // The counter is raised before use, so the first call of a test gets 101. A test that
        // needs the id of a later reply can work it out as next_id_ + 1 beforehand.
        const int id = ++next_id_;
        send(page_call("CVClient." + name, [&](CefListValue& l) {
            fill(l);
            // The id goes behind whatever fill has set, so fill must run first and leave no gap in
            // the indexes. With one argument at 0, the id lands at 1.
            l.SetInt(l.GetSize(), id);
        }));
        drain();
        return reply(id);
    }
    // Searches the frame's whole history, so it also finds an answer that came long after its
    // call. The result is null while no answer has been sent. The loop goes on after a match so
    // that a duplicate answer fails the test.
    CefRefPtr<CefListValue> reply(int id) const {
        CefRefPtr<CefListValue> found;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) {
                EXPECT_FALSE(found) << "a second reply";
                found = sent.arguments;
            }
        return found;
    }
    // A reply holds its callback id at 0, the code at 2 and any payload from 3 on. A missing reply
    // gives -1, which differs from the codes expected here, so an ASSERT on the code also guards
    // the reads after it.
    static int code(const CefRefPtr<CefListValue>& r) { return r ? r->GetInt(2) : -1; }
    // Type 0 is playback, whose answer may still be pending, so the returned list can be null.
    // Other types close the capture side.
    CefRefPtr<CefListValue> close(int type) {
        return call("closeAudioDevice", [&](CefListValue& l) {
            l.SetDouble(0, 1);
            l.SetInt(1, type);
        });
    }
    int next_id_ = 100;
};

TEST_F(AudioDevices, ModesAndDevicesComeInTheLibrarysOrderWithEveryBlockReleased) {
    auto modes = call("getAudioModeList", [](CefListValue& l) { l.SetInt(0, 0); });
    ASSERT_EQ(code(modes), 0);
    ASSERT_EQ(modes->GetList(3)->GetSize(), 2u);
    EXPECT_EQ(modes->GetList(3)->GetString(1).ToString(), "file");

    struct Case {
        int type;
        const char* mode;
        int error;
        std::vector<std::pair<std::string, std::string>> devices;  // (id, name)
    };
    const Case cases[] = {
        {0, "pulse", 0, {{"spk", "Speakers <b>"}, {"hs", "Headset"}}},
        {7, "pulse", 0, {{"mic", "Microphone"}}},  // any type but 0 is the capture side
        {0, "file", 0, {}},
        {0, "none", 1538, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto listed = call("getAudioDeviceList", [&](CefListValue& l) {
            l.SetInt(0, c.type);
            l.SetString(1, c.mode);
        });
        ASSERT_EQ(code(listed), c.error);
        const auto devices = listed->GetList(3);
        // The list is present after a failure too: "none" answers 1538 with a list of length 0,
        // not with a missing one.
        ASSERT_EQ(devices->GetSize(), c.devices.size());
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            const auto device = devices->GetDictionary(i);
            EXPECT_EQ(device->GetSize(), 2u);
            EXPECT_EQ(device->GetString("id").ToString(), c.devices[i].first);
            EXPECT_EQ(device->GetString("name").ToString(), c.devices[i].second);
        }
        // The same side and mode are asked for their default, which must be the first device
        // listed: type 0 in "pulse" gives "spk", not "hs".
        auto fallback = call("getAudioDefaultDevice", [&](CefListValue& l) {
            l.SetInt(0, c.type);
            l.SetString(1, c.mode);
        });
        const auto device = fallback->GetDictionary(3);
        EXPECT_EQ(device->GetSize(), 2u);  // both keys, empty on failure
        EXPECT_EQ(device->GetString("id").ToString(), c.devices.empty() ? "" : c.devices[0].first);
    }
    EXPECT_EQ(call("getAudioDefaultMode", [](CefListValue& l) { l.SetInt(0, 1); })->GetString(3).ToString(), "pulse");
    // Checked after the failing calls as well, so a block kept on an error path would still be
    // counted here.
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
    EXPECT_EQ(fakes.voice.bad_frees(), 0u);
}

TEST_F(AudioDevices, OpenedDevicesAreReportedByIdentifierAndDefaultFlag) {
    struct Case {
        std::uint64_t handler;
        int type;
        const char* mode;
        const char* device;
        int open_error;
        const char* current;  // identifier read back
        bool is_default;
        int current_error;
    };
    // The rows run in order on one fixture and build on each other: the fourth can read back "mic"
    // because the third opened it. "hs" is not the default since "spk" was added first, while an
    // empty identifier opens the default itself.
    const Case cases[] = {
        {1, 0, "pulse", "hs", 0, "hs", false, 0},
        {1, 0, "pulse", "", 0, "spk", true, 0},
        {1, 1, "pulse", "mic", 0, "mic", true, 0},
        {1, 1, "pulse", "<unknown>", 1538, "mic", true, 0},  // the library's code; the open device stays
        {9, 0, "pulse", "spk", 1799, "", false, 1799},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.device);
        EXPECT_EQ(code(call("openAudioDevice",
                            [&](CefListValue& l) {
                                // Connection ids travel as doubles, because a CefListValue has no
                                // 64-bit integer.
                                l.SetDouble(0, static_cast<double>(c.handler));
                                l.SetInt(1, c.type);
                                l.SetString(2, c.mode);
                                l.SetString(3, c.device);
                            })),
                  c.open_error);
        auto current = call("getAudioCurrentDevice", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(c.handler));
            l.SetInt(1, c.type);
            l.SetString(2, "ignored");
        });
        EXPECT_EQ(code(current), c.current_error);
        EXPECT_EQ(current->GetString(3).ToString(), c.current);
        EXPECT_EQ(current->GetBool(4), c.is_default);
        auto mode = call("getAudioCurrentMode", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(c.handler));
            l.SetInt(1, c.type);
        });
        // This follows the code of the read, not of the open: in the fourth row the open fails,
        // yet the mode is still "pulse" from the device that stayed open.
        EXPECT_EQ(mode->GetString(3).ToString(), c.current_error ? "" : c.mode);
    }
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

TEST_F(AudioDevices, APlaybackCloseRepliesWhenTheLibraryReportsItAndASecondCloseMeanwhileGets1796) {
    ASSERT_EQ(fakes.voice.open_sound(1, false, "pulse", ""), 0u);
    ASSERT_EQ(fakes.voice.open_sound(1, true, "pulse", ""), 0u);
    // The first close returns null, so its id is worked out beforehand to look up the late answer.
    const int first_id = next_id_ + 1;
    EXPECT_FALSE(close(0));                 // waits for the library
    EXPECT_EQ(code(close(0)), 1796);        // a second close meanwhile
    // The refused second close must not reach the library.
    EXPECT_EQ(fakes.voice.count("beginGracefulPlaybackShutdown"), 1u);
    fakes.voice.ui()->onPlaybackShutdownFinishedEvent(1);
    EXPECT_EQ(code(reply(first_id)), 0);
    fakes.voice.ui()->onPlaybackShutdownFinishedEvent(1);  // a repeated report answers nobody
    // A waiting close is held under a key that ends in the connection id. Once it is gone a new
    // close can start: the last one below gets 1799, not 1796.
    EXPECT_FALSE(binding->returnCodes.contains("closePlaybackDevice1"));

    // Capture closes at once, for any type but 0.
    EXPECT_EQ(code(close(7)), 0);
    EXPECT_FALSE(fakes.voice.open_device(1, true));
    // Closing capture again with nothing open still answers 0.
    EXPECT_EQ(code(close(1)), 0);

    // A refused shutdown answers at once and leaves no key behind.
    fakes.voice.set_result("beginGracefulPlaybackShutdown", 1799);
    EXPECT_EQ(code(close(0)), 1799);
    EXPECT_FALSE(binding->returnCodes.contains("closePlaybackDevice1"));
}

TEST_F(AudioDevices, ADeviceListChangeSendsTheModesDevicesAndDefault) {
    // The zero comes back at index 2 and stands for playback here: the event lists two devices,
    // while capture has one.
    fakes.voice.ui()->onSoundDeviceListChangedEvent("pulse", 0);
    fakes.voice.ui()->onSoundDeviceListChangedEvent("file", 0);
    std::vector<CefRefPtr<CefListValue>> sent;
    for (const auto& message : frame->sent())
        if (message.name == "cvclient_event" && message.arguments->GetString(0) == "soundDeviceListChangedEvent")
            sent.push_back(message.arguments);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0]->GetSize(), 5u);
    EXPECT_EQ(sent[0]->GetString(1).ToString(), "pulse");
    EXPECT_EQ(sent[0]->GetInt(2), 0);
    EXPECT_EQ(sent[0]->GetDictionary(3)->GetInt("error"), 0);
    EXPECT_EQ(sent[0]->GetDictionary(3)->GetList("devices")->GetSize(), 2u);
    // The list and the default each come in a dictionary with their own "error", so one can fail
    // without the other, as "file" shows with 0 and 1538.
    EXPECT_EQ(sent[0]->GetDictionary(4)->GetDictionary("device")->GetString("id").ToString(), "spk");
    // A mode without devices: an empty list, and the default device's own failure.
    EXPECT_EQ(sent[1]->GetDictionary(3)->GetInt("error"), 0);
    EXPECT_EQ(sent[1]->GetDictionary(3)->GetList("devices")->GetSize(), 0u);
    EXPECT_EQ(sent[1]->GetDictionary(4)->GetInt("error"), 1538);
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

// The page hears which connection has the microphone (by its own input hardware flag) whenever
// that changes: an activation, a flag the library reports, the end of the connection that had it
// (the microphone goes back to the one before). A repeated activation sends nothing.
TEST_F(AudioDevices, TheConnectionWithTheMicrophoneIsReportedWhenItChanges) {
    auto& v = fakes.voice;
    v.add_handler(2, 4);
    // Sets the flag on both connections together, so flags(0, 1) moves the microphone from the
    // first to the second in one step.
    const auto flags = [&](int first, int second) {
        v.set_value(1, 'o', 0, 8, cv_testing::FakeVoiceLib::Value(first));
        v.set_value(2, 'o', 0, 8, cv_testing::FakeVoiceLib::Value(second));
    };
    const auto activate = [&](std::uint64_t handler) {
        return code(call("activateCaptureDevice", [&](CefListValue& l) { l.SetDouble(0, double(handler)); }));
    };
    // Returns the whole history in order, so the expected lists grow from step to step and one
    // event too many shows up as an extra entry.
    const auto reported = [&] {
        std::vector<double> out;
        for (const auto& message : frame->sent())
            if (message.name == "cvclient_event" && message.arguments->GetString(0) == "captureConnectionEvent")
                out.push_back(message.arguments->GetDouble(1));
        return out;
    };
    flags(1, 0);
    EXPECT_EQ(activate(1), 0);
    EXPECT_EQ(activate(1), 0);
    EXPECT_EQ(reported(), (std::vector<double>{1}));

    flags(0, 1);  // the second connection took it over
    // The flags are set before the library's report, so a lookup made on hearing it finds the new
    // state.
    v.rare()->onClientSelfVariableUpdateEvent(2, 8, "0", "1");
    drain();
    EXPECT_EQ(reported(), (std::vector<double>{1, 2}));

    flags(1, 0);  // it ended: the library gave the microphone back to the first
    v.fire_status(2, 0, 0);
    drain();
    EXPECT_EQ(reported(), (std::vector<double>{1, 2, 1}));

    flags(0, 0);
    v.rare()->onClientSelfVariableUpdateEvent(1, 8, "1", "0");
    drain();
    // With neither flag set, the event carries 0 in place of a connection id.
    EXPECT_EQ(reported(), (std::vector<double>{1, 2, 1, 0}));
}

TEST_F(AudioDevices, BeforeTheLibraryStartsEveryQueryAnswers1801) {
    fakes.voice.set_initialised(false);
    EXPECT_EQ(code(call("getAudioModeList", [](CefListValue& l) { l.SetInt(0, 0); })), 1801);
    EXPECT_EQ(code(call("getAudioDefaultMode", [](CefListValue& l) { l.SetInt(0, 0); })), 1801);
    auto listed = call("getAudioDeviceList", [](CefListValue& l) {
        l.SetInt(0, 0);
        l.SetString(1, "pulse");
    });
    EXPECT_EQ(code(listed), 1801);
    // The page still gets a list to walk through, though the library was not ready.
    EXPECT_EQ(listed->GetList(3)->GetSize(), 0u);
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

}  // namespace
}  // namespace binding_test
