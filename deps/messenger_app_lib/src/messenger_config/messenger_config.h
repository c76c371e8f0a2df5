// The messenger back end the application talks to, and its built-in default.
#pragma once

#include <string>

struct Messenger_Config {
    std::string domain;              // host name of the messenger back end
    std::string certificate;         // PEM text of its pinned certificate
    std::string system_identity_id;  // lower-case UUID text, 36 characters
};

// Fills `config` with the built-in back end. Any thread.
void make_default_messenger_backend(Messenger_Config& config);
