// Requests that the voice server answers under a return code, for the Channel, Client and Server
// families. Every request files its completion before the library is called, so an answer that
// arrives before the call returns still finds it; a refusal of the library completes it at once.
// Any thread (the ReturnCodeManager has its own lock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page_api/page_values.h"
#include "page_api/reply_handles.h"
#include "page_binding/return_codes.h"

namespace com::corvelant::client::ui {

// Draws a fresh five-character code, files `completion` under it for `connection`, then calls
// `send` with the code; a non-zero result of `send` completes the code at once with (result, "",
// {}). Returns the code.
std::string request_with_code(ReturnCodeManager& codes, std::uint64_t connection,
                              ReturnCodeManager::Function completion,
                              const std::function<std::uint32_t(const char* code)>& send);

// The completion that answers the page with the error code alone.
inline ReturnCodeManager::Function answer_code(Callback<uint32> reply) {
    return [reply = std::move(reply)](uint32 error, string, PropertyMap) { reply.invoke(error); };
}

// A channel id from the page for an edit or a flush: the decimal number, or nothing for a text
// without one (which would otherwise name channel 0, the pending new channel).
std::optional<std::uint64_t> edited_channel_id(std::string_view text);
// Any other channel id from the page: a text without a number (or beyond 64 bits) is channel 0.
std::uint64_t channel_id_or_zero(std::string_view text);

// A client id list as the library reads it: ending with a 0 entry (one is appended when the last
// entry is not 0, also to an empty list).
std::vector<std::uint16_t> zero_terminated(std::vector<std::uint16_t> ids);

}  // namespace com::corvelant::client::ui
