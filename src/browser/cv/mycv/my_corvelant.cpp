#include "cv/mycv/my_corvelant.h"

#include "app_logger/app_logger.h"
#include "cv/mycv/account.h"
#include "cv/mycv/account_part.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/page_parts.h"
#include "cv/mycv/sync_glue.h"
#include "cv/sync/facade/sync.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui {

MyCorvelant::MyCorvelant(CVBindingBrowser* browser, Mycv_Host host)
    : m_browser(browser), m_host(std::move(host)), m_io(std::make_unique<com::corvelant3::cv_common::IO_Service_Handler>()) {}

// Reverse member order: the sync glue and the default items, the worker (drained and joined), the
// record, the facade.
MyCorvelant::~MyCorvelant() {
    parts = AccountGlueParts();
    m_account.reset();
    m_sync_glue.reset();
    m_default_items.reset();
}

void MyCorvelant::init(std::unique_ptr<sync::Sync> sync, std::unique_ptr<MyCorvelant_UI_Callbacks> callbacks) {
    // Whatever listens on the old facade goes before the facade is replaced.
    parts.sync.reset();
    parts.item_defaults.reset();
    parts.account.reset();
    m_account.reset();
    m_sync_glue.reset();
    m_default_items.reset();
    m_sync = std::move(sync);
    m_ui_callbacks = std::move(callbacks);
    if (!m_sync || !m_ui_callbacks) return;
    const VoiceLibApi voice = m_host.voice;
    m_default_items = std::make_unique<Default_Items>(m_sync.get(), m_ui_callbacks.get(),
                                                      [voice] { return create_identity_text(voice); });
    m_sync_glue = std::make_unique<Sync>(m_sync.get(), m_ui_callbacks.get(), this);
    parts.sync = make_mycv_sync_part(*m_sync_glue, *m_default_items);
    parts.item_defaults = make_mycv_item_defaults_part(*m_default_items);
    if (!m_host.data_folder.empty()) {
        m_account = std::make_unique<Account>(m_sync.get(), m_ui_callbacks.get(), *m_io, this, m_host.data_folder);
        parts.account = make_mycv_account_part(*m_account);
    }
}

void MyCorvelant::shutdown() {
    if (!m_sync) return;
    m_sync->get_account_data();
    (void)m_sync->sync_now();
    m_sync->shutdown();
}

std::string MyCorvelant::create_identity_text(const VoiceLibApi& voice) {
    char* text = nullptr;
    const unsigned int code = voice.createIdentity ? voice.createIdentity(&text) : 1u;
    if (code != 0 || text == nullptr) {
        app_log(spdlog::level::err, "Failed to create identity: {}", code);
        return std::string();
    }
    std::string copy(text);
    if (voice.freeMemory) (void)voice.freeMemory(text);
    return copy;
}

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
