// The Audio family's values, "setAudio", wave files, 3D, the meter's start and stop, the audio
// test and its hooks, and the remembered client volumes and mutes, through page calls on the fake
// library.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "connect_test_support.h"
#include "page_binding/audio_test_recorder.h"
#include "settings_values/settings_values.h"

namespace binding_test {
namespace {

using Fill = std::function<void(CefListValue&)>;

// Page calls run against a fake library with two connections, of which the first alone has its
// playback and capture devices open. That difference is what the audio test cases rely on. Calls,
// their counts and the sent messages pile up over a whole test, so checks either compare a count
// with an earlier one or look for an exact call text.
class AudioFamily : public ConnectFixture {
public:
    AudioFamily() {
        auto& v = fakes.voice;
        v.add_handler(1, 4);
        v.add_handler(2, 4);
        v.set_sound_modes(false, {"pulse"}, "pulse");
        v.set_sound_modes(true, {"pulse"}, "pulse");
        v.add_sound_device(false, "pulse", "Speakers", "spk");
        v.add_sound_device(false, "pulse", "Headset", "hs");
        v.add_sound_device(true, "pulse", "Microphone", "mic");
        EXPECT_EQ(v.open_sound(1, false, "pulse", "spk"), 0u);
        EXPECT_EQ(v.open_sound(1, true, "pulse", "mic"), 0u);
    }
    // A test may have destroyed the binding to see what it saves; the fixture needs one to end.
    ~AudioFamily() override {
        if (!binding) binding = new ui::CVBindingBrowser(setup());
    }
    // Calls CVClient.`name`; with `reply` a callback id is appended and the reply's list returned.
    CefRefPtr<CefListValue> call(const std::string& name, const Fill& fill, bool reply = true) {
        const int id = ++next_id_;
        send(page_call("CVClient." + name, [&](CefListValue& l) {
            fill(l);
            // Functions that answer nothing are called without an id, so their argument list ends
            // with their own last argument.
            if (reply) l.SetInt(l.GetSize(), id);
        }));
        drain();
        if (!reply) return nullptr;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) return sent.arguments;
        return nullptr;
    }
    static int code(const CefRefPtr<CefListValue>& r) { return r ? r->GetInt(2) : -1; }
    std::size_t count(const std::string& function) const { return fakes.voice.count(function); }
    // Compares the full text of a recorded call, numbers included, and says only that it happened
    // at some point. Where the number of calls matters, tests use count.
    bool called(const std::string& call_text) const {
        for (const auto& c : fakes.voice.calls())
            if (c == call_text) return true;
        return false;
    }
    int next_id_ = 100;
};

// A page dictionary from a small JSON-like description is more noise than help: the cases build
// their settings directly.
CefRefPtr<CefDictionaryValue> dict() { return CefDictionaryValue::Create(); }

TEST_F(AudioFamily, SetAudioAnswersACodePerDeviceAndSetting) {
    // Stored ahead for the "vadLevel" case: the page's 10.9 is cut to 10, which equals this value,
    // so the answer is 3, the code for nothing to change.
    fakes.voice.set_audio_value(1, "pre", "voiceactivation_level", "10");
    struct Case {
        const char* name;
        std::function<CefRefPtr<CefDictionaryValue>()> settings;
        // side -> key -> code; an absent side is absent in the answer.
        std::map<std::string, std::map<std::string, int>> answer;
        std::vector<std::string> calls;  // library calls that must have happened
    };
    // The cases share one fixture and run in order, so the device that the fourth case opens is
    // the current one for those after it. Code 3 under "device" means that no reopening was
    // needed, also when the page names no device at all.
    const Case cases[] = {
        {"empty", [] { return dict(); }, {}, {}},
        {"empty playback map", [] {
             auto s = dict();
             s->SetDictionary("0", dict());
             return s;
         }, {{"0", {{"device", 3}}}}, {}},
        {"current playback device", [] {
             auto p = dict();
             p->SetString("mode", "pulse");
             p->SetString("deviceId", "spk");
             auto s = dict();
             s->SetDictionary("0", p);
             return s;
         }, {{"0", {{"device", 3}}}}, {}},
        {"other playback device reopens", [] {
             // The fixture opened "spk", so asking for "hs" closes the open device and opens the
             // other one. The answer is 0 where the case before got 3.
             auto p = dict();
             p->SetString("mode", "pulse");
             p->SetString("deviceId", "hs");
             auto s = dict();
             s->SetDictionary("0", p);
             return s;
         }, {{"0", {{"device", 0}}}}, {"closePlaybackDevice(1)", "openPlaybackDevice(1,pulse,hs)"}},
        {"capture dsp with alias, equal value and aec", [] {
             auto d = dict();
             d->SetDouble("vadLevel", 10.9);
             d->SetBool("aec", true);
             // 4294967301 is 4294967296 + 5, and 4294967296 is 2 to the power of 32, so 5 is left
             // for the library call expected below.
             d->SetDouble("big", 4294967301.0);  // beyond 32 bits: its low bits
             // A text is no usable value here: it gets no entry in the answer, and the size check
             // on each side would notice one.
             d->SetString("wrongKind", "x");
             auto c = dict();
             c->SetDictionary("dsp", d);
             auto s = dict();
             s->SetDictionary("1", c);
             return s;
         }, {{"1", {{"vadLevel", 3}, {"aec", 0}, {"big", 0}, {"device", 3}}}},
         {"setPreProcessorConfigValue(1,vad_extrabuffersize,1)", "setPreProcessorConfigValue(1,echo_canceling,true)",
          "setPreProcessorConfigValue(1,big,5)"}},
        {"aec in the playback map goes to the preprocessor; levels as %f", [] {
             auto d = dict();
             d->SetBool("aec", false);
             auto p = dict();
             p->SetDictionary("dsp", d);
             // The two levels stand beside "dsp", not inside it. Their library calls must happen,
             // but the answer has no codes for them: side "0" holds just "aec" and "device".
             p->SetDouble("masterLevel", 2.5);
             p->SetInt("notificationLevel", -3);
             auto s = dict();
             s->SetDictionary("0", p);
             return s;
         }, {{"0", {{"aec", 0}, {"device", 3}}}},
         {"setPreProcessorConfigValue(1,echo_canceling,false)", "setPlaybackConfigValue(1,volume_modifier,2.500000)",
          "setPlaybackConfigValue(1,volume_factor_wave,-3.000000)"}},
        {"sides of the wrong kind count as absent", [] {
             auto s = dict();
             s->SetInt("0", 5);
             s->SetString("1", "x");
             return s;
         }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This reply differs from the others: index 2 holds a dictionary of sides instead of a
        // single code, so the code helper cannot read it.
        auto r = call("setAudio", [&](CefListValue& l) {
            l.SetDouble(0, 1);
            l.SetDictionary(1, c.settings());
        });
        ASSERT_TRUE(r);
        const auto answer = r->GetDictionary(2);
        ASSERT_TRUE(answer);
        // Comparing sizes here and per side makes an unexpected entry fail, which the lookups by
        // key alone would miss.
        EXPECT_EQ(answer->GetSize(), c.answer.size());
        for (const auto& [side, codes] : c.answer) {
            const auto got = answer->GetDictionary(side);
            ASSERT_TRUE(got) << side;
            EXPECT_EQ(got->GetSize(), codes.size()) << side;
            for (const auto& [key, expected] : codes) EXPECT_EQ(number(got, key.c_str()), expected) << side << " " << key;
        }
        // Only the presence of the listed calls is tested; their order and any further calls are
        // not.
        for (const auto& expected : c.calls) EXPECT_TRUE(called(expected)) << expected;
    }
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

TEST_F(AudioFamily, ValueFunctionsPassTheLibrarysCodesAndValues) {
    auto& v = fakes.voice;
    v.set_audio_value(1, "info", "decibel_last_period", "-42.5");
    v.set_audio_value(1, "pre", "agc", "true");
    v.set_audio_value(1, "play", "volume_modifier", "4");
    v.set_audio_value(1, "enc", "name", "opus");
    // All these queries take a connection and a key, and they answer with the value at index 3.
    // Whether that is a text or a number depends on the function: the stored "4" is read as the
    // double 4.0 through getPlaybackConfigValue, while "agc" stays the text "true".
    const auto text_reply = [&](const char* name, std::uint64_t handler, const char* key) {
        return call(name, [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(handler));
            l.SetString(1, key);
        });
    };
    auto r = text_reply("getPreProcessorInfoValue", 1, "decibel_last_period");
    EXPECT_EQ(code(r), 0);
    EXPECT_DOUBLE_EQ(r->GetDouble(3), -42.5);
    r = text_reply("getPreProcessorConfigValue", 1, "agc");
    EXPECT_EQ(r->GetString(3).ToString(), "true");
    r = text_reply("getPlaybackConfigValue", 1, "volume_modifier");
    EXPECT_DOUBLE_EQ(r->GetDouble(3), 4.0);
    r = text_reply("getEncodeConfigValue", 1, "name");
    EXPECT_EQ(r->GetString(3).ToString(), "opus");
    // Failures: the library's code with the empty value.
    r = text_reply("getPreProcessorConfigValue", 9, "agc");
    EXPECT_EQ(code(r), 1799);
    EXPECT_EQ(r->GetString(3).ToString(), "");
    // The value 4 is still stored, but the forced code wins: the page gets 2309 with 0.0, not the
    // old number.
    v.set_result("getPlaybackConfigValueAsFloat", 2309);
    r = text_reply("getPlaybackConfigValue", 1, "volume_modifier");
    EXPECT_EQ(code(r), 2309);
    EXPECT_DOUBLE_EQ(r->GetDouble(3), 0.0);

    // Wave handles: the handle only with code 0; the library's code for an unknown handle.
    static_cast<ui::CVBindingBrowserUi&>(*binding).appendChosenPaths({"/tmp/x.wav"});
    r = call("playWaveFileHandle", [](CefListValue& l) {
        l.SetDouble(0, 1);
        l.SetString(1, "/tmp/x.wav");
        l.SetBool(2, true);
    });
    EXPECT_EQ(code(r), 0);
    EXPECT_DOUBLE_EQ(r->GetDouble(3), 77.0);
    v.set_result("closeWaveFileHandle", 1542);
    r = call("closeWaveFileHandle", [](CefListValue& l) {
        l.SetDouble(0, 1);
        l.SetDouble(1, 5);
    });
    EXPECT_EQ(code(r), 1542);
    EXPECT_EQ(v.outstanding(), 0u);
}

TEST_F(AudioFamily, SoundNamesResolveBelowTheProgramsSoundFolderOnly) {
    const std::string folder = "html/client_ui/sound/default/";
    struct Case {
        const char* name;
        const char* file;  // null: refused with 1538
    };
    // A name without an extension gets ".wav", so "away" becomes "away.wav". "a.b:c" counts as
    // having one and stays as it is, while the leading dot of ".hidden" does not start an
    // extension. Names that would leave the folder, absolute paths and the empty name are refused.
    const Case cases[] = {
        {"away", "away.wav"}, {"x.ogg", "x.ogg"}, {"sub/y.wav", "sub/y.wav"}, {"a.b:c", "a.b:c"},
        {".hidden", ".hidden.wav"}, {"../../../etc/passwd", nullptr}, {"/etc/passwd", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the recorded calls are never cleared, and a refusal must
        // leave the number unchanged.
        const std::size_t before = count("playWaveFile");
        auto r = call("playWaveFile", [&](CefListValue& l) {
            l.SetDouble(0, 1);
            l.SetString(1, c.name);
        });
        if (!c.file) {
            EXPECT_EQ(code(r), 1538);
            EXPECT_EQ(count("playWaveFile"), before);
            continue;
        }
        EXPECT_EQ(code(r), 0);
        EXPECT_TRUE(called("playWaveFile(1," + folder + c.file + ")")) << fakes.voice.calls().back();
    }
}

TEST_F(AudioFamily, WaveFileHandlesPlayOnlyTheProgramsSoundsAndFilesTheUserChose) {
    namespace fs = std::filesystem;
    // Made absolute because this function takes whole paths, unlike playWaveFile, which builds the
    // path from a name.
    const std::string sounds = fs::absolute(binding->folders().program / "html" / "client_ui" / "sound").string();
    static_cast<ui::CVBindingBrowserUi&>(*binding).appendChosenPaths({"/home/u/ring.wav"});
    struct Case {
        std::string path;
        bool played;
    };
    // The sound folder counts with all its packs, not just "default". The path with ".." starts
    // inside the folder but ends outside it, so the resolved path decides. The "_copy" folder
    // shares the leading text of the sound folder, so whole folder names must match. The folder
    // itself is no file to play.
    const Case cases[] = {
        {sounds + "/default/away.wav", true},
        {sounds + "/other_pack/sub/ping.wav", true},
        {"/home/u/ring.wav", true},
        {"/home/u/other.wav", false},
        {"/etc/passwd", false},
        {sounds + "/../../../../etc/passwd", false},
        {sounds + "_copy/default/away.wav", false},
        {sounds, false},
        {"html/client_ui/sound/default/away.wav", false},  // relative: the library would resolve it
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = count("playWaveFileHandle");
        auto r = call("playWaveFileHandle", [&](CefListValue& l) {
            l.SetDouble(0, 1);
            l.SetString(1, c.path);
            l.SetBool(2, false);
        });
        if (c.played) {
            EXPECT_EQ(code(r), 0);
            EXPECT_EQ(count("playWaveFileHandle"), before + 1);
        } else {
            EXPECT_EQ(code(r), 1538);
            // A refused file gives the handle 0 along with the code, so the page finds a number at
            // index 3 in either case.
            EXPECT_DOUBLE_EQ(r->GetDouble(3), 0.0);
            EXPECT_EQ(count("playWaveFileHandle"), before);
        }
    }
}

TEST_F(AudioFamily, ThreeDVectorsGoOnlyWhenAComponentIsGiven) {
    // Puts in just the named components, as a missing one and a zero one mean different things to
    // the calls below.
    auto with = [](std::initializer_list<std::pair<const char*, double>> parts) {
        auto d = dict();
        for (const auto& [k, value] : parts) d->SetDouble(k, value);
        return d;
    };
    // One component is enough: the missing y goes to the library as 0. The z of 1e300 does not fit
    // a float, and converting it directly would be undefined in C++, so the largest float, about
    // 3.40282e+38, is expected instead.
    call("set3DClientAttributes", [&](CefListValue& l) {
        l.SetDouble(0, 1);
        l.SetInt(1, 5);
        l.SetDictionary(2, with({{"x", 1}, {"z", 1e300}}));
    }, false);
    call("set3DWaveAttributes", [&](CefListValue& l) {
        l.SetDouble(0, 1);
        l.SetDouble(1, 77);
        l.SetDictionary(2, with({}));
    }, false);
    // Two of the three vectors have a component, but the third is empty, and that is enough to
    // drop the whole call.
    call("set3DListenerAttributes", [&](CefListValue& l) {
        l.SetDouble(0, 1);
        l.SetDictionary(1, with({{"x", 1}}));
        l.SetDictionary(2, with({{"y", 1}}));
        l.SetDictionary(3, with({}));
    }, false);
    EXPECT_TRUE(called("set3DClientAttributes(1,5,1:0:3.40282e+38)"));
    EXPECT_EQ(count("set3DWaveAttributes"), 0u);
    EXPECT_EQ(count("set3DListenerAttributes"), 0u);
    auto r = call("set3DSettings", [](CefListValue& l) {
        l.SetDouble(0, 1);
        l.SetDouble(1, 2.0);
        l.SetDouble(2, 0.5);
    });
    EXPECT_EQ(code(r), 0);
    EXPECT_TRUE(called("set3DSettings(1,2,0.5)"));
}

TEST_F(AudioFamily, MeterStartsAreCountedAndItsEventsStopWithTheLastStop) {
    // An empty fill means that the callback id is the sole argument, at index 0.
    auto meter = [&](const char* name) { return code(call(name, [](CefListValue&) {})); };
    EXPECT_EQ(meter("stopPowerDbMeter"), 3);  // none outstanding
    EXPECT_EQ(meter("startPowerDbMeter"), 0);
    EXPECT_EQ(meter("startPowerDbMeter"), 0);
    // Two starts need two stops. This first one answers 3 and leaves the meter to the other user;
    // the next one, further down, answers 0 and ends it.
    EXPECT_EQ(meter("stopPowerDbMeter"), 3);  // one still outstanding: keeps running

    // A capturing connection at a steady level: one event of the smoothed level.
    fakes.voice.set_value(1, 'o', 0, 8, 1);
    fakes.voice.set_audio_value(1, "info", "decibel_last_period", "-20");
    // Collects the levels sent so far, in order. It is read again on each pass of the wait below.
    const auto meter_events = [&] {
        std::vector<double> levels;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" && sent.arguments->GetString(0) == "onCapturePowerDecibelMeterEvent")
                levels.push_back(sent.arguments->GetDouble(1));
        return levels;
    };
    // The meter works on its own thread, so the test polls for the first event. The 20 seconds are
    // a limit for slow machines; a normal run goes on as soon as an event is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (meter_events().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(meter_events().empty());
    // With a level that stays at -20, smoothing has nothing to change, so even the first event
    // must carry exactly that.
    EXPECT_DOUBLE_EQ(meter_events().front(), -20.0);

    EXPECT_EQ(meter("stopPowerDbMeter"), 0);  // the worker has ended on return
    const std::size_t seen = meter_events().size();
    // A new level and a short wait give a meter that was still running something to report. The
    // number of events must stay the same all the same.
    fakes.voice.set_audio_value(1, "info", "decibel_last_period", "-5");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(meter_events().size(), seen);
    EXPECT_EQ(meter("startPowerDbMeter"), 0);  // a running meter at destruction is stopped and joined
}

TEST_F(AudioFamily, AudioTestCommandsAndHooksOfTheConnection) {
    // Returns the code of one audio test command. The modes used here are 0 and 1 to start
    // recording, 2 to stop it, 4 to start the replay and 5 to end it.
    auto test = [&](std::uint64_t handler, int mode) {
        return code(call("audioTest", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(handler));
            l.SetInt(1, mode);
        }));
    };
    EXPECT_EQ(test(1, 6), 1538);
    // Connection 2 has no device open: nothing would ever be recorded or replayed.
    EXPECT_EQ(test(2, 0), 2308);
    EXPECT_EQ(test(2, 1), 2308);
    EXPECT_EQ(test(2, 4), 2309);
    // The refusals above must come before any change to the library's test mode.
    EXPECT_EQ(fakes.voice.count("setLocalTestMode"), 0u);
    EXPECT_EQ(test(1, 0), 0);
    // A second start while a recording runs is refused with 1796 and leaves the first one going.
    EXPECT_EQ(test(1, 0), 1796);
    const auto ui = fakes.voice.ui();
    ASSERT_TRUE(ui);
    // 480 samples of the value 7 in one channel, which is easy to recognise when the replay
    // returns it further down.
    std::vector<short> chunk(480, 7);
    int flags = 0;
    ui->soundCallback37(2, chunk.data(), 480, 1, &flags);  // another connection: not recorded
    ui->soundCallback37(1, chunk.data(), 480, 1, &flags);
    // Two chunks were handed in, but just the 480 samples of connection 1 count.
    EXPECT_EQ(binding->audio_test().recorded_samples(), 480u);
    // Playback of the connection under test is silent while recording without the test mode.
    std::vector<short> mixed(960, 9);
    std::uint32_t fill = 5;
    ui->soundCallback36(2, mixed.data(), 480, 2, nullptr, &fill);
    EXPECT_EQ(mixed[0], 9);
    ui->soundCallback36(1, mixed.data(), 480, 2, nullptr, &fill);
    EXPECT_EQ(mixed[0], 0);
    EXPECT_EQ(test(2, 2), 1538);  // another connection's stop
    // Connection 0 is accepted for a stop whichever connection records, unlike the id of another
    // connection just before.
    EXPECT_EQ(test(0, 2), 0);
    EXPECT_EQ(test(1, 4), 0);
    EXPECT_EQ(fakes.voice.audio_value(1, "test", "mode"), std::optional<std::string>("1"));
    fill = 0;  // nothing else plays
    // One channel this time, matching the recording, so the first replayed sample is the 7
    // recorded above.
    ui->soundCallback36(1, mixed.data(), 480, 1, nullptr, &fill);
    EXPECT_EQ(mixed[0], 7);
    EXPECT_EQ(fill, 1u);  // the replayed channel counts as filled
    EXPECT_EQ(test(1, 5), 0);
    // The replay has already ended, so there is nothing to stop and the answer is 3.
    EXPECT_EQ(test(1, 5), 3);
    EXPECT_EQ(code(call("setLocalTestMode", [](CefListValue& l) {
                  l.SetDouble(0, 9);
                  l.SetInt(1, 1);
              })),
              1799);
}

// Clients 5 and 6 have the same identifiers on both connections, so a setting made on one
// connection can be looked for on the other. Client 5 starts unmuted and client 6 muted on both.
// Volumes are set without a reply and read back by a second call, while a mute is answered once
// the server has replied or at once if the library refuses it.
class ClientVolumes : public AudioFamily {
public:
    ClientVolumes() {
        auto& v = fakes.voice;
        for (std::uint64_t handler : {1, 2}) {
            v.set_client_variable(handler, 5, 0, "uid-five");
            v.set_client_variable(handler, 6, 0, "uid-six");
            v.set_value(handler, 'c', 5, 16, 0);
            v.set_value(handler, 'c', 6, 16, 1);
        }
    }
    void set_volume(std::uint64_t handler, int client, double volume, bool remember) {
        call("setClientVolumeModifier", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(handler));
            l.SetInt(1, client);
            l.SetDouble(2, volume);
            l.SetBool(3, remember);
        }, false);
    }
    std::pair<int, double> get_volume(std::uint64_t handler, int client) {
        auto r = call("getClientVolumeModifier", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(handler));
            l.SetInt(1, client);
        });
        return {code(r), r ? r->GetDouble(3) : -1};
    }
    // Returns null while the server's answer is outstanding. The id is kept in last_mute_id_ so
    // that a test can find the late reply itself.
    CefRefPtr<CefListValue> mute(std::uint64_t handler, std::vector<int> clients, bool on) {
        const int id = ++next_id_;
        send(page_call("CVClient.requestSetClientsMute", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(handler));
            auto list = CefListValue::Create();
            for (std::size_t i = 0; i < clients.size(); ++i) list->SetInt(i, clients[i]);
            l.SetList(1, list);
            l.SetBool(2, on);
            l.SetInt(3, id);
        }));
        drain();
        last_mute_id_ = id;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) return sent.arguments;
        return nullptr;
    }
    int last_mute_id_ = 0;
};

