// The reason numbers of the server's client moves ("reasonid" of "notifycliententerview",
// "notifyclientmoved" and "notifyclientleftview"), fixed by the wire. 7, 9, 10 and 12 up are not
// client moves and are refused.
#pragma once

#include <cstdint>

namespace move_reason {
constexpr uint16_t self = 0;               // the client moved, came or went by itself
constexpr uint16_t moved = 1;              // another client (the invoker) moved it
constexpr uint16_t subscription = 2;       // came into view through a channel subscription
constexpr uint16_t timeout = 3;            // its connection was lost
constexpr uint16_t kicked_channel = 4;     // kicked from its channel by the invoker
constexpr uint16_t kicked_server = 5;      // kicked from the server by the invoker
constexpr uint16_t banned = 6;             // banned by the invoker (with "bantime")
constexpr uint16_t left_server = 8;        // disconnected (with "reasonmsg")
constexpr uint16_t server_shutdown = 11;   // the server shut down (own client only)
}  // namespace move_reason
