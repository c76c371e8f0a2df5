#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "accountcallbacks/hideous_callbacks.h"
#include "client_lib_cache.pb.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "corvelog/log.h"
#include "log_capture.h"
#include "revocation/revocation_query.h"
#include "revocation/revoke_list.h"

using namespace com::corvelant3::cv_common;
using namespace com::corvelant::interfaces;
using std::chrono::seconds;

namespace {

// Every list the library makes in this test binary downloads through this, never the network.
struct Downloads {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> urls;
    std::vector<IGet_Revocation_List::Callback> pending;

    size_t started() {
        std::lock_guard<std::mutex> guard(lock);
        return urls.size();
    }
    // Waits for the n-th download to start (the library's timer starts later ones on its thread).
    bool wait_started(size_t n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, seconds(10), [&] { return urls.size() >= n; });
    }
    void complete(std::shared_ptr<const Revoked_Set> set, seconds interval) {
        IGet_Revocation_List::Callback callback;
        {
            std::lock_guard<std::mutex> guard(lock);
            ASSERT_FALSE(pending.empty());
            callback = std::move(pending.front());
            pending.erase(pending.begin());
        }
        callback(std::move(set), interval);
    }
    void reset() {
        std::lock_guard<std::mutex> guard(lock);
        urls.clear();
        pending.clear();
    }
};
Downloads& downloads() {
    static Downloads d;
    return d;
}

class Scripted_Fetcher : public IGet_Revocation_List {
public:
    explicit Scripted_Fetcher(std::string url) : m_url(std::move(url)) {}
    void get_list(Callback callback, seconds) override {
        Downloads& d = downloads();
        std::lock_guard<std::mutex> guard(d.lock);
        d.urls.push_back(m_url);
        d.pending.push_back(std::move(callback));
        d.changed.notify_all();
    }
    void cancel() override {}

private:
    std::string m_url;
};

const bool kOffline = [] {
    ClientLibPrivate::setRevocationFetcherFactory([](boost::asio::io_context&, const std::string& url) {
        return std::make_unique<Scripted_Fetcher>(url);
    });
    return true;
}();


std::string key_bytes(uint8_t fill) { return std::string(32, static_cast<char>(fill)); }
Key key_of(uint8_t fill) {
    const std::string bytes = key_bytes(fill);
    return Key::held(reinterpret_cast<const uint8_t*>(bytes.data()));
}

struct Library : ::testing::Test {
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    Library() {
        downloads().reset();
        EXPECT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    }
    ~Library() override {
        cv3client_destroyClientLib();
        Hideous_Callbacks_Registry::instance().set_account_management_callbacks(nullptr);
    }
    static com::corvelant::proto::revocation::RevokeListCachedData exportedRecord() {
        const std::vector<uint8_t> block = exported();
        com::corvelant::proto::client_cache::ClientLibCache parsed;
        EXPECT_TRUE(parsed.ParseFromArray(block.data(), static_cast<int>(block.size())));
        return parsed.revoke_list_cache_mycvid_data();
    }
    static std::vector<std::string> sortedEntries(const com::corvelant::proto::revocation::RevokeListCachedData& r) {
        std::vector<std::string> out(r.cache_entry().begin(), r.cache_entry().end());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<uint8_t> exported() {
        uint8_t* bytes = nullptr;
        int32_t size = 0;
        ClientLibPrivate::instance()->exportCache(bytes, size);
        std::vector<uint8_t> out(bytes, bytes + size);
        std::free(bytes);
        return out;
    }
};

}  // namespace

TEST(LibraryCache, LoadWithoutLibrary) {
    const uint8_t block[] = {0x12, 0x00};
    EXPECT_EQ(cv3client_loadClientLibCache(block, sizeof block), 1801u);
}

TEST_F(Library, LoadCacheTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int length;
        unsigned int result;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"no block", {}, 0, 1538, false},
        {"empty block", {0x12, 0x00}, 0, 1538, false},
        {"negative length", {0x12, 0x00}, -1, 1538, false},
        {"field 2 absent", {0x28, 0x01}, 2, 0, false},
        {"not a message", {0xff, 0xff, 0xff}, 3, 1538, true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const size_t before = downloads().started();
        EXPECT_EQ(cv3client_loadClientLibCache(c.block.empty() ? nullptr : c.block.data(), c.length), c.result) << c.name;
        EXPECT_EQ(log.has(LogLevel_INFO, "", "Failed to load client cache - request new information"), c.logged)
            << c.name;
        // Re-armed every time: nothing is scheduled yet, so a download starts at once.
        EXPECT_EQ(downloads().started(), before + 1) << c.name;
        downloads().reset();
    }
}