TEST_F(ClientVolumes, RememberedVolumesAndMutesFollowTheIdentity) {
    set_volume(1, 5, 12.5, /*remember=*/false);
    EXPECT_TRUE(called("setClientVolumeModifier(1,5,12.5)"));
    EXPECT_EQ(get_volume(1, 5), std::make_pair(0, 0.0));  // applied, not remembered

    set_volume(1, 5, 55, /*remember=*/true);
    // The two values part here: the fake library caps 55 at 30, while the remembered volume stays
    // at the 55 the page asked for.
    EXPECT_EQ(fakes.voice.audio_value(1, "volume", "5"), std::optional<std::string>("30"));  // the library's limit
    EXPECT_EQ(get_volume(1, 5), std::make_pair(0, 55.0));
    EXPECT_EQ(get_volume(2, 5), std::make_pair(0, 55.0));  // the same person on another connection
    EXPECT_EQ(get_volume(1, 9).first, 512);                // no identifier: the read's code

    const std::size_t applied = count("setClientVolumeModifier");
    set_volume(1, 6, std::nan(""), /*remember=*/true);
    set_volume(1, 6, INFINITY, /*remember=*/true);
    EXPECT_EQ(count("setClientVolumeModifier"), applied);  // neither applied nor remembered

    // Zero is the volume of a client without a setting, so this also removes what was remembered
    // for client 5.
    set_volume(1, 5, 0, /*remember=*/true);
    EXPECT_EQ(get_volume(1, 5), std::make_pair(0, 0.0));

    // Mute then unmute leaves nothing behind; the reply waits for the server's answer.
    auto r = mute(1, {6}, true);
    EXPECT_FALSE(r);
    // The library takes the clients as a list ended by a zero, so one client is passed as [6,0].
    // The return code at the end ties the later answer to this request.
    EXPECT_TRUE(called("requestMuteClients(1,[6,0]," + fakes.voice.last_return_code() + ")"));
    fakes.voice.answer(1, 0, fakes.voice.last_return_code().c_str());
    r = nullptr;
    for (const auto& sent : frame->sent())
        if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == last_mute_id_) r = sent.arguments;
    EXPECT_EQ(code(r), 0);
    mute(1, {6}, false);
    EXPECT_TRUE(called("requestUnmuteClients(1,[6,0]," + fakes.voice.last_return_code() + ")"));

    // A refused request answers at once and remembers nothing.
    fakes.voice.set_result("requestMuteClients", 1794);
    EXPECT_EQ(code(mute(1, {5}, true)), 1794);
    EXPECT_EQ(binding->returnCodes.size(), 1u);  // only the unmute still waits for its answer

    binding = nullptr;  // saves what is unsaved
    // Nothing is left to store: the volume went back to 0, the mute was undone and the refused one
    // was never kept. Changes were made, though, so an empty object is written and the key exists.
    EXPECT_EQ(read_settings_json_blob(settings.database, "json_blobs", "client_volume_modifiers"),
              std::optional<std::string>("{}"));
}

