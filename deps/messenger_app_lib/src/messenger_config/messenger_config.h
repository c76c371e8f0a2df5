// The messenger back end the application talks to, and its built-in default.
#pragma once

#include <map>
#include <string>

struct Messenger_Config {
    std::string domain;              // host name of the messenger back end
    std::string certificate;         // PEM text of its pinned certificate
    std::string system_identity_id;  // lower-case UUID text, 36 characters
    // Back-end targets dialled at another address ("<datacenter>:9000" -> "127.0.0.1:4711");
    // empty unless "sync_redirect.json" names some.
    std::map<std::string, std::string> resolve;
};

// Fills `config` with the built-in back end. Any thread.
void make_default_messenger_backend(Messenger_Config& config);
