// The integration icon cache against a loopback HTTP server: folder, file and URL names (with names
// that try to leave the folder), icons already on disk, failed downloads, the size limit and a
// file-system error in the middle of a list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>

#include "cv/integration/integration_image_manager.h"
#include "glue_test_support.h"
#include "http/http_peers.h"
#include "log_capture.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui::integration {
namespace {

namespace fs = std::filesystem;
namespace pb = ::com::corvelant::mycorvelant::proto::integration;
using glue_test::eventually;

struct Entry {
    int type;
    uint32_t version;
    std::string name;
    std::string icon;  // a path below the server, or a whole address when it starts with "http"
};

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

class Integration_Images_Test : public ::testing::Test {
protected:
    Integration_Images_Test()
        : server([](const cvtest::http::ReceivedRequest& r) {
              using cvtest::http::Reply;
              using cvtest::http::response;
              if (r.target.rfind("/missing/", 0) == 0) return Reply::send(response(404, "gone", {}, "Not Found"));
              if (r.target == "/icons/huge.svg") return Reply::send(response(200, std::string(kMaxImageBytes + 1, 'h')));
              return Reply::send(response(200, "svg:" + r.target));
          }) {
        native_http::Client_Settings http;
        http.timeout_ms_for_tests = 20000;
        cache = std::make_unique<Integration_Image_Manager>(root.path(), http);
    }

    std::string list(const std::vector<Entry>& entries) {
        pb::StaticIntegrationInformationList l;
        for (const auto& e : entries) {
            auto* s = l.add_static_integrations();
            s->set_type(static_cast<pb::IntegrationType>(e.type));
            s->set_version(e.version);
            s->set_integration_name(e.name);
            s->set_integration_icon(e.icon.rfind("http", 0) == 0 ? e.icon : server.url(e.icon));
        }
        return l.SerializeAsString();
    }
    fs::path cache_folder() const { return fs::path(root.path()) / "cache" / "integration"; }

    LogCapture log;
    cvtest::TempDir root;
    cvtest::http::HttpServer server;
    std::unique_ptr<Integration_Image_Manager> cache;
};

TEST_F(Integration_Images_Test, IconsAreCachedUnderVersionAndNameOrSkipped) {
    fs::create_directories(cache_folder() / "2_Disk");
    std::ofstream(cache_folder() / "2_Disk" / "d.svg") << "on disk";
    struct Row {
        Entry entry;
        std::string url;  // empty: no icon for the type
    };
    const std::vector<Row> rows = {
        {{9, 2, "Disk", "/icons/d"}, "cvic://integration/2_Disk/d.svg"},
        {{5, 1, "../up", "/icons/up"}, ""},
        {{6, 1, "Fine", "http://127.0.0.1:1/.."}, ""},  // the tail "...svg" holds ".."
        {{7, 1, "Gone", "/missing/x"}, ""},
        {{8, 1, std::string("nul\0", 4), "/icons/n"}, ""},
        {{10, 1, "Huge", "/icons/huge"}, ""},
        {{11, 1, "a/b", "/icons/ab"}, ""},
        {{1, 3, "Stream", "/icons/abc"}, "cvic://integration/3_Stream/abc.svg"},
        {{100, 1, "Test Integration", "/icons/test"}, "cvic://integration/1_Test_Integration/test.svg"},
    };
    std::vector<Entry> entries;
    for (const auto& r : rows) entries.push_back(r.entry);
    cache->update(list(entries));
    // The on-disk icon is there at once, without a request.
    EXPECT_EQ(cache->get_image_url(9), "cvic://integration/2_Disk/d.svg");
    // Replies come in request order: the last icon means every reply was handled.
    ASSERT_TRUE(eventually([&] { return !cache->get_image_url(100).empty(); }));
    for (const auto& r : rows) EXPECT_EQ(cache->get_image_url(r.entry.type), r.url) << r.entry.type;
    EXPECT_EQ(cache->get_image_url(12345), "");

    std::set<std::string> targets;
    for (const auto& q : server.requests()) targets.insert(q.target);
    EXPECT_EQ(targets, (std::set<std::string>{"/missing/x.svg", "/icons/huge.svg", "/icons/abc.svg", "/icons/test.svg"}));
    EXPECT_EQ(files_below(root.path()), (std::set<std::string>{"cache/integration/2_Disk/d.svg",
                                                                "cache/integration/3_Stream/abc.svg",
                                                                "cache/integration/1_Test_Integration/test.svg"}));
    EXPECT_TRUE(log.contains("integration icon skipped"));

    // A later list replaces a type's URL; a list that does not parse changes nothing.
    cache->update(list({{1, 4, "Stream", "/icons/abc"}}));
    ASSERT_TRUE(eventually([&] { return cache->get_image_url(1) == "cvic://integration/4_Stream/abc.svg"; }));
    cache->update("\xff\xff");
    EXPECT_EQ(cache->get_image_url(100), "cvic://integration/1_Test_Integration/test.svg");
}

// A file where an integration's folder belongs: that list's processing stops with an error line;
// the next list is processed.
TEST_F(Integration_Images_Test, FileSystemErrorsStopOnlyThatList) {
    fs::create_directories(cache_folder());
    std::ofstream(cache_folder() / "4_Blocked") << "in the way";
    cache->update(list({{11, 4, "Blocked", "/icons/b"}, {12, 1, "After", "/icons/after"}}));
    EXPECT_TRUE(log.contains("create_directories"));
    EXPECT_TRUE(server.requests().empty());
    cache->update(list({{12, 1, "After", "/icons/after"}}));
    ASSERT_TRUE(eventually([&] { return cache->get_image_url(12) == "cvic://integration/1_After/after.svg"; }));
    EXPECT_EQ(cache->get_image_url(11), "");
}

// Two lists published at once from two threads while a reader keeps reading: no URL is lost to the
// compare-and-swap race, and a table the reader holds is never freed under it (the sanitizers
// would see that).
TEST_F(Integration_Images_Test, ConcurrentPublicationsLoseNothing) {
    constexpr int kPerList = 60;
    std::vector<Entry> first, second;
    for (int i = 0; i < kPerList; ++i) {
        for (auto* list : {&first, &second}) {
            const int type = list == &first ? 1000 + i : 2000 + i;
            const std::string name = "T" + std::to_string(type);
            fs::create_directories(cache_folder() / ("1_" + name));
            std::ofstream(cache_folder() / ("1_" + name) / "i.svg") << "on disk";
            list->push_back({type, 1, name, "/icons/i"});
        }
    }
    const std::string a = list(first), b = list(second);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load())
            for (int i = 0; i < kPerList; ++i) (void)cache->get_image_url(1000 + i);
    });
    std::thread writer_a([&] { cache->update(a); });
    std::thread writer_b([&] { cache->update(b); });
    writer_a.join();
    writer_b.join();
    stop = true;
    reader.join();
    for (const auto* list : {&first, &second})
        for (const auto& e : *list)
            EXPECT_EQ(cache->get_image_url(e.type), "cvic://integration/1_" + e.name + "/i.svg") << e.type;
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace com::corvelant::client::ui::integration