TEST_F(ClientVolumes, VisibleClientsGetTheirRememberedVolumeAndMute) {
    set_volume(1, 5, -7.5, /*remember=*/true);
    mute(1, {5}, true);  // 5 is not muted in the library: it must be
    mute(1, {6}, false); // 6 is muted but remembered unmuted: it must be unmuted
    // Taken after the two page calls above, which made requests of their own, so the checks below
    // count just those of the next step.
    const std::size_t mutes = count("requestMuteClients"), unmutes = count("requestUnmuteClients");
    // The list holds a 0, a client without an identifier and client 5 twice. One mute request
    // naming 5 once and one unmute request naming 6 must come out of it. The settings were made on
    // connection 1 and are applied on connection 2. No return code is passed, as no page call
    // waits for these.
    binding->apply_client_volume_settings(2, {6, 5, 0, 9, 5});
    EXPECT_TRUE(called("setClientVolumeModifier(2,5,-7.5)"));
    EXPECT_TRUE(called("setClientVolumeModifier(2,6,0)"));
    EXPECT_TRUE(called("requestMuteClients(2,[5,0],<null>)"));
    EXPECT_TRUE(called("requestUnmuteClients(2,[6,0],<null>)"));
    EXPECT_EQ(count("requestMuteClients"), mutes + 1);
    EXPECT_EQ(count("requestUnmuteClients"), unmutes + 1);
}

