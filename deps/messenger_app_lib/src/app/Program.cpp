/*
 * Owns the messenger's parts and forwards the UI side's calls to them. A page call enters through
 * the method table and reaches a web function; its answer, like the page events, goes onto the one
 * callback queue that the polling worker drains. Login and logout bypass the table and report
 * through the callables given to them.
 */
#include "app/Program.h"

#include "app/App_Log.h"
#include "app/Callback_Queue.h"
#include "app/Program_Callbacks.h"
#include "app/Program_Method.h"
#include "app/WebFunctions.h"
#include "app/WebFunctions_MyCv.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"

namespace messenger::app {

// Numbers without a case fall to failed: 2004 gives permission_denied, while 2002 gives failed.
Login_Result login_result_from_code(int code) {
    switch (code) {
        case 0: return Login_Result::ok;
        case 1003: return Login_Result::not_found;
        case 2001: return Login_Result::invalid_credentials;
        case 2004: return Login_Result::permission_denied;
        default: return Login_Result::failed;
    }
}

// Later parts take references to earlier ones, so the order is fixed. If a step throws, the
// destructor body does not run; the members already built are released in reverse order of
// declaration.
Program::Program(const Program_Config& config) {
    log_ = std::make_unique<messenger::web::App_Log>(config.logs_folder);
    corvenative_crypto::init_provider(crypto_);
    queue_ = std::make_unique<messenger::web::Callback_Queue>();
    callbacks_ = std::make_unique<messenger::web::Program_Callbacks>(*queue_);
    web_functions_ = std::make_unique<messenger::web::WebFunctions>(*callbacks_, config);
    mycv_ = std::make_unique<messenger::web::WebFunctions_MyCv>(*web_functions_);
    methods_ = std::make_unique<messenger::web::Program_Method>(*queue_, *web_functions_, *mycv_);
}

Program::~Program() {
    // The library client goes first: completions it still holds refer to the method table and
    // the queue, and run (once) while both exist.
    web_functions_->stop();
    methods_.reset();
    mycv_.reset();
    // Its destructor calls stop() again, which does nothing the second time because the work sits
    // behind a call_once.
    web_functions_.reset();
    callbacks_.reset();
    queue_.reset();
    crypto_.reset();
    log_.reset();
}

void Program::call_method(const std::string& name, const std::string& params, const std::string& return_id) {
    methods_->call(name, params, return_id);
}

void Program::poll_callback(Callback_Data& out, const std::atomic<bool>* stop) {
    queue_->poll_callback(out, stop);
}

void Program::interrupt_poll() { queue_->interrupt_poll(); }

// Only the number reaches the caller; the text that comes with it is dropped. `done` is called
// without an emptiness check, so it must hold a callable.
void Program::login(const Login_Credentials& credentials, std::function<void(Login_Result)> done) {
    web_functions_->_login(credentials, [done](int code, std::string_view) { done(login_result_from_code(code)); });
}

// Blocks while the client is shut down, including a wait of up to five seconds for the
// deregistration's reply; `done` then runs on the calling thread.
void Program::logout(std::function<void()> done) {
    web_functions_->logout_client(/*cancelled=*/false, std::move(done));
}

// The string is built from the byte range, so zero bytes are kept; use its size, not a C string
// length.
std::string Program::make_random_secret() {
    const std::vector<uint8_t> bytes = corvenative_crypto::random_bytes(*crypto_, 64);
    return std::string(bytes.begin(), bytes.end());
}

void Program::set_credentials_callback(std::function<Login_Credentials()> callback) {
    web_functions_->set_credentials_callback(std::move(callback));
}

void Program::set_account_service_id(const std::string& id) { mycv_->set_mycvid(id); }

void Program::account_setup_failed() { web_functions_->report_account_setup_failed(); }

}  // namespace messenger::app
