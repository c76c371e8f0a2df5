// The channel family's file list ("requestFileList") and the library's file-list slots 48 to 50.
#include "app_logger/app_logger.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/property_map_readers.h"

namespace com::corvelant::client::ui {

namespace {
constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";
std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

std::string CVBindingBrowserChannel::file_list_code(uint64 connection, uint64 channel, const std::string& path) {
    return "fileList:" + std::to_string(connection) + ":" + std::to_string(channel) + ":" + path;
}

std::function<void(uint32, string, PropertyMap)> CVBindingBrowserChannel::answer_file_list(
    Callback<PropertyMap, PropertyMap> reply) {
    return [reply = std::move(reply)](uint32 error, string message, PropertyMap extra) {
        std::string extra_message;
        if (auto it = extra.find("extra_message");
            it != extra.end() && std::holds_alternative<std::string>(it->second.storage())) {
            extra_message = std::get<std::string>(it->second.storage());
            extra.erase(it);
        }
        PropertyMap outcome;
        outcome["error"] = VariantType(error);
        outcome["message"] = VariantType(std::move(message));
        outcome["extra_message"] = VariantType(std::move(extra_message));
        reply.invoke(std::move(outcome), std::move(extra));
    };
}

void CVBindingBrowserChannel::requestFileList(uint64 connection, string channel_id, string password, string path,
                                              Callback<PropertyMap, PropertyMap> reply) {
    const uint64 channel = try_parse_uint64(channel_id).value_or(0);
    const std::string code = file_list_code(connection, channel, path);
    ReturnCodeManager& codes = binding_->returnCodes;
    (void)codes.add(answer_file_list(std::move(reply)), code, connection);
    const unsigned int error =
        binding_->voiceLib().requestFileList(connection, channel, password.c_str(), path.c_str(), code.c_str());
    if (error != 0) codes.invoke(code, error, "", {});
}

void ClientLibEvents::onFileListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                      const char* path, const char* name, uint64_t size, uint64_t datetime, int type,
                                      uint64_t incomplete_size, const char*) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onFileListEvent: {}, {}", id, kMissingRecord);
        return;
    }
    record->file_transfers->on_file_info(channel, text_of(path), text_of(name), size, datetime, type,
                                         incomplete_size);
}

void ClientLibEvents::onFileListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                              const char* path) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onFileListFinishedEvent: {}, {}", id, kMissingRecord);
        return;
    }
    const std::string list_path = text_of(path);
    const PropertyMap list = record->file_transfers->on_file_list(channel, list_path);
    binding.returnCodes.invoke(CVBindingBrowserChannel::file_list_code(id, channel, list_path), 0, "", list);
}

void ClientLibEvents::onFileInfoEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                      const char* name, uint64_t, uint64_t datetime) {
    binding.emit_event("onFileInfoEvent", static_cast<uint64>(id), static_cast<uint64>(channel), text_of(name),
                       static_cast<uint64>(datetime));
}

}  // namespace com::corvelant::client::ui
