// The parts of the account-service glue that the Account family forwards to. Each part may be
// absent (null); the family then answers its fixed default. Operations answer through the
// function they are given, once, now or later on the glue's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

template <class... R>
using GlueReply = std::function<void(R...)>;

// Item defaults: whether account data or a synchronised identity is stored.
class ItemDefaultsPart {
public:
    virtual ~ItemDefaultsPart() = default;
    virtual void account_state(GlueReply<uint32> reply) = 0;
};

class AccountPart {
public:
    virtual ~AccountPart() = default;
    virtual void login(const string& email, const string& password, GlueReply<uint32, const string&> reply) = 0;
    virtual void create_account(const string& user, const string& email, const string& password,
                                GlueReply<uint32> reply) = 0;
    virtual void change_password(const string& current, const string& next, GlueReply<uint32, uint32> reply) = 0;
    virtual void change_username(const string& password, const string& name, GlueReply<uint32> reply) = 0;
    virtual void request_own_mycv_avatar(GlueReply<vector<PropertyMap>> reply) = 0;
    virtual void request_contact_mycv_avatar(const string& account_id, GlueReply<vector<PropertyMap>> reply) = 0;
    virtual void request_avatar_with_cv_server_client_property(const string& property,
                                                               GlueReply<vector<PropertyMap>> reply) = 0;
    virtual void upload_own_mycv_avatar(const string& path, GlueReply<uint32> reply) = 0;
    virtual void request_avatar_delete(GlueReply<uint32> reply) = 0;
    virtual void report_avatar(const string& account_id, const vector<string>& urls) = 0;
    virtual void password_quality(const string& password, GlueReply<uint32> reply) = 0;
    virtual void username(GlueReply<string> reply) = 0;
    virtual void email(GlueReply<string> reply) = 0;
    virtual void account_id(GlueReply<string> reply) = 0;
    virtual vector<string> permissions() = 0;
    virtual void logout(GlueReply<uint32> reply) = 0;
    virtual void use_backup_key(const string& key, GlueReply<uint32> reply) = 0;
    virtual void start_item_fallback(GlueReply<uint32, string> reply) = 0;
    virtual void request_new_backup_key(const string& password, GlueReply<uint32, string> reply) = 0;
    virtual void account_manager_state(GlueReply<uint32> reply) = 0;
    virtual void stored_backup_key(GlueReply<string> reply) = 0;
    // Deletes the locally kept recovery key (the part owns its store).
    virtual void delete_stored_backup_key() = 0;
    // Asks the account service for the avatars of these contacts; `reply` runs with whether the
    // request ended well. A part that cannot ask answers false at once.
    virtual void prerequest_contacts_avatars(const vector<string>& ids, GlueReply<bool> reply) {
        (void)ids;
        reply(false);
    }
};

class IntegrationPart {
public:
    virtual ~IntegrationPart() = default;
    virtual void integrations(GlueReply<vector<PropertyMap>> reply) = 0;
};

class BadgesPart {
public:
    virtual ~BadgesPart() = default;
    virtual void redeem_badge_code(const string& code, GlueReply<uint32> reply) = 0;
    virtual void badge_catalogue(GlueReply<vector<PropertyMap>> reply) = 0;
    virtual void own_badges(GlueReply<vector<PropertyMap>, vector<string>> reply) = 0;
    virtual void badges_of_client(uint64 connection, uint32 client, GlueReply<vector<string>> reply) = 0;
    virtual void active_badges(GlueReply<vector<string>> reply) = 0;
    virtual void set_active_badges(const vector<string>& ids, GlueReply<uint32> reply) = 0;
};

class SyncPart {
public:
    virtual ~SyncPart() = default;
    virtual void bookmarks(GlueReply<uint32, PropertyMap> reply) = 0;
    virtual void identities(GlueReply<uint32, vector<PropertyMap>> reply) = 0;
    virtual void apply_items(const vector<PropertyMap>& actions, GlueReply<uint32> reply) = 0;
    virtual void sync_enabled(GlueReply<bool> reply) = 0;
    virtual void set_sync_enabled(bool enabled) = 0;
    virtual void ensure_default_items(const string& nickname, GlueReply<uint32> reply) = 0;
};

class ServerPushPart {
public:
    virtual ~ServerPushPart() = default;
    virtual void send_sync_state(const std::optional<string>& account_id, const vector<uint64>& connections) = 0;
    virtual void clear_mycv_id(const vector<uint64>& connections) = 0;
};

// The glue's parts as the binding object holds them.
struct AccountGlueParts {
    std::unique_ptr<ItemDefaultsPart> item_defaults;
    std::unique_ptr<SyncPart> sync;
    std::unique_ptr<AccountPart> account;
    std::unique_ptr<IntegrationPart> integration;
    std::unique_ptr<BadgesPart> badges;
    std::unique_ptr<ServerPushPart> server_push;
};

}  // namespace com::corvelant::client::ui
