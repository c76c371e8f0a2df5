/*
 * Runs the client: one worker thread drains an I/O context to which commands are posted, and each
 * command goes to the handler registered for its type number. initialise() builds the managers and
 * then the services, and start() launches the worker. Once the account is ready the services start
 * one after another, each from the completion of the one before, and shut down by the same scheme.
 * UI events go out on the thread that emits them unless that thread holds them back. Separate
 * mutexes guard starting and stopping, the handlers, and the UI callbacks with their held events.
 */
#include "root/Client_Root.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "messenger_client_lib/src/lib/rpc/ILookup_Rpc.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib {

namespace {}  // namespace

// Shared by every copy of one command's reply callback. The last copy to go answers a command
// that no handler answered: 1001 when none was registered (the services are not started yet),
// 1002 when its handler dropped it, 1100 when it was never dispatched.
struct Reply_State {
    enum class Stage { QUEUED, NO_HANDLER, HANDLED };

    explicit Reply_State(Reply_Callback callback) : reply(std::move(callback)) {}
    // Runs when the last copy of the reply callback goes, on whichever thread drops it. The
    // exchange claims the answer, so nothing is sent when answer() has already done so.
    ~Reply_State() {
        if (answered.exchange(true) || !reply) {
            return;
        }
        const int code = stage == Stage::HANDLED      ? client_errors::EXCEPTION
                         : stage == Stage::NO_HANDLER ? client_errors::ILLEGAL_STATE
                                                      : client_errors::CANCELLED;
        try {
            reply(std::make_shared<External_Message_Empty>(make_client_error_code(code)));
        } catch (...) {
            // The application's callback may not end a destruction.
        }
    }

    // The flag is set before the callback is called, so of two threads answering together one gets
    // through, and an answer given from within the callback is dropped.
    void answer(const Message_Ptr& message) {
        if (answered.exchange(true)) {
            return;  // a second answer is a handler's fault; the first one stands
        }
        if (reply) reply(message);
    }

    Reply_Callback reply;
    std::atomic<bool> answered{false};
    // Moves on in dispatch_message before the handler is called, so the destructor can tell a
    // dropped command from one that was never dispatched.
    Stage stage = Stage::QUEUED;
};

