// The Server family's group-list, privilege-key and whisper page functions.
//
// requestPrivilegeKeys files under "privilege_keys:" and the connection id, so overlapping
// requests of one connection share one "tokenlist": the first completion takes the collected
// keys, later ones get an empty list. setWhisperList completes its entry as soon as the library
// has taken the own list (it sends no command), so nothing is left waiting.
#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/server_family.h"

namespace com::corvelant::client::ui {

namespace {
constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";
}  // namespace

void CVBindingBrowserServer::requestServerGroupList(uint64 handler) {
    (void)binding_->voiceLib().requestServerGroupList(handler, nullptr);
}

void CVBindingBrowserServer::requestChannelGroupList(uint64 handler) {
    (void)binding_->voiceLib().requestChannelGroupList(handler, nullptr);
}

void CVBindingBrowserServer::requestPrivilegeKeys(uint64 handler, Callback<uint32, vector<PropertyMap>> reply) {
    CVBindingBrowser* binding = binding_;
    const std::string code = "privilege_keys:" + std::to_string(handler);
    auto completion = [binding, handler, reply = std::move(reply)](uint32 error, string, PropertyMap) {
        if (error != cverr::ok) {
            reply.invoke(error, {});
            return;
        }
        const auto record = binding->connection(handler);
        if (!record) {
            // The connection went between the request and its answer.
            reply.invoke(cverr::not_connected, {});
            return;
        }
        reply.invoke(cverr::ok, record->take_privilege_keys());
    };
    if (!binding->returnCodes.add(std::move(completion), code, handler)) return;
    const uint32 error = binding->voiceLib().requestTokenList(handler, code.c_str());
    if (error != cverr::ok) binding->returnCodes.invoke(code, error, "", {});
}

void CVBindingBrowserServer::setGroupWhisperTarget(uint64 handler, int type, int target_mode, uint64 target_id,
                                                   Callback<uint32> reply) {
    if (static_cast<unsigned int>(type) > 3 || static_cast<unsigned int>(target_mode) > 6) {
        reply.invoke(cverr::invalid_parameter);
        return;
    }
    reply.invoke(binding_->voiceLib().setGroupWhisperTarget(handler, type, target_mode, target_id));
}

void CVBindingBrowserServer::setWhisperList(uint64 handler, vector<uint64> channels, vector<uint16> clients,
                                            Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    std::uint16_t own_id = 0;
    if (const uint32 error = api.getClientID(handler, &own_id); error != cverr::ok) {
        reply.invoke(error);
        return;
    }
    channels.push_back(0);
    clients.push_back(0);
    const std::string code = make_random_id(5);
    (void)binding_->returnCodes.add([reply](uint32 error, string, PropertyMap) { reply.invoke(error); }, code,
                                    handler);
    const uint32 error =
        api.requestClientSetWhisperList(handler, own_id, channels.data(), clients.data(), code.c_str());
    binding_->returnCodes.invoke(code, error, "", {});
}

void CVBindingBrowserServer::setWhisperReceiveMode(uint64 handler, int mode, Callback<uint32> reply) {
    const auto record = binding_->connection(handler);
    if (!record) {
        app_log(spdlog::level::err, "setWhisperReceiveMode: {}, {}", handler, kMissingRecord);
        reply.invoke(cverr::undefined);
        return;
    }
    record->whisper_receive.set_mode(mode);
    reply.invoke(cverr::ok);
}

}  // namespace com::corvelant::client::ui
