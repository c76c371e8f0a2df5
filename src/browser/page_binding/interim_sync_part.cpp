// The sync part until the synchronised item store lands.
#include <optional>

#include "page_binding/account_glue.h"
#include "page_binding/identity_facts.h"
#include "page_binding/identity_sync.h"

namespace com::corvelant::client::ui {

namespace {

constexpr uint32 kCurrentlyNotPossible = 1796;

class InterimSyncPart final : public SyncPart {
public:
    // Without `api`, records carry an empty "unique_id" and a "quality" of 0.
    InterimSyncPart(IdentitySync& identities, std::optional<VoiceLibApi> api)
        : identities_(identities), api_(std::move(api)) {}

    void bookmarks(GlueReply<uint32, PropertyMap> reply) override {
        reply(0, PropertyMap{{"bookmarks", VariantType(vector<PropertyMap>())},
                             {"folders", VariantType(vector<PropertyMap>())}});
    }
    void identities(GlueReply<uint32, vector<PropertyMap>> reply) override {
        vector<PropertyMap> records;
        for (const auto& identity : identities_.get_identities()) {
            const IdentityFacts facts = api_ ? identity_facts(*api_, identity) : IdentityFacts();
            records.push_back(PropertyMap{{"uuid", VariantType::from_string(identity.uuid)},
                                          {"name", VariantType::from_string(identity.name)},
                                          {"nickname", VariantType::from_string(identity.nickname)},
                                          {"phonetic_nicknames", VariantType::from_string(identity.phonetic_nickname)},
                                          {"is_default", VariantType(identity.is_default)},
                                          {"unique_id", VariantType::from_string(facts.unique_id)},
                                          {"quality", VariantType(static_cast<std::int32_t>(facts.quality))},
                                          {"is_remote", VariantType(false)}});
        }
        reply(0, std::move(records));
    }
    void apply_items(const vector<PropertyMap>&, GlueReply<uint32> reply) override { reply(0); }
    void sync_enabled(GlueReply<bool> reply) override { reply(false); }
    void set_sync_enabled(bool) override {}
    void ensure_default_items(const string& nickname, GlueReply<uint32> reply) override {
        identities_.ensure_default_items(nickname, [] {});
        reply(identities_.get_identities().empty() ? kCurrentlyNotPossible : 0);
    }

private:
    IdentitySync& identities_;
    const std::optional<VoiceLibApi> api_;
};

}  // namespace

std::unique_ptr<SyncPart> make_interim_sync_part(IdentitySync& identities) {
    return std::make_unique<InterimSyncPart>(identities, std::nullopt);
}

std::unique_ptr<SyncPart> make_interim_sync_part(IdentitySync& identities, VoiceLibApi api) {
    return std::make_unique<InterimSyncPart>(identities, std::move(api));
}

}  // namespace com::corvelant::client::ui
