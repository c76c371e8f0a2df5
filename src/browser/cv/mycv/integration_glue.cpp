/*
 * Joins the integrations service and its image cache for the page. When the account becomes
 * connected, a listener asks the service for the user's integrations; the service's callbacks then
 * refresh the images and raise the page event. Queries combine the static list, the user's entries
 * and the image addresses. The listener reaches the service only through a gate, opened once the
 * service exists and closed before it goes.
 */
#include "cv/mycv/integration_glue.h"

#include <utility>

#include "cv/integration/integration_image_manager.h"
#include "cv/sync/facade/sync.h"

namespace com::corvelant::client::ui {

namespace {

namespace acc = ::com::corvelant::account;

template <class F, class... A>
void emit(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
}

}  // namespace

MyCorvelant::Integration::Integration(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks, Setup setup)
    : sync::SyncEventOwner(sync->event_handler()), m_sync(sync), m_ui_callbacks(callbacks) {
    m_image_manager =
        std::make_unique<integration::Integration_Image_Manager>(std::move(setup.data_folder), std::move(setup.http));
    // The listener captures the gate instead of this, as it is added before the service exists.
    const auto gate = m_listener_gate;
    add(std::make_unique<sync::EventT<sync::Event_Account_Status>>([gate](acc::Account_Status status) {
        if (status != acc::Account_Status::connected) return;
        gate->run([](integration::IntegrationsService& service) { service.request_user_integration_information(); });
    }));
    integration::IntegrationsService::IntegrationCallbacks service_callbacks;
    service_callbacks.integrations_changed = [this] { emit(m_ui_callbacks->on_new_integration_info); };
    service_callbacks.static_information_received = [this](const std::string& list, std::uint64_t) {
        // Images are updated before the event, so a page that asks again at once gets addresses
        // from the new list.
        m_image_manager->update(list);
        emit(m_ui_callbacks->on_new_integration_info);
    };
    m_service = std::make_unique<integration::IntegrationsService>(*m_sync, std::move(service_callbacks),
                                                                   std::move(setup.service));
    // The gate opens before initialize(), so a connected status arriving during initialization can
    // already reach the service.
    m_listener_gate->open(m_service.get());
    m_service->initialize();
}

MyCorvelant::Integration::~Integration() {
    // The base class is destroyed only after this body, so the gate must close before the service
    // is deleted. The image cache goes last because the service's callbacks use it.
    m_listener_gate->close(m_service.get());
    m_service.reset();
    m_image_manager.reset();
}

void MyCorvelant::Integration::get_integration_info(Maps_Answer answer) {
    const std::vector<integration::UserIntegration> user = m_service->get_user_integrations();
    std::vector<PropertyMap> list;
    // The static list decides what the page sees. With static types A and B and a user entry for
    // B, A gets an empty text and B the user's. A user entry of an unlisted type does not appear,
    // and the first of several entries of one type wins.
    for (const auto& entry : m_service->get_static_integrations()) {
        std::string text;
        for (const auto& mine : user)
            if (mine.type == entry.type) {
                text = mine.text;
                break;
            }
        PropertyMap map;
        map["integration_name"] = VariantType(entry.name);
        map["integration_text"] = VariantType(std::move(text));
        map["integration_image"] = VariantType(m_image_manager->get_image_url(entry.type));
        list.push_back(std::move(map));
    }
    emit(answer, list);
}

std::string MyCorvelant::Integration::get_user_integration_types_text() {
    return m_service->get_user_integration_types_text();
}

}  // namespace com::corvelant::client::ui
