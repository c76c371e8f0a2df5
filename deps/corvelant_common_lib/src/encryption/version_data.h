// The client's built-in version data: version text, its signature text and the platform text.
// They are kept scrambled in the binary and rebuilt on each call.
#pragma once

#include <string>

struct Built_In_Version {
    std::string version;
    std::string signature;  // base64 of an Ed25519 signature of the version text
    std::string platform;
};

Built_In_Version builtInVersionData();
