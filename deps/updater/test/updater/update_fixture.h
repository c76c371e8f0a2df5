// Shared by the updater's tests: a captured updater log, and a fixture with a temporary folder, a
// test root (set as the process's root key record while the test runs) and a release builder
// signing under it.
#pragma once

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>

#include "chain_issuer/chain_issuer.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "tempdir/temp_dir.h"
#include "update_service/release_builder.h"
#include "updater_log/updater_log.h"

namespace updater_test {

// Points the updater's log at a ring buffer for the life of the object.
class Captured_Log {
public:
    Captured_Log() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
        m_sink->set_pattern("%l %v");
        ::updater::set_logger(std::make_shared<spdlog::logger>("test", m_sink));
    }
    ~Captured_Log() { ::updater::set_logger(nullptr); }
    std::vector<std::string> lines() const {
        auto lines = m_sink->last_formatted();
        for (auto& l : lines)
            if (!l.empty() && l.back() == '\n') l.pop_back();
        return lines;
    }
    size_t count(const std::string& line) const {
        auto all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

class Update_Fixture : public ::testing::Test {
protected:
    Update_Fixture()
        : m_saved_root(com::corvelant3::cv3cert::getRootKeyRecord()),
          builder(update_service::Release_Builder::signer_chain(issuer)) {
        com::corvelant3::cv3cert::setRootKeyRecord(issuer.root());
    }
    ~Update_Fixture() override { com::corvelant3::cv3cert::setRootKeyRecord(m_saved_root); }

    std::filesystem::path path(const std::string& name) const { return std::filesystem::path(dir.path()) / name; }

    // Two program folders: v1 (build 1) and v2, which changes, adds and removes a file.
    void make_trees() {
        using update_service::write_file;
        write_file(path("v1/program.bin"), "old program");
        write_file(path("v1/pages/index.html"), "<p>same</p>");
        write_file(path("v1/gone.txt"), "removed");
        write_file(path("v1/build.json"), "{\"build\":1}");
        write_file(path("v2/program.bin"), "new program");
        write_file(path("v2/pages/index.html"), "<p>same</p>");
        write_file(path("v2/added/lib.so"), "library");
    }

    cvtest::TempDir dir;
    chain_issuer::Chain_Issuer issuer;

private:
    com::corvelant3::cv3cert::Root_Key_Record m_saved_root;

protected:
    update_service::Release_Builder builder;
};

// Chains that end in an update signer, and whether they may sign updates. The refused ones extend
// a chain whose last key someone other than the update service holds (a voice server's host block
// is its key-agreement key; a user holds the key of their certificate) with a signer block of
// their own. Windows are wide enough that every chain parses.
struct Signer_Chain_Case {
    const char* name;
    chain_issuer::Issued_Chain chain;
    bool may_sign;
};
inline std::vector<Signer_Chain_Case> signer_chain_cases(chain_issuer::Chain_Issuer& issuer) {
    using update_service::Release_Builder;
    constexpr uint64_t FROM = 1600000000, UNTIL = 4100000000;
    const chain_issuer::Block_Spec authority{2, "release authority", FROM, UNTIL};
    auto below = [&](std::vector<chain_issuer::Block_Spec> blocks) {
        return Release_Builder::signer_below(issuer, issuer.issue(blocks));
    };
    return {
        {"authority, signer", Release_Builder::signer_chain(issuer), true},
        {"authority, authority, signer", below({authority, authority}), true},
        {"signer straight under the root", below({}), true},
        {"a host chain extended by a signer", below({authority, {1, "voice.example.org", FROM, UNTIL}}), false},
        {"a user's certificate extended by a signer", below({authority, {6, "someone", FROM, UNTIL}}), false},
        {"a signer extended by a signer", below({authority, {16, "release signer", FROM, UNTIL}}), false},
        {"an unknown kind extended by a signer", below({authority, {7, "other", FROM, UNTIL}}), false},
        {"an authority below a host", below({{1, "voice.example.org", FROM, UNTIL}, authority}), false},
    };
}

inline const client::updater::Release_Record DIFF_1_2{"linux", "x64", "latest", 1, 2};
inline const client::updater::Release_Record FULL_2{"linux", "x64", "latest", 0, 2};

}  // namespace updater_test
