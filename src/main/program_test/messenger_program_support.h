// What the staged program's messenger tests share: reading a file, a bounded wait, text
// substitution, our page with a test script beside its own, and the leak suppressions of GTK's
// file chooser. Header only.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "chain_issuer/chain_issuer.h"
#include "staged_program.h"
#include "tempdir/temp_dir.h"
#include "test_hex.h"

namespace messenger_program {

// The messenger tests' bound on a hang.
inline constexpr int kHangBoundS = 180;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until `done` holds; false when the hang bound passed first.
inline bool eventually(const std::function<bool()>& done, int bound_s = kHangBoundS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Our page as staged, with the script `name` (holding `script`) after its own.
inline void add_page_script(cv_testing::StagedProgram& program, const std::string& name, const std::string& script) {
    std::string index = read_file(program.page_folder() + "/index.html");
    const size_t end = index.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    index.insert(end, "<script defer src=\"" + name + "\"></script>\n");
    program.AddFile("html/client_ui/index.html", index);
    program.AddFile("html/client_ui/" + name, script);
}

// The data folder of `program` pointed at loopback doubles: account data checked against the test
// root, the account service at `account_base` trusted through OpenSSL's own SSL_CERT_FILE
// (`ca_file`), the messenger back end and its push stream redirected and pinned to `ca_pem`.
inline void point_at_loopback_services(cv_testing::StagedProgram& program, const std::string& ca_file,
                                       const std::string& account_base, const std::string& push_target,
                                       const std::string& ca_pem, const std::string& messenger,
                                       const std::string& messenger_push) {
    std::filesystem::create_directories(program.data_folder());
    program.SeedSetting("Deployment", "voice_root_key", to_hex(chain_issuer::process_test_root().root().key));
    program.AddEnvironment("SSL_CERT_FILE=" + ca_file);
    const nlohmann::json redirect = {
        {"API", {{"url", account_base}, {"bucket", account_base + "/"}, {"push_url", push_target}}},
        {"Messenger",
         {{"domain", "test"},
          {"certificate", ca_pem},
          {"system_identity_id", "554ddc28-1c62-4389-b044-e33a7c326596"},
          {"resolve",
           {{"messenger-lookup.test:9200", messenger},
            {"dc1.test:9000", messenger},
            {"dc1.test:9100", messenger_push}}}}}};
    std::ofstream(program.data_folder() + "/sync_redirect.json") << redirect.dump();
}

// The leak suppressions the program runs with, and GTK's file chooser: the location field that a
// test types into keeps strings of its completion that it never frees (in GTK's own code, which
// has no symbols to name a function by). Written to `folder`; the program inherits LSAN_OPTIONS.
inline void suppress_file_chooser_leaks(const cvtest::TempDir& folder) {
    const char* current = std::getenv("LSAN_OPTIONS");
    std::string options = current ? current : "";
    std::string rules;
    const size_t at = options.find("suppressions=");
    if (at != std::string::npos) {
        const size_t end = std::min(options.find(':', at), options.size());
        rules = read_file(options.substr(at + 13, end - at - 13));
        options.erase(at, end - at);
    }
    const std::string file = folder.write("lsan.supp", rules + "\nleak:libgtk-3.so\n");
    options = "suppressions=" + file + (options.empty() || options[0] == ':' ? "" : ":") + options;
    setenv("LSAN_OPTIONS", options.c_str(), 1);
}

}  // namespace messenger_program
