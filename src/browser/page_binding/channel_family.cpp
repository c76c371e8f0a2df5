// The Channel family's page functions over the voice library. Every member answers exactly once:
// at once, or for a request under a return code filed before the library is called (a refusal
// completes it at once, the server's answer later).
#include <utility>

#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/property_map_readers.h"
#include "page_binding/server_requests.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// The same number as in channel_events.cpp, where onChannelMoveEvent reads the property that
// requestChannelMove writes here.
constexpr std::size_t kChannelOrder = 8;

// The channel's stored password: the page never reads it back, as no property map carries it.
bool secret_channel_property(uint64 property) { return property == 3; }

}  // namespace

void CVBindingBrowserChannel::getChannelVariableAsInt(uint64 connection, string channel, uint64 property,
                                                      Callback<uint32, int> reply) {
    // Tested before the library is asked. Each of the three variable readers makes this test
    // itself, so a new reader has to make it too or it would hand out the password.
    if (secret_channel_property(property)) {
        reply.invoke(cverr::invalid_parameter, 0);
        return;
    }
    int value = 0;
    const std::uint32_t error =
        binding_->voiceLib().getChannelVariableAsInt(connection, channel_id_or_zero(channel), property, &value);
    // The value counts only when the call succeeded; otherwise 0 is sent, whatever the library may
    // have left in the variable.
    reply.invoke(error, error == cverr::ok ? value : 0);
}

void CVBindingBrowserChannel::getChannelVariableAsUInt64(uint64 connection, string channel, uint64 property,
                                                         Callback<uint32, uint64> reply) {
    // Here text that is no number is refused without a library call, whereas the int and string
    // readers pass on what channel_id_or_zero returns and let the library judge it.
    const auto id = try_parse_uint64(channel);
    if (!id || secret_channel_property(property)) {
        reply.invoke(cverr::invalid_parameter, 0);
        return;
    }
    std::uint64_t value = 0;
    const std::uint32_t error = binding_->voiceLib().getChannelVariableAsUInt64(connection, *id, property, &value);
    reply.invoke(error, error == cverr::ok ? value : 0);
}

void CVBindingBrowserChannel::getChannelVariableAsString(uint64 connection, string channel, uint64 property,
                                                         Callback<uint32, string> reply) {
    if (secret_channel_property(property)) {
        reply.invoke(cverr::invalid_parameter, std::string());
        return;
    }
    auto result =
        bind_helpers::get_channel_variable_as_string(binding_->voiceLib(), connection, channel_id_or_zero(channel), property);
    reply.invoke(result.error, result.error == cverr::ok ? std::move(result.text) : std::string());
}

void CVBindingBrowserChannel::setChannelVariableAsInt(uint64 connection, string channel, uint64 property, int value,
                                                      Callback<uint32> reply) {
    // An empty result from edited_channel_id ends the call before anything is changed. The setters
    // and flushChannelUpdates all use this same check, so they accept the same channel texts.
    const auto id = edited_channel_id(channel);
    if (!id) {
        reply.invoke(cverr::invalid_parameter);
        return;
    }
    reply.invoke(binding_->voiceLib().setChannelVariableAsInt(connection, *id, property, value));
}

void CVBindingBrowserChannel::setChannelVariableAsString(uint64 connection, string channel, uint64 property,
                                                         string value, Callback<uint32> reply) {
    const auto id = edited_channel_id(channel);
    if (!id) {
        reply.invoke(cverr::invalid_parameter);
        return;
    }
    // Answers at once with the library's own result. The setters use no return code; a server's
    // answer comes through flushChannelUpdates, which takes one.
    reply.invoke(binding_->voiceLib().setChannelVariableAsString(connection, *id, property, value.c_str()));
}

void CVBindingBrowserChannel::setChannelVariables(uint64 connection, string channel, PropertyMap values,
                                                  Callback<uint32> reply) {
    const auto id = edited_channel_id(channel);
    if (!id) {
        reply.invoke(cverr::invalid_parameter);
        return;
    }
    // The whole map gets a single error code as its answer, so the page is not told which property
    // caused it.
    reply.invoke(bind_helpers::set_channel_variables(binding_->voiceLib(), connection, *id, std::move(values)));
}

void CVBindingBrowserChannel::flushChannelUpdates(uint64 connection, string channel, Callback<uint32> reply) {
    const auto id = edited_channel_id(channel);
    if (!id) {
        reply.invoke(cverr::invalid_parameter);
        return;
    }
    // The function passed below holds api and id by reference, so it has to run before this method
    // returns. Only the reply, moved into answer_code, may outlive the call.
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)),
                            [&](const char* code) { return api.flushChannelUpdates(connection, *id, code); });
}

