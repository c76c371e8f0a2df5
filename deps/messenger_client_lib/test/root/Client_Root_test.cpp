/*
 * Tests the root's life cycle and its message routing with small recording services in place of
 * the real ones. Commands enter through send_message, are handled on the worker thread and must be
 * answered once, even when the handler throws or drops its reply. UI events take a separate path,
 * from emit_ui_event straight to the callbacks registered for a name. Start-up and shutdown walk
 * the service list one service at a time, and a journal shared by the recording services shows how
 * far each walk came. Most checks go through the worker or a future, so that results are read only
 * after the thread that wrote them is done.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "../support/Log_Capture.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::messenger::lib {
namespace {

using namespace std::chrono_literals;
constexpr auto kHangBound = 20s;  // only bounds a hang

struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Returns a copy, so a test can compare the entries without holding the lock.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// One class fills all eight places in the list, and the index tells the instances apart in the
// journal and in the message types they handle.
class Recording_Service final : public Internal_Service<Recording_Service> {
public:
    Recording_Service(Client_Root& root, int index, Journal& journal, int init_error)
        : Internal_Service(root), index_(index), journal_(journal), init_error_(init_error) {}
    void on_client_init(Done_Callback done) override {
        journal_.add("init " + std::to_string(index_));
        // An account can be started more than once on the same root, while registering a message
        // type twice throws. The guard lets a repeated on_client_init pass without touching the
        // handlers. Service 7, for example, handles type 107.
        register_handlers_once([this] {
            root_.register_message_handler(100 + index_, [](Message_Ptr, Reply_Callback reply) {
                reply(std::make_shared<External_Message_Empty>());
            });
        });
        // Completion is reported before the method returns, so the root's whole chain runs within
        // one call. The run_chain helper depends on this.
        done(make_client_error_code(init_error_));
    }
    void on_client_shutdown(Done_Callback done) override {
        journal_.add("shutdown " + std::to_string(index_));
        // Service 5 reports an error at each shutdown, so every root from make_root ends its
        // shutdown walk there with 1001.
        done(make_client_error_code(index_ == 5 ? 1001 : 0));
    }
    void create_tables() override { journal_.add("create " + std::to_string(index_)); }
    void migrate_tables(int version) override {
        journal_.add("migrate " + std::to_string(index_) + " from " + std::to_string(version));
    }

private:
    int index_;
    Journal& journal_;
    int init_error_;
};

// A service whose thread of its own (as the file-storage service's uploads) raises events until
// the service goes, which is after the root has cleared its UI-callback table.
class Emitting_Service final : public Internal_Service<Emitting_Service> {
public:
    explicit Emitting_Service(Client_Root& root)
        : Internal_Service(root), thread_([this] {
              for (uint64_t n = 0; !stop_.load(); ++n) {
                  root_.emit_ui_event("event-" + std::to_string(n % kNames), std::make_shared<External_Message_Empty>());
                  // True once, after event-0 to event-19999 have each been raised. The counter
                  // keeps growing, so the promise is not set a second time, which would throw.
                  if (n == kNames) running_.set_value();
              }
          }) {}
    ~Emitting_Service() override {
        // The flag has to be set before the join, or the loop would never end and the join would
        // wait forever.
        stop_ = true;
        thread_.join();
    }
    static constexpr uint64_t kNames = 20000;
    std::future<void> running() { return running_.get_future(); }

private:
    std::atomic<bool> stop_{false};
    std::promise<void> running_;
    // Declared last because the thread starts in the constructor and uses stop_ and running_ at
    // once. Members are constructed in declaration order, so placed earlier it could touch them
    // before they exist.
    std::thread thread_;
};

// Serves as a command of any type number a test wants to route, and also as a reply that carries a
// value back.
class Echo_Command final : public External_Message {
public:
    explicit Echo_Command(int id, int value = 0) : id_(id), value(value) {}
    int type_id() const override { return id_; }
    int id_;
    int value;
};

class RootTest : public ::testing::Test {
protected:
    // The default of -1 matches none of the indexes 0 to 7, so every service starts without an
    // error.
    std::unique_ptr<Client_Root> make_root(int failing_index = -1) {
        return std::make_unique<Client_Root>(
            folder_.file("data"), folder_.path(), false, "",
            [this, failing_index](Client_Root& root, const std::string&) {
                std::vector<Service_Entry> list;
                for (int i = 0; i < 8; ++i) {
                    // Index and service kind are the same number here, so the journal's order is
                    // also the order of the kinds.
                    list.push_back({std::make_unique<Recording_Service>(
                                        root, i, journal_, i == failing_index ? 1001 : 0),
                                    static_cast<Service_Kind>(i)});
                }
                return list;
            });
    }
    // Runs `work` on the worker thread and waits for it.
    template <typename F>
    auto on_worker(Client_Root& root, F work) {
        // The root must be started and the caller must not be on the worker itself, since either
        // way the wait would be for a task that cannot run.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(*root.io_context(), [&task] { task(); });
        EXPECT_EQ(result.wait_for(kHangBound), std::future_status::ready);
        return result.get();
    }
    std::error_code run_chain(Client_Root& root, bool startup) {
        return on_worker(root, [&root, startup] {
            // The value 9999 means that done was not called. The callback writes to this local
            // variable, so the chain has to finish before the lambda returns, and a chain that did
            // not would show up as 9999.
            std::error_code result = make_client_error_code(9999);
            auto done = [&result](std::error_code e) { result = e; };
            if (startup) {
                root.on_account_initialised(done);
            } else {
                root.on_account_shutdown(done);
            }
            return result;
        });
    }

    cvtest::TempDir folder_;
    Journal journal_;
};

TEST_F(RootTest, DefaultServiceListOrderAndLookup) {
    Client_Root root(folder_.file("data"), folder_.path(), false, "");
    EXPECT_EQ(root.interface_version(), 13);
    // No services exist before initialise(), so the lookup fails with bad_cast instead of
    // returning a reference.
    EXPECT_THROW(root.get_service(Service_Kind::KEYS), std::bad_cast);
    root.initialise("system");
    EXPECT_NO_THROW(root.get_chats_service());
    EXPECT_NO_THROW(root.get_keys_service());
    EXPECT_EQ(dynamic_cast<contacts::Contacts_Service&>(root.get_service(Service_Kind::CONTACTS))
                  .system_identity_id(),
              "system");
    messenger_test::Log_Capture capture;
    root.start();
    EXPECT_FALSE(run_chain(root, true));
    const auto records = capture.records();
    std::vector<std::string> lines;
    for (const auto& r : records) {
        // Keeps the part after the bracketed prefix: the two characters skipped are the closing
        // bracket and the blank behind it.
        if (r.channel == "Client_Root") lines.push_back(r.message.substr(r.message.find("] ") + 2));
    }
    // Comparing the whole list checks the order and also that no service is started twice.
    EXPECT_EQ(lines, (std::vector<std::string>{"Starting service: 0", "Starting service: 1",
                                               "Starting service: 2", "Starting service: 3",
                                               "Starting service: 4", "Starting service: 5",
                                               "Starting service: 6", "Starting service: 7",
                                               "Finished starting services, going back to invoker"}));
    // The kinds in list order: Chats, Contacts, File_Storage, Keys, Key_Update, Incoming, ...
    EXPECT_NE(dynamic_cast<filestorage::File_Storage_Service*>(&root.get_service(Service_Kind::FILE_STORAGE)), nullptr);
    EXPECT_NE(dynamic_cast<presence::Presence_Service*>(&root.get_service(Service_Kind::PRESENCE)), nullptr);
}

TEST_F(RootTest, StartupStopsAtTheFailingServiceAndShutdownWalksForward) {
    auto root = make_root(/*failing_index=*/3);
    root->initialise("system");
    root->start();
    messenger_test::Log_Capture capture;
    EXPECT_EQ(run_chain(*root, true).value(), 1001);
    // Service 3 reports the error, so the walk ends there and services 4 to 7 are never
    // initialised.
    EXPECT_EQ(journal_.all(), (std::vector<std::string>{"init 0", "init 1", "init 2", "init 3"}));
    EXPECT_EQ(capture.count("Client_Root", "Finished starting services"), 0u);
    // The account counts as initialised although the start-up failed part-way.
    EXPECT_TRUE(on_worker(*root, [&] { return root->account_initialised(); }));

    // Cleared without the lock, which works because run_chain has returned and no other work is
    // queued on the worker.
    journal_.entries.clear();
    EXPECT_EQ(run_chain(*root, false).value(), 1001);  // service 5 reports an error
    // Shutdown begins at 0 whatever the start-up reached, so services 4 and 5 are shut down
    // without having been initialised. The error from 5 ends the walk before 6 and 7.
    EXPECT_EQ(journal_.all(), (std::vector<std::string>{"shutdown 0", "shutdown 1", "shutdown 2",
                                                        "shutdown 3", "shutdown 4", "shutdown 5"}));
    EXPECT_FALSE(on_worker(*root, [&] { return root->account_initialised(); }));
}

