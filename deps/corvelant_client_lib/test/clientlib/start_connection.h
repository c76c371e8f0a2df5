// Connects a library handler to a loopback server under a fresh identity, as each client test does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "clientlib_api/cv3client.h"

// Call through ASSERT_NO_FATAL_FAILURE: an identity or a start that fails fails the test.
inline void startWithNewIdentity(uint64_t id, unsigned port, const char* nickname, const char* serverPassword = "") {
    char* identity = nullptr;
    ASSERT_EQ(cv3client_createIdentity(&identity), 0u);
    const unsigned started = cv3client_startConnection(id, identity, "127.0.0.1", port, nullptr, nickname, nullptr, 0,
                                                       "", serverPassword, "hw");
    cv3client_freeMemory(identity);
    ASSERT_EQ(started, 0u);
}
