// The library's transport until the voice transport is joined: it binds the handler's local UDP
// sockets (so port choice and "unable to bind" behave for real) but refuses to open a connection.
#pragma once

#include "schandler/voice_transport.h"

std::unique_ptr<VoiceTransport> makeUnjoinedTransport(SCBody& body, int port);
