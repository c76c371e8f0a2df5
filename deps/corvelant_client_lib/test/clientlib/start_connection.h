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

// Takes the library down when a failed step leaves a test early (before the peers it talks to
// go); a test that ends the library itself clears `up`.
struct LibraryUp {
    bool up = true;
    ~LibraryUp() {
        if (up) (void)cv3client_destroyClientLib();
    }
};

// Starts the library with `ui` and spawns two handlers, `a` first. Call through
// ASSERT_NO_FATAL_FAILURE, after a LibraryUp.
inline void initWithTwoHandlers(const ClientUIFunctions& ui, uint64_t& a, uint64_t& b) {
    ClientUIFunctions callbacks = ui;
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&callbacks, &rare, 0, nullptr, ""), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &b), 0u);
}
