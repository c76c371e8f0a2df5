// MyCorvelant::Badges: the page's badge functions over the badge service and the badge image
// cache, which it owns. The service's callbacks become page events ("onNewBadgeInfoAvailable") and
// the answers of badge-code redemptions; every global list the service takes over goes to the
// image cache, whose URLs the badge maps carry.
//
// Every page function answers exactly once: at once, or (a redemption) when the account service
// answered.
//
// Threads: page functions on the page-call thread; update_server_badges on the glue's worker; the
// service's callbacks on its threads. m_refresh_user_badges is the only state written by several
// threads (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvehttp/native_http.h"
#include "cv/badges/badges_service_signed.h"
#include "cv/mycv/my_corvelant.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

namespace badges {
class Badges_Image_Manager;
}

class MyCorvelant::Badges {
public:
    using Code_Answer = std::function<void(std::uint32_t)>;
    using Texts_Answer = std::function<void(const std::vector<std::string>&)>;
    using Maps_Answer = std::function<void(const std::vector<PropertyMap>&)>;
    using Owned_Answer = std::function<void(const std::vector<PropertyMap>&, const std::vector<std::string>&)>;

    // Answers of "setActiveBadges" and of a redemption that could not be sent.
    static constexpr std::uint32_t kStored = 0;
    static constexpr std::uint32_t kRefused = 1;
    // A choice longer than this, or naming a uuid longer than kMaxUuidBytes, is refused: no badge
    // list holds that many, and the choice travels in the synchronised configuration item.
    static constexpr std::size_t kMaxChosenBadges = 256;
    static constexpr std::size_t kMaxUuidBytes = 64;

    struct Setup {
        std::filesystem::path data_folder;  // the image cache's "cache" folder lies below it
        VoiceLibApi voice{};
        badges::BadgesServiceSigned::Options service;  // seams of the service (clock, badge service)
        native_http::Client_Settings http;              // of the image downloads (tests)
    };

    // Builds the image cache on `io`, then the service (which may hand its cached list to the
    // cache while it is being built). `io` outlives this object.
    Badges(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks, com::corvelant3::cv_common::IO_Service_Handler& io,
           Setup setup);
    // The service goes first (its callbacks reach the cache), then the cache.
    ~Badges();
    Badges(const Badges&) = delete;
    Badges& operator=(const Badges&) = delete;

    // Page functions.
    void get_active_badges(Texts_Answer answer);
    void get_badge_info(Maps_Answer answer);
    void get_user_badges(Owned_Answer answer);
    // A client id beyond 16 bits names no client: the answer is empty.
    void get_badges_of_user(std::uint64_t connection, std::uint32_t client, Texts_Answer answer);
    void redeem_badge_code(const std::string& code, Code_Answer answer);
    void set_active_badges(const std::vector<std::string>& uuids, Code_Answer answer);

    // The voice event bridge: a connection's own client id became known.
    void update_server_badges(std::uint64_t connection);

    badges::BadgesServiceSigned& service() { return *m_service; }
    badges::Badges_Image_Manager& image_manager() { return *m_image_manager; }

private:
    void on_redeem_result(badges::Badges_Request_Error error, const badges::BadgeInfo& info,
                          const badges::Badge_Payload& payload);

    std::unique_ptr<badges::Badges_Image_Manager> m_image_manager;
    std::unique_ptr<badges::BadgesServiceSigned> m_service;
    std::atomic<bool> m_refresh_user_badges{false};
    sync::Sync* m_sync;
    MyCorvelant_UI_Callbacks* m_ui_callbacks;
};

}  // namespace com::corvelant::client::ui
