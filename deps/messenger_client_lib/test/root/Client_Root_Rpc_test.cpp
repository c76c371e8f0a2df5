// Client_Root's back-end clients: the targets it forms (seen through the resolve map), their
// single creation, the refusals of empty inputs, and the hooks' way to the worker thread.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>
#include <mutex>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "messenger_peer/messenger_peer.h"
#include "root/Client_Root.h"
#include "messenger_client_lib/src/lib/rpc/ILookup_Rpc.h"
#include "../support/Log_Capture.h"
#include "tempdir/temp_dir.h"

#include "contact_lookup.pb.h"
#include "user.pb.h"

namespace com::corvelant::messenger::lib {
namespace {

using namespace std::chrono_literals;
constexpr auto kHangBound = 20s;  // only bounds a hang

// Sits in the root's service list as its only entry and records which connection hooks the root
// passes on to services. Tests read its members after a trip through the worker, so no lock is
// needed.
class Flood_Recorder final : public Internal_Service<Flood_Recorder> {
public:
    using Internal_Service::Internal_Service;
    void on_anti_flood_retry(int seconds) override { retries.push_back(seconds); }
    void on_network_offline() override { ++offline; }
    std::vector<int> retries;
    int offline = 0;
};

// Collects what the UI callbacks receive. The callbacks run off the test thread, so both sides
// take the mutex, and a test must not hold it while waiting for the worker or a callback would
// block on it.
struct Events {
    std::mutex mutex;
    std::vector<bool> network;
    std::vector<int> antiflood;
    std::vector<int> logged_out;
};

class RootRpcTest : public ::testing::Test {
protected:
    RootRpcTest() {
        messenger_peer::Account account;
        account.username = "alice";
        account.password_hash = "hash-a";
        account.identities = {{"alice-id", "Alice"}};
        peer_.add_account(account);
        Backend_Endpoints endpoints;
        // The keys spell out the targets the root must form: the domain "example.test" becomes
        // "messenger-lookup.example.test:9200" and the datacenter "dc1.test" becomes
        // "dc1.test:9000". Both lead to the same peer, so a call succeeds only if the target was
        // formed exactly like this.
        endpoints.resolve["messenger-lookup.example.test:9200"] = peer_.address();
        endpoints.resolve["dc1.test:9000"] = peer_.address();
        root_ = std::make_unique<Client_Root>(
            folder_.file("data"), folder_.path(), true, "",
            [this](Client_Root& root, const std::string&) {
                std::vector<Service_Entry> list;
                auto service = std::make_unique<Flood_Recorder>(root);
                recorder_ = service.get();
                list.push_back({std::move(service), Service_Kind::OUTGOING});
                return list;
            },
            endpoints);
        root_->initialise("system");
        // The callbacks are registered before start(), so no event raised by the running worker
        // can slip past them.
        root_->register_ui_callback("network_state", [this](Message_Ptr m) {
            std::lock_guard lock(events_.mutex);
            events_.network.push_back(static_cast<External_Message_Network_State&>(*m).online);
        });
        root_->register_ui_callback("antiflood_state", [this](Message_Ptr m) {
            std::lock_guard lock(events_.mutex);
            events_.antiflood.push_back(static_cast<External_Message_Anti_Flood_State&>(*m).seconds);
        });
        root_->register_ui_callback("loggedout_state", [this](Message_Ptr m) {
            std::lock_guard lock(events_.mutex);
            events_.logged_out.push_back(static_cast<External_Message_Logged_Out_State&>(*m).error.value());
        });
        root_->start();
    }

    template <typename F>
    auto on_worker(F work) {
        // The packaged task carries the result, or an exception, back to the caller. The posted
        // handler refers to this local object, which is sound because the function waits for the
        // result. After a timeout is reported, get() goes on waiting and keeps the task alive.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(*root_->io_context(), [&task] { task(); });
        EXPECT_EQ(result.wait_for(kHangBound), std::future_status::ready);
        return result.get();
    }
    // One get_identities through the datacenter client; its error once the worker ran it.
    std::error_code identities() {
        // The datacenter client is used without a null check, so a successful do_rpc_init has to
        // come first.
        std::promise<std::error_code> done;
        root_->rpc()->get_identities(std::make_unique<google::protobuf::Empty>(),
                                     [&](const std::error_code& e, auto) { done.set_value(e); });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(kHangBound), std::future_status::ready);
        return future.get();
    }
    // Lets every handler posted so far run.
    void drain() {
        // An empty task queued last returns once the handlers ahead of it have run. Work that
        // those handlers post themselves lands behind it and needs another drain.
        on_worker([] { return 0; });
    }