TEST_F(RootTest, SecondStartupAfterShutdownRegistersNothingTwice) {
    auto root = make_root();
    root->initialise("system");
    root->start();
    messenger_test::Log_Capture capture;
    EXPECT_FALSE(run_chain(*root, true));
    // The shutdown error from service 5 must not keep the root from starting again.
    EXPECT_EQ(run_chain(*root, false).value(), 1001);
    EXPECT_FALSE(run_chain(*root, true));
    EXPECT_EQ(capture.count("Client_Root", "exception during io_service->run"), 0u);
    std::promise<std::error_code> reply;
    // Type 107 belongs to service 7. Its handler dates from the first start-up and must still
    // answer after the second.
    root->send_message(std::make_shared<Echo_Command>(107), [&](Message_Ptr m) {
        reply.set_value(static_cast<External_Message_Empty&>(*m).error);
    });
    auto future = reply.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_FALSE(future.get());
}

// A stored version of 12 or 13 is migrated, while 14 or a missing row is left alone. Each case
// uses a new root and a new account database.
TEST_F(RootTest, ServiceTablesMigrateOnlyAnOldVersion) {
    const struct {
        const char* stored;  // nullptr: no row
        bool migrates;
    } cases[] = {{"12", true}, {"13", true}, {"14", false}, {nullptr, false}};
    for (const auto& c : cases) {
        journal_.entries.clear();
        auto root = make_root();
        root->initialise("system");
        auto* manager = root->database_manager();
        ASSERT_FALSE(manager->open_account("acct"));
        auto* database = manager->database();
        // Emptying the metadata first makes the stored version exactly what the case says,
        // including no row at all.
        ASSERT_FALSE(std::get<1>(database->execute_statement("DELETE FROM _Metadata")));
        if (c.stored) {
            ASSERT_FALSE(database->set_metadata("version", c.stored));
        }
        root->setup_service_tables();
        std::vector<std::string> expected;
        // Tables are created in all services before the first one migrates. For "12" the journal
        // reads create 0 to create 7, then "migrate 0 from 12" to "migrate 7 from 12".
        for (int i = 0; i < 8; ++i) expected.push_back("create " + std::to_string(i));
        if (c.migrates) {
            for (int i = 0; i < 8; ++i) expected.push_back("migrate " + std::to_string(i) + " from " + c.stored);
        }
        EXPECT_EQ(journal_.all(), expected) << (c.stored ? c.stored : "(none)");
        const auto [error, version] = database->get_metadata("version");
        // A finished migration leaves 14 as the stored version, so the next set-up would not
        // migrate again.
        EXPECT_EQ(version, c.migrates ? "14" : (c.stored ? c.stored : "")) << (c.stored ? c.stored : "(none)");
        // The next case opens the same account name and must not find this case's tables.
        ASSERT_FALSE(manager->delete_database("acct"));
    }
}

