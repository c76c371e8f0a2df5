#include "page_binding/identity_sync.h"

#include "cv/mycv/default_items.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/mycv/sync_glue.h"

namespace com::corvelant::client::ui {

namespace {

IdentityRecord record_of(const sync::Identity& identity) {
    IdentityRecord record;
    record.uuid = identity.uuid;
    record.identity = identity.unique_identity;
    record.name = identity.id_name;
    record.nickname = identity.nickname;
    record.phonetic_nickname = identity.phonetic_nickname;
    record.is_default = identity.is_default;
    record.location = static_cast<int>(identity.location);
    return record;
}

sync::Identity identity_of(const IdentityRecord& record) {
    sync::Identity identity;
    identity.uuid = record.uuid;
    identity.unique_identity = record.identity;
    identity.id_name = record.name;
    identity.nickname = record.nickname;
    identity.phonetic_nickname = record.phonetic_nickname;
    identity.is_default = record.is_default;
    identity.location = record.location == 1 ? sync::Sync_Location_Remote : sync::Sync_Location_Local;
    return identity;
}

}  // namespace

std::vector<IdentityRecord> IdentitySync::get_identities() const {
    std::vector<IdentityRecord> out;
    MyCorvelant* container = container_();
    MyCorvelant::Sync* glue = container ? container->sync_glue() : nullptr;
    if (!glue) return out;
    for (const auto& identity : glue->get_identities()) out.push_back(record_of(identity));
    return out;
}

void IdentitySync::ensure_default_items(const std::string& nickname, const std::function<void()>& done) {
    MyCorvelant* container = container_();
    if (container && container->default_items() && get_identities().empty())
        container->default_items()->setup_offline_account(nickname, [](std::uint32_t) {});
    if (done) done();
}

std::string IdentitySync::add(IdentityRecord record) {
    MyCorvelant* container = container_();
    MyCorvelant::Sync* glue = container ? container->sync_glue() : nullptr;
    if (!glue) return {};
    record.uuid.clear();  // stored under a new uuid
    const auto [added, refused] = glue->add_identities({identity_of(record)});
    return added.empty() ? std::string() : added.front().uuid;
}

IdentityRecord IdentitySync::get_identity(const std::string& uuid) const {
    MyCorvelant* container = container_();
    MyCorvelant::Sync* glue = container ? container->sync_glue() : nullptr;
    if (!glue || uuid.empty()) return {};
    return record_of(glue->get_identity(uuid));
}

bool IdentitySync::update_identity(const IdentityRecord& record) {
    MyCorvelant* container = container_();
    MyCorvelant::Sync* glue = container ? container->sync_glue() : nullptr;
    if (!glue || record.uuid.empty()) return false;
    if (glue->get_identity(record.uuid).uuid != record.uuid) return false;
    return glue->update_identity(identity_of(record));
}

IdentityAddResult IdentitySync::add_identities(std::vector<IdentityRecord> records) {
    IdentityAddResult result;
    MyCorvelant* container = container_();
    MyCorvelant::Sync* glue = container ? container->sync_glue() : nullptr;
    if (!glue) {
        result.refused = std::move(records);
        return result;
    }
    std::vector<sync::Identity> identities;
    for (auto& record : records) {
        record.uuid.clear();  // each is stored under a new uuid
        identities.push_back(identity_of(record));
    }
    auto [added, refused] = glue->add_identities(identities);
    for (const auto& identity : added) result.added.push_back(record_of(identity));
    for (const auto& identity : refused) result.refused.push_back(record_of(identity));
    return result;
}

void IdentitySync::store_account_data() {
    ++account_data_requests_;
    MyCorvelant* container = container_();
    if (MyCorvelant::Sync* glue = container ? container->sync_glue() : nullptr) glue->get_account_data();
}

}  // namespace com::corvelant::client::ui
