// The construction record of the messenger application layer and the credentials of one
// messenger login. Plain values; copied by whoever keeps them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/Wait_Clock.h"

namespace com::corvelant::messenger::lib {
class IMessenger_Client;
class External_Message;
struct Backend_Endpoints;
}  // namespace com::corvelant::messenger::lib

namespace messenger::web {

// The push stream of a logged-in messenger (built by the application's push glue). Started once;
// destruction stops it.
class Push_System_Interface {
public:
    virtual ~Push_System_Interface() = default;
    virtual void start() = 0;
    // Ends the stream and waits for a callback that is running; afterwards nothing reaches the
    // client. Called before the client goes, never on the stream's own thread.
    virtual void stop() = 0;
};

// Builds the push system for "<datacenter>:9100" and the device's push token; the client outlives
// the push system's stream (it is stopped before the client goes; a pending reply may keep the
// push system itself longer).
using Push_System_Factory = std::function<std::shared_ptr<Push_System_Interface>(
    const std::string& endpoint, com::corvelant::messenger::lib::IMessenger_Client* client,
    const std::string& push_token)>;

// Makes the messenger library's client; the default is the library's create_messenger_client.
using Messenger_Client_Factory = std::function<std::unique_ptr<com::corvelant::messenger::lib::IMessenger_Client>(
    std::string_view app_data_folder, std::string_view executable_folder, bool flag,
    const std::string& certificate, const com::corvelant::messenger::lib::Backend_Endpoints& endpoints)>;

struct Login_Credentials {
    std::string account_id;
    std::string domain;
    std::string login_hash;  // secret: never logged
    std::string token;       // secret: never logged
    bool reset_account = false;
};

struct Program_Config {
    std::string app_data_folder;
    std::string executable_folder;
    std::string logs_folder;  // folder of "app.log"
    bool flag = false;        // handed to the library's factory (insecure channels when true)
    std::string certificate;  // PEM text of the messenger back end's certificate
    std::string system_identity_id;
    // Back-end targets dialled at another address ("<datacenter>:9000" -> "127.0.0.1:4711");
    // empty in a normal run.
    std::map<std::string, std::string> resolve;
    // Optional collaborators; empty takes the default (the real library, the steady clock, no
    // push stream).
    Messenger_Client_Factory client_factory;
    Push_System_Factory push_system_factory;
    std::shared_ptr<Wait_Clock> clock;
};

}  // namespace messenger::web
