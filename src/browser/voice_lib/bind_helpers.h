// Helpers over the voice library that hand back owned copies of its results with its error code.
// Re-entrant; they run on the caller's thread and keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui::bind_helpers {

struct TextResult {
    std::string text;
    std::uint32_t error = 0;
};

struct HandlerListResult {
    std::vector<std::uint64_t> ids;
    std::uint32_t error = 0;
};

// The library's handler ids in its order. With `destroy_disconnected`, a handler whose status reads
// 0 is destroyed and left out; a handler whose status cannot be read stays. On a failed listing:
// no ids and the library's code.
HandlerListResult get_server_connection_handler_list(const VoiceLibApi& api, bool destroy_disconnected);

// One client property as text; empty text with the library's code on failure.
TextResult get_client_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id,
                                         std::size_t property_index);

// Stops every connection whose status reads other than 0 with `quit_message`, destroys every
// handler, then destroys the library.
void shutdown_client_lib(const VoiceLibApi& api, const std::string& quit_message);

}  // namespace com::corvelant::client::ui::bind_helpers
