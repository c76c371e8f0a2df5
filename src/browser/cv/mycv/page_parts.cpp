#include "cv/mycv/page_parts.h"

#include "cv/mycv/default_items.h"
#include "cv/mycv/sync_glue.h"

namespace com::corvelant::client::ui {

namespace {

class Mycv_Sync_Part final : public SyncPart {
public:
    Mycv_Sync_Part(MyCorvelant::Sync& glue, MyCorvelant::Default_Items& defaults) : glue_(glue), defaults_(defaults) {}

    void bookmarks(GlueReply<uint32, PropertyMap> reply) override {
        glue_.get_bookmark_map([&](std::uint32_t code, const PropertyMap& map) { reply(code, map); });
    }
    void identities(GlueReply<uint32, vector<PropertyMap>> reply) override {
        glue_.identity_to_map([&](std::uint32_t code, const std::vector<PropertyMap>& list) { reply(code, list); });
    }
    void apply_items(const vector<PropertyMap>& actions, GlueReply<uint32> reply) override {
        glue_.applyItems(actions, [&](std::uint32_t code) { reply(code); });
    }
    void sync_enabled(GlueReply<bool> reply) override {
        glue_.get_sync_enabled_state([&](bool on) { reply(on); });
    }
    void set_sync_enabled(bool enabled) override { glue_.set_sync_enabled_state(enabled); }
    void ensure_default_items(const string& nickname, GlueReply<uint32> reply) override {
        defaults_.setup_offline_account(nickname, [&](std::uint32_t code) { reply(code); });
    }

private:
    MyCorvelant::Sync& glue_;
    MyCorvelant::Default_Items& defaults_;
};

class Mycv_Item_Defaults_Part final : public ItemDefaultsPart {
public:
    explicit Mycv_Item_Defaults_Part(MyCorvelant::Default_Items& defaults) : defaults_(defaults) {}
    void account_state(GlueReply<uint32> reply) override {
        defaults_.get_account_state([&](std::uint32_t state) { reply(state); });
    }

private:
    MyCorvelant::Default_Items& defaults_;
};

}  // namespace

std::unique_ptr<SyncPart> make_mycv_sync_part(MyCorvelant::Sync& glue, MyCorvelant::Default_Items& defaults) {
    return std::make_unique<Mycv_Sync_Part>(glue, defaults);
}

std::unique_ptr<ItemDefaultsPart> make_mycv_item_defaults_part(MyCorvelant::Default_Items& defaults) {
    return std::make_unique<Mycv_Item_Defaults_Part>(defaults);
}

}  // namespace com::corvelant::client::ui
