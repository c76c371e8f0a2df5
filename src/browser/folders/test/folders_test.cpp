/*
 * Checks the folder lookup functions against a throwaway home folder. The functions take their
 * paths from environment variables and the user-dirs file at each call, so a test changes those
 * between calls and sees the effect at once. The fixture points HOME into a temporary folder and
 * clears the XDG variables, which keeps the real home folder out of reach and gives each test the
 * same start.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cef/cef_command_line.h"
#include "folders/folders.h"
#include "tempdir/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The permission bits without file type and set-id bits. A failed stat gives 0, which matches none
// of the modes expected here. Links are followed.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// A null cpa leaves the switch out, while an empty string adds it without a value; both have to
// lead to the plain folder name.
CefRefPtr<CefCommandLine> command_line(const char* cpa) {
    auto cl = CefCommandLine::CreateCommandLine();
    cl->SetProgram("cv5client");
    if (cpa) cl->AppendSwitchWithValue("cpa", cpa);
    return cl;
}

class Folders : public ::testing::Test {
protected:
    // The home folder is only named, not created, so tests can see which folders a call makes by
    // itself.
    void SetUp() override {
        ::setenv("HOME", (tmp.path() + "/home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    cvtest::TempDir tmp;
};

TEST_F(Folders, DataFolderNameFollowsTheCpaSwitchAndIsCreatedPrivate) {
    const std::string xdg = tmp.path() + "/xdg/data";
    struct Case {
        const char* xdg_data;  // null: unset
        const char* cpa;       // null: switch absent
        std::string expected;
    };
    // The cases share one home folder, so the later ones also cover a data folder that already
    // exists. A relative XDG_DATA_HOME is ignored and the path under HOME is used.
    const Case cases[] = {
        {nullptr, nullptr, tmp.path() + "/home/.local/share/CV5Client"},
        {nullptr, "", tmp.path() + "/home/.local/share/CV5Client"},
        {nullptr, "work", tmp.path() + "/home/.local/share/CV5Client_work"},
        {xdg.c_str(), "work", xdg + "/CV5Client_work"},
        {"relative/ignored", nullptr, tmp.path() + "/home/.local/share/CV5Client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The variable outlives a round, so a case without a value has to clear it explicitly.
        if (c.xdg_data) ::setenv("XDG_DATA_HOME", c.xdg_data, 1); else ::unsetenv("XDG_DATA_HOME");
        const fs::path data = get_app_data_path(*command_line(c.cpa));
        EXPECT_EQ(data, fs::path(c.expected));
        EXPECT_TRUE(fs::is_directory(data));
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data.parent_path()), 0700u);  // a missing parent is made private too
        EXPECT_EQ(get_logs_path(*command_line(c.cpa)), data / "logs");
        EXPECT_FALSE(fs::exists(data / "logs"));  // not created by the query
    }
}

// A data folder left wider (by an older run, an older version or a person) is narrowed at every
// start with what is in it: settings.db, the logs and the messenger's account files take the
// owner's bits only. A link is not followed.
TEST_F(Folders, AnExistingDataFolderAndItsFilesAreNarrowedToTheOwner) {
    const fs::path data = tmp.path() + "/home/.local/share/CV5Client";
    fs::create_directories(data / "logs");
    const fs::path outside = tmp.path() + "/outside.txt";
    // The mode given to open is reduced by the process's umask, so chmod sets the exact one. A
    // failed ASSERT leaves only the lambda, not the test.
    auto make = [](const fs::path& file, mode_t mode) {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    };
    make(data / "settings.db", 0644);
    make(data / "logs" / "client.log", 0664);
    make(outside, 0644);
    // The walk meets this link inside the data folder. Following it would turn the outside file's
    // 0644 into 0600.
    fs::create_symlink(outside, data / "link");
    ASSERT_EQ(::chmod((data / "logs").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    // The folder already exists, so this call creates nothing; the narrowing runs all the same.
    // Files keep just the owner's bits: 0644 and 0664 both become 0600.
    EXPECT_EQ(get_app_data_path(*command_line(nullptr)), data);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "logs"), 0700u);
    EXPECT_EQ(mode_of(data / "settings.db"), 0600u);
    EXPECT_EQ(mode_of(data / "logs" / "client.log"), 0600u);
    EXPECT_EQ(mode_of(outside), 0644u);
}

TEST_F(Folders, ACpaValueThatLeadsOutOfTheBaseFolderIsRefused) {
    EXPECT_THROW(get_app_data_path(*command_line("x/../../../etc")), fs::filesystem_error);
    // The value is refused before anything is created, so not even the home folder has appeared.
    EXPECT_FALSE(fs::exists(tmp.path() + "/home"));
}

TEST_F(Folders, NoHomeGivesEmptyPaths) {
    ::unsetenv("HOME");
    EXPECT_TRUE(get_app_data_path(*command_line(nullptr)).empty());
    EXPECT_TRUE(get_browser_user_data_path().empty());
    EXPECT_TRUE(get_downloads_folder().empty());
}

TEST_F(Folders, BrowserUserDataFolder) {
    // The path is only put together from its parts; no folder is made for it.
    EXPECT_EQ(get_browser_user_data_path(), fs::path(tmp.path() + "/home/.cache/Corvelant/User Data"));
    ::setenv("XDG_CACHE_HOME", (tmp.path() + "/cache").c_str(), 1);
    EXPECT_EQ(get_browser_user_data_path(), fs::path(tmp.path() + "/cache/Corvelant/User Data"));
}

TEST_F(Folders, DownloadsComeFromTheUserDirsFileElseTheHomeFolderAndAreCreated) {
    EXPECT_EQ(get_downloads_folder(), fs::path(tmp.path() + "/home/Downloads"));
    EXPECT_TRUE(fs::is_directory(tmp.path() + "/home/Downloads"));

    fs::create_directories(tmp.path() + "/home/.config");
    // The first line does not start with the entry's name and is skipped. "$HOME/Fetched" has its
    // first five characters replaced by the value of HOME.
    tmp.write("home/.config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(get_downloads_folder(), fs::path(tmp.path() + "/home/Fetched"));
    EXPECT_TRUE(fs::is_directory(tmp.path() + "/home/Fetched"));

    // A relative value counts as no entry, so the lookup falls back to Downloads below the home
    // folder.
    tmp.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"relative\"\n");
    EXPECT_EQ(get_downloads_folder(), fs::path(tmp.path() + "/home/Downloads"));
}

TEST_F(Folders, ProgramFolderIsTheFolderOfTheRunningTest) {
    const fs::path dir = get_executable_directory_w();
    // Depends on the name of the test program; renaming the build target means changing it here
    // too.
    EXPECT_TRUE(fs::exists(dir / "cv_browser_folders_test"));
    EXPECT_EQ(get_executable_directory(), dir);
}

}  // namespace

// A save dialog's start: the user-dirs documents entry, else ~/Documents, else the home folder,
// each only when it is a folder; nothing is created.
TEST_F(Folders, DocumentsComeFromTheUserDirsFileElseDocumentsElseTheHomeFolder) {
    const std::string home = tmp.path() + "/home";
    fs::create_directories(home + "/.config");
    // A configured folder that does not exist is passed over, not created. An entry for another
    // key, as in the last case, has no effect.
    struct Case {
        const char* user_dirs;  // the user-dirs file's text, null for none
        bool documents;         // ~/Documents exists
        bool papers;            // ~/Papers exists
        const char* expected;   // below the home folder ("" the home folder itself)
    } cases[] = {
        {nullptr, false, false, ""},
        {nullptr, true, false, "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", true, true, "/Papers"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", true, false, "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", false, false, ""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Papers\"\n", false, true, ""},
    };
    for (const Case& c : cases) {
        fs::remove(home + "/.config/user-dirs.dirs");
        // Removes a folder only when it is empty, which holds as nothing is written into it, and a
        // missing one is no error. Each case thus starts with just the folders it asks for.
        fs::remove(home + "/Documents");
        fs::remove(home + "/Papers");
        if (c.user_dirs) tmp.write("home/.config/user-dirs.dirs", c.user_dirs);
        if (c.documents) fs::create_directories(home + "/Documents");
        if (c.papers) fs::create_directories(home + "/Papers");
        EXPECT_EQ(get_documents_folder(), fs::path(home + c.expected)) << (c.user_dirs ? c.user_dirs : "no user-dirs");
    }
    ::unsetenv("HOME");
    EXPECT_TRUE(get_documents_folder().empty());
}
