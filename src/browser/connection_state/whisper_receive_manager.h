// WhisperReceiveManager: whose whispers reach the user on one connection. The voice library keeps
// the allow-list and the accept-from-everybody flag; this object applies the receive mode to it and
// decides on each whisper the library ignored.
//
// Modes: 0 everybody (ignored whispers reported), 1 the allow-list only (reported), 2 everybody
// (accepted silently), 3 the allow-list, and contacts are added on their first whisper. Any other
// mode applies nothing. A new manager holds mode 1 and applies nothing until set_mode.
//
// Threads: set_mode on the message-handler thread, add_client and remove_client on the voice
// library's callback threads, the contact operations on the UI thread; the mode is atomic, the
// contact list has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "page_api/page_values.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

class WhisperReceiveManager {
public:
    WhisperReceiveManager(const VoiceLibApi& api, std::uint64_t handler_id);

    // Empties the library's allow-list and applies the mode's accept-from-everybody flag. The
    // same mode again changes nothing.
    void set_mode(std::int32_t mode);
    std::int32_t mode() const { return mode_.load(); }
    // An ignored whisper from `client_id`: true when it is accepted now and must not be reported.
    bool add_client(std::uint16_t client_id);
    // Takes a client that left the server off the allow-list; one that was not on it is no
    // failure and logs nothing.
    void remove_client(std::uint16_t client_id);
    // The contact list: the "identity_id" texts of the maps under "contacts", in order (an answer
    // without "contacts" empties it). Clients allowed before stay allowed.
    void set_contacts(const PropertyMap& contacts);
    // Takes the contact named by "identity_id" off the list and its clients off the allow-list.
    void remove_contact(const PropertyMap& contact);
    std::vector<std::string> contacts() const;

private:
    const VoiceLibApi api_;
    const std::uint64_t handler_id_;
    std::atomic<std::int32_t> mode_{1};
    mutable std::mutex contacts_mutex_;
    std::vector<std::string> contact_account_ids_;
};

}  // namespace com::corvelant::client::ui
