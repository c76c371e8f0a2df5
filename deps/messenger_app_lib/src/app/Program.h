// The messenger application: the app log, the callback queue, the event producer, the web
// functions and the method table, built in that order and destroyed in reverse (the library
// client is stopped first, so no held completion runs once the method table is gone).
// Construction throws when the crypto context or the log cannot be set up.
#pragma once

#include <memory>

#include "app/Program_Interface.h"

class Cryptlib;

namespace messenger::web {
class App_Log;
class Callback_Queue;
class Program_Callbacks;
class WebFunctions;
class WebFunctions_MyCv;
class Program_Method;
}  // namespace messenger::web

namespace messenger::app {

class Program final : public Program_Interface {
public:
    explicit Program(const Program_Config& config);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void call_method(const std::string& name, const std::string& params, const std::string& return_id) override;
    void poll_callback(Callback_Data& out, const std::atomic<bool>* stop = nullptr) override;
    void interrupt_poll() override;
    void login(const Login_Credentials& credentials, std::function<void(Login_Result)> done) override;
    void logout(std::function<void()> done) override;
    std::string make_random_secret() override;
    void set_credentials_callback(std::function<Login_Credentials()> callback) override;
    void set_account_service_id(const std::string& id) override;
    void account_setup_failed() override;

private:
    std::unique_ptr<messenger::web::App_Log> log_;
    std::shared_ptr<Cryptlib> crypto_;
    std::unique_ptr<messenger::web::Callback_Queue> queue_;
    std::unique_ptr<messenger::web::Program_Callbacks> callbacks_;
    std::unique_ptr<messenger::web::WebFunctions> web_functions_;
    std::unique_ptr<messenger::web::WebFunctions_MyCv> mycv_;
    std::unique_ptr<messenger::web::Program_Method> methods_;
};

}  // namespace messenger::app
