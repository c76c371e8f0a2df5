// The base of the eight messenger services. Services live in Client_Root's list, are called only
// on its worker thread, and each of on_client_init / on_client_shutdown calls `done` exactly once.
#pragma once

#include <functional>
#include <system_error>

namespace com::corvelant::messenger::lib {

class Client_Root;

using Done_Callback = std::function<void(std::error_code)>;

// Server_Message comes with the back-end schemas; the hook only forwards it.
class Server_Message;

class IService {
public:
    virtual ~IService() = default;
    virtual void on_client_init(Done_Callback done) = 0;
    virtual void on_client_shutdown(Done_Callback done) = 0;
    virtual void on_network_offline() = 0;
    virtual void on_network_online() = 0;
    virtual void on_anti_flood_retry(int wait_seconds) = 0;
    virtual void create_tables() = 0;
    virtual void migrate_tables(int stored_version) = 0;
    virtual void handle_server_message(const Server_Message& message) = 0;
};

template <typename Service>
class Internal_Service : public IService {
public:
    explicit Internal_Service(Client_Root& root) : root_(root) {}

    void on_client_init(Done_Callback done) override { done({}); }
    void on_client_shutdown(Done_Callback done) override { done({}); }
    void on_network_offline() override {}
    void on_network_online() override {}
    void on_anti_flood_retry(int) override {}
    void create_tables() override {}
    void migrate_tables(int) override {}
    void handle_server_message(const Server_Message&) override {}

protected:
    // Runs `registration` at the first start-up only: handlers stay registered for the life of
    // the root, so a start-up after a log-out must not register them again.
    void register_handlers_once(const std::function<void()>& registration) {
        if (!handlers_registered_) {
            registration();
            handlers_registered_ = true;
        }
    }

    Client_Root& root_;

private:
    bool handlers_registered_ = false;
};

}  // namespace com::corvelant::messenger::lib
