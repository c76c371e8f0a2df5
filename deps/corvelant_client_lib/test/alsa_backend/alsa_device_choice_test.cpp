// Which ALSA name hints the plug-in lists: the hints of a Debian machine with its ALSA plug-ins,
// a USB headset and a sound server, one case a line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "alsa_device_choice.h"

namespace {

// Each row gives a hint's name, its description and the text a user would see, with nullopt for a
// hint that is left out. Names that pass are "default", "pulse", "pipewire" and cards under "hw:"
// or "plughw:". The near misses matter as much: "hwx:0" and "defaults" fail a match on the bare
// prefix, and "hw:" has the right prefix but names no card.
TEST(AlsaDeviceChoice, CardsTheDefaultAndSoundServersAreListedPlugInsAndConvertersAreNot) {
    struct Case {
        const char* name;
        // May be null or empty; in both cases an accepted device shows its name instead, as the
        // "hw:1,0" and "plughw:CARD=PCH,DEV=3" rows require.
        const char* description;
        // Always a single line: a newline in the description becomes a space, so "ALC892
        // Analog\nDirect hardware" is expected as "ALC892 Analog Direct hardware".
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"default", "Default ALSA Output (currently PipeWire Media Server)", "Default ALSA Output (currently PipeWire Media Server)"},
        {"pulse", "PulseAudio Sound Server", "PulseAudio Sound Server"},
        {"pipewire", "PipeWire Sound Server", "PipeWire Sound Server"},
        {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect hardware device without any conversions",
         "HDA Intel PCH, ALC892 Analog Direct hardware device without any conversions"},
        {"plughw:CARD=Headset,DEV=0", "USB Headset, USB Audio\nHardware device with all software conversions",
         "USB Headset, USB Audio Hardware device with all software conversions"},
        {"hw:1,0", nullptr, "hw:1,0"},                    // no description: the name
        {"plughw:CARD=PCH,DEV=3", "", "plughw:CARD=PCH,DEV=3"},
        {"jack", "JACK Audio Connection Kit", std::nullopt},
        {"lavrate", "Rate Converter Plugin Using Libav/FFmpeg Library", std::nullopt},
        {"samplerate", "Rate Converter Plugin Using Samplerate Library", std::nullopt},
        {"speexrate", "Rate Converter Plugin Using Speex Resampler", std::nullopt},
        {"upmix", "Plugin for channel upmix (4,6,8)", std::nullopt},
        {"vdownmix", "Plugin for channel downmix (stereo) with a simple spacialization", std::nullopt},
        {"oss", "Open Sound System", std::nullopt},
        {"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog\nDefault Audio Device", std::nullopt},
        {"front:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nFront output / input", std::nullopt},
        {"surround51:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\n5.1 Surround output to Front, Center, Rear and Subwoofer speakers", std::nullopt},
        {"iec958:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Digital\nIEC958 (S/PDIF) Digital Audio Output", std::nullopt},
        {"dmix:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect sample mixing device", std::nullopt},
        {"dsnoop:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect sample snooping device", std::nullopt},
        {"usbstream:CARD=Headset", "USB Headset\nUSB Stream Output", std::nullopt},
        {"hw:", "no card named", std::nullopt},
        {"hwx:0", "a name that only starts like a card", std::nullopt},
        {"defaults", "a name that only starts like the default", std::nullopt},
        {"", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Puts the row's name into a failure message, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        // Compares optionals, so a hint listed with an empty text still differs from one left out.
        EXPECT_EQ(alsa_backend::choosableDevice(c.name, c.description), c.shown);
    }
}

}  // namespace