void CVBindingBrowserChannel::getChannelClientList(uint64 connection, string channel,
                                                   Callback<uint32, vector<string>> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    // The library allocates the list and ends it with 0: {5, 8, 0} becomes {"5", "8"}. A null list
    // with an ok result gives an empty answer.
    std::uint16_t* list = nullptr;
    std::vector<std::string> ids;
    const std::uint32_t error = api.getChannelClientList(connection, channel_id_or_zero(channel), &list);
    if (error == cverr::ok)
        for (const std::uint16_t* id = list; id && *id != 0; ++id) ids.push_back(std::to_string(*id));
    // Freed after the ids are copied and whatever the error was, since the test looks only at the
    // pointer.
    if (list) api.freeMemory(list);
    reply.invoke(error, std::move(ids));
}

// Works like getChannelClientList, but over 64-bit ids, so the pointer type must match for the
// walk to the final 0 to step correctly.
void CVBindingBrowserChannel::getChannelList(uint64 connection, Callback<uint32, vector<string>> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    std::uint64_t* list = nullptr;
    std::vector<std::string> ids;
    const std::uint32_t error = api.getChannelList(connection, &list);
    if (error == cverr::ok)
        for (const std::uint64_t* id = list; id && *id != 0; ++id) ids.push_back(std::to_string(*id));
    if (list) api.freeMemory(list);
    reply.invoke(error, std::move(ids));
}

void CVBindingBrowserChannel::getParentChannelOfChannel(uint64 connection, string channel,
                                                        Callback<uint32, string> reply) {
    std::uint64_t parent = 0;
    const std::uint32_t error =
        binding_->voiceLib().getParentChannelOfChannel(connection, channel_id_or_zero(channel), &parent);
    // A failed call also sends "0", so the error code has to be looked at before the parent.
    reply.invoke(error, std::to_string(error == cverr::ok ? parent : 0));
}

void CVBindingBrowserChannel::requestChannelMove(uint64 connection, string channel, string parent, string order,
                                                 Callback<uint32> reply) {
    const auto id = edited_channel_id(channel);
    const auto new_parent = try_parse_uint64(parent);
    const auto new_order = try_parse_uint64(order);
    // All three texts must be valid before a return code is filed, so a bad argument never leaves
    // a request open.
    if (!id || !new_parent || !new_order) {
        reply.invoke(cverr::invalid_parameter);
        return;
    }
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)),
                            [&](const char* code) -> std::uint32_t {
                                // The current parent decides the path. For a channel under 3, a
                                // request with parent 4 is a real move, while parent 3 with order
                                // 7 only sets the order to 7 and flushes it.
                                std::uint64_t current = 0;
                                std::uint32_t error = api.getParentChannelOfChannel(connection, *id, &current);
                                // Returning the error from inside the function makes it a refusal,
                                // which completes the reply at once. The code goes only to the
                                // last call of each path, so lookups and the local change do not
                                // use it up.
                                if (error != cverr::ok) return error;
                                if (current != *new_parent)
                                    return api.requestChannelMove(connection, *id, *new_parent, *new_order, code);
                                // The same parent: a reorder is an edit of the channel's order.
                                error = api.setChannelVariableAsUInt64(connection, *id, kChannelOrder, *new_order);
                                // Nothing is flushed if the order was not accepted.
                                if (error != cverr::ok) return error;
                                return api.flushChannelUpdates(connection, *id, code);
                            });
}

// The reply carries only an error code; the text itself is read with getChannelVariableAsString.
// The channel text is not refused here, so an unusable id is answered by the library's error.
void CVBindingBrowserChannel::requestChannelDescription(uint64 connection, string channel, Callback<uint32> reply) {
    const std::uint64_t id = channel_id_or_zero(channel);
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)),
                            [&](const char* code) { return api.requestChannelDescription(connection, id, code); });
}

void CVBindingBrowserChannel::getChannelInfo(uint64 connection, string channel, Callback<uint32, PropertyMap> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    const std::uint64_t id = channel_id_or_zero(channel);
    // The property reader leaves out what it cannot read, so an unknown channel or connection
    // would read as an empty channel: the library names it first.
    std::uint64_t parent = 0;
    // Only the error matters here, and the parent value is not used. On failure the page gets that
    // error with an empty map.
    const std::uint32_t error = api.getParentChannelOfChannel(connection, id, &parent);
    if (error != cverr::ok) {
        reply.invoke(error, PropertyMap());
        return;
    }
    reply.invoke(cverr::ok, bind_helpers::get_channel_properties(api, connection, id));
}

// This reply has no error code, so the page receives just what build_channel_tree returns.
void CVBindingBrowserChannel::getChannels(uint64 connection, Callback<PropertyMap> reply) {
    reply.invoke(build_channel_tree(binding_->voiceLib(), connection));
}

}  // namespace com::corvelant::client::ui
