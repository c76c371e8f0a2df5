// MyCorvelant::Integration: "getIntegrationInfo" and the integration types the connect path shows,
// over the integration service and the integration icon cache, which it owns. The service's lists
// become "onNewIntegrationInfoAvailable"; a new static list goes to the icon cache first. When the
// account status becomes 2 the user's integrations are asked for.
//
// Threads: the page function on the page-call thread; get_user_integration_types_text on the
// message-handler thread of the connect path; the listener on the account manager's thread; the
// service's callbacks on its threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvehttp/native_http.h"
#include "cv/badges/cache_support.h"
#include "cv/integration/integrations_service.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/sync/engine/sync_events.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

namespace integration {
class Integration_Image_Manager;
}

class MyCorvelant::Integration : public sync::SyncEventOwner {
public:
    using Maps_Answer = std::function<void(const std::vector<PropertyMap>&)>;

    struct Setup {
        std::filesystem::path data_folder;               // the icon cache's "cache" folder lies below it
        integration::IntegrationsService::Options service;  // seams of the service (clock, cloud service)
        native_http::Client_Settings http;                // of the icon downloads (tests)
    };

    // Registers the status listener, builds the icon cache, then the service, and initialises it
    // (a cached static list may reach the icon cache and the page from inside).
    Integration(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks, Setup setup);
    // The listener is shut first, then the service (its callbacks reach the cache), then the cache.
    ~Integration() override;
    Integration(const Integration&) = delete;
    Integration& operator=(const Integration&) = delete;

    // One map per static integration, in list order: "integration_name", "integration_text" (of
    // the user's first integration of that type; empty without one), "integration_image".
    void get_integration_info(Maps_Answer answer);
    std::string get_user_integration_types_text();

    integration::IntegrationsService& service() { return *m_service; }

private:
    std::unique_ptr<integration::IntegrationsService> m_service;
    std::unique_ptr<integration::Integration_Image_Manager> m_image_manager;
    sync::Sync* m_sync;
    MyCorvelant_UI_Callbacks* m_ui_callbacks;
    // What the status listener reaches; closed before the service goes.
    std::shared_ptr<cache_support::Target_Gate<integration::IntegrationsService>> m_listener_gate =
        std::make_shared<cache_support::Target_Gate<integration::IntegrationsService>>();
};

}  // namespace com::corvelant::client::ui
