// The frame of the flat function API shared by its files: the library check, and the guard that
// keeps an exception from crossing the API boundary.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "clientlib/clientlib_private.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

namespace clientlib_frame {

// The library, or null (logged against `logId`) when it was not initialised.
inline ClientLibPrivate* library(uint64_t logId) {
    ClientLibPrivate* lib = ClientLibPrivate::instance();
    if (!lib) writeLogEntry("calling clientlib functions on uninitialized clientLib", LogLevel_WARNING, "ClientLib", logId);
    return lib;
}

// Runs `body`; an exception it throws is logged and answered with the code for an undefined error.
template <typename F>
unsigned int guarded(F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        writeLogEntry(std::string("unexpected error in client library call: ") + e.what(), LogLevel_ERROR, "ClientLib",
                      0);
        return cverr::undefined;
    }
}

// The frame of a function on one handler: 1801 without the library, 1799 for an unknown handler,
// else what `body(handler)` returns; the handler is held for the call.
template <typename F>
unsigned int onHandler(uint64_t id, F&& body) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(id);
        if (!lib) return cverr::lib_not_initialized;
        std::shared_ptr<ServerConnectionHandler> handler;
        if (uint32_t rc = lib->getServerConnectionHandler(id, handler)) return rc;
        return body(*handler);
    });
}

}  // namespace clientlib_frame
