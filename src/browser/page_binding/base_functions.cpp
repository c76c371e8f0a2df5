// The base page functions of the binding object: the handler list, the three text messages, the
// argument test and the four update functions. They run on the message-handler thread.
#include "page_binding/cv_binding_browser.h"
#include "page_binding/property_map_readers.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr unsigned int kReturnCodeLength = 5;
constexpr uint16 kTargetModePoke = 4;

// What a text message leaves in the return-code table: the server's answer replies (error, "");
// the answer's text and extra values are not passed on.
ReturnCodeManager::Function text_message_completion(Callback<uint32, string> reply) {
    return [reply = std::move(reply)](uint32 error, string, PropertyMap) { reply.invoke(error, string()); };
}

}  // namespace

void CVBindingBrowser::getServerConnectionHandlerList(Callback<uint32, vector<uint64>> reply) {
    auto listed = bind_helpers::get_server_connection_handler_list(voiceLib_, /*destroy_disconnected=*/true);
    reply.invoke(listed.error, std::move(listed.ids));
}

void CVBindingBrowser::requestSendChannelTextMsg(uint64 sc_handler_id, string message, string channel_id,
                                                 Callback<uint32, string> reply) {
    const std::string code = make_random_id(kReturnCodeLength);
    const auto channel = try_parse_uint64(channel_id);
    if (!channel) {
        reply.invoke(cverr::invalid_parameter, code);
        return;
    }
    (void)returnCodes.add(text_message_completion(reply), code, sc_handler_id);
    const uint32 error = voiceLib_.requestSendChannelTextMsg(sc_handler_id, message.c_str(), *channel, code.c_str());
    if (error != cverr::ok) {
        // Answered here: the entry goes, so no later answer can reply a second time.
        returnCodes.drop(code);
        reply.invoke(error, code);
    }
}

void CVBindingBrowser::requestSendPrivateTextMsg(uint64 sc_handler_id, string message, uint16 target_client_id,
                                                 bool poke, Callback<uint32, string> reply) {
    const std::string code = make_random_id(kReturnCodeLength);
    (void)returnCodes.add(text_message_completion(std::move(reply)), code, sc_handler_id);
    const uint32 error =
        poke ? voiceLib_.requestClientPoke(sc_handler_id, target_client_id, message.c_str(), code.c_str())
             : voiceLib_.requestSendPrivateTextMsg(sc_handler_id, message.c_str(), target_client_id, code.c_str());
    if (error != cverr::ok) {
        returnCodes.invoke(code, error, {}, {});
        return;
    }
    if (!poke) return;
    // The page shows its own poke as a text message, since the server does not echo it.
    uint16 own_id = 0;
    if (voiceLib_.getClientID(sc_handler_id, &own_id) != cverr::ok) return;
    const auto nickname = bind_helpers::get_client_variable_as_string(voiceLib_, sc_handler_id, own_id, 1);
    const auto unique_id = bind_helpers::get_client_variable_as_string(voiceLib_, sc_handler_id, own_id, 0);
    emit_text_message_event(sc_handler_id, kTargetModePoke, target_client_id, own_id, nickname.text, unique_id.text,
                            message);
}

void CVBindingBrowser::requestSendServerTextMsg(uint64 sc_handler_id, string message, Callback<uint32, string> reply) {
    const std::string code = make_random_id(kReturnCodeLength);
    (void)returnCodes.add(text_message_completion(std::move(reply)), code, sc_handler_id);
    const uint32 error = voiceLib_.requestSendServerTextMsg(sc_handler_id, message.c_str(), code.c_str());
    if (error != cverr::ok) returnCodes.invoke(code, error, {}, {});
}

void CVBindingBrowser::argumentTests(PropertyMap /*values*/) {}

void CVBindingBrowser::getUpdateState(Callback<PropertyMap> reply) { reply.invoke(updateControl.state_record()); }

void CVBindingBrowser::setUpdateChannel(string channel) {
    if (const std::string error = updateControl.set_channel(channel); !error.empty())
        tell_settings_not_saved(*this, error);
}

void CVBindingBrowser::checkForUpdate(Callback<> reply) {
    updateControl.check_now();
    reply.invoke();
}

void CVBindingBrowser::runUpdate(Callback<> reply) {
    (void)updateControl.run_update();  // the page is not told whether the patcher started
    reply.invoke();
}

}  // namespace com::corvelant::client::ui
