// The real Updater and downloader against the loopback update service over TLS: a good release
// is staged, and each attack on rollback, freeze, mix-and-match, endless or slow data, the signer
// and the server's name ends idle with nothing staged, nothing left behind and its reason logged.
#include <gtest/gtest.h>

#include <functional>

#include "http/http_peers.h"
#include "update_client/update_folder.h"
#include "update_service/update_server.h"
#include "updater_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace client::updater;
using namespace std::chrono_literals;
using update_service::File_Switch;
using update_service::Manifest_Fields;
using update_service::Misbehaviour;
using update_service::Release_Builder;
using update_service::Update_Server;
using updater_test::Captured_Log;
using updater_test::DIFF_1_2;
using updater_test::FULL_2;

class End_To_End : public updater_test::Updater_Harness {
protected:
    End_To_End() {
        diff = builder.build_patch(path("v1"), path("v2"), DIFF_1_2);
        full = builder.build_patch({}, path("v2"), FULL_2);
    }
    Manifest_Fields fields(uint64_t version, std::map<std::string, std::string> patches) const {
        Manifest_Fields f;
        f.version = version;
        f.expires = updater_test::NOW_SECONDS + 3600;
        f.patches = std::move(patches);
        return f;
    }
    Updater_Options options_for(const Update_Server& server) {
        Updater_Options o = options();
        o.defaults = Update_Defaults{"https", "localhost:" + server.host().substr(server.host().find(':') + 1),
                                     "corvelant5", "deploy-secret", certificates.ca_file()};
        o.download_limits.connect_timeout = 10s;
        // A trickle of one byte per 100 ms can never bring 512 bytes in a second.
        o.download_limits.progress_window = 1s;
        o.download_limits.min_bytes_per_window = 512;
        return o;
    }

    cvtest::http::TestCertificates certificates;
    std::string diff, full;
};

TEST_F(End_To_End, AGoodReleaseIsStagedAndEachAttackEndsIdle) {
    struct Case {
        const char* name;
        std::function<void(Update_Server&)> serve;
        const char* logged;  // nullptr: the release is staged
        std::string staged{};
        std::vector<std::string> identity_names = {"localhost"};
    };
    const std::string info = "info.json";
    const Case cases[] = {
        {"good differential release",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}, {"0-2.patch", full}})));
             s.put("latest", "1-2.patch", diff);
             s.put("latest", "0-2.patch", full);
         },
         nullptr, diff},
        {"missing differential patch",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}, {"0-2.patch", full}})));
             s.put("latest", "0-2.patch", full);
         },
         nullptr, full},
        {"rollback: an older manifest",
         [&](Update_Server& s) {
             std::error_code ec;
             raise_release_floor(open_update_folder(path("data"), ec), "latest", 3, ec);
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}})));
             s.put("latest", "1-2.patch", diff);
         },
         "manifest names an older build"},
        {"rollback: an old patch under a new name",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(3, {{"1-3.patch", diff}})));
             s.put("latest", "1-3.patch", diff);
         },
         "expected linux x64 latest from 1 to 3"},
        {"freeze: an expired manifest",
         [&](Update_Server& s) {
             Manifest_Fields f = fields(2, {{"1-2.patch", diff}});
             f.expires = updater_test::NOW_SECONDS - 1;
             s.put("latest", info, builder.info_json(f));
         },
         "manifest expired"},
        {"mix-and-match: another channel's patch",
         [&](Update_Server& s) {
             const std::string beta =
                 builder.build_patch(path("v1"), path("v2"), Release_Record{"linux", "x64", "beta", 1, 2});
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", beta}})));
             s.put("latest", "1-2.patch", beta);
         },
         "patch is for linux x64 beta from 1 to 2"},
        {"mix-and-match: a listed hash that does not match",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}})));
             std::string changed = diff;
             changed.back() ^= 1;
             s.put("latest", "1-2.patch", changed);
         },
         "its length or SHA-512 differs from the release manifest"},
        {"endless data",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}})));
             s.set_switch("latest", "1-2.patch", File_Switch{Misbehaviour::endless_chunked});
         },
         "download of patch failed: 444"},
        {"slow retrieval",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}})));
             s.set_switch("latest", info, File_Switch{Misbehaviour::trickle, 200, 100ms});
         },
         "download of patch information failed: 444"},
        {"garbage as the information file",
         [&](Update_Server& s) { s.set_switch("latest", info, File_Switch{Misbehaviour::garbage}); },
         "information file is not a JSON object"},
        {"an empty information file",
         [&](Update_Server& s) { s.set_switch("latest", info, File_Switch{Misbehaviour::empty}); },
         "parsing of patch information failed"},
        {"a redirect for the patch",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}})));
             s.set_switch("latest", "1-2.patch", File_Switch{Misbehaviour::status, 302});
         },
         "download of patch failed: 302"},
        {"a reset in the patch's body",
         [&](Update_Server& s) {
             s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}})));
             s.put("latest", "1-2.patch", diff);
             s.set_switch("latest", "1-2.patch", File_Switch{Misbehaviour::reset});
         },
         "download of patch failed: 444"},
        {"a host-kind signer",
         [&](Update_Server& s) {
             Release_Builder host_signer(Release_Builder::signer_chain(issuer, /*kind=*/1));
             s.put("latest", info, host_signer.info_json(fields(2, {{"1-2.patch", diff}})));
         },
         "certificate does not end in an update signer"},
        {"a host chain extended by a signer",
         [&](Update_Server& s) {
             const auto host = issuer.issue({{2, "release authority", 1600000000, 4100000000},
                                             {1, "voice.example.org", 1600000000, 4100000000}});
             Release_Builder host_signer(Release_Builder::signer_below(issuer, host));
             s.put("latest", info, host_signer.info_json(fields(2, {{"1-2.patch", diff}})));
         },
         "update signer not issued through update authorities alone"},
        {"a wrong TLS name",
         [&](Update_Server& s) { s.put("latest", info, builder.info_json(fields(2, {{"1-2.patch", diff}}))); },
         "download of patch information failed: 444",
         {},
         {"other.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured_Log log;
        std::error_code ignored;
        fs::remove_all(path("data"), ignored);
        fs::create_directories(path("data"));
        clear_states();
        Update_Server server(certificates.issue(c.identity_names));
        c.serve(server);
        start(options_for(server));
        advance(30s);
        if (c.logged) {
            EXPECT_TRUE(wait_until([&] { return log.contains(c.logged) && updater->state() == Update_State::idle; }))
                << testing::PrintToString(log.lines());
        } else {
            EXPECT_TRUE(wait_until([&] { return updater->state() == Update_State::finished; }))
                << testing::PrintToString(log.lines());
            EXPECT_EQ(update_service::read_file(path("data/next.patch")), c.staged);
        }
        settle();
        EXPECT_EQ(staged(), c.logged == nullptr);
        EXPECT_EQ(leftovers(), 0u);
        updater.reset();
        // Every request went to the channel folder of this system and carried the credentials.
        for (const auto& request : server.requests()) {
            EXPECT_EQ(request.target.rfind("/linux/x64/latest/", 0), 0u) << request.target;
            EXPECT_EQ(request.headers.at("authorization"), "Basic Y29ydmVsYW50NTpkZXBsb3ktc2VjcmV0");
        }
    }
}

