// Wiping secrets held in ordinary containers before their memory is released or reused.
#pragma once

#include <string.h>

#include <string>
#include <vector>

inline void wipeSecret(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

inline void wipeSecret(std::vector<uint8_t>& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Wipes the string when the scope ends, on every path out of it.
class SecretWipeGuard {
public:
    explicit SecretWipeGuard(std::string& secret) : m_secret(secret) {}
    ~SecretWipeGuard() { wipeSecret(m_secret); }
    SecretWipeGuard(const SecretWipeGuard&) = delete;
    SecretWipeGuard& operator=(const SecretWipeGuard&) = delete;

private:
    std::string& m_secret;
};
