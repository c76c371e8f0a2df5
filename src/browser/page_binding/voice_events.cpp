// The voice-event bridge: the handlers that turn the voice library's reports of moving and talking
// clients, server changes, text messages, pokes, own-variable changes and the playback close into
// page events.
//
// Every handler runs on the library thread that reports and sends its event from there. Texts the
// library passes are copied as text (a null pointer as the empty text): the page decides how to
// show them. A report for a connection without a record still reaches the page; only the
// record's own state (whisper allow-list, subscription clients) is skipped, logged.
#include <optional>
#include <string>
#include <utility>

#include "app_logger/app_logger.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// Log text for a handler that finds no record for its connection. It goes to the log only, not
// into an event.
constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";
constexpr int kClientInputHardwareFlag = 8;  // the own client's "client_input_hardware"

// A copy of a library text; the library may pass null where it has none.
std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }

// The common part of the six move handlers and the plain move.
void move(CVBindingBrowser& binding, uint64_t id, uint16_t client_id, int type, uint64_t old_channel,
          uint64_t new_channel, int visibility, std::optional<std::string> message, uint16_t invoker_id = 0,
          const char* invoker_name = nullptr, const char* invoker_uid = nullptr, uint64_t ban_time = 0) {
    // Channel ids travel as decimal text: 0 becomes "0", and an id such as 9007199254740993, which
    // a JavaScript number cannot hold exactly, keeps its digits. Handlers without an invoker leave
    // the defaults, 0 and null pointers, in those places.
    ClientLibEvents::sendClientMoveEvent(binding, id, client_id, type, std::to_string(old_channel),
                                         std::to_string(new_channel), visibility, message, invoker_id, invoker_name,
                                         invoker_uid, ban_time, std::nullopt);
}

}  // namespace

void ClientLibEvents::onClientMoveEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id,
                                        uint64_t old_channel, uint64_t new_channel, int visibility,
                                        const char* message) {
    // The type number tells the page the kind of move: 0 subscription, 1 plain, 2 moved by
    // someone, 3 timeout, 4 kicked from the channel, 5 kicked from the server, 6 banned. The page
    // depends on these values, so a new kind needs a number not used here.
    move(binding, id, client_id, 1, old_channel, new_channel, visibility, text_of(message));
}

void ClientLibEvents::onClientMoveSubscriptionEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id,
                                                    uint64_t old_channel, uint64_t new_channel, int visibility) {
    // Only a report with old channel 0 or visibility 0 can be held back. With old channel 7 and
    // visibility 1, for example, the connection status is not even asked and the event goes out at
    // once.
    if (old_channel == 0 || visibility == 0) {
        // While connecting, the status-4 handler announces the clients in view itself.
        int status = 0;
        // Dropped only if the library answers and the status is below 4: status 3 ends here with
        // no event and no recorded client, status 4 goes on. A failed query goes on too, so an
        // unknown status does not swallow the report.
        if (binding.voiceLib().getConnectionStatus(id, &status) == cverr::ok && status < 4) return;
    }
    // The message is absent here, not empty, because this report carries none. The event is sent
    // before the record is looked up, so the lookup's outcome cannot hold it back.
    move(binding, id, client_id, 0, old_channel, new_channel, visibility, std::nullopt);
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onClientMoveSubscriptionEvent: {}, {}", id, kMissingRecord);
        return;
    }
    // The only change a move makes to the record in these handlers. A report dropped above does
    // not get this far, so its client id is not added here.
    record->add_client_id(client_id);
}

void ClientLibEvents::onClientMoveTimeoutEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id,
                                               uint64_t old_channel, uint64_t new_channel, int visibility,
                                               const char* message) {
    // A timeout names nobody as its cause, so the invoker defaults stand and only the message is
    // added.
    move(binding, id, client_id, 3, old_channel, new_channel, visibility, text_of(message));
}

