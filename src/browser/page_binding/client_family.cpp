// The Client family's page functions (but the avatar request) over the voice library. Requests
// file their answer before the library is called; a refusal answers at once.
#include <utility>

#include "page_binding/cv_binding_browser.h"
#include "page_binding/server_requests.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// The client's default channel password, server password and default privilege key: secrets that
// no reader hands to the page.
bool secret_client_property(uint64 property) { return property == 13 || property == 14 || property == 55; }

}  // namespace

void CVBindingBrowserClient::getClientVariableAsInt(uint64 connection, uint16 client, uint64 property,
                                                    Callback<uint32, int> reply) {
    if (secret_client_property(property)) {
        reply.invoke(cverr::invalid_parameter, 0);
        return;
    }
    int value = 0;
    const std::uint32_t error = binding_->voiceLib().getClientVariableAsInt(connection, client, property, &value);
    reply.invoke(error, error == cverr::ok ? value : 0);
}

void CVBindingBrowserClient::getClientVariableAsUInt64(uint64 connection, uint16 client, uint64 property,
                                                       Callback<uint32, uint64> reply) {
    if (secret_client_property(property)) {
        reply.invoke(cverr::invalid_parameter, 0);
        return;
    }
    std::uint64_t value = 0;
    const std::uint32_t error = binding_->voiceLib().getClientVariableAsUInt64(connection, client, property, &value);
    reply.invoke(error, error == cverr::ok ? value : 0);
}

void CVBindingBrowserClient::getClientVariableAsString(uint64 connection, uint16 client, uint64 property,
                                                       Callback<uint32, string> reply) {
    if (secret_client_property(property)) {
        reply.invoke(cverr::invalid_parameter, std::string());
        return;
    }
    auto result = bind_helpers::get_client_variable_as_string(binding_->voiceLib(), connection, client, property);
    reply.invoke(result.error, result.error == cverr::ok ? std::move(result.text) : std::string());
}

void CVBindingBrowserClient::getClientInfo(uint64 connection, uint16 client, Callback<uint32, PropertyMap> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    // The property reader leaves out what it cannot read, so an unknown client or connection
    // would read as a client without properties: the library names it first.
    std::uint64_t channel = 0;
    const std::uint32_t error = api.getChannelOfClient(connection, client, &channel);
    if (error != cverr::ok) {
        reply.invoke(error, PropertyMap());
        return;
    }
    reply.invoke(cverr::ok, bind_helpers::get_client_properties(api, connection, client));
}

void CVBindingBrowserClient::kickFromServer(uint64 connection, vector<uint16> clients, string reason,
                                            Callback<uint32> reply) {
    const auto list = zero_terminated(std::move(clients));
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)), [&](const char* code) {
        return api.requestClientKickFromServer(connection, list.data(), reason.c_str(), code);
    });
}

void CVBindingBrowserClient::kickFromChannel(uint64 connection, vector<uint16> clients, string reason,
                                             Callback<uint32> reply) {
    const auto list = zero_terminated(std::move(clients));
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)), [&](const char* code) {
        return api.requestClientKickFromChannel(connection, list.data(), reason.c_str(), code);
    });
}

void CVBindingBrowserClient::banClient(uint64 connection, uint16 client, string reason, uint64 seconds,
                                       Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)), [&](const char* code) {
        return api.banClient(connection, client, seconds, reason.c_str(), code);
    });
}

void CVBindingBrowserClient::requestClientProperties(uint64 connection, uint16 client, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)),
                            [&](const char* code) { return api.requestClientVariables(connection, client, code); });
}

void CVBindingBrowserClient::requestConnectionInfo(uint64 connection, uint16 client,
                                                   Callback<uint32, PropertyMap> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    // The statistics are read when the answer comes: client 0 is the own connection's.
    auto completion = [api, connection, client, reply = std::move(reply)](uint32 error, string, PropertyMap) {
        reply.invoke(error, error == cverr::ok ? bind_helpers::get_connection_properties(api, connection, client)
                                                     : PropertyMap());
    };
    (void)request_with_code(binding_->returnCodes, connection, std::move(completion),
                            [&](const char* code) { return api.requestConnectionInfo(connection, client, code); });
}

void CVBindingBrowserClient::cleanupConnectionInfo(uint64 connection, uint16 client, Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().cleanupConnectionInfo(connection, client));
}

void CVBindingBrowserClient::setClientSelfVariableAsInt(uint64 connection, uint64 property, int value, bool flush,
                                                        Callback<uint32> reply) {
    const std::uint32_t error = binding_->voiceLib().setClientSelfVariableAsInt(connection, property, value);
    if (error != cverr::ok || !flush) {
        reply.invoke(error);
        return;
    }
    flushClientSelfUpdates(connection, std::move(reply));
}

void CVBindingBrowserClient::setClientSelfVariableAsString(uint64 connection, uint64 property, string value,
                                                           bool flush, Callback<uint32> reply) {
    const std::uint32_t error = binding_->voiceLib().setClientSelfVariableAsString(connection, property, value.c_str());
    if (error != cverr::ok || !flush) {
        reply.invoke(error);
        return;
    }
    flushClientSelfUpdates(connection, std::move(reply));
}

void CVBindingBrowserClient::setClientSelfDescription(uint64 connection, uint16 client, string description,
                                                      Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)), [&](const char* code) {
        return api.requestClientSetDescription(connection, client, description.c_str(), code);
    });
}

void CVBindingBrowserClient::flushClientSelfUpdates(uint64 connection, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)),
                            [&](const char* code) { return api.flushClientSelfUpdates(connection, code); });
}

void CVBindingBrowserClient::requestClientSetIsTalker(uint64 connection, uint16 client, bool talker,
                                                      Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)), [&](const char* code) {
        return api.requestClientSetIsTalker(connection, client, talker ? 1 : 0, code);
    });
}

void CVBindingBrowserClient::requestIsTalker(uint64 connection, bool request, string message, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)), [&](const char* code) {
        return api.requestIsTalker(connection, request ? 1 : 0, message.c_str(), code);
    });
}

}  // namespace com::corvelant::client::ui
