/*
 * Commands sent through a fake client are either answered at once by the shared script's responder
 * or parked in the script with their reply callable, until the test answers them or the client is
 * destroyed. The script's mutex guards only its data: responders, replies, event callbacks and the
 * destruction hook run after it is released, because they may call back into the script or a
 * client. The clock records requested waits and ends them by stepped time, and the rig joins these
 * doubles to the real queue, web functions and method table.
 */
#include "app_test_support.h"

#include <google/protobuf/message_lite.h>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "web_api.pb.h"

namespace app_test {

void set_id(com::corvelant::messenger::api::IdentityId* out, const std::string& text) {
    out->set_identity(text);
    out->set_datacenter("dc1.test");
}

void set_chat(com::corvelant::messenger::api::ChatId* out, const std::string& text) {
    out->set_id(text);
    out->set_datacenter("dc1.test");
}

std::vector<int> Client_Script::sent_types() {
    std::lock_guard lock(mutex);
    std::vector<int> types;
    for (const auto& s : sent) types.push_back(s.command->type_id());
    return types;
}

lib::Message_Ptr Client_Script::command_of(int type_id, size_t n) {
    std::lock_guard lock(mutex);
    for (const auto& s : sent) {
        // The count drops only on a type match, because && short-circuits. With types 7, 12, 7 and
        // n = 1, the first 7 lowers n to 0, 12 leaves it alone and the last 7 is returned.
        // Answered commands count too.
        if (s.command->type_id() == type_id && n-- == 0) return s.command;
    }
    return nullptr;
}

bool Client_Script::answer(int type_id, lib::Message_Ptr reply) {
    lib::Reply_Callback callback;
    {
        std::lock_guard lock(mutex);
        for (auto& s : sent) {
            if (s.command->type_id() == type_id && s.reply) {
                callback = std::move(s.reply);
                // A moved-from std::function has an unspecified value, so it is emptied
                // explicitly; otherwise a later answer() could pick this entry again.
                s.reply = nullptr;
                break;
            }
        }
    }
    if (!callback) return false;
    // Run without the lock: a reply that sends another command would otherwise deadlock on the
    // non-recursive mutex.
    callback(std::move(reply));
    return true;
}

void Client_Script::emit(const std::string& event_name, const lib::Message_Ptr& event) {
    std::vector<lib::Ui_Callback> callbacks;
    {
        std::lock_guard lock(mutex);
        // Copied so that a callback may register others during the loop; those first run at the
        // next emit. An unknown name yields an empty list.
        callbacks = ui[event_name];
    }
    for (auto& callback : callbacks) callback(event);
}

Fake_Client::Fake_Client(std::shared_ptr<Client_Script> script) : script_(std::move(script)) {
    std::lock_guard lock(script_->mutex);
    ++script_->created;
    // Callbacks of an earlier client are forgotten, so emit() reaches only those registered since
    // the newest client was made. The sent commands are kept across clients.
    script_->ui.clear();
}

Fake_Client::~Fake_Client() {
    // Like the library: commands never answered have their reply callables dropped.
    std::vector<lib::Reply_Callback> dropped;
    std::function<void()> on_destroyed;
    {
        std::lock_guard lock(script_->mutex);
        ++script_->destroyed;
        for (auto& s : script_->sent) {
            // Clients can share one script, so only this client's own pending replies are taken.
            if (s.owner == this && s.reply) {
                dropped.push_back(std::move(s.reply));
                s.reply = nullptr;
            }
        }
        on_destroyed = script_->on_destroyed;
    }
    // Destroying the callables can run code that locks the script, hence outside the lock, and
    // before the hook, which may rely on their effects.
    dropped.clear();
    if (on_destroyed) on_destroyed();
}

void Fake_Client::initialise(const std::string& system_identity_id) {
    std::lock_guard lock(script_->mutex);
    script_->system_identity_id = system_identity_id;
}

void Fake_Client::register_ui_callback(const std::string& event_name, lib::Ui_Callback callback) {
    std::lock_guard lock(script_->mutex);
    script_->ui[event_name].push_back(std::move(callback));
}

void Fake_Client::send_message(lib::Message_Ptr command, lib::Reply_Callback reply) {
    std::function<lib::Message_Ptr(const lib::Message_Ptr&)> responder;
    {
        std::lock_guard lock(script_->mutex);
        responder = script_->responder;
    }
    // The command is not in the sent list yet while the responder runs.
    lib::Message_Ptr answer = responder ? responder(command) : nullptr;
    if (answer) {
        {
            std::lock_guard lock(script_->mutex);
            // Stored with an empty reply, so answer() skips it, and before the reply runs, so the
            // reply already finds it listed.
            script_->sent.push_back({command, nullptr, this});
        }
        reply(answer);
        return;
    }
    std::lock_guard lock(script_->mutex);
    script_->sent.push_back({std::move(command), std::move(reply), this});
}

bool Manual_Clock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::chrono::milliseconds duration, const std::function<bool()>& done) {
    int64_t deadline = 0;
    {
        // Recorded with its deadline in one step: an advance() after wait_for_waits() counts.
        std::lock_guard guard(mutex_);
        waits_.push_back(duration);
        // With the clock at 0 and a duration of 1000 ms the deadline is 1000; advance(1000ms)
        // reaches it and ends the wait, while 999 does not.
        deadline = now_ms_.load() + duration.count();
    }
    started_.notify_all();
    // Returns without blocking or releasing the caller's lock; a false result means the wait timed
    // out.
    if (auto_advance_) return done();
    while (!done() && now_ms_.load() < deadline) cv.wait_for(lock, 1ms);
    return done();
}

