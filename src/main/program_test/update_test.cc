// The staged program updating itself against the loopback update service over TLS, trusting the
// test CA and the test root as a deployment would: from the page (check, download, hand-off,
// switch, restart) and at a start that finds a staged patch.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "chain_issuer/chain_issuer.h"
#include "http/http_peers.h"
#include "staged_program.h"
#include "tempdir/temp_dir.h"
#include "update_service/release_builder.h"
#include "update_service/update_server.h"

namespace {

namespace fs = std::filesystem;
using cv_testing::StagedProgram;
using update_service::read_file;
using update_service::Release_Builder;
using update_service::Update_Server;
using update_service::write_file;

std::string hex_of(const unsigned char* bytes, size_t length) {
  std::string out;
  char byte[3];
  for (size_t i = 0; i < length; ++i) out += (std::snprintf(byte, sizeof byte, "%02x", bytes[i]), byte);
  return out;
}

// SHA-256 of a file's content, read in pieces (the program file is large).
std::string file_digest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "unreadable";
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex_of(digest, length);
}

std::string text_digest(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

// Each entry of a tree by its relative name: kind, permission bits and a digest of the content.
std::map<std::string, std::string> digest_tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode))
      entries[name] = "L " + fs::read_symlink(it->path()).string();
    else if (S_ISDIR(st.st_mode))
      entries[name] = std::string("D ") + mode;
    else
      entries[name] = std::string("F ") + mode + " " + file_digest(it->path());
  }
  return entries;
}

std::string hex(const std::array<uint8_t, 32>& key) { return hex_of(key.data(), key.size()); }

