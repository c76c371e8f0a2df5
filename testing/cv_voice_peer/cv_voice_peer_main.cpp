// cv-voice-peer: the tests' scripted voice server on 127.0.0.1, for trying the program by hand.
//
//   cv-voice-peer [--port N] [--data-folder DIR]
//
// Prints "port N" and "root key HEX" (the key its certificate chains are signed under). Given
// the program's data folder, it first writes that key as the Deployment row "voice_root_key" of
// the folder's settings.db, so the program trusts this server; a folder whose settings.db a
// running program holds is refused (exit code 2). Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "settings_db/settings_database.h"
#include "voice_server_script/peer_server.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitFolderInUse = 2;

std::string hex(const std::array<uint8_t, 32>& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : key) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: cv-voice-peer [--port N] [--data-folder DIR]\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::string data_folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) return argv[i] + prefix.size();
            if (arg == name && i + 1 < argc) return argv[++i];
            return nullptr;
        };
        if (const char* v = value("--port")) {
            char* end = nullptr;
            port = std::strtol(v, &end, 10);
            if (!*v || *end || port < 0 || port > 65535) return usage();
        } else if (const char* v2 = value("--data-folder")) {
            data_folder = v2;
        } else {
            return usage();
        }
    }

    // Signals wait for sigwait below, in every thread the server starts.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    voicepeer::Options options;
    options.address = "127.0.0.1";
    options.port = static_cast<uint16_t>(port);
    voice_script::PeerServer server({}, options);
    // Like a real server, it tells clients each other's unique identifiers (remembered volumes and
    // mutes are keyed by them).
    server.script().setAnnounceUniqueIds(true);
    const std::string key = hex(com::corvelant3::cv3cert::getRootKeyRecord().key);

    if (!data_folder.empty()) {
        SettingsDatabase database;
        if (!database.open(data_folder)) {
            std::fprintf(stderr,
                         "cv-voice-peer: %s/settings.db cannot be opened: a running client holds it, or it is not "
                         "a settings database; nothing was written\n",
                         data_folder.c_str());
            return kExitFolderInUse;
        }
        database.set_value("Deployment", "voice_root_key", SettingsValue::text(key));
        std::printf("wrote Deployment voice_root_key into %s/settings.db\n", data_folder.c_str());
    }

    std::printf("port %u\nroot key %s\n", static_cast<unsigned>(server.port()), key.c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    return 0;
}
