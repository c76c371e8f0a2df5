/*
 * Checks confine_to_folder and has_traversal, the first against a real folder tree with symbolic
 * links that lead out of it. A refused row expects nothing; an accepted row expects the resolved
 * path.
 */
#include "resource_handlers/scheme_paths.h"

#include <gtest/gtest.h>

#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

namespace fs = std::filesystem;

TEST(SchemePaths, KeepsEveryUrlPathInsideTheBaseFolder) {
    cvtest::TempDir dir;
    const fs::path base = fs::path(dir.path()) / "html" / "client_ui";
    fs::create_directories(base / "img");
    dir.write("html/client_ui/index.html", "<p>");
    dir.write("secret.txt", "secret");
    // One link leads to a file and one to a folder outside the base. Neither name holds "..", so
    // refusing them takes resolving on disk.
    fs::create_symlink(fs::path(dir.path()) / "secret.txt", base / "link.txt");
    fs::create_symlink(fs::path(dir.path()), base / "up");
    // Results are canonical, so the expected paths must be built from the canonical base, as the
    // temporary folder may lie behind a link.
    const fs::path root = fs::canonical(base);

    struct Case {
        const char* url_path;
        const char* expected;  // relative to the base folder; null: refused
    } cases[] = {
        {"/index.html", "index.html"},
        {"//index.html", "index.html"},
        {"///img/a.png", "img/a.png"},
        {"/img/../index.html", "index.html"},
        {"/a%20b.html", "a b.html"},
        {"/", ""},
        {"/../secret.txt", nullptr},
        {"/img/../../secret.txt", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/%2E%2E%2Fsecret.txt", nullptr},
        {"/..%2f..%2fsecret.txt", nullptr},
        {"/%2Fetc%2Fpasswd", "etc/passwd"},  // an absolute name once decoded stays below the folder
        {"/link.txt", nullptr},          // a symbolic link out of the folder
        {"/up/secret.txt", nullptr},
        {"/index.html%00.png", nullptr},
        {"/bad%zz", nullptr},
        {"/bad%2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_path);
        const auto path = confine_to_folder(base, c.url_path);
        if (!c.expected) {
            // The path is read only when the check fails, and then it holds a value.
            EXPECT_FALSE(path.has_value()) << path->string();
            continue;
        }
        ASSERT_TRUE(path.has_value());
        // An empty expected name is handled apart, because root / "" would end in a separator and
        // compare unequal to root.
        EXPECT_EQ(*path, *c.expected ? root / c.expected : root);
    }
    EXPECT_FALSE(confine_to_folder(fs::path(dir.path()) / "missing", "/index.html").has_value());
}

TEST(SchemePaths, TraversalTextInHostOrPathIsSeenBeforeDecoding) {
    EXPECT_TRUE(has_traversal("default", "/a/../b"));
    EXPECT_TRUE(has_traversal("default", "/a/..\\b"));
    EXPECT_TRUE(has_traversal("..\\x", "/"));
    EXPECT_FALSE(has_traversal("default", "/a..b/c"));
    EXPECT_FALSE(has_traversal("default", "/%2e%2e/b"));  // left to the confinement
}

}  // namespace
}  // namespace com::corvelant::client::ui
