/*
 * Adapts the glue objects to the part interfaces through which the account family answers the
 * page. Each part holds references and no state of its own, and forwards a call to one glue
 * method. Replies travel in two ways: most calls wrap the reply in a lambda that refers to it,
 * while the badge calls that redeem a code or set the active badges hand the reply over by move.
 * The classes are hidden in this translation unit, and the factories at the end return them as
 * their interfaces.
 */
#include "cv/mycv/page_parts.h"

#include "cv/mycv/badges_glue.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/integration_glue.h"
#include "cv/mycv/server_updater.h"
#include "cv/mycv/sync_glue.h"

namespace com::corvelant::client::ui {

namespace {

// Joins two glue objects behind one interface: bookmarks, identities, item actions and the sync
// switch go to the sync glue, the default items to the other object.
class Mycv_Sync_Part final : public SyncPart {
public:
    Mycv_Sync_Part(MyCorvelant::Sync& glue, MyCorvelant::Default_Items& defaults) : glue_(glue), defaults_(defaults) {}

    void bookmarks(GlueReply<uint32, PropertyMap> reply) override {
        // The lambda captures the reply by reference, and the reply lives until this method
        // returns. The glue must therefore call it before returning; if a glue method is changed
        // to answer later, move the reply into the lambda instead. The same holds for the other
        // lambdas here that capture with [&].
        glue_.get_bookmark_map([&](std::uint32_t code, const PropertyMap& map) { reply(code, map); });
    }
    void identities(GlueReply<uint32, vector<PropertyMap>> reply) override {
        glue_.identity_to_map([&](std::uint32_t code, const std::vector<PropertyMap>& list) { reply(code, list); });
    }
    void apply_items(const vector<PropertyMap>& actions, GlueReply<uint32> reply) override {
        // The code covers the whole batch; there is no answer for each action.
        glue_.applyItems(actions, [&](std::uint32_t code) { reply(code); });
    }
    void sync_enabled(GlueReply<bool> reply) override {
        glue_.get_sync_enabled_state([&](bool on) { reply(on); });
    }
    // Has no reply, so the page learns nothing from this call about whether the switch took
    // effect.
    void set_sync_enabled(bool enabled) override { glue_.set_sync_enabled_state(enabled); }
    void ensure_default_items(const string& nickname, GlueReply<uint32> reply) override {
        // The nickname is passed on as it came, also when it is empty.
        defaults_.setup_offline_account(nickname, [&](std::uint32_t code) { reply(code); });
    }

private:
    MyCorvelant::Sync& glue_;
    MyCorvelant::Default_Items& defaults_;
};

// Works on the same Default_Items object that init gives to the sync part, so the state reported
// here and the items created there belong together.
class Mycv_Item_Defaults_Part final : public ItemDefaultsPart {
public:
    explicit Mycv_Item_Defaults_Part(MyCorvelant::Default_Items& defaults) : defaults_(defaults) {}
    void account_state(GlueReply<uint32> reply) override {
        defaults_.get_account_state([&](std::uint32_t state) { reply(state); });
    }

private:
    MyCorvelant::Default_Items& defaults_;
};

// Mixes both ways of replying, so check which one a method uses before changing when the badge
// glue answers.
class Mycv_Badges_Part final : public BadgesPart {
public:
    explicit Mycv_Badges_Part(MyCorvelant::Badges& badges) : badges_(badges) {}

    void redeem_badge_code(const string& code, GlueReply<uint32> reply) override {
        // Moving the reply gives the glue its own copy to keep, so the answer may come after this
        // method has returned. Do not touch the reply after this line.
        badges_.redeem_badge_code(code, std::move(reply));
    }
    void badge_catalogue(GlueReply<vector<PropertyMap>> reply) override {
        badges_.get_badge_info([&](const std::vector<PropertyMap>& list) { reply(list); });
    }
    void own_badges(GlueReply<vector<PropertyMap>, vector<string>> reply) override {
        // Owned and active badges come in one call, so the page gets both lists together in a
        // single reply.
        badges_.get_user_badges(
            [&](const std::vector<PropertyMap>& owned, const std::vector<std::string>& active) { reply(owned, active); });
    }
    void badges_of_client(uint64 connection, uint32 client, GlueReply<vector<string>> reply) override {
        badges_.get_badges_of_user(connection, client, [&](const std::vector<std::string>& ids) { reply(ids); });
    }
    void active_badges(GlueReply<vector<string>> reply) override {
        badges_.get_active_badges([&](const std::vector<std::string>& ids) { reply(ids); });
    }
    void set_active_badges(const vector<string>& ids, GlueReply<uint32> reply) override {
        // Handed over by move, as for redeeming a code, so the glue may answer later.
        badges_.set_active_badges(ids, std::move(reply));
    }

private:
    MyCorvelant::Badges& badges_;
};

// Init creates this part when there is a data folder; otherwise the family has no integration part
// and answers with the default.
class Mycv_Integration_Part final : public IntegrationPart {
public:
    explicit Mycv_Integration_Part(MyCorvelant::Integration& integration) : integration_(integration) {}
    void integrations(GlueReply<vector<PropertyMap>> reply) override {
        integration_.get_integration_info([&](const std::vector<PropertyMap>& list) { reply(list); });
    }

private:
    MyCorvelant::Integration& integration_;
};

// One-way: neither method has a reply, so a failed send is not reported to the caller through this
// interface.
class Mycv_Server_Push_Part final : public ServerPushPart {
public:
    explicit Mycv_Server_Push_Part(MyCorvelant::Server_Updater& updater) : updater_(updater) {}
    void send_sync_state(const std::optional<string>& account_id, const vector<uint64>& connections) override {
        // An account_id without a value is passed through as such; what that means is decided by
        // the updater.
        updater_.send_account_data(account_id, connections);
    }
    void clear_mycv_id(const vector<uint64>& connections) override {
        // Clearing is a refresh with two flags joined by OR, one for the badges and one for the
        // avatar, so a single call covers both on the given connections.
        updater_.refresh_account_data(connections, MyCorvelant::Server_Updater::kSendEmptyBadges |
                                                       MyCorvelant::Server_Updater::kSendEmptyAvatar);
    }

private:
    MyCorvelant::Server_Updater& updater_;
};

}  // namespace

// Takes a reference, so the glue object must exist before the part is made; init builds each one
// directly before its part.
std::unique_ptr<BadgesPart> make_mycv_badges_part(MyCorvelant::Badges& badges) {
    return std::make_unique<Mycv_Badges_Part>(badges);
}

std::unique_ptr<IntegrationPart> make_mycv_integration_part(MyCorvelant::Integration& integration) {
    return std::make_unique<Mycv_Integration_Part>(integration);
}

std::unique_ptr<ServerPushPart> make_mycv_server_push_part(MyCorvelant::Server_Updater& updater) {
    return std::make_unique<Mycv_Server_Push_Part>(updater);
}

// The part refers to both objects, so neither may be reset before the part is gone.
std::unique_ptr<SyncPart> make_mycv_sync_part(MyCorvelant::Sync& glue, MyCorvelant::Default_Items& defaults) {
    return std::make_unique<Mycv_Sync_Part>(glue, defaults);
}

// The caller owns the part but not the object behind it; deleting the part leaves the defaults
// object untouched.
std::unique_ptr<ItemDefaultsPart> make_mycv_item_defaults_part(MyCorvelant::Default_Items& defaults) {
    return std::make_unique<Mycv_Item_Defaults_Part>(defaults);
}

}  // namespace com::corvelant::client::ui
