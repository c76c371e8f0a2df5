// The identity functions of the fake voice library. An identity text is "<key>" or "<key>@<level>"
// (a text without a level is at level 8); a text that is empty or starts with "bad" cannot be read
// (519). A raise answers the key at exactly the wanted level, one level per call; its result code
// can be scripted ("improveIdentitySecurityLevel").
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>

#include "fake_voice_identity.h"
#include "fake_voice_lib.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

constexpr int kPlainLevel = 8;

// Guards g_hold and g_stop apart from the fake's own mutex, so other table functions keep working
// while a raise waits. All four variables outlive each FakeVoiceLib, so a hold left on by one test
// would still block a raise in the next.
std::mutex g_hold_mutex;
std::condition_variable g_hold_changed;
bool g_hold = false;
// One-shot: set by a stop during a hold and cleared by the raise that sees it.
bool g_stop = false;

FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();
    return *f;
}

std::string text_of(const char* text) { return text ? std::string(text) : std::string("<null>"); }

char* copy_text(FakeVoiceLib& f, const std::string& text) {
    char* out = static_cast<char*>(f.hand_out(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Null is ruled out before the text is read. The prefix test is case sensitive: "badger@9" is
// unreadable, "Bad" is readable.
bool readable(const char* text) { return text && *text && std::strncmp(text, "bad", 3) != 0; }

// With no '@', find gives npos and substr returns the whole text: "abc@12" and "abc" both give
// "abc".
std::string key_of(const std::string& text) { return text.substr(0, text.find('@')); }

// "abc@12" gives 12 and "abc" gives 8. A text ending in '@' gives 0, since atoi finds no digits.
int level_of(const std::string& text) {
    const auto at = text.find('@');
    return at == std::string::npos ? kPlainLevel : std::atoi(text.c_str() + at + 1);
}

// No handler is passed to call(), so an identity needs no connection. An unreadable identity is
// reported before a null result pointer.
unsigned int f_getIdentitySecurityLevel(const char* identity, int* result) {
    const unsigned int code = fake().call("getIdentitySecurityLevel", text_of(identity), std::nullopt);
    if (code != 0) return code;
    if (!readable(identity)) return cverr::could_not_validate_identity;
    if (!result) return cverr::invalid_parameter;
    *result = level_of(identity);
    return 0;
}

// Recorded before it waits, so a test can use wait_count to see that the raise has begun and then
// stop or release it. The current level isn't compared: "abc@9" with 10 wanted gives "abc@10".
unsigned int f_improveIdentitySecurityLevel(const char* identity, int wanted, char** result) {
    auto& f = fake();
    const unsigned int code =
        f.call("improveIdentitySecurityLevel", text_of(identity) + "," + std::to_string(wanted), std::nullopt);
    if (code != 0) return code;
    {
        std::unique_lock<std::mutex> lock(g_hold_mutex);
        // Passes at once when nothing is held. The wait gives up the lock while it sleeps, which
        // lets a stop or a release change the flags.
        g_hold_changed.wait(lock, [] { return !g_hold || g_stop; });
        if (g_stop) {
            g_stop = false;
            return cverr::undefined;
        }
    }
    if (!readable(identity)) return cverr::could_not_validate_identity;
    if (!result) return cverr::invalid_parameter;
    *result = copy_text(f, key_of(identity) + "@" + std::to_string(wanted));
    return 0;
}

unsigned int f_stopIdentityImprovement() {
    const unsigned int code = fake().call("stopIdentityImprovement", "", std::nullopt);
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        // A stop with nothing held is not remembered; otherwise it would end the next held raise
        // before it was asked to stop.
        if (g_hold) g_stop = true;
    }
    g_hold_changed.notify_all();
    return code;
}

unsigned int f_notifyHotkeyStateChanged() { return fake().call("notifyHotkeyStateChanged", "", std::nullopt); }

// The level is cut off first, so "abc@9" and "abc@12" both give "uid-abc" and a raise leaves the
// identifier unchanged.
unsigned int f_identityStringToUniqueIdentifier(const char* identity, char** result) {
    auto& f = fake();
    const unsigned int code = f.call("identityStringToUniqueIdentifier", text_of(identity), std::nullopt);
    if (code != 0) return code;
    if (!readable(identity)) return cverr::could_not_validate_identity;
    if (!result) return cverr::invalid_parameter;
    *result = copy_text(f, "uid-" + key_of(identity));
    return 0;
}

// The id is only part of the recorded text and isn't passed as a handler, so an unknown id is not
// refused.
unsigned int f_logMessage(const char* message, int severity, const char* channel, std::uint64_t id) {
    return fake().call("logMessage",
                       text_of(message) + "," + std::to_string(severity) + "," + text_of(channel) + "," +
                           std::to_string(id),
                       std::nullopt);
}

}  // namespace

// Clears a pending stop in both directions, so it can't leak into the next hold. The notify lets a
// waiting raise finish normally after a release.
void hold_identity_improvement(bool hold) {
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        g_hold = hold;
        g_stop = false;
    }
    g_hold_changed.notify_all();
}

void add_identity_functions(ui::VoiceLibApi& api) {
    api.getIdentitySecurityLevel = &f_getIdentitySecurityLevel;
    api.improveIdentitySecurityLevel = &f_improveIdentitySecurityLevel;
    api.stopIdentityImprovement = &f_stopIdentityImprovement;
    api.notifyHotkeyStateChanged = &f_notifyHotkeyStateChanged;
    api.identityStringToUniqueIdentifier = &f_identityStringToUniqueIdentifier;
    api.logMessage = &f_logMessage;
}

}  // namespace cv_testing
