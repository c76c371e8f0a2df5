// How the UI side reaches the messenger: one Program per run. The UI side's polling worker calls
// poll_callback in a loop; everything else is called on the callers' own threads.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/Callback_Queue.h"
#include "app/Program_Config.h"

namespace messenger::app {

using messenger::web::Callback_Data;
using messenger::web::Login_Credentials;
using messenger::web::Program_Config;

enum Login_Result : int { ok = 0, not_found = 1, invalid_credentials = 2, failed = 3, permission_denied = 4 };

class Program_Interface {
public:
    virtual ~Program_Interface() = default;
    virtual void hook_started() {}
    // Called by the UI side after its polling worker has ended.
    virtual void hook_stopped() {}
    // Answers with one record of the same name and return id, now or later from another thread.
    virtual void call_method(const std::string& name, const std::string& params, const std::string& return_id) = 0;
    // See Callback_Queue_Poll_Interface::poll_callback.
    virtual void poll_callback(Callback_Data& out, const std::atomic<bool>* stop = nullptr) = 0;
    virtual void interrupt_poll() = 0;
    // Returns at once; `done` runs once per login attempt that ends, on the thread ending it.
    virtual void login(const Login_Credentials& credentials, std::function<void(Login_Result)> done) = 0;
    virtual void logout(std::function<void()> done) = 0;
    // 64 random bytes, not encoded.
    virtual std::string make_random_secret() = 0;
    virtual void set_credentials_callback(std::function<Login_Credentials()> callback) = 0;
    virtual void set_account_service_id(const std::string& id) = 0;
    // The account side gave up setting up the messenger account; the page is told.
    virtual void account_setup_failed() = 0;
};

// The login adapter's mapping of a messenger error number.
Login_Result login_result_from_code(int code);

}  // namespace messenger::app
