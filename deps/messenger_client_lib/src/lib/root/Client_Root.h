// The root of the messenger library and its only entry point: one I/O context run by one worker
// thread, the services in their fixed order, the command-handler table and the UI-callback table.
// The application layer drives it through IMessenger_Client from its own threads; everything else
// runs on the worker thread.
//
// Each command's reply callback is answered once: by its handler, or, when every copy of it is
// destroyed unanswered, with EXCEPTION (1002) after its handler ran or CANCELLED (1100) when the
// library stopped before dispatching it. A command without a handler stays unanswered.
// Both tables have a lock; handlers and callbacks are copied out and called without it.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "messenger_client_lib/src/lib/account/Private_Data_Sync_Manager.h"
#include "database/Database_Manager.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "root/External_Message.h"
#include "root/Services.h"
#include "messenger_client_lib/src/lib/rpc/Backend_Endpoints.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"
#include "timer/Service_Timer.h"

namespace com::corvelant::messenger::lib {

class ILookup_Rpc;

class IMessenger_Client {
public:
    virtual ~IMessenger_Client() = default;
    virtual int64_t interface_version() = 0;
    virtual void initialise(const std::string& system_identity_id) = 0;
    virtual void start() = 0;
    virtual void release_work() = 0;
    virtual void stop() = 0;
    virtual void register_ui_callback(const std::string& event_name, Ui_Callback callback) = 0;
    virtual void send_message(Message_Ptr command, Reply_Callback reply) = 0;
};

struct Service_Entry {
    std::unique_ptr<IService> service;
    Service_Kind kind;
};

class Client_Root final : public IMessenger_Client {
public:
    // Builds the service list at initialise; the default makes the eight services in list order.
    using Service_Factory =
        std::function<std::vector<Service_Entry>(Client_Root&, const std::string& system_identity_id)>;

    Client_Root(std::string_view data_folder, std::string_view program_folder,
                bool insecure_channels, std::string root_certificates,
                Service_Factory service_factory = {}, Backend_Endpoints backend_endpoints = {});
    ~Client_Root() override;

    int64_t interface_version() override { return 13; }
    void initialise(const std::string& system_identity_id) override;
    void start() override;
    void release_work() override;
    // Throws std::system_error (resource_deadlock_would_occur) on the worker thread itself.
    void stop() override;
    void register_ui_callback(const std::string& event_name, Ui_Callback callback) override;
    void send_message(Message_Ptr command, Reply_Callback reply) override;

    // Throws std::runtime_error when the type id already has a handler.
    void register_message_handler(int type_id, Message_Handler handler);
    void emit_ui_event(const std::string& event_name, const Message_Ptr& payload);
    // Events emitted by the holding thread while a hold is open wait, in order, until the
    // outermost hold ends: a group of writes shows nothing before it is committed, and nothing of
    // it when it is rolled back. Holds nest; ending an inner hold without delivering forgets only
    // the events emitted since it began. Events of other threads pass at once. Use Ui_Event_Hold.
    void hold_ui_events();
    void end_ui_event_hold(bool deliver);

    // The first service of `kind`; throws std::bad_cast when there is none.
    IService& get_service(Service_Kind kind) const;
    chats::Chats_Service& get_chats_service() const;
    keys::Keys_Service& get_keys_service() const;

    void on_account_initialised(Done_Callback done);
    void on_account_shutdown(Done_Callback done);
    void setup_service_tables();

    const std::shared_ptr<boost::asio::io_context>& io_context() const { return io_; }
    const Timer_Factory& timer_factory() const { return *timer_factory_; }
    database::Database_Manager* database_manager() const { return database_manager_.get(); }
    bool account_initialised() const { return account_initialised_; }
    bool insecure_channels() const { return insecure_channels_; }
    const std::string& root_certificates() const { return root_certificates_; }