TEST_F(RootTest, ThrowingHandlerIsLoggedAnsweredExceptionAndTheNextCommandRuns) {
    auto root = make_root();
    root->initialise("system");
    root->register_message_handler(30, [](Message_Ptr, Reply_Callback) {
        throw std::runtime_error("handler failed");
    });
    // Holds the third command's reply beyond its handler, so the test decides when the reply is
    // destroyed.
    std::shared_ptr<Reply_Callback> kept;
    root->register_message_handler(34, [&kept](Message_Ptr, Reply_Callback reply) {
        // A continuation keeps the reply and then fails without answering.
        kept = std::make_shared<Reply_Callback>(std::move(reply));
    });
    root->register_message_handler(32, [](Message_Ptr m, Reply_Callback reply) {
        reply(std::make_shared<Echo_Command>(33, static_cast<Echo_Command&>(*m).value));
    });
    messenger_test::Log_Capture capture;
    root->start();
    std::promise<int> first, second, third;
    root->send_message(std::make_shared<Echo_Command>(30), [&](Message_Ptr m) {
        first.set_value(static_cast<External_Message_Empty&>(*m).error.value());
    });
    root->send_message(std::make_shared<Echo_Command>(32, 7), [&](Message_Ptr m) {
        second.set_value(static_cast<Echo_Command&>(*m).value);
    });
    root->send_message(std::make_shared<Echo_Command>(34), [&](Message_Ptr m) {
        third.set_value(static_cast<External_Message_Empty&>(*m).error.value());
    });
    auto f1 = first.get_future(), f2 = second.get_future(), f3 = third.get_future();
    ASSERT_EQ(f1.wait_for(kHangBound), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(kHangBound), std::future_status::ready);
    // The handler threw without replying, and the sender still gets an answer: 1002 stands for a
    // reply that was dropped.
    EXPECT_EQ(f1.get(), 1002);
    // Getting 7 back shows that the worker survived the exception and went on to the next command.
    EXPECT_EQ(f2.get(), 7);
    EXPECT_EQ(capture.count("Client_Root", "exception during io_service->run: handler failed"), 1u);
    // Destroying the last holder of the reply is what triggers its 1002 answer. Until this point
    // the third command is still open, which is why its future is not waited for earlier.
    on_worker(*root, [&] { kept.reset(); return 0; });
    ASSERT_EQ(f3.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(f3.get(), 1002);
}

TEST_F(RootTest, StopOnTheWorkerThreadFailsAndStopBeforeStartIsHarmless) {
    {
        auto idle = make_root();
        // With no worker thread running there is nothing to join, and neither the repeated stop
        // nor the release of the work may fail.
        idle->stop();
        idle->release_work();
        idle->stop();
    }
    auto root = make_root();
    root->start();
    std::promise<std::error_code> caught;
    boost::asio::post(*root->io_context(), [&] {
        try {
            // Stopping joins the worker, and a thread cannot join itself, so the call has to fail
            // with a deadlock error instead of hanging.
            root->stop();
            caught.set_value({});
        } catch (const std::system_error& e) {
            // The code is handed over through the promise because an exception leaving the handler
            // would end on the worker thread, out of the test's sight.
            caught.set_value(e.code());
        }
    });
    auto future = caught.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(future.get(), std::errc::resource_deadlock_would_occur);
    root.reset();  // joins the worker, which has left run
}

TEST_F(RootTest, CommandsNotYetDispatchedAreCancelledCommandsWithoutHandlerAreRefused) {
    // Declared outside the blocks below, so that replies given while a root is being destroyed
    // still have a vector to write to.
    std::vector<int> answers;
    {
        auto root = make_root();
        root->register_message_handler(30, [](Message_Ptr, Reply_Callback reply) {
            reply(std::make_shared<External_Message_Empty>());
        });
        root->send_message(std::make_shared<Echo_Command>(30), [&](Message_Ptr m) {
            answers.push_back(static_cast<External_Message_Empty&>(*m).error.value());
        });
        root->stop();  // never started: nothing was dispatched
    }
    // 1100 marks a command that was cancelled before any handler saw it, although a handler for
    // type 30 was registered.
    EXPECT_EQ(answers, std::vector<int>{1100});

    answers.clear();
    {
        auto root = make_root();
        root->start();
        std::promise<void> handled;
        root->register_message_handler(2, [&](Message_Ptr, Reply_Callback) {});
        for (int type : {0, 9, 1000, 2}) {
            root->send_message(std::make_shared<Echo_Command>(type), [&](Message_Ptr m) {
                answers.push_back(static_cast<External_Message_Empty&>(*m).error.value());
            });
        }
        // A null command still gets its callback. The callback records -1 without looking at the
        // message it is given.
        root->send_message(nullptr, [&](Message_Ptr) { answers.push_back(-1); });
        // The worker handles commands in order: once this one runs, the others have.
        root->register_message_handler(40, [&](Message_Ptr, Reply_Callback) { handled.set_value(); });
        root->send_message(std::make_shared<Echo_Command>(40), {});
        ASSERT_EQ(handled.get_future().wait_for(kHangBound), std::future_status::ready);
        // Joining the worker before the comparison lets the vector be read without a lock.
        root->stop();
        // No handler (the services not started): 1001. Type 2's handler dropped its reply: 1002.
        EXPECT_EQ(answers, (std::vector<int>{1001, 1001, 1001, 1002, -1}));
    }
    // Repeated after the root is gone, to show that destroying it does not answer any command a
    // second time.
    EXPECT_EQ(answers, (std::vector<int>{1001, 1001, 1001, 1002, -1}));
}

// The root clears its UI-callback table while a service's own thread still raises events: the
// clearing holds the table's lock (without it the sanitizers see the table freed under a lookup).
TEST_F(RootTest, TheUiCallbackTableIsClearedUnderItsLockWhileAServiceStillEmits) {
    // Atomic because the callbacks run on the emitting service's own thread while the test thread
    // reads the total.
    std::atomic<uint64_t> delivered{0};
    std::future<void> running;
    {
        Client_Root root(folder_.file("data"), folder_.path(), false, "",
                         [&running](Client_Root& r, const std::string&) {
                             auto service = std::make_unique<Emitting_Service>(r);
                             running = service->running();
                             std::vector<Service_Entry> list;
                             list.push_back({std::move(service), Service_Kind::FILE_STORAGE});
                             return list;
                         });
        // Every name the service can raise gets a callback before initialise(), which leaves the
        // root a table of 20000 entries to clear.
        for (uint64_t n = 0; n < Emitting_Service::kNames; ++n) {
            root.register_ui_callback("event-" + std::to_string(n), [&delivered](Message_Ptr) { ++delivered; });
        }
        root.initialise("system");
        // Waits until the service has gone through all names once. The block then ends and
        // destroys the root while the thread is still emitting.
        ASSERT_EQ(running.wait_for(kHangBound), std::future_status::ready);
    }
    // How many events arrive before the table is cleared depends on timing, so only a lower bound
    // can be checked.
    EXPECT_GT(delivered.load(), 0u);
}

TEST_F(RootTest, RoutingEdgeCases) {
    auto root = make_root();
    root->register_message_handler(30, [](Message_Ptr, Reply_Callback reply) {
        reply(std::make_shared<External_Message_Empty>(make_client_error_code(1003)));
    });
    try {
        root->register_message_handler(30, [](Message_Ptr, Reply_Callback) {});
        // Reached only if the second registration was accepted.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Another service has already registered for the message type:");
    }
    root->start();
    // send_message returns before the handler runs, also on the worker thread.
    std::atomic<bool> handled{false};
    std::promise<int> reply;
    // This lambda occupies the worker until it returns, so the command it sends cannot be handled
    // in the meantime. A true result would mean that send_message had called the handler directly.
    const bool ran_before_return = on_worker(*root, [&] {
        root->send_message(std::make_shared<Echo_Command>(30), [&](Message_Ptr m) {
            handled = true;
            reply.set_value(static_cast<External_Message_Empty&>(*m).error.value());
        });
        return handled.load();
    });
    EXPECT_FALSE(ran_before_return);
    auto future = reply.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(future.get(), 1003);  // the first handler stayed

    std::vector<std::pair<int, External_Message*>> seen;
    root->register_ui_callback("chats_updated", [&](Message_Ptr m) { seen.push_back({1, m.get()}); });
    root->register_ui_callback("chats_updated", [&](Message_Ptr m) { seen.push_back({2, m.get()}); });
    root->register_ui_callback("Chats_Updated", [&](Message_Ptr m) { seen.push_back({3, m.get()}); });
    const auto payload = std::make_shared<External_Message_Network_State>(true);
    // The callbacks run inside this call on the calling thread, so the vector needs no lock and
    // can be checked right afterwards.
    root->emit_ui_event("chats_updated", payload);
    root->emit_ui_event("nobody_listens", payload);
    // Both callbacks for the name ran in the order they were registered and got the same object,
    // not a copy. The name is case-sensitive, and an event without listeners does nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<int, External_Message*>>{{1, payload.get()}, {2, payload.get()}}));
}

TEST_F(RootTest, ConcurrentSendersAreEachAnsweredOnce) {
    auto root = make_root();
    root->register_message_handler(32, [](Message_Ptr m, Reply_Callback reply) { reply(m); });
    root->start();
    constexpr int kThreads = 4, kPerThread = 2000;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> counts(kThreads * kPerThread, 0);
    int total = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each command carries its own number: thread 3 with i = 1999 sends 7999, the last
                // index of the 8000 counters.
                root->send_message(std::make_shared<Echo_Command>(32, t * kPerThread + i), [&](Message_Ptr m) {
                    std::lock_guard lock(mutex);
                    ++counts[static_cast<Echo_Command&>(*m).value];
                    ++total;
                    changed.notify_all();
                });
            }
        });
    }
    // All commands have been sent once the joins return, but answers may still be on their way,
    // hence the wait below.
    for (auto& sender : senders) sender.join();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kHangBound, [&] { return total == kThreads * kPerThread; }));
    // The total alone could be right with one command answered twice and another not at all.
    // Requiring 8000 counters equal to 1 rules that out.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), kThreads * kPerThread);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib
