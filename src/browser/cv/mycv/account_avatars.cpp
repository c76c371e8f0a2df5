// The avatar members of MyCorvelant::Account and its contact avatar cache.
#include <map>
#include <utility>

#include "app_logger/app_logger.h"
#include "avatar/avatar_image.h"
#include "cv/mycv/account.h"
#include "cv/mycv/answer_once.h"
#include "cv/mycv/server_updater.h"
#include "cv/sync/facade/sync.h"
#include "mycorvelant_avatar_common.pb.h"
#include "mycorvelant_user.pb.h"
#include "settings_values/settings_values.h"

namespace com::corvelant::client::ui {

namespace acc = ::com::corvelant::account;
namespace proto = ::com::corvelant::mycorvelant::proto;
using common::Payload;

namespace {

constexpr const char* kCacheTable = "avatar_cache";
constexpr const char* kCacheKey = "contacts";
constexpr std::uint32_t kOnlineState = 2;

avatars::Avatar_List avatar_list(const proto::AvatarInfo& info) {
    avatars::Avatar_List list;
    list.reserve(static_cast<std::size_t>(info.map_size()));
    for (const auto& entry : info.map()) list.emplace_back(static_cast<std::uint32_t>(entry.state()), entry.name());
    return list;
}

}  // namespace

void MyCorvelant::Account::request_avatars(const avatars::Avatar_List& list, bool map_states, Avatars_Answer answer) {
    // The answer may come after this object is gone: it holds nothing of it.
    m_avatar_cache.request_avatar_from_urls(
        list, [answer = std::move(answer), map_states](const std::vector<Avatar_Cache::Answer>& answers) {
            std::vector<PropertyMap> entries;
            entries.reserve(answers.size());
            for (const auto& [state, url] : answers)
                entries.push_back(PropertyMap{{"url", VariantType(url)},
                                              {"state", VariantType(map_states ? avatars::page_state(state) : state)}});
            if (answer) answer(entries);
        });
}

void MyCorvelant::Account::request_own_mycv_avatar(Avatars_Answer answer) {
    const std::string text = m_sync->get_own_avatar();
    proto::AvatarData data;
    if (text.empty() || !data.ParseFromString(text)) {
        if (answer) answer({});
        return;
    }
    request_avatars(avatar_list(data.info()), true, std::move(answer));
}

void MyCorvelant::Account::request_contact_mycv_avatar(const std::string& contact_id, Avatars_Answer answer) {
    const avatars::Contacts_Avatars cache = contacts_avatars();
    const auto found = cache.find(contact_id);
    if (found == cache.end()) {
        if (answer) answer({});
        return;
    }
    request_avatars(found->second, true, std::move(answer));
}

void MyCorvelant::Account::request_avatar_with_cv_server_client_property(const std::string& property,
                                                                          Avatars_Answer answer) {
    const auto list = avatars::parse_client_property_avatars(property);
    if (!list) {
        if (answer) answer({});
        return;
    }
    request_avatars(*list, false, std::move(answer));
}

void MyCorvelant::Account::upload_own_mycv_avatar(const std::string& path, Code_Answer answer) {
    auto reply = answer_once(std::move(answer));
    // The voice servers hear of a new avatar before the page does.
    auto payload = Payload::make<1>(Payload::Management_Answer([this, reply](acc::Management_Error code) {
        if (static_cast<std::uint32_t>(code) == kDone)
            with_updater(m_mycorvelant, [](MyCorvelant::Server_Updater& updater, const std::vector<std::uint64_t>& ids) {
                updater.send_account_data(std::nullopt, ids);
            });
        reply(static_cast<std::uint32_t>(code));
    }));
    AvatarImage image;
    std::string bytes;
    if (!path.empty()) {
        // A picture that is too large is shrunk and re-encoded first.
        if (image.load_file(std::filesystem::path(path)) || image.prepare()) bytes = image.data();
    }
    if (bytes.empty()) return reply(kImageRefused);
    m_sync->upload_avatar({{static_cast<std::int32_t>(kOnlineState), std::move(bytes)}}, payload);
}

void MyCorvelant::Account::request_avatar_delete(Code_Answer answer) {
    auto reply = answer_once(std::move(answer));
    auto payload = Payload::make<1>(Payload::Management_Answer([this, reply](acc::Management_Error code) {
        if (static_cast<std::uint32_t>(code) == kDone)
            with_updater(m_mycorvelant, [](MyCorvelant::Server_Updater& updater, const std::vector<std::uint64_t>& ids) {
                updater.refresh_account_data(ids, MyCorvelant::Server_Updater::kSendEmptyAvatar);
            });
        reply(static_cast<std::uint32_t>(code));
    }));
    m_sync->delete_avatar({static_cast<std::int32_t>(kOnlineState)}, payload);
}

void MyCorvelant::Account::report_avatar(const std::string& account_id, const std::vector<std::string>& urls) {
    m_sync->report_avatar(account_id, urls, std::make_shared<Payload>());
}

void MyCorvelant::Account::prerequest_contacts_avatars(const std::vector<std::string>& ids, Bool_Answer answer) {
    proto::user::RequestContactsAvatarInfoRequest request;
    for (const auto& id : ids) {
        proto::user::AvatarRequestID::KIDKey key;
        key.set_id(id);
        request.add_id()->mutable_key()->PackFrom(key);
    }
    auto reply = answer_once(std::move(answer));
    auto payload = Payload::make<4>(Payload::Text_Answer([reply](const std::string& text) { reply(!text.empty()); }));
    if (!m_sync->prerequest_avatars(request.SerializeAsString(), payload)) reply(false);
}

void MyCorvelant::Account::on_contacts_avatars(const std::string& reply, const acc::Payload_Ptr& payload) {
    proto::user::RequestContactsAvatarInfoResponse response;
    if (!reply.empty() && response.ParseFromString(reply)) {
        std::vector<std::pair<std::string, avatars::Avatar_List>> entries;
        std::map<std::string, std::size_t> position;  // id -> its entry (a later one replaces it)
        std::vector<std::string> answered;
        for (const auto& item : response.data()) {
            proto::user::AvatarRequestID::KIDKey key;
            if (!item.id().key().Is<proto::user::AvatarRequestID::KIDKey>() || !item.id().key().UnpackTo(&key))
                continue;
            avatars::Avatar_List list = avatar_list(item.info().info());
            const auto [at, fresh] = position.emplace(key.id(), entries.size());
            if (fresh)
                entries.emplace_back(key.id(), std::move(list));
            else
                entries[at->second].second = std::move(list);
            answered.push_back(key.id());
        }
        bool all_taken = true;
        {
            std::unique_lock<std::shared_mutex> guard(m_contacts_avatars_lock);
            all_taken = avatars::apply_contact_avatars(m_contacts_avatars, entries);
        }
        if (!all_taken && !m_cache_bound_logged.exchange(true))
            app_log(spdlog::level::warn, "contact avatar cache is full or an entry is too large; entries were left out");
        save_contacts_avatars();
        if (m_ui_callbacks && m_ui_callbacks->on_avatars_prerequested_partially)
            m_ui_callbacks->on_avatars_prerequested_partially(answered);
    }
    if (!payload) return;
    if (const auto* f = payload->get<4>())
        (*f)(reply);
    else
        app_log(spdlog::level::debug, "failed to forward contact avatar response");
}

avatars::Contacts_Avatars MyCorvelant::Account::contacts_avatars() const {
    std::shared_lock<std::shared_mutex> guard(m_contacts_avatars_lock);
    return m_contacts_avatars;
}

void MyCorvelant::Account::load_contacts_avatars() {
    std::unique_lock<std::shared_mutex> guard(m_contacts_avatars_lock);
    const std::optional<std::string> stored = read_settings_json_blob(kCacheTable, kCacheKey);
    if (!stored) return;
    auto cache = avatars::contacts_avatars_from_json(*stored);
    if (!cache) {
        app_log(spdlog::level::warn, "stored contact avatar cache is damaged; starting empty");
        return;
    }
    // A stored text obeys the same bounds as the replies.
    std::vector<std::pair<std::string, avatars::Avatar_List>> entries(cache->begin(), cache->end());
    m_contacts_avatars.clear();
    if (!avatars::apply_contact_avatars(m_contacts_avatars, entries) && !m_cache_bound_logged.exchange(true))
        app_log(spdlog::level::warn, "contact avatar cache is full or an entry is too large; entries were left out");
}

void MyCorvelant::Account::save_contacts_avatars() {
    std::unique_lock<std::shared_mutex> guard(m_contacts_avatars_lock);
    write_settings_value(kCacheTable, kCacheKey, avatars::contacts_avatars_to_json(m_contacts_avatars));
}

}  // namespace com::corvelant::client::ui