void ClientLibEvents::onClientMoveMovedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id,
                                             uint64_t old_channel, uint64_t new_channel, int visibility,
                                             uint16_t mover_id, const char* mover_name, const char* mover_uid,
                                             const char* message) {
    // The mover takes the invoker's place. Its name and unique id are handed on as raw pointers,
    // null included; only the message is turned into text here.
    move(binding, id, client_id, 2, old_channel, new_channel, visibility, text_of(message), mover_id, mover_name,
         mover_uid);
}

void ClientLibEvents::onClientKickFromChannelEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id,
                                                   uint64_t old_channel, uint64_t new_channel, int visibility,
                                                   uint16_t kicker_id, const char* kicker_name,
                                                   const char* kicker_uid, const char* message) {
    // Same path as a move by someone else, with the kicker as invoker; type 4 is what marks it as
    // a kick from the channel.
    move(binding, id, client_id, 4, old_channel, new_channel, visibility, text_of(message), kicker_id, kicker_name,
         kicker_uid);
}

void ClientLibEvents::onClientKickFromServerEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id,
                                                  uint64_t old_channel, uint64_t new_channel, int visibility,
                                                  uint16_t kicker_id, const char* kicker_name, const char* kicker_uid,
                                                  const char* message) {
    // Differs from the channel kick in the type alone, so a change to the fields of one kick
    // usually belongs in both.
    move(binding, id, client_id, 5, old_channel, new_channel, visibility, text_of(message), kicker_id, kicker_name,
         kicker_uid);
}

void ClientLibEvents::onClientBanFromServerEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id,
                                                 uint64_t old_channel, uint64_t new_channel, int visibility,
                                                 uint16_t banner_id, const char* banner_name, const char* banner_uid,
                                                 uint64_t ban_time, const char* message) {
    // The one handler that passes a ban time; the others leave it at 0. The value goes on as the
    // library gave it, with no change of unit.
    move(binding, id, client_id, 6, old_channel, new_channel, visibility, text_of(message), banner_id, banner_name,
         banner_uid, ban_time);
}

void ClientLibEvents::onServerEditedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t editor_id,
                                          const char* editor_name, const char* editor_uid) {
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
    // The report says only who edited, not what changed, so the full set of properties is read
    // from the library at this moment and sent whole.
    payload["properties"] = VariantType(bind_helpers::get_server_properties(binding.voiceLib(), id));
    // Without an invoker the key is left out of the payload altogether, so the page has to test
    // for its presence.
    if (auto invoker = makeInvoker(editor_id, editor_name, editor_uid))
        payload["invoker"] = VariantType(std::move(*invoker));
    binding.emit_event("serverEditedEvent", payload);
}

void ClientLibEvents::onServerErrorEvent(CVBindingBrowser& binding, cv3_scHandlerID id, const char* message,
                                         unsigned int error, const char* return_code, const char* extra) {
    // A non-null return code marks this as the answer to a call. It goes to whoever waits for that
    // code and ends here: neither a serverErrorEvent nor a connect status follows, whatever the
    // error number is.
    if (return_code) {
        PropertyMap extra_values;
        extra_values["extra_message"] = VariantType(text_of(extra));
        const std::string code(return_code);
        // The connection id is passed along with the code so that one connection cannot answer
        // another's call. That mismatch is logged; the other outcomes need nothing more here.
        if (binding.returnCodes.answer_from(id, code, error, text_of(message), extra_values) ==
            ReturnCodeManager::Answered::other_connection)
            app_log(spdlog::level::warn, "connection {}: an answer named a call of another connection; ignored", id);
        return;
    }
    // These three numbers reach the page as a connect status only, while 519 is sent both ways. So
    // 519 gives an error event and then a status, 521 a status alone, and a number in neither list
    // an error event alone.
    if (error != 521 && error != 1027 && error != 1028) {
        PropertyMap payload;
        payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
        payload["error_message"] = VariantType(text_of(message));
        payload["error"] = VariantType(static_cast<std::int32_t>(error));
        // This branch is reached only with a null return code, so the key is filled with empty
        // text and the payload keeps the same set of keys.
        payload["return_code"] = VariantType(std::string());
        payload["extra_message"] = VariantType(text_of(extra));
        binding.emit_event("serverErrorEvent", payload);
    }
    // Reported as status 0 with the error as its reason. It runs after the error event, so for 519
    // the page hears of the error first. A number added to this list also goes out as an error
    // event unless the test above excludes it.
    if (error == 519 || error == 521 || error == 1027 || error == 1028)
        onConnectStatusEvent(binding, id, 0, error, /*replay=*/false);
}