// A client whose identifier the server did not tell (an empty one) is nobody in particular: what
// is set for it is applied but not remembered, so it cannot reach every other such client.
TEST_F(ClientVolumes, ClientsWithoutAnIdentifierShareNoRememberedSetting) {
    // Both clients have an empty identifier. If that were used as a key, the settings of 7 would
    // also apply to 8.
    for (int client : {7, 8}) {
        fakes.voice.set_client_variable(1, client, 0, "");
        fakes.voice.set_value(1, 'c', client, 16, 0);
    }
    set_volume(1, 7, 9.0, /*remember=*/true);
    EXPECT_TRUE(called("setClientVolumeModifier(1,7,9)"));
    (void)mute(1, {7}, true);
    EXPECT_TRUE(called("requestMuteClients(1,[7,0]," + fakes.voice.last_return_code() + ")"));
    const std::size_t mutes = count("requestMuteClients");
    binding->apply_client_volume_settings(1, {8});
    EXPECT_EQ(count("requestMuteClients"), mutes);
    // Client 8 gets the neutral volume 0, not the 9 set for client 7.
    EXPECT_TRUE(called("setClientVolumeModifier(1,8,0)"));
    EXPECT_EQ(get_volume(1, 8), std::make_pair(0, 0.0));
    binding = nullptr;
    // No value at all, in contrast to the "{}" of a binding that had remembered something and
    // dropped it again: here nothing was ever remembered, so nothing was saved.
    EXPECT_EQ(read_settings_json_blob(settings.database, "json_blobs", "client_volume_modifiers"), std::nullopt);
}

