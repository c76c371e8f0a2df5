// hotReload: a page that (re)loads while the program runs has missed every event so far. It gets
// the unexpected-shutdown notice, the notice of a damaged settings file kept aside, the notice
// that the settings are not saved this run (a read-only or full data folder), why the items are
// not saved (a store held or a failed save) and that a new recovery key was not saved, the sound
// modes and device lists, a replay of the status history of every live connection (which
// brings trees, clients, groups and permissions along) and the connection that has the
// microphone, all sent to that page alone. Each
// replayed status carries the status order read before it (see nextStatusOrder).
// Runs on the message-handler thread.
#include "cv/mycv/account.h"
#include "cv/sync/facade/sync.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

void CVBindingBrowser::hotReload(Callback<uint32> reply) {
    const VoiceLibApi& api = voiceLib();
    // The replay is for the page that asked: the other open pages have seen it all already, and
    // a replayed "connected" must not reach a page that has just heard a live "disconnected".
    const EmitOnlyTo only_to_the_asking_page(reply.frame());
    if (unexpectedShutdown()) {
        const auto reports = folders().browser_user_data / "Crashpad" / "reports";
        emit_event("unexpected_shutdown", reports.string());
    }
    if (!settingsKeptAside().empty()) emit_event("settings_database_replaced", settingsKeptAside());
    if (!settingsNotSaved().empty()) emit_event("settings_not_saved", settingsNotSaved());
    if (sync::Sync* engine = syncEngine()) {
        const std::string items = engine->unsaved_reason();
        if (!items.empty()) emit_event("items_not_saved", items);
    }
    if (const MyCorvelant* container = myCorvelantContainer(); container && container->account()) {
        const std::string key = container->account()->recovery_key_not_saved();
        if (!key.empty()) emit_event("recovery_key_not_saved", key);
    }

    bind_helpers::ModeListResult modes[2];
    std::vector<PropertyMap> directions;
    for (int direction = 0; direction < 2; ++direction) {
        modes[direction] = bind_helpers::get_mode_list(api, direction);
        PropertyMap entry;
        entry["error"] = VariantType(static_cast<std::int32_t>(modes[direction].error));
        entry["modes"] = VariantType(modes[direction].modes);
        entry["defaultMode"] = VariantType(bind_helpers::get_default_mode(api, direction).text);
        directions.push_back(std::move(entry));
    }
    emit_event("audioDeviceModesEvent", directions);
    for (int direction = 0; direction < 2; ++direction) {
        if (modes[direction].error != cverr::ok) continue;
        for (const std::string& mode : modes[direction].modes) ClientLibEvents::sendSoundDeviceList(*this, mode, direction);
    }

    const auto handlers = bind_helpers::get_server_connection_handler_list(api, /*destroy_disconnected=*/true);
    if (handlers.error == cverr::ok) {
        for (const std::uint64_t id : handlers.ids) {
            // Read before the status: a live report of a later change carries a higher order, and
            // the page keeps it over this replay whichever of the two reaches it first.
            const std::uint64_t order = lastStatusOrder();
            int status = 0;
            if (api.getConnectionStatus(id, &status) != cverr::ok) continue;
            for (int replayed = 1; replayed <= status; ++replayed)
                ClientLibEvents::onConnectStatusEvent(*this, id, replayed, 0, /*replay=*/true, order);
        }
    }
    // Which connection has the microphone, as the library holds it: otherwise told only when it
    // changes, which it need not do again for this page.
    emit_event("captureConnectionEvent", bind_helpers::find_capturing_connection(api));
    reply.invoke(0);
}

}  // namespace com::corvelant::client::ui