// Starts no thread and creates no services. The context must exist before the timer factory, which
// is built on it, and an empty service factory selects create_services.
Client_Root::Client_Root(std::string_view data_folder, std::string_view program_folder,
                         bool insecure_channels, std::string root_certificates,
                         Service_Factory service_factory, Backend_Endpoints backend_endpoints)
    : io_(std::make_shared<boost::asio::io_context>()),
      log_("Client_Root"),
      timer_factory_(std::make_unique<Timer_Factory>(io_)),
      insecure_channels_(insecure_channels),
      root_certificates_(std::move(root_certificates)),
      data_folder_(data_folder),
      program_folder_(program_folder),
      service_factory_(service_factory ? std::move(service_factory) : &Client_Root::create_services),
      backend_endpoints_(std::move(backend_endpoints)) {
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

Client_Root::~Client_Root() {
    try {
        stop();
    } catch (const std::exception& e) {
        // Destroyed on its own worker thread: the thread cannot be joined from itself.
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "stop during destruction: " << e.what();
        // Destroying a std::thread that is still joinable ends the process, so the handle has to
        // let go of the thread here.
        if (worker_.joinable()) worker_.detach();
    }
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "dtor";
    {
        // A thread of the application may still register or emit while the root goes.
        std::lock_guard lock(ui_mutex_);
        ui_callbacks_.clear();
    }
    // Services go one at a time in list order, while the managers they were built on still exist.
    while (!services_.empty()) {
        services_.erase(services_.begin());
    }
    handlers_.clear();
    // The account manager's tables and device use the database and the timers.
    account_manager_.reset();
    private_data_sync_manager_.reset();
    database_manager_.reset();
    timer_factory_.reset();
    // The guard's destructor works on the context's executor, so it has to go before the context.
    work_.reset();
    // Commands still queued are destroyed with the I/O context and answered CANCELLED then.
    io_.reset();
}

// The order of this list is the order of start-up and of shut-down. PRESENCE comes last, so the
// chats service it calls when an identity becomes visible has been started before it.
std::vector<Service_Entry> Client_Root::create_services(Client_Root& root,
                                                        const std::string& system_identity_id) {
    std::vector<Service_Entry> list;
    list.push_back({std::make_unique<chats::Chats_Service>(root), Service_Kind::CHATS});
    list.push_back({std::make_unique<contacts::Contacts_Service>(root, system_identity_id),
                    Service_Kind::CONTACTS});
    list.push_back({std::make_unique<filestorage::File_Storage_Service>(root),
                    Service_Kind::FILE_STORAGE});
    list.push_back({std::make_unique<keys::Keys_Service>(root, system_identity_id), Service_Kind::KEYS});
    list.push_back({std::make_unique<keys::Key_Update_Service>(root), Service_Kind::KEY_UPDATE});
    list.push_back({std::make_unique<incoming::Incoming_Service>(root), Service_Kind::INCOMING});
    list.push_back({std::make_unique<outgoing::Outgoing_Service>(root), Service_Kind::OUTGOING});
    list.push_back({std::make_unique<presence::Presence_Service>(root), Service_Kind::PRESENCE});
    return list;
}

// The managers come first because service constructors use them: the presence service takes its
// database there. The services enter services_ only after the factory has returned, so a
// constructor that calls get_service() gets std::bad_cast.
void Client_Root::initialise(const std::string& system_identity_id) {
    database_manager_ = std::make_unique<database::Database_Manager>(data_folder_);
    private_data_sync_manager_ = std::make_unique<account::Private_Data_Sync_Manager>(*this);
    account_manager_ = std::make_unique<account::Account_Manager>(*this);
    account_manager_->setup_callbacks();
    auto created = service_factory_(*this, system_identity_id);
    for (auto& entry : created) {
        services_.push_back(std::move(entry));
    }
}

void Client_Root::start() {
    std::lock_guard lock(start_stop_mutex_);
    if (worker_.joinable()) {
        return;  // one worker per root
    }
    // Without the guard run() would return as soon as the queue is empty, and the worker would end
    // between two commands.
    work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        io_->get_executor());
    // A stopped context makes run() return at once until it is restarted. Commands posted while it
    // was stopped stay queued and run after the restart.
    if (io_->stopped()) {
        io_->restart();
    }
    worker_ = std::thread([this] { worker_loop(); });
}

// An exception from a handler leaves run() but does not stop the context, so the loop enters it
// again and the remaining work goes on. A normal return means the context was stopped or ran out
// of work, and ends the thread.
void Client_Root::worker_loop() {
    for (;;) {
        try {
            io_->run();
            return;
        } catch (const std::system_error& e) {
            Log_Line(log_, __FILE__, __LINE__, LOG_WARNING)
                << "system error during io_service->run. " << e.code().category().name() << ":"
                << e.code().value() << " " << e.code().message();
        } catch (const std::exception& e) {
            Log_Line(log_, __FILE__, __LINE__, LOG_WARNING)
                << "exception during io_service->run: " << e.what();
        } catch (...) {
            Log_Line(log_, __FILE__, __LINE__, LOG_WARNING)
                << "exception during io_service->run: unknown";
        }
    }
}

// Gentler than stop(): the worker finishes what is queued and then leaves run(). The thread still
// has to be joined, and until stop() does so start() sees it as joinable and does nothing.
void Client_Root::release_work() {
    std::lock_guard lock(start_stop_mutex_);
    work_.reset();
}

// The context is stopped before the join, otherwise the worker could go on with queued work while
// this thread waits. A handler already running is waited for; commands behind it stay in the
// queue.
void Client_Root::stop() {
    std::lock_guard lock(start_stop_mutex_);
    work_.reset();
    io_->stop();
    if (worker_.joinable()) {
        // A thread cannot join itself. The throw comes after the context was stopped but before
        // the clients below are released; the destructor catches it.
        if (worker_.get_id() == std::this_thread::get_id()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        }
        worker_.join();
        worker_ = std::thread();
    }
    // Their hooks post to the stopped context, where nothing runs any more.
    rpc_.reset();
    lookup_rpc_.reset();
}