void ClientLibEvents::onServerStopEvent(CVBindingBrowser& binding, cv3_scHandlerID id, const char* message) {
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
    payload["message"] = VariantType(text_of(message));
    binding.emit_event("serverStopEvent", payload);
}

void ClientLibEvents::onTextMessageEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t target_mode,
                                         uint16_t to, uint16_t from, const char* from_name, const char* from_uid,
                                         const char* message) {
    // Incoming texts, pokes and messages raised through the binding share one sender, so the page
    // gets the same payload for all of them.
    sendTextMessageEvent(binding, id, target_mode, to, from, from_name, from_uid, message);
}

void ClientLibEvents::sendTextMessageEvent(CVBindingBrowser& binding, uint64_t id, uint16_t target_mode, uint16_t to,
                                           uint16_t from, const char* from_name, const char* from_uid,
                                           const char* message) {
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(id);
    payload["target_mode"] = VariantType(target_mode);
    payload["to"] = VariantType(to);
    payload["message"] = VariantType(text_of(message));
    // As with a server edit, the key is missing when no invoker can be made, not present with
    // empty fields.
    if (auto invoker = makeInvoker(from, from_name, from_uid)) payload["invoker"] = VariantType(std::move(*invoker));
    binding.emit_event("textMessageEvent", payload);
}

void ClientLibEvents::onTalkStatusChangeEvent(CVBindingBrowser& binding, cv3_scHandlerID id, int status,
                                              int is_whisper, uint16_t client_id) {
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
    payload["status"] = VariantType(static_cast<std::uint32_t>(status));
    payload["is_whisper"] = VariantType(is_whisper != 0);
    payload["client_id"] = VariantType(client_id);
    binding.emit_event("talkStatusChangeEvent", payload);

    // The page has been told about every talking client by now; the listener hears only about the
    // own client. Fetching it first spares the library queries when nobody listens.
    const TalkStatusListener listener = binding.talkStatusListener();
    if (!listener) return;
    const VoiceLibApi& api = binding.voiceLib();
    int connection_status = 0;
    // A failed query or a status of 0 or less ends here, so the own id is asked only on a
    // connection that is at least being set up.
    if (api.getConnectionStatus(id, &connection_status) != cverr::ok || connection_status <= 0) return;
    std::uint16_t own_id = 0;
    // With own id 5, a report for client 7 stops here and one for client 5 goes on to the
    // listener.
    if (api.getClientID(id, &own_id) != cverr::ok || own_id != client_id) return;
    listener(id, status);
}

void ClientLibEvents::onIgnoredWhisperEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client_id) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onIgnoredWhisperEvent: {}, {}", id, kMissingRecord);
        return;
    }
    // The allow-list decides whether the page hears of the whisper: when add_client returns true
    // the handler ends quietly, and only a false leads to the event.
    if (record->whisper_receive.add_client(client_id)) return;
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
    payload["client_id"] = VariantType(client_id);
    binding.emit_event("ignoredWhisperEvent", payload);
}

void ClientLibEvents::onClientPokeEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t from,
                                        const char* from_name, const char* from_uid, const char* message) {
    std::uint16_t own_id = 0;
    // If the own id cannot be read, the poke is still delivered, with 0 as its receiver; the reset
    // discards whatever the failed call may have left.
    if (binding.voiceLib().getClientID(id, &own_id) != cverr::ok) own_id = 0;
    // A poke has no event of its own: it goes out as a textMessageEvent, and target mode 4 is how
    // the page tells it from a chat message.
    sendTextMessageEvent(binding, id, 4, own_id, from, from_name, from_uid, message);
}