    cvtest::TempDir folder_;
    messenger_peer::Peer peer_;
    // Declared after the folder and the peer, so the root is destroyed first, while its data
    // folder and the server it talks to still exist.
    std::unique_ptr<Client_Root> root_;
    Flood_Recorder* recorder_ = nullptr;
    Events events_;
};

TEST_F(RootRpcTest, EmptyInputsAreRefusedWithTheirMessages) {
    auto message_of = [](auto call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        // Returning a text instead of failing here makes a missing exception show up in the
        // comparison's own message.
        return std::string("no exception");
    };
    EXPECT_EQ(message_of([&] { root_->do_lookup_rpc_init(""); }),
              "Trying to create the lookup RPC with empty domain string!");
    EXPECT_EQ(message_of([&] { root_->do_rpc_init({}, {}, ""); }),
              "Trying to create the datacenter RPC with empty datacenter string!");
    // A user name without a password hash already counts as missing credentials.
    EXPECT_EQ(message_of([&] { root_->do_rpc_init({"alice", ""}, {}, "dc1.test"); }),
              "Trying to create the datacenter RPC with missing credentials");
    // None of the refused calls may leave a half-made client behind.
    EXPECT_EQ(root_->rpc(), nullptr);
}

TEST_F(RootRpcTest, LookupClientIsMadeOnceForTheDomainTarget) {
    peer_.set_lookup("carol", 1, "dc1.test");
    EXPECT_FALSE(root_->do_lookup_rpc_init("example.test"));
    ILookup_Rpc* first = root_->lookup_rpc();
    EXPECT_FALSE(root_->do_lookup_rpc_init("example.test"));
    EXPECT_EQ(root_->lookup_rpc(), first);
    // Another domain gets a client of its own, and its own again for the first one.
    EXPECT_FALSE(root_->do_lookup_rpc_init("other.test"));
    // Only non-null is checked, because a new client can be given the memory address of the one it
    // replaced.
    EXPECT_NE(root_->lookup_rpc(), nullptr);
    EXPECT_FALSE(root_->do_lookup_rpc_init("example.test"));
    first = root_->lookup_rpc();

    api::LookupContactRequest request;
    request.mutable_request()->set_name("carol");
    std::promise<std::string> datacenter;
    // The error is ignored on purpose of the check below: a lookup that failed would deliver no
    // "dc1.test" in the reply.
    first->lookup_identity(request, [&](const std::error_code&, const api::LookupContactReply& reply) {
        datacenter.set_value(reply.reply().datacenter());
    });
    auto future = datacenter.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(future.get(), "dc1.test");  // reached only through the entry for the formed target
}

TEST_F(RootRpcTest, DatacenterClientLogsInWithTheLibraryVersion) {
    messenger_test::Log_Capture log;
    messenger_peer::Login_Script script;
    script.client_minimal_version = 13;  // a version pair the account manager checks
    peer_.script_login(script);
    // Another account's set-up closes this client; a set-up for the same account keeps it.
    EXPECT_FALSE(root_->do_rpc_init({"bob", "other"}, {}, "dc9.test"));
    EXPECT_FALSE(root_->do_rpc_init({"alice", "hash-a"}, {}, "dc1.test"));
    IRpc* first = root_->rpc();
    EXPECT_FALSE(root_->do_rpc_init({"alice", "hash-a"}, {}, "dc1.test"));
    EXPECT_EQ(root_->rpc(), first);
    EXPECT_FALSE(identities());
    auto calls = peer_.calls();
    ASSERT_FALSE(calls.empty());
    // The test itself asks only for the identities, so a login at the head of the log shows that
    // the client logs in on its own before the first request.
    EXPECT_EQ(calls[0].method, "login");
    EXPECT_EQ(calls[0].client_version, 13);
    // A logout closes it: the next set-up makes a new one.
    on_worker([this] {
        root_->close_rpc();
        return 0;
    });
    EXPECT_EQ(root_->rpc(), nullptr);
    drain();
    // The version check ran on the worker; with no account file open it could not store it.
    EXPECT_EQ(log.count("Account_Manager", "Failed to store last known server version"), 1u);
}

TEST_F(RootRpcTest, HooksReachTheWorker) {
    ASSERT_FALSE(root_->do_rpc_init({"alice", "hash-a"}, {}, "dc1.test"));
    EXPECT_FALSE(identities());  // network known: online
    peer_.set_disconnected(true);
    // An unreachable peer surfaces as 2006, and the same failure makes the root report the network
    // as offline.
    EXPECT_EQ(identities().value(), 2006);
    peer_.set_disconnected(false);
    drain();
    {
        // The block releases the mutex before the calls below, whose UI callbacks need it.
        std::lock_guard lock(events_.mutex);
        EXPECT_EQ(events_.network, (std::vector<bool>{true, false}));
    }
    EXPECT_EQ(recorder_->offline, 0);  // no account initialised: services are not told

    messenger_peer::Fault flood;
    // Two refusals cover the two identities() calls below, one before the account is initialised
    // and one after. The number behind "RETRY=" is what the hook hands on, here 30.
    flood.times = 2;
    flood.reject_code = 8;
    flood.reject_message = "Spamming:RETRY=30";
    peer_.set_fault("getIdentities", flood);
    EXPECT_EQ(identities().value(), 2012);
    drain();
    // Until the account is initialised only the UI hears of the flood limit. The service list is
    // left out, as it was for the offline notice.
    EXPECT_TRUE(recorder_->retries.empty());
    on_worker([this] {
        root_->on_account_initialised([](std::error_code) {});
        return 0;
    });
    EXPECT_EQ(identities().value(), 2012);
    drain();
    EXPECT_EQ(recorder_->retries, (std::vector<int>{30}));
    std::lock_guard lock(events_.mutex);
    // The UI saw both refusals, whereas the service recorded just the one that came after
    // initialisation.
    EXPECT_EQ(events_.antiflood, (std::vector<int>{30, 30}));
}

TEST_F(RootRpcTest, RefusedCredentialsReachTheAccountManager) {
    ASSERT_FALSE(root_->do_rpc_init({"alice", "wrong"}, {}, "dc1.test"));
    EXPECT_EQ(identities().value(), 2001);
    root_->stop();  // joins both threads; the hook's handler was posted before
    EXPECT_EQ(root_->rpc(), nullptr);
    // The handler posted before the stop is still queued and runs once the worker is started
    // again.
    root_->start();
    // The first drain covers the hook's handler, which in turn queues the logout. A single drain
    // could return before that logout has run.
    drain();
    drain();  // the logout the refusal queued
    std::lock_guard lock(events_.mutex);
    EXPECT_EQ(events_.logged_out, (std::vector<int>{1003}));
}

}  // namespace
}  // namespace com::corvelant::messenger::lib