std::vector<std::chrono::milliseconds> Manual_Clock::waits() {
    std::lock_guard guard(mutex_);
    return waits_;
}

bool Manual_Clock::wait_for_waits(size_t n, std::chrono::seconds limit) {
    std::unique_lock guard(mutex_);
    // Counts waits started since the clock was made, finished ones included; false means the limit
    // passed first.
    return started_.wait_for(guard, limit, [&] { return waits_.size() >= n; });
}

Rig::Rig(bool auto_advance, std::function<void(messenger::web::Program_Config&)> tweak)
    : clock(std::make_shared<Manual_Clock>(auto_advance)) {
    config.system_identity_id = "00000000-0000-4000-8000-000000000001";
    config.clock = clock;
    // The factory captures its own shared pointer rather than the rig, so the script lives as long
    // as any copy of the factory.
    auto shared = script;
    config.client_factory = [shared](std::string_view, std::string_view, bool, const std::string&,
                                     const lib::Backend_Endpoints& endpoints) -> std::unique_ptr<lib::IMessenger_Client> {
        {
            std::lock_guard lock(shared->mutex);
            shared->resolve = endpoints.resolve;
        }
        return std::make_unique<Fake_Client>(shared);
    };
    // Runs after the defaults, so it can replace any of them, and before the web functions are
    // built from the config.
    if (tweak) tweak(config);
    // The deregistration at a logout is answered unless a test scripts otherwise.
    script->responder = [](const lib::Message_Ptr& command) -> lib::Message_Ptr {
        return command->type_id() == 8 ? std::make_shared<lib::External_Message_Empty>() : nullptr;
    };
    // The order matters: the next two objects are built on references to this one.
    web = std::make_unique<messenger::web::WebFunctions>(callbacks, config);
    mycv = std::make_unique<messenger::web::WebFunctions_MyCv>(*web);
    methods = std::make_unique<messenger::web::Program_Method>(queue, *web, *mycv);
}

Rig::~Rig() {
    // Stopped while the objects built on it still exist, then all are released in reverse order of
    // construction. The queue and callbacks are members, so they outlive this body.
    web->stop();
    methods.reset();
    mycv.reset();
    web.reset();
}

void Rig::call(const std::string& name, const google::protobuf::MessageLite& params, const std::string& return_id) {
    methods->call(name, to_base64(params), return_id);
}

std::vector<messenger::web::Callback_Data> Rig::drain() {
    std::vector<messenger::web::Callback_Data> records;
    while (queue.size() > 0) {
        messenger::web::Callback_Data record;
        queue.poll_callback(record);
        records.push_back(record);
    }
    return records;
}

void Rig::log_in(const std::string& domain) {
    {
        std::lock_guard lock(script->mutex);
        // This responder stays in place after the login, so later commands of types 7, 8 and 12
        // are also answered at once; other types stay pending until the test answers them.
        script->responder = [](const lib::Message_Ptr& command) -> lib::Message_Ptr {
            switch (command->type_id()) {
                case 7: return std::make_shared<lib::External_Message_Empty>();
                case 12: return std::make_shared<lib::External_Message_Desktop_Push_Init_Return>(std::error_code{}, "dc1.test", "push-token");
                case 8: return std::make_shared<lib::External_Message_Empty>();
                default: return nullptr;
            }
        };
    }
    com::corvelant::messenger::web::UiLoadedParams loaded;
    call("ui_loaded", loaded, "loaded");
    messenger::web::Login_Credentials credentials{"account", domain, "hash", "token", false};
    // The login result is ignored here, so a failed login shows only in what the test checks next.
    web->_login(credentials, [](int, std::string_view) {});
    drain();
}

std::string to_base64(const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> names_of(const std::vector<messenger::web::Callback_Data>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.name);
    return names;
}

}  // namespace app_test
