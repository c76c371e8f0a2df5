// The staged program's start and end as a user meets them: quitting while a file dialog is open
// or a long page call runs, two starts at once, a damaged settings file, and the notice after a
// run that did not end cleanly.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "staged_program.h"

namespace {

namespace fs = std::filesystem;
using cv_testing::StagedProgram;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a sanitizer or the runtime prints when it finds a fault.
bool has_fault_report(const std::string& output) {
  for (const char* mark : {"Sanitizer", "runtime error:", "Assertion", "terminate called"})
    if (output.find(mark) != std::string::npos) return true;
  return false;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The rows of a settings table, read after the program has ended.
std::size_t rows_of(const std::string& file, const std::string& table, const std::string& key) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  if (!db.tableExists(table)) return 0;
  SQLite::Statement query(db, "SELECT COUNT(*) FROM " + table + " WHERE key = ?");
  query.bind(1, key);
  return query.executeStep() ? static_cast<std::size_t>(query.getColumn(0).getInt64()) : 0;
}

void remove_row(const std::string& file, const std::string& table, const std::string& key) {
  SQLite::Database db(file, SQLite::OPEN_READWRITE);
  if (!db.tableExists(table)) return;
  SQLite::Statement remove(db, "DELETE FROM " + table + " WHERE key = ?");
  remove.bind(1, key);
  remove.exec();
}

// The voice library's cache row, which its shut-down stores in the settings file.
constexpr char kCacheTable[] = "RevocationList";
constexpr char kCacheKey[] = "Cache";

// Quit (SIGTERM, as the tray's exit and the window's close button do) while the page waits on a
// file dialog, and while a page call reads 150,000 chat messages: the program ends with 0, without
// a fault report, and its final saves are in the settings file.
TEST(ProgramLife, QuitWithAFileDialogOpenOrDuringALongPageCallEndsCleanlyWithTheFinalSaves) {
  StagedProgram program(CV_STAGE_DIR);
  fs::create_directories(program.data_folder());
  const std::string settings = program.data_folder() + "/settings.db";
  {
    SQLite::Database db(settings, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE ChatMessages (id INTEGER unsigned NOT NULL,identity TEXT NOT NULL,server_uuid TEXT NOT "
        "NULL,unique_id TEXT NOT NULL,timestamp INTEGER unsigned NOT NULL,sender_uuid TEXT,sender_name "
        "TEXT,content TEXT NOT NULL,message_type INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
        "INSERT INTO ChatMessages SELECT i, 'me', 'server', 'them', i, 'them', 'Them', "
        "'a message of some length, as people write them ' || i, 1 FROM n;"
        "PRAGMA user_version = 4;");
  }
  program.AddFile("html/client_ui/dialog_test.html", R"(<!DOCTYPE html><title>dialog test</title>
<script src="cvclient.js"></script><script>
CVClient.showFileDialog(0, 'Pick a file', '', []).then(function (r) { console.log('cv-dialog-answered ' + r[0]); });
console.log('cv-dialog-asked');
</script>)");
  program.AddFile("html/client_ui/long_call_test.html", R"(<!DOCTYPE html><title>long call test</title>
<script src="cvclient.js"></script><script>
CVClient.getChatMessages('me', 'server', 'them', -1, 150000).then(function (r) {
  console.log('cv-long-answered ' + r[0].messages.length);
});
console.log('cv-long-asked');
</script>)");

  program.Start({.args = {"--initial-url-override=cvui://default/dialog_test.html"}});
  ASSERT_TRUE(program.WaitForLog("file dialog asked for")) << program.Output();
  EXPECT_EQ(program.Terminate(120), 0) << program.Output();
  EXPECT_FALSE(has_fault_report(program.Output())) << program.Output();
  EXPECT_EQ(rows_of(settings, kCacheTable, kCacheKey), 1u) << program.LogText();
  EXPECT_NE(program.LogText().find("message loop ended"), std::string::npos);

  remove_row(settings, kCacheTable, kCacheKey);
  const std::size_t before = program.Output().size();
  program.Start({.args = {"--initial-url-override=cvui://default/long_call_test.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-long-asked")) << program.Output();
  EXPECT_EQ(program.Terminate(120), 0) << program.Output().substr(before);
  EXPECT_FALSE(has_fault_report(program.Output().substr(before))) << program.Output().substr(before);
  EXPECT_EQ(rows_of(settings, kCacheTable, kCacheKey), 1u) << program.LogText();
  // The history is still whole.
  SQLite::Database db(settings, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM ChatMessages").getInt64(), 150000);
}

// Two starts at once on one data folder, a few times over: one of them runs on (its page loads,
// and it ends cleanly when told to) and the other has it bring its window to the front and ends
// with 0.
TEST(ProgramLife, OfTwoStartsAtOnceExactlyOneRunsAndTheOtherEndsInItsWindow) {
  StagedProgram program(CV_STAGE_DIR);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StagedProgram::Instance first = program.SpawnInstance();
    StagedProgram::Instance second = program.SpawnInstance();
    ASSERT_GT(first.runner, 0);
    ASSERT_GT(second.runner, 0);
    // Deadlines only bound a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (StagedProgram::PollInstance(first) < 0 && StagedProgram::PollInstance(second) < 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    StagedProgram::Instance& loser = first.exit_code >= 0 ? first : second;
    StagedProgram::Instance& winner = first.exit_code >= 0 ? second : first;
    EXPECT_EQ(loser.exit_code, 0);
    EXPECT_EQ(StagedProgram::PollInstance(winner), -1) << "both ended";
    const auto page_loaded = [&] { return count_of(program.LogText(), "page loaded: ") >= static_cast<std::size_t>(round); };
    while (!page_loaded() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(page_loaded()) << program.LogText();
    EXPECT_EQ(program.TerminateInstance(winner, 120), 0);
    EXPECT_EQ(count_of(program.LogText(), "message loop ended"), static_cast<std::size_t>(round));
  }
}

// A settings file that is not a database is kept aside and replaced, and the start goes on; a run
// that is killed leaves its start marker, and the next start's page hears of it; a clean quit
// does not. (The last start also reloads its page during an input recording.)
TEST(ProgramLife, ADamagedSettingsFileIsKeptAsideAndAKilledRunIsNoticedAtTheNextStart) {
  StagedProgram program(CV_STAGE_DIR);
  fs::create_directories(program.data_folder());
  const std::string junk = "these are not the settings you are looking for\n";
  std::ofstream(program.data_folder() + "/settings.db", std::ios::binary) << junk;
  program.AddFile("html/client_ui/notice_test.html", R"(<!DOCTYPE html><title>notice test</title>
<script src="cvclient.js"></script><script>
CVClient.on('unexpected_shutdown', function () { console.log('cv-notice unexpected'); });
CVClient.on('settings_database_replaced', function (kept) { console.log('cv-notice replaced ' + kept); });
CVClient.hotReload().then(function (r) { console.log('cv-reloaded ' + location.search + ' ' + r[0]); });
</script>)");
  // The output gathers every start's lines: each start's page names its start.
  const auto start = [](int n) {
    return StagedProgram::Options{.args = {"--initial-url-override=cvui://default/notice_test.html?" +
                                           std::to_string(n)}};
  };

  program.Start(start(1));
  ASSERT_TRUE(program.WaitForPage("cv-reloaded ?1 0")) << program.Output();
  std::string output = program.Output();
  const std::string marker = "CONSOLE LOG cv-notice replaced ";
  const std::size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string kept = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
  EXPECT_EQ(kept.rfind(program.data_folder() + "/settings.db.damaged-", 0), 0u) << kept;
  EXPECT_EQ(read_file(kept), junk);
  EXPECT_NE(program.LogText().find("it was kept as " + kept), std::string::npos) << program.LogText();
  EXPECT_EQ(output.find("cv-notice unexpected"), std::string::npos);
  ASSERT_TRUE(program.Signal(SIGKILL));
  EXPECT_EQ(program.WaitForExit(), 128 + SIGKILL);

  std::size_t before = program.Output().size();
  program.Start(start(2));
  ASSERT_TRUE(program.WaitForPage("cv-reloaded ?2 0")) << program.Output().substr(before);
  output = program.Output().substr(before);
  EXPECT_NE(output.find("cv-notice unexpected"), std::string::npos) << output;
  EXPECT_EQ(output.find("cv-notice replaced"), std::string::npos) << output;
  EXPECT_EQ(program.Terminate(), 0) << output;

  // After the clean quit: no notice. This page also starts an input recording and reloads while it
  // runs; the reload ends it, so the reloaded page may record again.
  program.AddFile("html/client_ui/reload_recording_test.html", R"(<!DOCTYPE html><title>reload recording test</title>
<script src="cvclient.js"></script><script>
CVClient.on('unexpected_shutdown', function () { console.log('cv-notice unexpected'); });
CVClient.hotReload().then(function (r) { console.log('cv-reloaded ' + r[0]); });
if (location.hash !== '#again') {
  CVClient.startInputRecording(function () {}).then(function (r) {
    console.log('cv-recording ' + r[0]);
    location.hash = '#again';
    location.reload();
  });
} else {
  CVClient.startInputRecording(function () {}).then(function (r) { console.log('cv-recording-again ' + r[0]); });
}
</script>)");
  before = program.Output().size();
  program.Start({.args = {"--initial-url-override=cvui://default/reload_recording_test.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-recording-again")) << program.Output().substr(before);
  EXPECT_EQ(program.Terminate(), 0);
  output = program.Output().substr(before);
  EXPECT_NE(output.find("cv-recording 0"), std::string::npos) << output;
  EXPECT_NE(output.find("cv-recording-again 0"), std::string::npos) << output;
  EXPECT_NE(output.find("cv-reloaded 0"), std::string::npos) << output;
  EXPECT_EQ(output.find("cv-notice unexpected"), std::string::npos) << output;
}

}  // namespace