TEST_F(ClientVolumes, StoredSettingsAreLoadedAndBadOnesCountAsNothing) {
    struct Case {
        const char* stored;
        double volume_five;
        bool five_muted;
    };
    // The whole numbers in the third row are wrong kinds too: a volume has to be stored with a
    // fraction, such as 4.5, and a mute as true or false. Unusable text gives the same result as
    // no setting.
    const Case cases[] = {
        {R"({"uid-five":{"volume":4.5,"mute":true}})", 4.5, true},
        {R"({"uid-five":-3.0})", -3.0, false},  // the older bare number
        {R"({"uid-five":{"volume":4,"mute":1}})", 0.0, false},  // wrong kinds are ignored
        {R"({"uid-five":[1]})", 0.0, false},
        {"not json", 0.0, false},
        {"[1,2]", 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The old binding must go before the text is written, because it saves on destruction and
        // could replace the text. The new one is created afterwards so that it finds it.
        binding = nullptr;
        write_settings_value(settings.database, "json_blobs", "client_volume_modifiers", c.stored);
        binding = new ui::CVBindingBrowser(setup());
        binding->addBrowser(browser);
        fakes.voice.add_handler(1, 4);  // the library's shut-down ended the handlers
        const auto setting = binding->get_client_volume_setting(1, 5);
        // A stored text that cannot be used is no error for the caller: the code stays 0 and the
        // neutral values are returned.
        EXPECT_EQ(setting.error, 0u);
        EXPECT_FLOAT_EQ(setting.volume, static_cast<float>(c.volume_five));
        EXPECT_EQ(setting.mute, c.five_muted);
    }
    // The next change replaces what could not be read.
    fakes.voice.add_handler(1, 4);
    // The binding still runs on the last case, "[1,2]", which is no object of clients. Saving must
    // give a fresh object with the new entry alone.
    set_volume(1, 6, 2.0, /*remember=*/true);
    binding = nullptr;
    // The 2.0 is written with its fraction, the form that loading accepts as a volume.
    EXPECT_EQ(read_settings_json_blob(settings.database, "json_blobs", "client_volume_modifiers"),
              std::optional<std::string>(R"({"uid-six":{"volume":2.0}})"));
}

}  // namespace
}  // namespace binding_test
