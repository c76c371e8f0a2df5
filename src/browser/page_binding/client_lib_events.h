// ClientLibEvents: the start and stop of the voice library for the binding object, the two
// callback tables handed to it, and the handlers its slot functions call.
//
// Every slot function reaches its handler through CVBindingBrowser::instance() (set before the
// library starts, emptied after it is destroyed); an exception from a handler is caught in the
// slot function and logged at error level with the handler's name, so none crosses the library's
// C callback. Handlers run on the library thread that reports; they take the binding object and
// the slot's values in the library's order.
//
// The voice-event bridge (voice_events.cpp) fills the handlers of the move, server, talk, text
// message, poke, own-variable and playback-close slots; slot 41 sends "log" and writes the
// application log. The families' handlers are still empty (client_lib_event_handlers.cpp); the
// local test-mode hooks of slots 36 and 37 hand a chunk to the audio test only while it concerns
// the chunk's connection (audio_test_hooks.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "page_api/page_values.h"

#include "clientlib_api/cv3client_ui_functions.h"
#include "page_binding/client_lib_slots.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;

namespace client_lib_detail {
template <class Slot>
struct HandlerOf;
template <class... Args>
struct HandlerOf<void (*)(Args...)> {
    using type = void(CVBindingBrowser&, Args...);
};
}  // namespace client_lib_detail

// Rare slots 59 and 60, which have handlers of their own.
using IntegrationListSlot = decltype(ClientUIFunctionsRare::onIntegrationListEvent);                  // 59
using IntegrationListFinishedSlot = decltype(ClientUIFunctionsRare::onIntegrationListFinishedEvent);  // 60

class ClientLibEvents {
public:
    // Makes `binding` the binding instance (unless one is set: then logs "Attempting to initialize
    // binding twice" and keeps it), starts the library with both tables, mask 4 and the folders,
    // and hands it the cache stored under "RevocationList"/"Cache". Returns the start's result.
    static int initializeBinding(CVBindingBrowser& binding, const std::string& log_folder,
                                 const std::string& resources_folder);
    // Stores the library's cache under "RevocationList"/"Cache" (when it hands one out), stops
    // and destroys every connection handler and the library, then empties the binding instance.
    static void destroyBinding(CVBindingBrowser& binding);

    static ClientUIFunctions ui_functions();
    static ClientUIFunctionsRare rare_functions();
    // The shared no-op of the tables.
    static void* shared_noop();

#define CV_DECLARE_UI_HANDLER(member, handler) \
    static client_lib_detail::HandlerOf<decltype(ClientUIFunctions::member)>::type handler;
#define CV_DECLARE_RARE_HANDLER(member, handler) \
    static client_lib_detail::HandlerOf<decltype(ClientUIFunctionsRare::member)>::type handler;
    CV_UI_SLOT_FUNCTIONS(CV_DECLARE_UI_HANDLER)
    CV_RARE_SLOT_FUNCTIONS(CV_DECLARE_RARE_HANDLER)
#undef CV_DECLARE_UI_HANDLER
#undef CV_DECLARE_RARE_HANDLER

    // Slot 0; `replay` is false for the library's own reports, which take the next status order; a
    // replay carries `replay_order` (see CVBindingBrowser::nextStatusOrder).
    static void onConnectStatusEvent(CVBindingBrowser& binding, cv3_scHandlerID id, int status, unsigned int error,
                                     bool replay, std::uint64_t replay_order = 0);
    // "clientMoveEvent" for one client (types: 0 subscription or arrival at status 4, 1 plain move,
    // 2 moved by a client, 3 time-out, 4 kicked from the channel, 5 kicked from the server, 6 ban).
    // A client other than the own one leaving the server goes off the whisper allow-list; a client
    // entering the view by a move of type 1 to 6 gets its stored volume and mute.
    static void sendClientMoveEvent(CVBindingBrowser& binding, uint64_t id, uint16_t client_id, int type,
                                    const std::string& old_channel, const std::string& new_channel, int visibility,
                                    const std::optional<std::string>& message, uint16_t invoker_id,
                                    const char* invoker_name, const char* invoker_uid, uint64_t ban_time,
                                    const std::optional<PropertyMap>& properties);
    // "serverUpdatedEvent" with the server's properties.
    static void sendServerUpdatedEvent(CVBindingBrowser& binding, uint64_t id);
    // {"id", "nickname", "uid"} of the client that caused an event; nothing for id 0.
    static std::optional<PropertyMap> makeInvoker(uint16_t client_id, const char* nickname, const char* uid);

    // "textMessageEvent": slot 21, and the own poke that requestSendPrivateTextMsg reports.
    static void sendTextMessageEvent(CVBindingBrowser& binding, uint64_t id, uint16_t target_mode, uint16_t to,
                                     uint16_t from, const char* from_name, const char* from_uid, const char* message);
    // Slot 32: completes a pending playback close ("closePlaybackDevice" and the connection id).
    static void onPlaybackDeviceClosedEvent(CVBindingBrowser& binding, uint64_t id);
    // The return code under which a playback close of `id` waits.
    static std::string playbackCloseCode(uint64_t id);

    // "soundDeviceListChangedEvent" for a mode of a side (0 playback, 1 capture): the mode, the
    // side, {"error", "devices"} and {"error", "device"} (the mode's default device).
    static void sendSoundDeviceList(CVBindingBrowser& binding, const std::string& mode, int play_or_capture);

    // Slot 33, with the mode copied.
    static void onSoundDeviceListChangedEvent(CVBindingBrowser& binding, const std::string& mode, int play_or_capture);
    // Rare slots 59 and 60.
    static client_lib_detail::HandlerOf<IntegrationListSlot>::type onIntegrationListEvent;
    static client_lib_detail::HandlerOf<IntegrationListFinishedSlot>::type onIntegrationListFinishedEvent;
};

}  // namespace com::corvelant::client::ui
