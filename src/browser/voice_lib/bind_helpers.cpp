/*
 * Copies the voice library's results into vectors and strings and gives its memory back through
 * freeMemory. Listing and shutdown both take their ids from list_handlers, so handlers can be
 * destroyed inside their loops without touching the library's array.
 */
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui::bind_helpers {

namespace {

// The zero-terminated id array of the library, copied; the array is released.
std::uint32_t list_handlers(const VoiceLibApi& api, std::vector<std::uint64_t>& ids) {
    std::uint64_t* array = nullptr;
    const std::uint32_t error = api.getServerConnectionHandlerList(&array);
    if (error != cverr::ok) return error;
    // Stops at the 0 entry, which is not copied; a null array gives an empty list with a success
    // code.
    for (const std::uint64_t* id = array; id && *id != 0; ++id) ids.push_back(*id);
    if (array) api.freeMemory(array);
    return cverr::ok;
}

}  // namespace

HandlerListResult get_server_connection_handler_list(const VoiceLibApi& api, bool destroy_disconnected) {
    HandlerListResult result;
    std::vector<std::uint64_t> listed;
    result.error = list_handlers(api, listed);
    if (result.error != cverr::ok) return result;
    for (const std::uint64_t id : listed) {
        int status = -1;
        // The status is queried only when destruction was asked for, so a plain listing returns
        // the ids without a call per handler.
        if (destroy_disconnected && api.getConnectionStatus(id, &status) == cverr::ok && status == 0) {
            (void)api.destroyServerConnectionHandler(id);
            continue;
        }
        result.ids.push_back(id);
    }
    return result;
}

TextResult get_client_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id,
                                         std::size_t property_index) {
    TextResult result;
    char* text = nullptr;
    result.error = api.getClientVariableAsString(connection, client_id, property_index, &text);
    // Copied before the release below, and only on success, so an error always comes with empty
    // text.
    if (result.error == cverr::ok && text) result.text = text;
    if (text) api.freeMemory(text);
    return result;
}

void shutdown_client_lib(const VoiceLibApi& api, const std::string& quit_message) {
    std::vector<std::uint64_t> listed;
    // If the listing fails, no handler is stopped or destroyed here, but the library itself is
    // still shut down.
    if (list_handlers(api, listed) == cverr::ok) {
        for (const std::uint64_t id : listed) {
            int status = 0;
            // A status that cannot be read skips the stop only; the handler is destroyed either
            // way.
            if (api.getConnectionStatus(id, &status) == cverr::ok && status != 0)
                (void)api.stopConnection(id, quit_message.c_str());
            (void)api.destroyServerConnectionHandler(id);
        }
    }
    (void)api.destroyClientLib();
}

}  // namespace com::corvelant::client::ui::bind_helpers
