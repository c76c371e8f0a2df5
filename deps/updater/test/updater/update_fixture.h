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
#include "encryption/cert_chain.h"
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

inline const client::updater::Release_Record DIFF_1_2{"linux", "x64", "latest", 1, 2};
inline const client::updater::Release_Record FULL_2{"linux", "x64", "latest", 0, 2};

}  // namespace updater_test
