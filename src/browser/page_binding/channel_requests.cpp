// The Server family's channel creation, deletion and client moves. Each files its answer before
// the library is called; a refusal answers at once.
#include <utility>

#include "app_logger/app_logger.h"
#include "page_binding/channel_password_cache.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/server_requests.h"

namespace com::corvelant::client::ui {

namespace {

constexpr std::size_t kChannelName = 0;
constexpr std::size_t kChannelPassword = 3;
constexpr std::size_t kChannelOrder = 8;
constexpr std::size_t kChannelFlagPermanent = 9;
constexpr std::size_t kChannelFlagSemiPermanent = 10;
constexpr std::size_t kChannelFlagPassword = 12;
constexpr std::uint64_t kNewChannel = 0;

template <class T>
const T* value_at(const PropertyMap& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : std::get_if<T>(&found->second.storage());
}

}  // namespace

void CVBindingBrowserServer::createChannel(uint64 connection, string parent, PropertyMap properties,
                                           Callback<uint32, string> reply) {
    const std::uint64_t parent_id = channel_id_or_zero(parent);
    const VoiceLibApi& api = binding_->voiceLib();
    // Keys of another kind are ignored; the results are the flush's to judge (an empty edit is
    // refused there).
    if (const auto* order = value_at<std::string>(properties, "order"))
        (void)api.setChannelVariableAsString(connection, kNewChannel, kChannelOrder, order->c_str());
    if (const auto* name = value_at<std::string>(properties, "name"))
        (void)api.setChannelVariableAsString(connection, kNewChannel, kChannelName, name->c_str());
    if (const auto* password = value_at<std::string>(properties, "password"))
        (void)api.setChannelVariableAsString(connection, kNewChannel, kChannelPassword, password->c_str());
    if (const auto* permanent = value_at<bool>(properties, "flag_permanent"))
        (void)api.setChannelVariableAsInt(connection, kNewChannel, kChannelFlagPermanent, *permanent ? 1 : 0);
    if (const auto* semi = value_at<bool>(properties, "flag_semi_permanent"))
        (void)api.setChannelVariableAsInt(connection, kNewChannel, kChannelFlagSemiPermanent, *semi ? 1 : 0);

    CVBindingBrowser* binding = binding_;
    auto completion = [binding, connection, reply = std::move(reply)](uint32 error, string, PropertyMap) {
        if (error != cverr::ok) {
            reply.invoke(error, "0");
            return;
        }
        // The creation report (the own client as creator) came before the server's answer.
        std::optional<std::uint64_t> created;
        if (const auto record = binding->connection(connection)) created = record->take_created_channel();
        if (!created) {
            app_log(spdlog::level::err, "createChannel: connection {}: the server created no channel of ours",
                    connection);
            reply.invoke(error, "0");
            return;
        }
        reply.invoke(error, std::to_string(*created));
    };
    (void)request_with_code(binding_->returnCodes, connection, std::move(completion),
                            [&](const char* code) { return api.flushChannelCreation(connection, parent_id, code); });
}

void CVBindingBrowserServer::deleteChannel(uint64 connection, string channel, bool force, Callback<uint32> reply) {
    const std::uint64_t id = channel_id_or_zero(channel);
    const VoiceLibApi& api = binding_->voiceLib();
    (void)request_with_code(binding_->returnCodes, connection, answer_code(std::move(reply)), [&](const char* code) {
        return api.requestChannelDelete(connection, id, force ? 1 : 0, code);
    });
}

void CVBindingBrowserServer::requestClientMove(uint64 connection, vector<uint16> clients, string channel,
                                               string password, bool remember, Callback<uint32> reply) {
    const std::uint64_t id = channel_id_or_zero(channel);
    const VoiceLibApi& api = binding_->voiceLib();
    int flag = 0;
    const bool has_password =
        api.getChannelVariableAsInt(connection, id, kChannelFlagPassword, &flag) == cverr::ok && flag != 0;
    bool used_cached = false;
    std::string server = binding_->serverIdentity(connection);
    if (has_password && !remember) {
        if (const auto row = channel_password_cache::load_server_cache(server))
            if (auto cached = channel_password_cache::password_in(*row, id)) {
                password = std::move(*cached);
                used_cached = true;
            }
    }
    CVBindingBrowser* binding = binding_;
    auto completion = [binding, server = std::move(server), connection, id, password, remember, has_password,
                       used_cached, reply = std::move(reply)](uint32 error, string, PropertyMap) {
        const std::string not_saved = channel_password_cache::after_move(server, connection, id, error, remember,
                                                                         has_password, used_cached, password);
        if (!not_saved.empty()) tell_settings_not_saved(*binding, not_saved);
        reply.invoke(error);
    };
    const auto list = zero_terminated(std::move(clients));
    (void)request_with_code(binding_->returnCodes, connection, std::move(completion), [&](const char* code) {
        return api.requestClientMove(connection, list.data(), id, password.c_str(), code);
    });
}

}  // namespace com::corvelant::client::ui
