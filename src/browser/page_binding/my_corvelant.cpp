#include "page_binding/binding_backends.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/identity_facts.h"
#include "page_binding/mycv_ui_callbacks.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui {

MyCorvelant::MyCorvelant(CVBindingBrowser* owner)
    : binding(owner), identities(owner->voiceLib()), hotkey_profiles(random_profile_uuid), worker(std::make_unique<com::corvelant3::cv_common::IO_Service_Handler>()) {
    parts.sync = make_interim_sync_part(identities, owner->voiceLib());
}

// Members go in reverse order: the worker (draining its jobs), then the record, then the engine.
MyCorvelant::~MyCorvelant() = default;

void MyCorvelant::init(std::unique_ptr<sync::Sync> sync, std::unique_ptr<MyCorvelant_UI_Callbacks> record) {
    sync_impl = std::move(sync);
    callbacks = std::move(record);
}

void MyCorvelant::shutdown() {
    if (sync_impl) sync_impl->shutdown();
}

}  // namespace com::corvelant::client::ui