    // The back-end clients, each made on first use and kept for its domain, or for its account
    // (user name and datacenter), until stop: another domain or account gets a client of its own
    // in place of the old one, which is closed. Both throw std::runtime_error for an empty
    // domain, datacenter or credentials; a set-up error is returned and the client stays.
    std::error_code do_lookup_rpc_init(const std::string& domain);
    std::error_code do_rpc_init(const account::Credentials& credentials,
                                const account::Auth_Data& auth_data, const std::string& datacenter);
    // Closes the datacenter client with the credentials and token it holds (a logout); the next
    // do_rpc_init makes a new one. Worker thread, outside the client's own callbacks.
    void close_rpc();
    ILookup_Rpc* lookup_rpc() const { return lookup_rpc_.get(); }
    IRpc* rpc() const { return rpc_.get(); }
    // Takes the datacenter client as made and returns the one the root keeps: tests put a channel
    // of their own in front of it. Set before the first login; worker thread or before start.
    using Rpc_Wrapper = std::function<std::unique_ptr<IRpc>(std::unique_ptr<IRpc>)>;
    void set_rpc_wrapper(Rpc_Wrapper wrapper) { rpc_wrapper_ = std::move(wrapper); }
    // Both exist from initialise on.
    account::Account_Manager& account_manager() { return *account_manager_; }
    account::Private_Data_Sync_Manager& private_data_sync_manager() { return *private_data_sync_manager_; }
    static std::vector<Service_Entry> create_services(Client_Root& root,
                                                      const std::string& system_identity_id);

private:
    void worker_loop();
    void handle_network_state(bool online);
    void handle_anti_flood_state(int seconds);
    void handle_anti_flood_retry(int seconds);
    // The roots both clients trust: the given text, else the built-in bundle.
    std::string client_root_certificates() const;
    void dispatch_message(const Message_Ptr& command, const Reply_Callback& reply,
                          const std::shared_ptr<struct Reply_State>& state);
    void _do_client_startup(size_t index, Done_Callback done);
    void _do_client_shutdown(size_t index, Done_Callback done);

    std::shared_ptr<boost::asio::io_context> io_;
    Log_Source log_;
    std::thread worker_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::mutex start_stop_mutex_;
    std::unique_ptr<Timer_Factory> timer_factory_;
    std::unique_ptr<database::Database_Manager> database_manager_;
    bool insecure_channels_;
    std::string root_certificates_;
    std::mutex handlers_mutex_;
    std::map<int, Message_Handler> handlers_;
    std::vector<Service_Entry> services_;
    std::mutex ui_mutex_;
    std::map<std::string, std::vector<Ui_Callback>> ui_callbacks_;
    std::thread::id ui_holder_;
    std::vector<size_t> ui_hold_marks_;  // per open hold: the held events before it began
    std::vector<std::pair<std::string, Message_Ptr>> held_ui_events_;
    std::string data_folder_;
    std::string program_folder_;
    bool account_initialised_ = false;
    Service_Factory service_factory_;
    Backend_Endpoints backend_endpoints_;
    std::unique_ptr<account::Private_Data_Sync_Manager> private_data_sync_manager_;
    std::unique_ptr<account::Account_Manager> account_manager_;
    std::unique_ptr<ILookup_Rpc> lookup_rpc_;
    std::string lookup_domain_;
    std::unique_ptr<IRpc> rpc_;
    std::string rpc_account_;  // user name and datacenter the datacenter client was made for
    Rpc_Wrapper rpc_wrapper_;
};

// A hold on the root's UI events for one scope: deliver() hands them on (to the enclosing hold,
// if any); leaving the scope without it forgets them.
class Ui_Event_Hold {
public:
    explicit Ui_Event_Hold(Client_Root& root) : root_(root) { root_.hold_ui_events(); }
    ~Ui_Event_Hold() {
        if (open_) root_.end_ui_event_hold(false);
    }
    Ui_Event_Hold(const Ui_Event_Hold&) = delete;
    Ui_Event_Hold& operator=(const Ui_Event_Hold&) = delete;
    void deliver() {
        if (!open_) return;
        open_ = false;
        root_.end_ui_event_hold(true);
    }

private:
    Client_Root& root_;
    bool open_ = true;
};

std::unique_ptr<IMessenger_Client> create_messenger_client(std::string_view data_folder,
                                                           std::string_view program_folder,
                                                           bool insecure_channels,
                                                           std::string root_certificates,
                                                           Backend_Endpoints backend_endpoints = {});

}  // namespace com::corvelant::messenger::lib
