// The update control over the real updater: the deployment rows it hands over, and a release
// served by an injected download function that goes through download, validate and finished to
// a staged update.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "binding_test_support.h"
#include "chain_issuer/chain_issuer.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "page_binding/real_update_backend.h"
#include "page_binding/update_manager.h"
#include "update_service/release_builder.h"
#include "updater/file_ops.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
namespace updater = ::client::updater;

TEST(UpdateDefaults, DeploymentRowsReplaceTheBuildsValuesOneByOne) {
    ScopedSettings settings;
    cv_testing::CallLog calls;
    auto backend = std::make_shared<cv_testing::FakeUpdateBackend>(calls);
    const updater::Update_Defaults built_in;
    struct Case {
        const char* key;
        const char* value;
        std::function<std::string(const updater::Update_Defaults&)> field;
        const char* expected;  // nullptr: the build's value, with an error logged
    };
    const Case cases[] = {
        {"update_scheme", "http", [](auto& d) { return d.scheme; }, "http"},
        {"update_scheme", "ftp", [](auto& d) { return d.scheme; }, nullptr},
        {"update_host", "mirror.test:8443", [](auto& d) { return d.host; }, "mirror.test:8443"},
        {"update_host", "mirror.test/evil", [](auto& d) { return d.host; }, nullptr},
        {"update_host", "user@mirror.test", [](auto& d) { return d.host; }, nullptr},
        {"update_user", "someone", [](auto& d) { return d.username; }, "someone"},
        {"update_password", "p4ss", [](auto& d) { return d.password; }, "p4ss"},
        {"update_ca_file", "/etc/ca.pem", [](auto& d) { return d.ca_file; }, "/etc/ca.pem"},
    };
    // Each row missing: the build's value.
    {
        ui::UpdateManager manager(backend, {}, 1, {});
        for (const Case& c : cases) EXPECT_EQ(c.field(backend->last_defaults()), c.field(built_in)) << c.key;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        CapturedAppLog log;
        ASSERT_TRUE(settings.database.set_value("Deployment", c.key, SettingsValue::text(c.value)));
        ui::UpdateManager manager(backend, {}, 1, {});
        EXPECT_EQ(c.field(backend->last_defaults()), c.expected ? c.expected : c.field(built_in));
        EXPECT_EQ(log.contains(std::string("Deployment row ") + c.key + " is malformed"), c.expected == nullptr);
    }
}

TEST(RealUpdater, AReleaseGoesThroughTheStatesToAStagedUpdate) {
    ScopedSettings settings;
    cvtest::TempDir dir;
    const fs::path root = dir.path();
    using update_service::write_file;
    write_file(root / "v1/program.bin", "old program");
    write_file(root / "v1/build.json", "{\"build\":1}");
    write_file(root / "v2/program.bin", "new program");
    fs::create_directories(root / "data");

    chain_issuer::Chain_Issuer issuer;
    const auto saved_root = com::corvelant3::cv3cert::getRootKeyRecord();
    com::corvelant3::cv3cert::setRootKeyRecord(issuer.root());
    update_service::Release_Builder builder(update_service::Release_Builder::signer_chain(issuer));
    const std::string patch = builder.build_patch(root / "v1", root / "v2", {"linux", "x64", "latest", 1, 2});
    update_service::Manifest_Fields fields;
    fields.version = 2;
    fields.expires = 1800003600;
    fields.patches = {{"1-2.patch", patch}};
    const std::string info = builder.info_json(fields);

    updater::Updater_Options options;
    options.first_check_delay = std::chrono::seconds(0);
    options.tick_period = std::chrono::milliseconds(1);
    options.unix_seconds = [] { return uint64_t{1800000000}; };
    options.download = [&](boost::asio::io_context&, const updater::Download_Request& request,
                           const updater::Download_Limits& limits) -> std::shared_ptr<updater::Downloader> {
        const bool is_info = request.target == "linux/x64/latest/info.json";
        if (!is_info && request.target != "linux/x64/latest/1-2.patch")
            return std::make_shared<updater::Mock_Downloader>(updater::Download_Failed{404, "Not Found"});
        std::error_code ec;
        const fs::path file = updater::unique_temp_path(limits.folder, "", ec);
        std::ofstream(file, std::ios::binary) << (is_info ? info : patch);
        return std::make_shared<updater::Mock_Downloader>(updater::Download_Success{file.string()});
    };

    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> seen;  // phase and update_ready at each change
    std::unique_ptr<ui::UpdateManager> manager;
    std::atomic<ui::UpdateManager*> current{nullptr};
    // The page's "runUpdate" hands the staged patch to the patcher; its start is recorded here.
    std::vector<std::string> launched;
    updater::Handoff_Seams handoff;
    handoff.launch = [&](std::string_view verb, const std::vector<std::string>& arguments) {
        EXPECT_EQ(verb, "open");
        launched = arguments;
        return uint32_t{4242};
    };
    manager = std::make_unique<ui::UpdateManager>(
        ui::real_update_backend(options, handoff), ui::UpdateFolders{root / "data", root / "data/logs", root / "v1"}, 1,
        [&] {
            // The updater's thread, right after the change: the phase read now is the new one.
            if (auto* m = current.load()) {
                std::lock_guard lock(mutex);
                seen.emplace_back(m->phase(), m->update_ready());
            }
        });
    current = manager.get();
    manager->check_now();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // bounds a hang only
    while (manager->phase() != "finished" && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    current = nullptr;
    {
        std::lock_guard lock(mutex);
        const std::vector<std::pair<std::string, bool>> expected{
            {"download", false}, {"validate", false}, {"finished", true}};
        EXPECT_EQ(seen, expected);
    }
    EXPECT_EQ(manager->phase(), "finished");
    EXPECT_TRUE(manager->update_ready());
    EXPECT_EQ(manager->latest_info(), info);
    EXPECT_EQ(manager->server_address(), "https://updates.corvelant.invalid/");
    EXPECT_EQ(update_service::read_file(root / "data/next.patch"), patch);

    fs::copy_file("/bin/true", root / "v1/patcher");
    EXPECT_TRUE(manager->run_update());
    ASSERT_EQ(launched.size(), 7u);
    EXPECT_EQ(fs::path(launched[0]).parent_path(), root / "data/update");
    const std::vector<std::string> fixed(launched.begin() + 1, launched.end() - 1);
    EXPECT_EQ(fixed, (std::vector<std::string>{"--start-after-patching", "--log-file",
                                                (root / "data/logs/update.log").string(), (root / "v1").string(),
                                                std::to_string(::getpid())}));
    EXPECT_EQ(update_service::read_file(launched[6]), patch);
    EXPECT_FALSE(manager->update_ready());  // the patch has left the data folder
    manager.reset();
    com::corvelant3::cv3cert::setRootKeyRecord(saved_root);
}

}  // namespace
}  // namespace binding_test
