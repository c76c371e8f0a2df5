/*
 * Builds, replaces and tears down the page-facing glue around one sync facade. The constructor
 * starts just the I/O worker; init takes the facade and the event record, builds the glue objects
 * on raw pointers to them and wraps the glue in the page parts. Because of those raw pointers and
 * references, teardown runs from the users to the used: parts, glue, then what the glue stands on.
 * Call shutdown while the facade is still there, before destruction.
 */
#include "cv/mycv/my_corvelant.h"

#include "app_logger/app_logger.h"
#include "cv/mycv/account.h"
#include "cv/mycv/account_part.h"
#include "cv/mycv/badges_glue.h"
#include "cv/mycv/integration_glue.h"
#include "cv/mycv/server_updater.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/page_parts.h"
#include "cv/mycv/sync_glue.h"
#include "cv/sync/facade/sync.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui {

// Until init runs, the facade, the record and the glue accessors return null and the parts are
// empty.
MyCorvelant::MyCorvelant(CVBindingBrowser* browser, Mycv_Host host)
    : m_browser(browser), m_host(std::move(host)), m_io(std::make_unique<com::corvelant3::cv_common::IO_Service_Handler>()) {}

// The glue objects, the worker (drained and joined), the record, the facade.
MyCorvelant::~MyCorvelant() { release_glue(); }

// Whatever listens on the facade goes before it; the updater, which the account glue's listeners
// reach, after the account glue.
void MyCorvelant::release_glue() {
    // The parts hold plain references to the glue objects, so they are dropped before the first of
    // these is reset.
    parts = AccountGlueParts();
    m_badges.reset();
    m_integration.reset();
    m_account.reset();
    m_server_updater.reset();
    m_sync_glue.reset();
    m_default_items.reset();
}

// May be called again: the earlier glue, facade and record are then replaced.
void MyCorvelant::init(std::unique_ptr<sync::Sync> sync, std::unique_ptr<MyCorvelant_UI_Callbacks> callbacks) {
    // Whatever listens on the old facade goes before the facade is replaced.
    release_glue();
    // The old facade is destroyed here, while the old event record still exists; the record
    // follows on the next line.
    m_sync = std::move(sync);
    m_ui_callbacks = std::move(callbacks);
    // With either one missing no glue is built and the parts stay empty.
    if (!m_sync || !m_ui_callbacks) return;
    // The lambda below keeps its own copy of the voice functions and does not refer to this
    // object.
    const VoiceLibApi voice = m_host.voice;
    m_default_items = std::make_unique<Default_Items>(m_sync.get(), m_ui_callbacks.get(),
                                                      [voice] { return create_identity_text(voice); });
    m_sync_glue = std::make_unique<Sync>(m_sync.get(), m_ui_callbacks.get(), this);
    parts.sync = make_mycv_sync_part(*m_sync_glue, *m_default_items);
    parts.item_defaults = make_mycv_item_defaults_part(*m_default_items);
    if (!m_host.data_folder.empty()) {
        m_account = std::make_unique<Account>(m_sync.get(), m_ui_callbacks.get(), *m_io, this, m_host.data_folder);
        parts.account = make_mycv_account_part(*m_account);

        MyCorvelant::Integration::Setup integration_setup;
        integration_setup.data_folder = m_host.data_folder;
        m_integration = std::make_unique<Integration>(m_sync.get(), m_ui_callbacks.get(), std::move(integration_setup));
        parts.integration = make_mycv_integration_part(*m_integration);

        MyCorvelant::Badges::Setup badges_setup;
        badges_setup.data_folder = m_host.data_folder;
        badges_setup.voice = m_host.voice;
        m_badges = std::make_unique<Badges>(m_sync.get(), m_ui_callbacks.get(), *m_io, std::move(badges_setup));
        parts.badges = make_mycv_badges_part(*m_badges);
    }
    // Needs no data folder, so it is built in either case. Until this line server_updater()
    // returns null, also while the account, integration and badge glue are being constructed.
    m_server_updater = std::make_unique<Server_Updater>(m_sync.get(), this);
    parts.server_push = make_mycv_server_push_part(*m_server_updater);
}

void MyCorvelant::shutdown() {
    // Without a facade there is nothing to store or stop. The glue objects are left standing here
    // and go with the destructor or the next init.
    if (!m_sync) return;
    m_sync->get_account_data();
    (void)m_sync->sync_now();
    m_sync->shutdown();
}

std::string MyCorvelant::create_identity_text(const VoiceLibApi& voice) {
    char* text = nullptr;
    // A voice library without this function is treated like a refusal, with code 1.
    const unsigned int code = voice.createIdentity ? voice.createIdentity(&text) : 1u;
    // Code 0 with no text is a failure as well; the log entry then shows 0.
    if (code != 0 || text == nullptr) {
        app_log(spdlog::level::err, "Failed to create identity: {}", code);
        return std::string();
    }
    // The buffer comes from the voice library and must go back through its own freeMemory, so the
    // text is copied out first.
    std::string copy(text);
    if (voice.freeMemory) (void)voice.freeMemory(text);
    return copy;
}

// Just fills a record; nothing is stored or sent. "Default" is the identity's name in the list,
// while the nickname is the caller's. Fields not set here, such as the sort order, keep their
// defaults.
sync::Identity MyCorvelant::Identity(const std::string& unique_identity, const std::string& uuid,
                                     const std::string& nickname) {
    sync::Identity identity;
    identity.location = sync::Sync_Location_Remote;
    identity.uuid = uuid;
    identity.id_name = "Default";
    identity.nickname = nickname;
    identity.unique_identity = unique_identity;
    identity.is_default = true;
    return identity;
}

}  // namespace com::corvelant::client::ui
