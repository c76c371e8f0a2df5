// The account-id requestor over the real cloud RPC client and the account-service peer, and the
// revocation connector over lists downloaded from the loopback list service.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_requestor.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "account_service/cloud_client_support.h"
#include "cloud/cloud_sync.h"
#include "mycorvelant_user.pb.h"
#include "revocation/get_revocation_list_http.h"
#include "revocation/revocation_native_http.h"
#include "revocation/revoke_lists.h"
#include "revocation_peer/revocation_peer.h"

namespace cloud = com::corvelant::mycorvelant::sync;
namespace user = com::corvelant::mycorvelant::proto::user;
using com::corvelant::account::Account_Requestor_Cloud_Sync;
using com::corvelant::internal_connector::Revoke_List_Connector;
using cvtest::account::AccountServicePeer;
using cvtest::account::Fault;
using cvtest::account::IoThread;
using cvtest::account::endpoints_at;
using cvtest::account::test_options;

namespace {

// Every call of `done`, in order.
struct Done_Calls {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<user::NewUserPublicKeyDataResponse>> replies;

    com::corvelant::account::Account_Requestor::New_Id_Done callback() {
        return [this](std::shared_ptr<user::NewUserPublicKeyDataResponse> reply) {
            std::lock_guard<std::mutex> guard(lock);
            replies.push_back(std::move(reply));
            changed.notify_all();
        };
    }
    bool wait_for(size_t n) {  // bounds a hang only
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return replies.size() >= n; });
    }
};

}  // namespace