// One handler per type: the second registration throws and the first one stays.
void Client_Root::register_message_handler(int type_id, Message_Handler handler) {
    std::lock_guard lock(handlers_mutex_);
    if (handlers_.count(type_id) != 0) {
        throw std::runtime_error("Another service has already registered for the message type:");
    }
    handlers_.emplace(type_id, std::move(handler));
}

// Can be called from another thread, as the work is only posted; a command sent before start()
// waits in the queue. The state is shared with the posted task, so a task destroyed unrun still
// answers, with CANCELLED.
void Client_Root::send_message(Message_Ptr command, Reply_Callback reply) {
    auto state = std::make_shared<Reply_State>(std::move(reply));
    boost::asio::post(*io_, [this, command = std::move(command), state]() mutable {
        const auto guarded = state;
        // Each copy of this callback holds the state. A handler that answers later keeps a copy,
        // as the presence handlers do in their completions; one that returns without a copy or an
        // answer triggers the destructor's reply.
        Reply_Callback answer = [guarded](Message_Ptr message) { guarded->answer(message); };
        state.reset();  // from here the handler's copies alone keep the reply
        dispatch_message(command, answer, guarded);
    });
}

void Client_Root::dispatch_message(const Message_Ptr& command, const Reply_Callback& reply,
                                   const std::shared_ptr<Reply_State>& state) {
    if (!command) {
        state->stage = Reply_State::Stage::NO_HANDLER;
        return;
    }
    // The handler is copied and the lock released before the call, so a handler may itself
    // register others without locking the mutex twice.
    Message_Handler handler;
    {
        std::lock_guard lock(handlers_mutex_);
        const auto found = handlers_.find(command->type_id());
        if (found != handlers_.end()) handler = found->second;
    }
    if (!handler) {
        state->stage = Reply_State::Stage::NO_HANDLER;
        return;
    }
    // Set before the call so that a handler that throws counts as having had the command:
    // unwinding drops the copies, the sender gets EXCEPTION, and worker_loop logs the error.
    state->stage = Reply_State::Stage::HANDLED;
    handler(command, reply);
}

void Client_Root::register_ui_callback(const std::string& event_name, Ui_Callback callback) {
    std::lock_guard lock(ui_mutex_);
    // An event can have several callbacks; they are called in the order of registration.
    ui_callbacks_[event_name].push_back(std::move(callback));
}

void Client_Root::emit_ui_event(const std::string& event_name, const Message_Ptr& payload) {
    std::vector<Ui_Callback> callbacks;
    {
        std::lock_guard lock(ui_mutex_);
        // Only the thread that opened the hold has its events kept back; those of other threads go
        // out at once in the meantime.
        if (!ui_hold_marks_.empty() && ui_holder_ == std::this_thread::get_id()) {
            held_ui_events_.emplace_back(event_name, payload);
            return;
        }
        const auto found = ui_callbacks_.find(event_name);
        if (found == ui_callbacks_.end()) return;
        // Copied so that the callbacks run without the lock: one of them may then emit or register
        // itself. A callback registered during the loop gets the next event, not this one.
        callbacks = found->second;
    }
    for (const auto& callback : callbacks) {
        callback(payload);
    }
}

// Holds nest. Each one remembers how many events were waiting when it began, which is the point a
// discard goes back to. The thread of the outermost hold is the holder.
void Client_Root::hold_ui_events() {
    std::lock_guard lock(ui_mutex_);
    if (ui_hold_marks_.empty()) ui_holder_ = std::this_thread::get_id();
    ui_hold_marks_.push_back(held_ui_events_.size());
}

