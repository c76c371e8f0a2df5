// Corvelant_Push_System: the messenger's push stream while a login lasts. It runs one push client
// against the account's datacenter ("<datacenter>:9100", plain text) and hands every pushed
// payload, parsed as a NotifyPriority, to the messenger library as a push update; the library
// decides what to fetch. Nothing here acts per kind of notice.
//
// Always owned through a shared pointer (make it with `create`). The four push-client callbacks
// hold only a weak reference, so a late callback of a released push system does nothing; the reply
// of a pushed update holds a strong one until the library answers. The client is held by a plain
// pointer: `stop` ends the stream, waiting for a callback that runs, before the client may go.
//
// Threads: construction, start and destruction on the library's thread that handles the push
// initialisation reply (or a test's); the callbacks on the push client's thread; update replies on
// the library's worker. Destruction never runs on the push client's own thread: the client would
// have to join itself (it refuses that).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/Program_Config.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

namespace com::corvelant::push {
class Push_Client;
}

namespace com::corvelant::messenger::lib {
class IMessenger_Client;
}

namespace messenger::web {

namespace lib = com::corvelant::messenger::lib;
namespace push = com::corvelant::push;

class Corvelant_Push_System final : public Push_System_Interface,
                                    public std::enable_shared_from_this<Corvelant_Push_System> {
public:
    // With the real gRPC push client for `endpoint` and `token` (nothing is sent until `start`).
    static std::shared_ptr<Corvelant_Push_System> create(const std::string& endpoint, lib::IMessenger_Client* client,
                                                         const std::string& token);
    // With a push client of the caller's (tests).
    static std::shared_ptr<Corvelant_Push_System> create(std::unique_ptr<push::Push_Client> push_client,
                                                         lib::IMessenger_Client* client);

    ~Corvelant_Push_System() override;
    Corvelant_Push_System(const Corvelant_Push_System&) = delete;
    Corvelant_Push_System& operator=(const Corvelant_Push_System&) = delete;

    // Installs the callbacks and starts the push client's stream thread.
    void start() override;
    // Stops and joins the push client's stream thread; a payload handed over later is dropped.
    void stop() override;
    // One pushed payload: parsed and sent to the library, or logged and dropped.
    void received_push_message(const std::string& payload);

private:
    Corvelant_Push_System(std::unique_ptr<push::Push_Client> push_client, lib::IMessenger_Client* client);

    lib::Log_Source log_{"Corvelant_Push_System"};
    std::unique_ptr<push::Push_Client> push_client_;
    lib::IMessenger_Client* const client_;
    std::atomic<bool> stopped_{false};
};

// The factory the web functions make each login's push system with: the real gRPC push client.
Push_System_Factory corvelant_push_system_factory();

}  // namespace messenger::web
