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

#include "staged_program.h"
#include "tempdir/temp_dir.h"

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
