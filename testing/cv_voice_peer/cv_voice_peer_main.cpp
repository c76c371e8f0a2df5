// cv-voice-peer: the tests' scripted voice server on 127.0.0.1, for trying the program by hand.
//
//   cv-voice-peer [--port N] [--root-seed FILE] [--data-folder DIR [--bookmark NAME] [--trust KEY]]
//
// Prints "port N" and "root key HEX" (the key its certificate chains are signed under). Given
// the program's data folder, it first writes that key as the Deployment row "voice_root_key" of
// the folder's settings.db, so the program trusts this server; a folder whose settings.db a
// running program holds is refused (exit code 2), a port that cannot be served too (exit code 3).
// Runs until SIGINT or SIGTERM. --root-seed FILE issues its chains under the root that the seed in
// FILE (64 hexadecimal digits, the user's own private file) makes, the root the local account
// services sign account data under; without it the root is random.
//
// Every channel offers the same small file store: "Welcome.txt", "docs/notes.txt",
// "docs/recording.bin" (32 MiB, long enough to watch a download's progress) and an empty folder
// "Pictures", streamed from a file endpoint on 127.0.0.1.
//
// --bookmark NAME also leaves the page a suggested bookmark of this server in the folder: the
// JSON blob "local_voice_server", {"name": NAME, "address": "127.0.0.1", "port": N}.
// --trust KEY serves nothing: it writes KEY (printed by a peer already serving on --port) and the
// bookmark into the folder and ends, so a second data folder can join the running peer.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "file_endpoint.h"
#include "settings_db/settings_database.h"
#include "voice_server_script/peer_server.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitFolderInUse = 2;
constexpr int kExitPortInUse = 3;

std::string hex(const std::array<uint8_t, 32>& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : key) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// The store's files, offered on `endpoint` under keys of their own.
voice_script::FileStorage sample_files(cvtest::FileEndpoint& endpoint) {
    voice_script::FileStorage storage;
    storage.port = endpoint.port();
    auto offer = [&](const std::string& path, std::shared_ptr<const std::string> bytes, uint64_t datetime) {
        const std::string key = "file" + std::to_string(storage.files.size());
        storage.files[path] = voice_script::ScriptFile{bytes->size(), key, datetime};
        cvtest::FileJob job;
        job.sharedData = std::move(bytes);
        endpoint.offer(key, std::move(job));
    };
    offer("/Welcome.txt", std::make_shared<const std::string>("Welcome to the loopback voice server.\n"), 1765000000);
    offer("/docs/notes.txt", std::make_shared<const std::string>("Notes of the last meeting.\n"), 1766000000);
    auto recording = std::make_shared<std::string>(32u << 20, '\0');
    uint32_t state = 1;
    for (char& byte : *recording) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    offer("/docs/recording.bin", std::move(recording), 1764000000);
    storage.folders.insert("/Pictures");
    return storage;
}

int usage() {
    std::fprintf(stderr,
                 "usage: cv-voice-peer [--port N] [--root-seed FILE] [--data-folder DIR [--bookmark NAME] [--trust KEY]]\n");
    return kExitUsage;
}

// The seed in `path`: 64 hexadecimal digits, an optional line end; "" when the file is not that.
std::string read_seed(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "";
    char text[80] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::string seed(text, n);
    while (!seed.empty() && (seed.back() == '\n' || seed.back() == '\r')) seed.pop_back();
    bool hex = seed.size() == 64;
    for (char c : seed) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    return hex ? seed : "";
}

bool is_key_text(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A JSON string of `text`: quotes, backslashes and control characters escaped.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Writes the trusted key (and the bookmark, when named) into the folder's settings.db.
int write_folder(const std::string& data_folder, const std::string& key, const std::string& bookmark,
                 unsigned port) {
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
    if (!bookmark.empty()) {
        database.set_value("json_blobs", "local_voice_server",
                           SettingsValue::text("{\"name\":" + json_string(bookmark) +
                                               ",\"address\":\"127.0.0.1\",\"port\":" + std::to_string(port) + "}"));
        std::printf("wrote the bookmark %s into %s/settings.db\n", json_string(bookmark).c_str(), data_folder.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::string data_folder, bookmark, trust, seed_file;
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
        } else if (const char* v3 = value("--bookmark")) {
            bookmark = v3;
        } else if (const char* v5 = value("--root-seed")) {
            seed_file = v5;
        } else if (const char* v4 = value("--trust")) {
            trust = v4;
            if (!is_key_text(trust)) return usage();
        } else {
            return usage();
        }
    }

    if (data_folder.empty() && (!bookmark.empty() || !trust.empty())) return usage();
    if (!trust.empty()) {
        if (port == 0) return usage();
        return write_folder(data_folder, trust, bookmark, static_cast<unsigned>(port));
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
    voice_script::Faults faults;
    if (!seed_file.empty()) {
        faults.rootSeed = read_seed(seed_file);
        if (faults.rootSeed.empty()) {
            std::fprintf(stderr, "cv-voice-peer: %s holds no root seed (64 hexadecimal digits)\n", seed_file.c_str());
            return kExitUsage;
        }
    }
    std::unique_ptr<voice_script::PeerServer> serving;
    try {
        serving = std::make_unique<voice_script::PeerServer>(faults, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cv-voice-peer: 127.0.0.1:%ld cannot be served: %s\n", port, error.what());
        return kExitPortInUse;
    }
    voice_script::PeerServer& server = *serving;
    cvtest::FileEndpoint endpoint;
    server.script().setFileStorage(sample_files(endpoint));
    // Like a real server, it tells clients each other's unique identifiers (remembered volumes and
    // mutes are keyed by them).
    server.script().setAnnounceUniqueIds(true);
    // And their database ids and groups, so a client's info and groups can be tried on it.
    server.script().setAnnounceGroups(true);
    const std::string key = hex(com::corvelant3::cv3cert::getRootKeyRecord().key);

    if (!data_folder.empty()) {
        if (const int written = write_folder(data_folder, key, bookmark, server.port())) return written;
    }

    std::printf("port %u\nroot key %s\n", static_cast<unsigned>(server.port()), key.c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    return 0;
}