TEST_F(End_To_End, APatchPastItsTotalDeadlineEndsAndTheNextCheckRunsOnTime) {
    Captured_Log log;
    Update_Server server(certificates.issue({"localhost"}));
    server.put("latest", "info.json", builder.info_json(fields(2, {{"1-2.patch", diff}})));
    server.put("latest", "1-2.patch", diff);
    // One byte every 20 ms: above the progress floor below, and seconds from done at the deadline.
    server.set_switch("latest", "1-2.patch", File_Switch{Misbehaviour::trickle, 200, 20ms});
    Updater_Options o = options_for(server);
    o.download_limits.progress_window = 5s;
    o.download_limits.min_bytes_per_window = 1;
    o.download_limits.min_total_time = 1s;
    o.download_limits.total_bytes_per_second = 1u << 30;
    // Started checks, counted when they start (the log line is written on the Updater's thread).
    auto checks = [&] {
        size_t n = 0;
        for (const auto& line : log.lines())
            n += line.find("starting download for") != std::string::npos && line.ends_with("/info.json");
        return n;
    };
    start(o);
    advance(30s);  // the first check, due 30 s after the start; the next is on the hourly grid
    EXPECT_TRUE(wait_until([&] {
        return log.contains("download of patch failed: 444, reason: the download took longer than its total deadline") &&
               updater->state() == Update_State::idle;
    })) << testing::PrintToString(log.lines());
    settle();
    EXPECT_FALSE(staged());
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_EQ(checks(), 1u);
    advance(3569s);
    EXPECT_EQ(checks(), 1u);
    advance(1s);  // an hour after the start
    EXPECT_TRUE(wait_until([&] { return checks() == 2u; }));
}

// A service that cannot answer the check (it answers 503, or sends what is no release record) leaves
// the check failed, with the next check on the hourly grid; the next answered check clears it.
TEST_F(End_To_End, ACheckTheServiceDoesNotAnswerIsToldAsFailedWithTheNextCheck) {
    Update_Server server(certificates.issue({"localhost"}));
    server.put("latest", "info.json", builder.info_json(fields(1, {})));
    server.set_switch("latest", "info.json", File_Switch{Misbehaviour::status, 503});
    start(options_for(server));
    advance(30s);
    EXPECT_TRUE(wait_until([&] { return updater->last_check_failed(); }));
    EXPECT_EQ(updater->state(), Update_State::idle);
    // Due an hour after the start: 3570 s after the check at 30 s.
    EXPECT_EQ(updater->next_check_unix(), updater_test::NOW_SECONDS + 3570);
    EXPECT_FALSE(states().empty());  // the failure was told

    server.set_switch("latest", "info.json", File_Switch{Misbehaviour::garbage});
    advance(3570s);
    EXPECT_TRUE(wait_until([&] { return server.requests().size() == 2u; }));
    settle();
    EXPECT_TRUE(updater->last_check_failed());

    server.set_switch("latest", "info.json", File_Switch{});
    advance(3600s);
    EXPECT_TRUE(wait_until([&] { return !updater->last_check_failed(); }));
    EXPECT_EQ(updater->state(), Update_State::idle);
}

}  // namespace
