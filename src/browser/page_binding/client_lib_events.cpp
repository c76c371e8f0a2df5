#include "page_binding/client_lib_events.h"

#include <exception>
#include <optional>
#include <utility>

#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"
#include "settings_db/settings_database.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr const char* kCacheTable = "RevocationList";
constexpr const char* kCacheKey = "Cache";
// Every library log line to slot 41; the library keeps no log file of its own.
constexpr int kLogToCallback = 4;

// Runs `call` on the binding instance; nothing when there is none. No exception leaves.
template <class Call>
void deliver(const char* handler, Call&& call) noexcept {
    CVBindingBrowser* binding = CVBindingBrowser::instance();
    if (!binding) return;
    try {
        call(*binding);
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "{}: the voice library's callback failed: {}", handler, error.what());
    } catch (...) {
        app_log(spdlog::level::err, "{}: the voice library's callback failed", handler);
    }
}

template <auto Handler>
struct HandlerName;
#define CV_HANDLER_NAME(member, handler)                                   \
    template <>                                                            \
    struct HandlerName<&ClientLibEvents::handler> {                        \
        static constexpr const char* value = #handler;                     \
    };
CV_UI_SLOT_FUNCTIONS(CV_HANDLER_NAME)
CV_RARE_SLOT_FUNCTIONS(CV_HANDLER_NAME)
#undef CV_HANDLER_NAME

// One distinct slot function per handler, with the slot's own parameter list.
template <class Slot>
struct SlotFunction;
template <class... Args>
struct SlotFunction<void (*)(Args...)> {
    template <void (*Handler)(CVBindingBrowser&, Args...)>
    static void call(Args... args) {
        deliver(HandlerName<Handler>::value, [&](CVBindingBrowser& binding) { Handler(binding, args...); });
    }
};

void noop() {}

template <class Slot>
Slot as_slot(void (*function)()) {
    return reinterpret_cast<Slot>(function);
}

void slot_connect_status(cv3_scHandlerID id, int status, unsigned int error) {
    deliver("onConnectStatusEvent", [&](CVBindingBrowser& binding) {
        ClientLibEvents::onConnectStatusEvent(binding, id, status, error, /*replay=*/false);
    });
}
void slot_sound_device_list_changed(const char* mode, int play_or_capture) {
    deliver("onSoundDeviceListChangedEvent", [&](CVBindingBrowser& binding) {
        ClientLibEvents::onSoundDeviceListChangedEvent(binding, std::string(mode ? mode : ""), play_or_capture);
    });
}
void slot_integration_list(cv3_scHandlerID id, int type, const char* integration, int integration_length,
                           const char* user_info, int user_info_length, const char* text) {
    deliver("onIntegrationListEvent", [&](CVBindingBrowser& binding) {
        ClientLibEvents::onIntegrationListEvent(binding, id, type, integration, integration_length, user_info,
                                                user_info_length, text);
    });
}
void slot_integration_list_finished(cv3_scHandlerID id, const char* text) {
    deliver("onIntegrationListFinishedEvent",
            [&](CVBindingBrowser& binding) { ClientLibEvents::onIntegrationListFinishedEvent(binding, id, text); });
}

}  // namespace

void* ClientLibEvents::shared_noop() { return reinterpret_cast<void*>(&noop); }

ClientUIFunctions ClientLibEvents::ui_functions() {
    ClientUIFunctions table{};
    table.onConnectStatusChangeEvent = &slot_connect_status;
    table.onServerProtocolVersionEvent = as_slot<decltype(table.onServerProtocolVersionEvent)>(&noop);
    table.onSoundDeviceListChangedEvent = &slot_sound_device_list_changed;
#define CV_FILL(member, handler)                                                                     \
    table.member = &SlotFunction<decltype(ClientUIFunctions::member)>::template call<&ClientLibEvents::handler>;
    CV_UI_SLOT_FUNCTIONS(CV_FILL)
#undef CV_FILL
    return table;
}

