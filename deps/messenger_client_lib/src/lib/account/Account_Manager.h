// The account manager as the back-end clients reach it. Only the two entries the datacenter
// client's hooks lead to exist yet; each logs and counts its calls (worker thread only).
#pragma once

#include "errors/Log_Line.h"

namespace com::corvelant::messenger::lib::account {

class Account_Manager {
public:
    Account_Manager() : log_("Account_Manager") {}

    // The back end's versions arrived with a login, or the login was refused as too old.
    void on_server_data_available() {
        ++server_data_available_;
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "on_server_data_available";
    }
    // A login was refused for its credentials.
    void on_user_not_found() {
        ++user_not_found_;
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "on_user_not_found";
    }

    int server_data_available_calls() const { return server_data_available_; }
    int user_not_found_calls() const { return user_not_found_; }

private:
    Log_Source log_;
    int server_data_available_ = 0;
    int user_not_found_ = 0;
};

}  // namespace com::corvelant::messenger::lib::account