// Ends the innermost hold; without one it does nothing. Example: hold (mark 0), emit A, hold (mark
// 1), emit B, end with false cuts the list to A, end with true delivers A. Had the outer one ended
// with false, the list would be cut to 0, along with events an inner hold had accepted.
void Client_Root::end_ui_event_hold(bool deliver) {
    std::vector<std::pair<std::string, Message_Ptr>> events;
    {
        std::lock_guard lock(ui_mutex_);
        if (ui_hold_marks_.empty()) return;
        const size_t mark = ui_hold_marks_.back();
        ui_hold_marks_.pop_back();
        if (!deliver) held_ui_events_.resize(mark);
        // An inner end delivers nothing yet, since the outer hold may still discard its events.
        if (!ui_hold_marks_.empty()) return;
        events.swap(held_ui_events_);
        ui_holder_ = std::thread::id();
    }
    // Runs after the lock is released and the holder cleared, because emit_ui_event takes the same
    // mutex and would otherwise hold the events again.
    for (const auto& [name, payload] : events) emit_ui_event(name, payload);
}

IService& Client_Root::get_service(Service_Kind kind) const {
    for (const auto& entry : services_) {
        if (entry.kind == kind) return *entry.service;
    }
    // The same exception as a failed reference cast in the typed getters below, so their callers
    // meet one type for a missing service and for one of another class.
    throw std::bad_cast();
}

chats::Chats_Service& Client_Root::get_chats_service() const {
    return dynamic_cast<chats::Chats_Service&>(get_service(Service_Kind::CHATS));
}

keys::Keys_Service& Client_Root::get_keys_service() const {
    return dynamic_cast<keys::Keys_Service&>(get_service(Service_Kind::KEYS));
}

void Client_Root::on_account_initialised(Done_Callback done) {
    account_initialised_ = true;
    _do_client_startup(0, std::move(done));
}

// The flag stays true while the services shut down and is cleared before the caller is told, with
// or without an error.
void Client_Root::on_account_shutdown(Done_Callback done) {
    _do_client_shutdown(0, [this, done = std::move(done)](std::error_code error) {
        account_initialised_ = false;
        done(error);
    });
}

// Each completion starts the next index, so a service can count on those before it having
// completed. With the eight default services the indexes 0 to 7 are started and 8 ends the chain.
// An error goes to the caller and later services are not started. A service must complete exactly
// once: without a completion the chain stands still, and a second one would start the later
// services again.
void Client_Root::_do_client_startup(size_t index, Done_Callback done) {
    if (index >= services_.size()) {
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Finished starting services, going back to invoker";
        done({});
        return;
    }
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Starting service: " << index;
    services_[index].service->on_client_init([this, index, done](std::error_code error) {
        if (error.value() != 0) {
            done(error);
            return;
        }
        _do_client_startup(index + 1, done);
    });
}

// Goes through the list in the same direction as the start, from index 0 up, and also ends at the
// first error.
void Client_Root::_do_client_shutdown(size_t index, Done_Callback done) {
    if (index >= services_.size()) {
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO)
            << "Finished shutting down services, going back to invoker";
        done({});
        return;
    }
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Shutting down service: " << index;
    services_[index].service->on_client_shutdown([this, index, done](std::error_code error) {
        if (error.value() != 0) {
            done(error);
            return;
        }
        _do_client_shutdown(index + 1, done);
    });
}

// The tables of all services are created before any is migrated, so a migration can rely on them
// being there. end_migration() comes after the last service; if a migrate_tables throws, it is not
// reached.
void Client_Root::setup_service_tables() {
    for (auto& entry : services_) entry.service->create_tables();
    auto* database = database_manager_ ? database_manager_->database() : nullptr;
    if (database == nullptr) return;
    const auto [version, needs_migration] = database->get_version();
    if (!needs_migration) return;
    for (auto& entry : services_) entry.service->migrate_tables(version);
    database->end_migration();
}

std::unique_ptr<IMessenger_Client> create_messenger_client(std::string_view data_folder,
                                                           std::string_view program_folder,
                                                           bool insecure_channels,
                                                           std::string root_certificates,
                                                           Backend_Endpoints backend_endpoints) {
    // The empty factory makes the constructor fall back to create_services. The client returned is
    // neither initialised nor started.
    return std::make_unique<Client_Root>(data_folder, program_folder, insecure_channels,
                                         std::move(root_certificates), Client_Root::Service_Factory{},
                                         std::move(backend_endpoints));
}

}  // namespace com::corvelant::messenger::lib
