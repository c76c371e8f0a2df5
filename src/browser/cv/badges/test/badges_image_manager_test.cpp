// The badge image cache against a loopback HTTP server: file and URL names (with names that try to
// leave the folder), which lists are processed, what is fetched again, the size limit and a
// file-system error in the middle of a list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cv/badges/badges_image_manager.h"
#include "global_badge_list.pb.h"
#include "glue_test_support.h"
#include "http/http_peers.h"
#include "log_capture.h"
#include "tempdir/temp_dir.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui::badges {
namespace {

namespace fs = std::filesystem;
namespace cloud_pb = ::com::corvelant::mycorvelant::proto::cloud;
using glue_test::eventually;

struct Badge {
    std::string uuid, name, path;  // path: the image address below the server, without ".svg"
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file below `root`, relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

class Badge_Images_Test : public ::testing::Test {
protected:
    Badge_Images_Test()
        : server([](const cvtest::http::ReceivedRequest& r) {
              using cvtest::http::Reply;
              using cvtest::http::response;
              if (r.target.rfind("/missing/", 0) == 0) return Reply::send(response(404, "gone", {}, "Not Found"));
              if (r.target.rfind("/slow/", 0) == 0) return Reply::silence();
              if (r.target == "/big/exact.svg") return Reply::send(response(200, std::string(kMaxImageBytes, 'e')));
              if (r.target == "/big/over.svg") return Reply::send(response(200, std::string(kMaxImageBytes + 1, 'o')));
              return Reply::send(response(200, "svg:" + r.target));
          }) {
        native_http::Client_Settings http;
        http.timeout_ms_for_tests = 20000;
        cache = std::make_unique<Badges_Image_Manager>(io, root.path(), http);
    }

    std::string list(int32_t version, int64_t updated, const std::vector<Badge>& badges) {
        cloud_pb::BadgeList l;
        l.set_version(version);
        l.set_updated(updated);
        for (const auto& b : badges) {
            auto* badge = l.add_badges();
            badge->set_uuid(b.uuid);
            badge->set_name(b.name);
            badge->set_url(server.url(b.path));
            badge->set_description("about " + b.uuid);
        }
        return l.SerializeAsString();
    }
    fs::path folder(int32_t version) const { return fs::path(root.path()) / "cache" / "badges" / std::to_string(version); }
    bool has_files(int32_t version, const std::string& name) const {
        return fs::is_regular_file(folder(version) / name) && fs::is_regular_file(folder(version) / (name + "_details"));
    }
    size_t requests_for(const std::string& target) const {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.target == target;
        return n;
    }