void ClientLibEvents::onClientSelfVariableUpdateEvent(CVBindingBrowser& binding, cv3_scHandlerID id, int variable,
                                                      const char* old_value, const char* new_value) {
    std::string old_text = text_of(old_value), new_text = text_of(new_value);
    // Sent as separate arguments in this order, not as a property map, so the page's handler
    // depends on their position.
    binding.emit_event("onClientSelfVariableUpdateEvent", static_cast<std::uint64_t>(id),
                       static_cast<std::uint32_t>(variable), old_text, new_text);
    // Called on the reporting thread, after the page's event, with the copied texts, which hold an
    // empty text where the library passed null.
    if (const OwnVariableListener listener = binding.ownVariableListener()) listener(id, variable, old_text, new_text);
    // Reported under the library's connection locks: the microphone's connection is looked up
    // from the message-handler thread.
    if (variable == kClientInputHardwareFlag) binding.post([&binding] { binding.report_capture_connection(); });
}

void ClientLibEvents::onSoundDeviceListChangedEvent(CVBindingBrowser& binding, const std::string& mode,
                                                    int play_or_capture) {
    sendSoundDeviceList(binding, mode, play_or_capture);
}

void ClientLibEvents::sendSoundDeviceList(CVBindingBrowser& binding, const std::string& mode, int play_or_capture) {
    const VoiceLibApi& api = binding.voiceLib();
    // The list and the default device are two separate queries, each with its own error. The event
    // is sent even if one or both fail, so the page must check both error fields before it uses
    // the values.
    auto listed = bind_helpers::get_device_list(api, play_or_capture, mode);
    PropertyMap devices;
    devices["error"] = VariantType(static_cast<std::int32_t>(listed.error));
    devices["devices"] = VariantType(std::move(listed.devices));
    auto found = bind_helpers::get_default_device(api, play_or_capture, mode);
    PropertyMap device;
    device["error"] = VariantType(static_cast<std::int32_t>(found.error));
    device["device"] = VariantType(std::move(found.device));
    binding.emit_event("soundDeviceListChangedEvent", mode, static_cast<std::uint32_t>(play_or_capture), devices,
                       device);
}

// Connection 7 gives "closePlaybackDevice7". The side that waits for the close must register under
// exactly this text, or the answer below will not find it.
std::string ClientLibEvents::playbackCloseCode(uint64_t id) { return "closePlaybackDevice" + std::to_string(id); }

// Both of the library's close reports end in the same answer, so a waiting call is completed by
// whichever one arrives.
void ClientLibEvents::onPlaybackShutdownCompleteEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    onPlaybackDeviceClosedEvent(binding, id);
}

// Completes the waiting close call with success. The outcome is discarded, so a close that nobody
// waits for leaves no trace from here.
void ClientLibEvents::onPlaybackDeviceClosedEvent(CVBindingBrowser& binding, uint64_t id) {
    // The key carries the connection id, so only this connection's close can be waiting under it.
    (void)binding.returnCodes.answer_from(id, playbackCloseCode(id), cverr::ok, "", {});
}

// Lets other code raise a text message without a report from the library. The pointers stay valid
// because the strings outlive the call, and an empty name arrives as empty text, not as null.
void CVBindingBrowser::emit_text_message_event(uint64 sc_handler_id, uint16 target_mode, uint16 to_client_id,
                                               uint16 from_client_id, const std::string& from_name,
                                               const std::string& from_unique_id, const std::string& message) {
    ClientLibEvents::sendTextMessageEvent(*this, sc_handler_id, target_mode, to_client_id, from_client_id,
                                          from_name.c_str(), from_unique_id.c_str(), message.c_str());
}

}  // namespace com::corvelant::client::ui
