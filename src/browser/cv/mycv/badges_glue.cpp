/*
 * Connects the page's badge calls to the badge service and the image cache. Queries read the
 * service, add icon addresses from the cache where needed, and answer before they return. A
 * redemption goes out with a payload that carries the page's answer, and comes back through
 * on_redeem_result. A successful one raises m_refresh_user_badges, which makes get_badge_info ask
 * for the owned badges until the service reports a change.
 */
#include "cv/mycv/badges_glue.h"

#include <climits>
#include <unordered_set>
#include <utility>

#include "app_logger/app_logger.h"
#include "cv/badges/badges_image_manager.h"
#include "cv/mycv/answer_once.h"
#include "cv/sync/facade/sync.h"

namespace com::corvelant::client::ui {

namespace {

using common::Payload;

// Skips an empty callback, since calling an empty std::function throws. Page events and answers
// can therefore be left unset.
template <class F, class... A>
void emit(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
}

// "updatemycvdata" through the voice library: the certificate and the signed badges, no avatar.
badges::Badge_Voice badge_voice(const VoiceLibApi& api) {
    badges::Badge_Voice voice;
    voice.api = api;
    // The lambda keeps its own copy of the function table, so it does not depend on the Setup it
    // came from. It returns 1 without calling the library when the function is missing or a text
    // is too long.
    voice.update_data = [api](std::uint64_t connection, const std::string& certificate,
                              const std::string& signed_badges, int flags) -> unsigned int {
        if (!api.updateMyCorvelantData) return 1;
        // The library takes lengths as int. A size above INT_MAX would not survive the casts
        // below, so it is refused first.
        const auto too_long = [](const std::string& bytes) { return bytes.size() > static_cast<std::size_t>(INT_MAX); };
        if (too_long(certificate) || too_long(signed_badges)) return 1;
        // An empty text goes out as a null pointer with length 0, so the library never gets a
        // pointer to an empty buffer.
        return api.updateMyCorvelantData(connection, certificate.empty() ? nullptr : certificate.data(),
                                         static_cast<int>(certificate.size()),
                                         signed_badges.empty() ? nullptr : signed_badges.data(),
                                         static_cast<int>(signed_badges.size()), nullptr, 0, flags);
    };
    return voice;
}

}  // namespace

MyCorvelant::Badges::Badges(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks,
                            com::corvelant3::cv_common::IO_Service_Handler& io, Setup setup)
    : m_sync(sync), m_ui_callbacks(callbacks) {
    // These callbacks capture this and may run while the service is still being built. At that
    // point m_service is not yet set, so they must not use it; the image cache already exists.
    badges::BadgesServiceSigned::BadgeCallbacks service_callbacks;
    service_callbacks.redeem_result = [this](badges::Badges_Request_Error error, const badges::BadgeInfo& info,
                                             badges::Badge_Payload payload) { on_redeem_result(error, info, payload); };
    service_callbacks.badges_changed = [this] {
        emit(m_ui_callbacks->on_new_badge_info);
        // The service has reported a change, so get_badge_info stops asking for the owned badges
        // again.
        m_refresh_user_badges.store(false);
    };
    service_callbacks.badge_list_received = [this](const std::string& list, std::uint64_t expiry) {
        m_image_manager->update(list, expiry);
    };
    m_image_manager = std::make_unique<badges::Badges_Image_Manager>(io, setup.data_folder, std::move(setup.http));
    m_service = std::make_unique<badges::BadgesServiceSigned>(*m_sync, std::move(service_callbacks),
                                                              badge_voice(setup.voice), std::move(setup.service));
}

MyCorvelant::Badges::~Badges() {
    m_service.reset();
    m_image_manager.reset();
}

void MyCorvelant::Badges::get_active_badges(Texts_Answer answer) { emit(answer, m_service->get_active_badges()); }

void MyCorvelant::Badges::get_badge_info(Maps_Answer answer) {
    // A redeemed badge has not arrived yet: ask for the owned badges again (the flag stays until
    // they came).
    if (m_refresh_user_badges.load()) (void)m_service->request_user_badges();
    std::vector<PropertyMap> list;
    // The map key, not info.uuid, looks up the two image addresses. The refresh requested above is
    // not waited for, so this answer shows what the service holds now.
    for (const auto& [uuid, info] : m_service->get_badge_infos()) {
        PropertyMap map;
        map["name"] = VariantType(info.name);
        map["description"] = VariantType(info.description);
        map["uuid"] = VariantType(info.uuid);
        map["url"] = VariantType(m_image_manager->get_icon_url(uuid));
        map["detailed_url"] = VariantType(m_image_manager->get_details_url(uuid));
        list.push_back(std::move(map));
    }
    emit(answer, list);
}

void MyCorvelant::Badges::get_user_badges(Owned_Answer answer) {
    std::vector<PropertyMap> owned;
    // The owned badges carry only their uuid; names and images come from get_badge_info. The
    // active uuids go along as the second list.
    for (const auto& info : m_service->get_user_badges()) owned.push_back(PropertyMap{{"uuid", VariantType(info.uuid)}});
    emit(answer, owned, m_service->get_active_badges());
}

void MyCorvelant::Badges::get_badges_of_user(std::uint64_t connection, std::uint32_t client, Texts_Answer answer) {
    std::vector<std::string> uuids;
    // Checked before the cast to 16 bits: 65536 would otherwise become 0 and ask about another
    // client.
    if (client <= 0xffff) {
        std::unordered_set<std::string> taken;
        // Keeps the first appearance of a uuid and the service's order: a, b, a gives a, b.
        for (const auto& info : m_service->get_badges_of_client(connection, static_cast<std::uint16_t>(client)))
            if (taken.insert(info.uuid).second) uuids.push_back(info.uuid);
    }
    emit(answer, uuids);
}

void MyCorvelant::Badges::redeem_badge_code(const std::string& code, Code_Answer answer) {
    // Copies of reply share one spent flag. The copy in the payload and the one used for a failed
    // send can therefore give only one answer between them.
    auto reply = answer_once(std::move(answer));
    // The index 3 must match get<3> in on_redeem_result. With different indexes the answer would
    // not be found there and the page would get no result.
    auto payload = Payload::make<3>(
        Payload::Badge_Answer([reply](badges::Badges_Request_Error error) { reply(static_cast<std::uint32_t>(error)); }));
    // Not sent (no badge service): nobody would ever answer, so the page hears of it now.
    if (!m_service->redeem_badge_code(code, payload)) reply(kRefused);
}

void MyCorvelant::Badges::on_redeem_result(badges::Badges_Request_Error error, const badges::BadgeInfo&,
                                           const badges::Badge_Payload& payload) {
    if (!payload) return;
    // The flag is raised before the page is answered, so a page that reacts to the answer with
    // get_badge_info already triggers the new request.
    if (error == badges::Badges_Request_Error::success) m_refresh_user_badges.store(true);
    if (const auto* f = payload->get<3>()) {
        (*f)(error);
        return;
    }
    app_log(spdlog::level::err, "failed to call redeem badge code callback");
}

void MyCorvelant::Badges::set_active_badges(const std::vector<std::string>& uuids, Code_Answer answer) {
    // Both limits are inclusive: 256 uuids of 64 bytes pass, while 257 uuids or one of 65 bytes
    // refuse the whole choice. The service is not called then, so nothing of the choice is stored.
    bool acceptable = uuids.size() <= kMaxChosenBadges;
    for (std::size_t i = 0; acceptable && i < uuids.size(); ++i) acceptable = uuids[i].size() <= kMaxUuidBytes;
    if (!acceptable) {
        app_log(spdlog::level::warn, "refused a badge choice of {} uuids", uuids.size());
        return emit(answer, kRefused);
    }
    emit(answer, m_service->set_active_badges(uuids) ? kStored : kRefused);
}

void MyCorvelant::Badges::update_server_badges(std::uint64_t connection) { m_service->update_server_badges(connection); }

}  // namespace com::corvelant::client::ui