bool eventually(const std::function<bool()>& done, int timeout_s = 120) {  // bounds a hang only
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

uint64_t build_of(const fs::path& folder) {
  const auto value = nlohmann::json::parse(read_file(folder / "build.json"), nullptr, false);
  return value.is_object() && value.contains("build") && value["build"].is_number_unsigned()
             ? value["build"].get<uint64_t>()
             : 0;
}

constexpr const char kPage[] = "html/client_ui/app.js";

class ProgramUpdate : public ::testing::Test {
 protected:
  ProgramUpdate()
      : builder(Release_Builder::signer_chain(issuer)), server(certificates.issue({"localhost"})),
        program(CV_STAGE_DIR) {
    from = build_of(program.program_folder());
    to = from + 1;
    patch_name = std::to_string(from) + "-" + std::to_string(to) + ".patch";
  }

  // The program trusts the test root (which signs the releases) and the test CA (which issued
  // the service's certificate), and asks the service for its updates.
  void deploy() {
    program.SeedSetting("Deployment", "voice_root_key", hex(issuer.root().key));
    program.SeedSetting("Deployment", "update_ca_file", certificates.ca_file());
    write_file(fs::path(program.data_folder()) / "update_server.json",
               nlohmann::json{{"scheme", "https"}, {"host", server.host()}, {"path", "/"}}.dump());
  }

  // The release from the installed build to the next: the page script gains `added` and
  // "build.json" names the new build. Nothing else changes.
  std::string release(const std::string& added) {
    const fs::path old_tree = fs::path(work.path()) / "old", new_tree = fs::path(work.path()) / "new";
    for (const fs::path& tree : {old_tree, new_tree}) {
      fs::create_directories(tree / kPage);
      fs::remove(tree / kPage);
      fs::copy_file(fs::path(program.program_folder()) / "build.json", tree / "build.json",
                    fs::copy_options::overwrite_existing);
    }
    const std::string page = read_file(fs::path(program.program_folder()) / kPage);
    write_file(old_tree / kPage, page);
    new_page = page + added;
    write_file(new_tree / kPage, new_page);
    return builder.build_patch(old_tree, new_tree, {"linux", "x64", "latest", from, to});
  }

  // The tree the release makes of the installation `before`.
  std::map<std::string, std::string> updated(std::map<std::string, std::string> before) const {
    before[kPage] = "F 0644 " + text_digest(new_page);
    before["build.json"] = "F 0644 " + text_digest(nlohmann::json{{"build", to}}.dump());
    return before;
  }

  size_t patch_requests() const {
    size_t n = 0;
    for (const auto& target : server.targets()) n += target.find(".patch") != std::string::npos;
    return n;
  }

  // What the patcher leaves once it is done: no lock, no staged patch, no copy of itself, no
  // staged copy beside the program folder.
  void expect_nothing_left() const {
    const fs::path folder = program.program_folder();
    EXPECT_FALSE(fs::exists(folder / ".lock"));
    EXPECT_FALSE(fs::exists(fs::path(program.data_folder()) / "next.patch"));
    EXPECT_FALSE(fs::exists(fs::path(program.data_folder()) / "next.patch.rejected"));
    for (const auto& entry : fs::directory_iterator(fs::path(program.data_folder()) / "update"))
      EXPECT_EQ(entry.path().filename(), "floors.json") << entry.path();
    for (const auto& entry : fs::directory_iterator(program.root()))
      EXPECT_EQ(entry.path().filename().string().find("program.patching-"), std::string::npos) << entry.path();
  }

  // Neither program run nor the patcher reported a memory fault or leak (their standard streams
  // are the runner's).
  void expect_no_sanitizer_report() const {
    const std::string output = program.Output();
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
  }

  chain_issuer::Chain_Issuer issuer;
  Release_Builder builder;
  cvtest::http::TestCertificates certificates;
  Update_Server server;
  cvtest::TempDir work;
  StagedProgram program;
  uint64_t from = 0, to = 0;
  std::string patch_name, new_page;
};

// The page checks, the release is staged, the page runs the update and closes the window; the
// patcher switches the program folder and starts the new build, whose page (the release's marker
// in it) checks again and finds nothing newer.
TEST_F(ProgramUpdate, ThePageChecksRunsTheUpdateAndTheNewBuildStarts) {
  deploy();
  program.AddFile("html/client_ui/update_test.html",
                  R"(<!DOCTYPE html><title>update test</title><script src="cvclient.js"></script>)"
                  R"(<script src="update_test.js"></script>)");
  program.AddFile("html/client_ui/update_test.js", R"(
    var seen = '';
    function fail(error) { console.log('cv-update error ' + error.message); }
    function poll() {
      CVClient.getUpdateState().then(function (reply) {
        var state = reply[0] || {};
        if (state.phase !== seen) { seen = state.phase; console.log('cv-update phase ' + seen); }
        if (state.phase !== 'finished') return setTimeout(poll, 100);
        CVClient.runUpdate().then(function () { console.log('cv-update handed over'); window.close(); }, fail);
      }, fail);
    }
    CVClient.checkForUpdate().then(poll, fail);
  )");
  const auto old_tree = digest_tree(program.program_folder());
  const std::string patch = release(R"(
;(function () {
  'use strict';
  console.log('cv-release-marker )" + std::to_string(to) + R"(');
  if (!window.CVClient) return;
  var after = 0;
  function poll() {
    CVClient.getUpdateState().then(function (reply) {
      var state = reply[0] || {};
      // Once the release information has arrived, a few more looks: a download would show.
      if (state.latest_info_json) after += 1;
      if (after < 5) return setTimeout(poll, 200);
      console.log('cv-after-restart phase ' + state.phase);
      window.close();
    });
  }
  CVClient.checkForUpdate().then(poll);
})();
)");
  update_service::Manifest_Fields manifest;
  manifest.version = to;
  manifest.expires = static_cast<uint64_t>(std::time(nullptr)) + 86400;
  manifest.patches = {{patch_name, patch}};
  server.put("latest", "info.json", builder.info_json(manifest));
  server.put("latest", patch_name, patch);

  program.Start({.args = {"--initial-url-override=cvui://default/update_test.html"}, .keep_display = true});
  // The bound only catches a hang: on a machine busy with other work the release information and
  // the patch each took most of a minute to arrive and be checked.
  ASSERT_TRUE(program.WaitForPage("cv-update phase finished", 240)) << program.Output() << program.LogText();
  ASSERT_TRUE(program.WaitForPage("cv-update handed over")) << program.Output() << program.LogText();
  EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
  EXPECT_EQ(patch_requests(), 1u);

  // The patcher applies the release and starts the program again, which shows the new page.
  ASSERT_TRUE(program.WaitForPage("cv-release-marker " + std::to_string(to), 180))
      << program.Output() << program.LogText();
  ASSERT_TRUE(program.WaitForOutput("cv-after-restart phase", 120)) << program.Output() << program.LogText();
  EXPECT_TRUE(program.WaitForOutput("cv-after-restart phase idle", 1)) << program.Output();
  // The new build closed its window and ended.
  EXPECT_TRUE(eventually([&] { return program.ProcessesFromFolder().empty(); })) << program.Output();

  EXPECT_EQ(build_of(program.program_folder()), to);
  EXPECT_EQ(digest_tree(program.program_folder()), updated(old_tree));
  EXPECT_EQ(digest_tree(program.program_folder() + ".previous"), old_tree);
  expect_nothing_left();
  // Two checks, one download: the restarted build asked for the information only.
  size_t information_requests = 0;
  for (const auto& target : server.targets()) information_requests += target == "/linux/x64/latest/info.json";
  EXPECT_EQ(information_requests, 2u);
  EXPECT_EQ(patch_requests(), 1u);
  EXPECT_NE(program.LogText().find("now holds build " + std::to_string(to)), std::string::npos) << program.LogText();
  expect_no_sanitizer_report();
}

// A start that finds a staged patch hands it over before any window and ends with 0; the
// patcher applies it.
TEST_F(ProgramUpdate, AStartWithAStagedPatchHandsItOverAndThePatcherAppliesIt) {
  deploy();
  const auto old_tree = digest_tree(program.program_folder());
  write_file(fs::path(program.data_folder()) / "next.patch", release("\nconsole.log('cv-release-marker');\n"));

  program.Start({.args = {}, .display = false});
  EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
  // Said on standard output, or in the application log, which is open before the check runs.
  EXPECT_NE((program.Output() + program.LogText()).find("handed to the patcher"), std::string::npos)
      << program.Output() << program.LogText();
  ASSERT_TRUE(eventually([&] {
    return program.LogText().find("started " + program.program_folder() + "/cvclient") != std::string::npos;
  })) << program.LogText();
  // The restarted build finds no display and ends by itself.
  EXPECT_TRUE(eventually([&] { return program.ProcessesFromFolder().empty(); })) << program.Output();

  EXPECT_EQ(build_of(program.program_folder()), to);
  EXPECT_EQ(digest_tree(program.program_folder()), updated(old_tree));
  EXPECT_EQ(digest_tree(program.program_folder() + ".previous"), old_tree);
  expect_nothing_left();
  EXPECT_TRUE(server.targets().empty());
  expect_no_sanitizer_report();
}

}  // namespace
