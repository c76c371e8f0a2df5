// The Server family's variables, properties and connection queries over the voice library.
#include <exception>
#include <utility>

#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/property_map_readers.h"
#include "page_binding/server_requests.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// The server password: the page never reads it back.
constexpr uint64 kServerPassword = 6;

std::uint64_t server_id_of(const std::string& text) { return try_parse_uint64(text).value_or(0); }

}  // namespace

void CVBindingBrowserServer::getServerVariableAsString(uint64 connection, uint64 property,
                                                       Callback<uint32, string> reply) {
    if (property == kServerPassword) {
        reply.invoke(cverr::invalid_parameter, std::string());
        return;
    }
    auto result = bind_helpers::get_server_variable_as_string(binding_->voiceLib(), connection, property);
    reply.invoke(result.error, result.error == cverr::ok ? std::move(result.text) : std::string());
}

void CVBindingBrowserServer::getServerVariableAsInt(uint64 connection, uint64 property, Callback<uint32, int> reply) {
    if (property == kServerPassword) {
        reply.invoke(cverr::invalid_parameter, 0);
        return;
    }
    int value = 0;
    const std::uint32_t error = binding_->voiceLib().getServerVariableAsInt(connection, property, &value);
    reply.invoke(error, error == cverr::ok ? value : 0);
}

void CVBindingBrowserServer::getServerVariableAsUInt64(uint64 connection, uint64 property,
                                                       Callback<uint32, uint64> reply) {
    if (property == kServerPassword) {
        reply.invoke(cverr::invalid_parameter, 0);
        return;
    }
    std::uint64_t value = 0;
    const std::uint32_t error = binding_->voiceLib().getServerVariableAsUInt64(connection, property, &value);
    reply.invoke(error, error == cverr::ok ? value : 0);
}

void CVBindingBrowserServer::setServerVariableAsInt(uint64 connection, string server, uint64 property, int value,
                                                    Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().setServerVariableAsInt(connection, server_id_of(server), property, value));
}

void CVBindingBrowserServer::setServerVariableAsString(uint64 connection, string server, uint64 property,
                                                       string value, Callback<uint32> reply) {
    reply.invoke(
        binding_->voiceLib().setServerVariableAsString(connection, server_id_of(server), property, value.c_str()));
}

void CVBindingBrowserServer::setServerVariableAsUInt64(uint64 connection, string server, uint64 property,
                                                       uint64 value, Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().setServerVariableAsUInt64(connection, server_id_of(server), property, value));
}

void CVBindingBrowserServer::setServerVariableAsDouble(uint64 connection, string server, uint64 property,
                                                       double value, Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().setServerVariableAsDouble(connection, server_id_of(server), property, value));
}

void CVBindingBrowserServer::flushServerUpdates(uint64 connection, string server, Callback<uint32> reply) {
    const std::uint64_t id = server_id_of(server);
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)),
                            [&](const char* code) { return api.flushServerUpdates(connection, id, code); });
}

void CVBindingBrowserServer::getServerProperties(uint64 connection, Callback<uint32, PropertyMap> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    // An unknown connection would read as a server without properties: the library names it.
    int status = 0;
    const std::uint32_t error = api.getConnectionStatus(connection, &status);
    if (error != cverr::ok) {
        reply.invoke(error, PropertyMap());
        return;
    }
    reply.invoke(cverr::ok, bind_helpers::get_server_properties(api, connection));
}

void CVBindingBrowserServer::getServerLicenseType(uint64, Callback<uint32, uint32> reply) {
    reply.invoke(cverr::undefined, 0);
}

void CVBindingBrowserServer::requestServerProperties(uint64 connection, Callback<uint32> reply) {
    // The request carries no return code: nothing would ever complete a filed wait.
    reply.invoke(binding_->voiceLib().requestServerVariables(connection));
}

void CVBindingBrowserServer::requestServerConnectionInfo(uint64 connection, Callback<uint32, PropertyMap> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    auto completion = [api, connection, reply = std::move(reply)](uint32 error, string, PropertyMap) {
        reply.invoke(error, bind_helpers::get_server_connection_properties(api, connection));
    };
    (void)request_with_code(binding_->returnCodes, connection, std::move(completion),
                            [&](const char* code) { return api.requestServerConnectionInfo(connection, code); });
}

void CVBindingBrowserServer::getClientId(uint64 connection, Callback<uint32, uint32> reply) {
    std::uint16_t id = 0;
    const std::uint32_t error = binding_->voiceLib().getClientID(connection, &id);
    reply.invoke(error, error == cverr::ok ? id : 0);
}

void CVBindingBrowserServer::getConnectionStatus(uint64 connection, Callback<uint32> reply) {
    // The statuses are 0 to 4; an unknown connection answers the library's error code instead,
    // which lies far above them, rather than passing for a disconnected one.
    int status = 0;
    const std::uint32_t error = binding_->voiceLib().getConnectionStatus(connection, &status);
    reply.invoke(error != cverr::ok ? error : static_cast<uint32>(status));
}

void CVBindingBrowserServer::getClients(uint64 connection, Callback<vector<PropertyMap>> reply) {
    std::vector<PropertyMap> clients;
    try {
        clients = bind_helpers::get_clients(binding_->voiceLib(), connection, 0);
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "getClients: connection {}: {}", connection, error.what());
    }
    reply.invoke(std::move(clients));
}

}  // namespace com::corvelant::client::ui