ClientUIFunctionsRare ClientLibEvents::rare_functions() {
    ClientUIFunctionsRare table{};
#define CV_FILL(member, handler)                                                                         \
    table.member = &SlotFunction<decltype(ClientUIFunctionsRare::member)>::template call<&ClientLibEvents::handler>;
    CV_RARE_SLOT_FUNCTIONS(CV_FILL)
#undef CV_FILL
    table.onPermOverviewEvent = as_slot<decltype(table.onPermOverviewEvent)>(&noop);                      // 26
    table.onPermOverviewFinishedEvent = as_slot<decltype(table.onPermOverviewFinishedEvent)>(&noop);      // 27
    table.onServerLogEvent = as_slot<decltype(table.onServerLogEvent)>(&noop);                            // 34
    table.onServerLogFinishedEvent = as_slot<decltype(table.onServerLogFinishedEvent)>(&noop);            // 35
    table.onMessageListEvent = as_slot<decltype(table.onMessageListEvent)>(&noop);                        // 36
    table.onMessageEvent = as_slot<decltype(table.onMessageEvent)>(&noop);                                // 37
    table.onClientDBIDfromUIDEvent = as_slot<decltype(table.onClientDBIDfromUIDEvent)>(&noop);            // 38
    table.onClientNamefromUIDEvent = as_slot<decltype(table.onClientNamefromUIDEvent)>(&noop);            // 39
    table.onClientNamefromDBIDEvent = as_slot<decltype(table.onClientNamefromDBIDEvent)>(&noop);          // 40
    table.onComplainListEvent = as_slot<decltype(table.onComplainListEvent)>(&noop);                      // 42
    table.onBanListEvent = as_slot<decltype(table.onBanListEvent)>(&noop);                                // 43
    table.onClientServerQueryLoginPasswordEvent =
        as_slot<decltype(table.onClientServerQueryLoginPasswordEvent)>(&noop);                            // 44
    table.onPluginCmdEvent = as_slot<decltype(table.onPluginCmdEvent)>(&noop);                            // 45
    table.onTokenAddEvent = as_slot<decltype(table.onTokenAddEvent)>(&noop);                              // 46
    table.onClientDBListEvent = as_slot<decltype(table.onClientDBListEvent)>(&noop);                      // 49
    table.onClientDBListFinishedEvent = as_slot<decltype(table.onClientDBListFinishedEvent)>(&noop);      // 50
    table.onClientDBFindEvent = as_slot<decltype(table.onClientDBFindEvent)>(&noop);                      // 51
    table.onClientDBFindFinishedEvent = as_slot<decltype(table.onClientDBFindFinishedEvent)>(&noop);      // 52
    table.onRawServerCommandEvent = as_slot<decltype(table.onRawServerCommandEvent)>(&noop);              // 53
    table.onRdEvent = as_slot<decltype(table.onRdEvent)>(&noop);                                          // 54
    table.onServerTempPasswordListEvent = as_slot<decltype(table.onServerTempPasswordListEvent)>(&noop);  // 55
    // 56 to 63: no-op, except the integration list (59) and its end (60).
    table.slot56 = as_slot<decltype(table.slot56)>(&noop);
    table.onIntegrationAddEvent = as_slot<decltype(table.onIntegrationAddEvent)>(&noop);                  // 57
    table.onIntegrationDelEvent = as_slot<decltype(table.onIntegrationDelEvent)>(&noop);                  // 58
    table.onIntegrationListEvent = &slot_integration_list;                                                // 59
    table.onIntegrationListFinishedEvent = &slot_integration_list_finished;                               // 60
    table.onIntegrationActionAddEvent = as_slot<decltype(table.onIntegrationActionAddEvent)>(&noop);      // 61
    table.onIntegrationActionListEvent = as_slot<decltype(table.onIntegrationActionListEvent)>(&noop);    // 62
    table.onIntegrationActionListFinishedEvent =
        as_slot<decltype(table.onIntegrationActionListFinishedEvent)>(&noop);                            // 63
    return table;
}

int ClientLibEvents::initializeBinding(CVBindingBrowser& binding, const std::string& log_folder,
                                       const std::string& resources_folder) {
    CVBindingBrowser* expected = nullptr;
    if (!CVBindingBrowser::instance_.compare_exchange_strong(expected, &binding))
        app_log(spdlog::level::critical, "Attempting to initialize binding twice");

    const VoiceLibApi& api = binding.voiceLib();
    const ClientUIFunctions ui = ui_functions();
    const ClientUIFunctionsRare rare = rare_functions();
    const unsigned int started =
        api.initClientLib(&ui, &rare, kLogToCallback, log_folder.c_str(), resources_folder.c_str());

    std::optional<std::string> cache;
    if (SettingsDatabase* settings = get_settings_database()) cache = settings->get_value(kCacheTable, kCacheKey);
    // A refused cache (1538) only means the library fetches its lists anew.
    if (cache)
        (void)api.loadClientLibCache(cache->data(), static_cast<int>(cache->size()));
    else
        (void)api.loadClientLibCache(nullptr, 0);
    return static_cast<int>(started);
}

void ClientLibEvents::destroyBinding(CVBindingBrowser& binding) {
    const VoiceLibApi& api = binding.voiceLib();
    void* data = nullptr;
    int length = 0;
    if (api.getClientLibCache(&data, &length) == cverr::ok) {
        if (SettingsDatabase* settings = get_settings_database()) {
            std::string bytes;
            if (data && length > 0) bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
            try {
                settings->set_value(kCacheTable, kCacheKey, SettingsValue::text(bytes));
            } catch (const std::exception& error) {
                app_log(spdlog::level::err, "the voice library's cache could not be stored: {}", error.what());
            }
        }
    }
    if (data) (void)api.freeMemory(data);
    bind_helpers::shutdown_client_lib(api, "");
    // Emptied only after the library (and every thread that could call back) is gone; a second
    // binding that never became the instance leaves the first one in place.
    CVBindingBrowser* self = &binding;
    CVBindingBrowser::instance_.compare_exchange_strong(self, nullptr);
}

void ClientLibEvents::onUserLoggingMessageEvent(CVBindingBrowser& binding, const char* message, int level,
                                                const char* channel, uint64_t id, const char* time,
                                                const char* complete) {
    const auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    PropertyMap line;
    line["level"] = VariantType(static_cast<std::uint32_t>(level));
    line["message"] = VariantType(text(message));
    line["channel"] = VariantType(text(channel));
    line["id"] = VariantType(id);
    line["time"] = VariantType(text(time));
    line["complete"] = VariantType(text(complete));
    binding.emit_event("log", line);
    spdlog::level::level_enum mapped;
    switch (level) {
        case 0: mapped = spdlog::level::critical; break;
        case 1: mapped = spdlog::level::err; break;
        case 2: mapped = spdlog::level::warn; break;
        case 3: mapped = spdlog::level::debug; break;
        case 4: mapped = spdlog::level::info; break;
        case 5: mapped = spdlog::level::trace; break;
        default: return;
    }
    app_log(mapped, "{}", message ? message : "");
}

}  // namespace com::corvelant::client::ui