TEST_F(Library, AccountIdListIsPublishedAndDownloadedFromTheListService) {
    EXPECT_EQ(Hideous_Interface::instance().is_id_revoked(key_of(1)), KEY_NOT_REVOKED);  // not loaded yet
    EXPECT_EQ(Hideous_Interface::instance().is_certificate_key_revoked(key_of(1)), LIST_NOT_AVAILABLE);
    EXPECT_EQ(cv3client_loadClientLibCache(nullptr, 0), 1538u);
    ASSERT_EQ(downloads().started(), 1u);
    EXPECT_EQ(downloads().urls[0], "https://revocation.corvelant.com/revocation-mycorvelantid");
    downloads().complete(std::make_shared<Revoked_Set>(Revoked_Set{key_of(1)}), seconds(600));
    EXPECT_EQ(Hideous_Interface::instance().is_id_revoked(key_of(1)), KEY_REVOKED);

    cv3client_destroyClientLib();
    EXPECT_EQ(Hideous_Interface::instance().is_id_revoked(key_of(1)), LIST_NOT_AVAILABLE);
}

TEST_F(Library, DownloadReportsAndTheAccountSideNotice) {
    struct Notices : IHideous_Callbacks_Account_Management {
        explicit Notices(std::vector<int>* calls) : calls(calls) {}
        void check_account_id_data(int reason) override { calls->push_back(reason); }
        std::vector<int>* calls;
    };
    std::vector<int> notices;
    LogCapture log;
    ASSERT_EQ(cv3client_loadClientLibCache(nullptr, 0), 1538u);

    // without an installed account side a success only logs
    downloads().complete(std::make_shared<Revoked_Set>(), seconds(0));
    EXPECT_TRUE(log.has(LogLevel_INFO, "", "successfully downloaded revocation list for mycorvelant id"));
    ASSERT_TRUE(downloads().wait_started(2));  // due at once: the library's timer starts the next one

    Hideous_Callbacks_Registry::instance().set_account_management_callbacks(std::make_unique<Notices>(&notices));
    downloads().complete(nullptr, seconds(0));
    ASSERT_TRUE(downloads().wait_started(3));
    downloads().complete(nullptr, seconds(0));
    ASSERT_TRUE(downloads().wait_started(4));
    EXPECT_TRUE(log.has(LogLevel_INFO, "", "failed to download mycorvelant id revocation list - count: 1"));
    EXPECT_TRUE(log.has(LogLevel_INFO, "", "failed to download mycorvelant id revocation list - count: 2"));
    EXPECT_TRUE(notices.empty());
    downloads().complete(std::make_shared<Revoked_Set>(), seconds(600));
    EXPECT_EQ(notices, std::vector<int>{0});
}

TEST_F(Library, ExportedBlockRestoresTheKeysAtTheNextStart) {
    ASSERT_EQ(cv3client_loadClientLibCache(nullptr, 0), 1538u);
    downloads().complete(std::make_shared<Revoked_Set>(Revoked_Set{key_of(1), key_of(2)}), seconds(600));
    const std::vector<uint8_t> block = exported();
    const auto before = exportedRecord();
    EXPECT_EQ(sortedEntries(before), (std::vector<std::string>{key_bytes(1), key_bytes(2)}));
    EXPECT_GT(before.last_download_success(), 0u);

    cv3client_destroyClientLib();
    downloads().reset();
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    EXPECT_EQ(exportedRecord().ByteSizeLong(), 0u);  // nothing downloaded or restored yet
    ASSERT_EQ(cv3client_loadClientLibCache(block.data(), static_cast<int>(block.size())), 0u);
    EXPECT_EQ(downloads().started(), 0u);  // not due for another 600 s
    EXPECT_EQ(Hideous_Interface::instance().is_id_revoked(key_of(1)), KEY_REVOKED);
    EXPECT_EQ(Hideous_Interface::instance().is_id_revoked(key_of(2)), KEY_REVOKED);
    EXPECT_EQ(Hideous_Interface::instance().is_id_revoked(key_of(3)), KEY_NOT_REVOKED);
    const auto after = exportedRecord();
    EXPECT_EQ(sortedEntries(after), sortedEntries(before));
    EXPECT_NEAR(static_cast<double>(after.expiration_timestamp()), static_cast<double>(before.expiration_timestamp()), 1);
    EXPECT_NEAR(static_cast<double>(after.last_download_success()), static_cast<double>(before.last_download_success()), 1);
}