    LogCapture log;
    cvtest::TempDir root;
    cvtest::http::HttpServer server;
    com::corvelant3::cv_common::IO_Service_Handler io;
    std::unique_ptr<Badges_Image_Manager> cache;
};

TEST_F(Badge_Images_Test, NamesBecomeFilesInTheVersionFolderOrAreSkipped) {
    struct Row {
        Badge badge;
        std::string icon_url;  // empty: skipped
    };
    const std::vector<Row> rows = {
        {{"u1", "Gold Star", "/img/gold"}, "cvic://badges/3/Gold_Star"},
        {{"u2", "../evil", "/img/evil"}, ""},
        {{"u3", "a/b", "/img/ab"}, ""},
        {{"u4", "..", "/img/dots"}, ""},
        {{"u5", ".", "/img/dot"}, ""},
        {{"u6", std::string("nul\0x", 5), "/img/nul"}, ""},
        {{"u7", std::string(10240, 'x'), "/img/long"}, ""},
        {{"u8", "x..y", "/img/xy"}, ""},
        {{"u9", "back\\slash", "/img/bs"}, ""},
        {{"u10", "ok.name-1", "/img/ok"}, "cvic://badges/3/ok.name-1"},
        {{"u11", "missing", "/missing/m"}, "cvic://badges/3/missing"},  // published, never stored
        {{"u12", "sentinel", "/img/sentinel"}, "cvic://badges/3/sentinel"},
    };
    std::vector<Badge> badges;
    for (const auto& r : rows) badges.push_back(r.badge);
    cache->update(list(3, 100, badges), 0);
    // Replies come in request order: the last badge's files mean every reply was handled.
    ASSERT_TRUE(eventually([&] { return has_files(3, "sentinel"); }));

    for (const auto& r : rows) {
        SCOPED_TRACE(r.badge.uuid);
        EXPECT_EQ(cache->get_icon_url(r.badge.uuid), r.icon_url);
        EXPECT_EQ(cache->get_details_url(r.badge.uuid), r.icon_url.empty() ? "" : r.icon_url + "_details");
    }
    EXPECT_EQ(cache->get_icon_url("unknown"), "");
    EXPECT_EQ(read_file(folder(3) / "Gold_Star"), "svg:/img/gold.svg");
    EXPECT_EQ(read_file(folder(3) / "Gold_Star_details"), "svg:/img/gold_details.svg");
    EXPECT_EQ(files_below(root.path()),
              (std::set<std::string>{"cache/badges/3/Gold_Star", "cache/badges/3/Gold_Star_details",
                                     "cache/badges/3/ok.name-1", "cache/badges/3/ok.name-1_details",
                                     "cache/badges/3/sentinel", "cache/badges/3/sentinel_details"}));
    EXPECT_EQ(server.requests().size(), 8u);  // skipped names ask for nothing
    EXPECT_TRUE(log.contains("badge image skipped"));
}

TEST_F(Badge_Images_Test, OnlyChangedListsAreProcessedAndMissingImagesFetchedAgain) {
    const std::vector<Badge> badges = {{"u1", "Gold Star", "/img/gold"}, {"u2", "Silver", "/img/silver"}};
    const std::string first = list(3, 100, badges);
    cache->update(first, 0);
    ASSERT_TRUE(eventually([&] { return has_files(3, "Gold_Star") && has_files(3, "Silver"); }));
    ASSERT_EQ(server.requests().size(), 4u);

    // The same list again, and one whose only change is a description: nothing is done.
    cache->update(first, 0);
    cloud_pb::BadgeList described;
    ASSERT_TRUE(described.ParseFromString(first));
    described.mutable_badges(0)->set_description("new words");
    cache->update(described.SerializeAsString(), 0);
    ASSERT_TRUE(glue_test::flush(io));
    EXPECT_EQ(server.requests().size(), 4u);

    // A new update time with one details image gone: both images of that badge are fetched again.
    fs::remove(folder(3) / "Gold_Star_details");
    cache->update(list(3, 200, badges), 0);
    ASSERT_TRUE(eventually([&] { return has_files(3, "Gold_Star"); }));
    EXPECT_EQ(requests_for("/img/gold.svg"), 2u);
    EXPECT_EQ(requests_for("/img/gold_details.svg"), 2u);
    EXPECT_EQ(requests_for("/img/silver.svg"), 1u);

    // An empty text is a different list: processed, it leaves no URL.
    cache->update("", 0);
    ASSERT_TRUE(glue_test::flush(io));
    EXPECT_EQ(cache->get_icon_url("u1"), "");
    // A text that does not parse is dropped.
    cache->update("\xff\xff", 0);
    ASSERT_TRUE(glue_test::flush(io));
    EXPECT_EQ(cache->get_icon_url("u1"), "");
}

TEST_F(Badge_Images_Test, ImagesOverOneMebibyteAreNotStored) {
    cache->update(list(5, 1, {{"e", "exact", "/big/exact"}, {"o", "over", "/big/over"}, {"s", "sentinel", "/img/s"}}), 0);
    ASSERT_TRUE(eventually([&] { return has_files(5, "sentinel"); }));
    EXPECT_EQ(fs::file_size(folder(5) / "exact"), kMaxImageBytes);
    EXPECT_FALSE(fs::exists(folder(5) / "over"));
    EXPECT_TRUE(fs::exists(folder(5) / "over_details"));
}

// A file where the version folder belongs: the list's processing stops with an error line, and the
// I/O thread goes on with the next list. Destroying the cache with a download waiting ends it.
TEST_F(Badge_Images_Test, FileSystemErrorsStopOnlyThatList) {
    fs::create_directories(fs::path(root.path()) / "cache" / "badges");
    std::ofstream(folder(7)) << "in the way";
    cache->update(list(7, 1, {{"u1", "Gold", "/img/gold"}}), 0);
    ASSERT_TRUE(glue_test::flush(io));
    EXPECT_TRUE(log.contains("create_directories"));
    EXPECT_EQ(cache->get_icon_url("u1"), "");
    EXPECT_TRUE(server.requests().empty());

    cache->update(list(8, 1, {{"u1", "Gold", "/img/gold"}, {"u2", "Slow", "/slow/x"}}), 0);
    ASSERT_TRUE(eventually([&] { return has_files(8, "Gold") && requests_for("/slow/x.svg") == 1; }));
    EXPECT_EQ(cache->get_icon_url("u1"), "cvic://badges/8/Gold");
    cache.reset();
}

}  // namespace
}  // namespace com::corvelant::client::ui::badges