TEST(AccountRequestor, RepliesReachDoneOnceFilledOnlyForTheCurrentGenerationAndSuccess) {
    enum class When { never, before_send, while_in_flight };
    struct Case {
        const char* name;
        When reset;
        bool service_fails;
        bool shut_down_first;
        bool filled;
    };
    const Case cases[] = {
        {"success before any reset (both generations all zero)", When::never, false, false, true},
        {"reset before the send: the new generation is the captured one", When::before_send, false, false, true},
        {"reset while the reply is under way: empty despite code 0", When::while_in_flight, false, false, false},
        {"the service answers an error", When::never, true, false, false},
        {"the client was shut down: empty, at once", When::never, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IoThread io;
        AccountServicePeer peer;
        std::promise<void> arrived, release;
        std::shared_future<void> released = release.get_future().share();
        peer.on("/user", "setNewUserPublicKey", [&, released](const cvtest::account::RpcCall&) {
            arrived.set_value();
            released.wait_for(std::chrono::seconds(20));
            user::NewUserPublicKeyDataResponse response;
            response.set_mycv_id("new id");
            return std::optional<std::string>(response.SerializeAsString());
        });
        if (c.service_fails) peer.set_fault(Fault::with_status(500));
        auto client = std::make_shared<cloud::Cloud_Sync_Impl>(io.io, endpoints_at(peer), 30, test_options());
        Account_Requestor_Cloud_Sync requestor(client);
        if (c.shut_down_first) client->shutdown();
        if (c.reset == When::before_send) requestor.reset();

        auto request = std::make_shared<user::NewUserPublicKeyData>();
        request->set_user_public_key("public");
        request->set_proof("proof");
        Done_Calls done;
        requestor.send_new_mycorvelant_id_data(request, done.callback());
        if (c.shut_down_first) {
            std::lock_guard<std::mutex> guard(done.lock);
            EXPECT_EQ(done.replies.size(), 1u);  // before the call returned
        } else if (!c.service_fails) {
            ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        }
        if (c.reset == When::while_in_flight) requestor.reset();
        release.set_value();
        ASSERT_TRUE(done.wait_for(1));
        client->shutdown();
        std::lock_guard<std::mutex> guard(done.lock);
        ASSERT_EQ(done.replies.size(), 1u);
        if (c.filled) {
            ASSERT_NE(done.replies[0], nullptr);
            EXPECT_EQ(done.replies[0]->mycv_id(), "new id");
            auto calls = peer.calls();
            ASSERT_EQ(calls.size(), 1u);
            // the request reached the service exactly as the caller filled it
            EXPECT_EQ(calls[0].message, request->SerializeAsString());
        } else {
            EXPECT_EQ(done.replies[0], nullptr);
        }
    }
}

// The connector answers from the lists of the holder the voice library publishes, downloaded and
// verified from the list service; without a holder every query answers "no list available".
TEST(RevokeListConnector, ForwardsEveryQueryToThePublishedLists) {
    using namespace com::corvelant3::cv_common;
    using com::corvelant::interfaces::KEY_NOT_REVOKED;
    using com::corvelant::interfaces::KEY_REVOKED;
    using com::corvelant::interfaces::LIST_NOT_AVAILABLE;
    using revocation_test::key_bytes;
    using revocation_test::key_of;

    Revoke_List_Connector connector;
    EXPECT_EQ(connector.is_id_revoked(key_of(1)), LIST_NOT_AVAILABLE);
    EXPECT_EQ(connector.filter_revoked_certificate_keys({key_of(1)}).status, LIST_NOT_AVAILABLE);

    revocation_test::Revocation_List_Peer service;
    service.set_account_ids({key_bytes(1), key_bytes(2)});
    service.set_certificates({key_bytes(9)});
    service.set_cache_control("max-age=600");

    IoThread io;
    std::mutex lock;
    std::condition_variable changed;
    int downloaded = 0;
    auto make_list = [&](const char* path) {
        auto getter = std::make_unique<Revocation_List_HTTP_Get_Data_Corve_Native_Http>(io.io);
        auto fetcher = std::make_unique<Get_Revocation_List_HTTP>(service.base_url() + path, std::move(getter),
                                                                  service.root());
        return std::make_shared<Revoke_List>(
            io.io, std::move(fetcher),
            [&](bool ok, uint32_t) {
                EXPECT_TRUE(ok);
                std::lock_guard<std::mutex> guard(lock);
                ++downloaded;
                changed.notify_all();
            },
            std::chrono::seconds(3600), std::chrono::seconds(2592000));
    };
    auto lists = std::make_shared<Revoke_Lists>(
        Revoke_Lists{make_list(service.CERTIFICATE_PATH), make_list(service.ACCOUNT_ID_PATH)});
    lists->certificates->check_refresh();
    lists->account_ids->check_refresh();
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return downloaded == 2; }));
    }
    publish_revoke_lists(lists);

    struct Case {
        uint8_t key;
        uint32_t id_status, certificate_status;
    };
    const Case cases[] = {
        {1, KEY_REVOKED, KEY_NOT_REVOKED},
        {2, KEY_REVOKED, KEY_NOT_REVOKED},
        {9, KEY_NOT_REVOKED, KEY_REVOKED},
        {5, KEY_NOT_REVOKED, KEY_NOT_REVOKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        EXPECT_EQ(connector.is_id_revoked(key_of(c.key)), c.id_status);
        EXPECT_EQ(connector.is_certificate_key_revoked(key_of(c.key)), c.certificate_status);
    }
    const std::vector<com::corvelant::interfaces::Key> keys = {key_of(5), key_of(2), key_of(9), key_of(1)};
    auto ids = connector.filter_revoked_ids(keys);
    EXPECT_EQ(ids.status, KEY_REVOKED);
    ASSERT_EQ(ids.revoked.size(), 2u);
    EXPECT_EQ(&ids.revoked[0].get(), &keys[1]);
    EXPECT_EQ(&ids.revoked[1].get(), &keys[3]);
    auto certificates = connector.filter_revoked_certificate_keys(keys);
    ASSERT_EQ(certificates.revoked.size(), 1u);
    EXPECT_EQ(&certificates.revoked[0].get(), &keys[2]);
    auto none = connector.filter_revoked_ids({key_of(5)});
    EXPECT_EQ(none.status, KEY_NOT_REVOKED);
    EXPECT_TRUE(none.revoked.empty());

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    publish_revoke_lists(nullptr);
    EXPECT_EQ(connector.is_id_revoked(key_of(1)), LIST_NOT_AVAILABLE);
    lists->certificates->stop();
    lists->account_ids->stop();
}
