// The account glue over the container's facade and the engine's fakes, with a settings file in a
// temporary folder that also holds the avatar files and the recovery-key file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cv/mycv/account.h"
#include "mycv_fixture.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui::mycv_test {

using common::Payload;

// An answer that arrives on another thread: waits (bounded) for it.
template <class T>
struct Awaited {
    std::mutex m;
    std::condition_variable cv;
    // Holds every answer in order of arrival, although wait() hands out only the first.
    std::vector<T> got;
    void put(T value) {
        std::lock_guard<std::mutex> g(m);
        got.push_back(std::move(value));
        // Notifying under the lock keeps the waiter from seeing the value, returning and
        // destroying the condition variable before this call is done.
        cv.notify_all();
    }
    std::optional<T> wait() {
        std::unique_lock<std::mutex> g(m);
        // The condition is checked before sleeping, so an answer that came earlier is found at
        // once, and a spurious wake-up doesn't end the wait.
        if (!cv.wait_for(g, std::chrono::seconds(20), [&] { return !got.empty(); })) return std::nullopt;
        return got.front();
    }
};

class Account_Test : public Mycv_Test {
public:
    // The order matters: the base creates the container and sync that make_account() uses, and the
    // settings database must be in place before the account reads from it.
    void SetUp() override {
        Mycv_Test::SetUp();
        database = std::make_unique<SettingsDatabase>();
        ASSERT_TRUE(database->open(folder.path()));
        set_settings_database(database.get());
        make_account();
    }
    // The account goes first because it was built on objects of the base fixture. The global
    // database pointer is cleared last, before the database member itself is destroyed.
    void TearDown() override {
        account.reset();
        Mycv_Test::TearDown();
        set_settings_database(nullptr);
    }
    void make_account() {
        // Without this reset the new object would be built while the old one is still alive, and
        // both would work on the same sync and folder.
        account.reset();
        account = std::make_unique<MyCorvelant::Account>(sync, container->ui_callbacks(), container->io(),
                                                         container.get(), folder.path());
    }

    void raise_status(int status) {
        // The manager's status is set before the event, so a handler that asks the manager finds
        // the same status as in the event.
        am->status = static_cast<acc::Account_Status>(status);
        sync->event_handler()->raise<us::Event_Account_Status>(static_cast<acc::Account_Status>(status));
    }
    void raise_result(int code, acc::Payload_Ptr payload) {
        sync->event_handler()->raise<us::Event_Common_Result>(static_cast<acc::Error_Common>(code), payload);
    }
    void raise_management(int code, acc::Payload_Ptr payload) {
        sync->event_handler()->raise<us::Event_Management_Result>(static_cast<acc::Management_Error>(code), payload);
    }
    void raise_key(int code, const std::string& key, acc::Payload_Ptr payload) {
        sync->event_handler()->raise<us::Event_Management_Text>(static_cast<acc::Management_Error>(code), key, payload);
    }
    void raise_contacts(const std::string& reply, acc::Payload_Ptr payload) {
        sync->event_handler()->raise<us::Event_Management_String>(static_cast<acc::Management_Error>(20), reply,
                                                                   payload);
    }
    int count(const std::string& name) {
        int n = 0;
        for (const auto& seen : page.seen()) n += seen == name ? 1 : 0;
        return n;
    }

    std::filesystem::path dir() const { return folder.path(); }
    // Declared before the database and the account, and so destroyed after them: the folder
    // outlives whatever has files in it.
    cvtest::TempDir folder;
    std::unique_ptr<SettingsDatabase> database;
    std::unique_ptr<MyCorvelant::Account> account;
};

}  // namespace com::corvelant::client::ui::mycv_test
