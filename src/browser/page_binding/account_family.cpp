// The Account family's forwarders: each hands its arguments and its reply to one glue part, or
// answers the fixed default at once when that part is absent.
#include "page_binding/cv_binding_browser.h"

#include "app_logger/app_logger.h"
#include "page_binding/page_paths.h"

#include "cv/mycv/account.h"
#include "cv/mycv/badges_glue.h"
#include "cv/mycv/integration_glue.h"
#include "cv/mycv/server_updater.h"

namespace com::corvelant::client::ui {

namespace {

// The reply handle as the glue's reply function.
template <class... R>
GlueReply<R...> wrap(Callback<R...> reply) {
    return [reply = std::move(reply)](R... values) { reply.invoke(std::forward<R>(values)...); };
}

}  // namespace

ConnectPorts with_mycv_ports(ConnectPorts ports, CVBindingBrowser* binding) {
    if (!ports.mycorvelant_id)
        ports.mycorvelant_id = [binding]() -> std::string {
            MyCorvelant* mycv = binding->myCorvelantContainer();
            MyCorvelant::Server_Updater* updater = mycv ? mycv->server_updater() : nullptr;
            return updater ? updater->get_mycvid() : std::string();
        };
    if (!ports.integrations_text)
        ports.integrations_text = [binding]() -> std::string {
            MyCorvelant* mycv = binding->myCorvelantContainer();
            MyCorvelant::Integration* integration = mycv ? mycv->integration() : nullptr;
            return integration ? integration->get_user_integration_types_text() : std::string();
        };
    if (!ports.send_own_badges)
        ports.send_own_badges = [binding](std::uint64_t connection) {
            MyCorvelant* mycv = binding->myCorvelantContainer();
            if (MyCorvelant::Badges* badges = mycv ? mycv->badges() : nullptr) badges->update_server_badges(connection);
        };
    if (!ports.send_sync_state_to_servers)
        ports.send_sync_state_to_servers = [binding] { binding->send_sync_state_to_servers(std::nullopt); };
    // The connect path's default nickname: the account's user name while the account glue holds one.
    if (!ports.username)
        ports.username = [binding] {
            std::string name;
            MyCorvelant* mycv = binding->myCorvelantContainer();
            if (MyCorvelant::Account* account = mycv ? mycv->account() : nullptr)
                account->get_account_username([&name](const std::string& text) { name = text; });
            return name;
        };
    return ports;
}

AccountGlueParts& CVBindingBrowserAccount::parts() const { return binding_->accountGlue(); }

void CVBindingBrowserAccount::getAccountState(Callback<uint32> reply) {
    if (auto* p = parts().item_defaults.get()) return p->account_state(wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::loginAccount(string email, string password, Callback<uint32, const string&> reply) {
    if (auto* p = parts().account.get()) return p->login(email, password, wrap(std::move(reply)));
    reply.invoke(0, string());
}

void CVBindingBrowserAccount::createAccount(string user, string email, string password, Callback<uint32> reply) {
    if (auto* p = parts().account.get()) return p->create_account(user, email, password, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::changePassword(string current, string next, Callback<uint32, uint32> reply) {
    if (auto* p = parts().account.get()) return p->change_password(current, next, wrap(std::move(reply)));
    reply.invoke(0, 0);
}

void CVBindingBrowserAccount::changeUsername(string password, string name, Callback<uint32> reply) {
    if (auto* p = parts().account.get()) return p->change_username(password, name, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::requestOwnMycvAvatar(Callback<vector<PropertyMap>> reply) {
    if (auto* p = parts().account.get()) return p->request_own_mycv_avatar(wrap(std::move(reply)));
    reply.invoke({});
}

void CVBindingBrowserAccount::requestContactAvatar(string account_id, Callback<vector<PropertyMap>> reply) {
    if (auto* p = parts().account.get()) return p->request_contact_mycv_avatar(account_id, wrap(std::move(reply)));
    reply.invoke({});
}

void CVBindingBrowserAccount::requestAvatarWithCvServerClientProperty(string property,
                                                                      Callback<vector<PropertyMap>> reply) {
    if (auto* p = parts().account.get())
        return p->request_avatar_with_cv_server_client_property(property, wrap(std::move(reply)));
    reply.invoke({});
}

void CVBindingBrowserAccount::uploadAvatar(string path, Callback<uint32> reply) {
    // Only a picture the user picked: the page may not send any other file of theirs away.
    if (!chosen_in_file_dialog(binding_->chosenPaths(), path)) {
        app_log(spdlog::level::err, "uploadAvatar: \"{}\" was not chosen in the file dialog; refused", path);
        reply.invoke(MyCorvelant::Account::kImageRefused);
        return;
    }
    if (auto* p = parts().account.get()) return p->upload_own_mycv_avatar(path, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::deleteAvatar(Callback<uint32> reply) {
    if (auto* p = parts().account.get()) return p->request_avatar_delete(wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::report_avatar(string account_id, vector<string> urls) {
    if (auto* p = parts().account.get()) p->report_avatar(account_id, urls);
}

void CVBindingBrowserAccount::validatePassword(string password, Callback<uint32> reply) {
    if (auto* p = parts().account.get()) return p->password_quality(password, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::getAccountUsername(Callback<string> reply) {
    if (auto* p = parts().account.get()) return p->username(wrap(std::move(reply)));
    reply.invoke(string());
}

void CVBindingBrowserAccount::getAccountEmail(Callback<string> reply) {
    if (auto* p = parts().account.get()) return p->email(wrap(std::move(reply)));
    reply.invoke(string());
}

void CVBindingBrowserAccount::getAccountPermissions(Callback<vector<string>> reply) {
    auto* p = parts().account.get();
    reply.invoke(p ? p->permissions() : vector<string>());
}

void CVBindingBrowserAccount::getAccountMycorvelantId(Callback<string> reply) {
    if (auto* p = parts().account.get()) return p->account_id(wrap(std::move(reply)));
    reply.invoke(string());
}

void CVBindingBrowserAccount::logoutAccount(Callback<uint32> reply) {
    if (auto* p = parts().account.get()) return p->logout(wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::useBackupKey(string key, Callback<uint32> reply) {
    if (auto* p = parts().account.get()) return p->use_backup_key(key, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::startItemFallback(Callback<uint32, string> reply) {
    if (auto* p = parts().account.get()) return p->start_item_fallback(wrap(std::move(reply)));
    reply.invoke(0, string());
}

void CVBindingBrowserAccount::requestNewBackupKey(string password, Callback<uint32, string> reply) {
    if (auto* p = parts().account.get()) return p->request_new_backup_key(password, wrap(std::move(reply)));
    reply.invoke(0, string());
}

void CVBindingBrowserAccount::setupOfflineAccount(string nickname, Callback<uint32> reply) {
    if (auto* p = parts().sync.get()) return p->ensure_default_items(nickname, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::getMycvAccountState(Callback<uint32> reply) {
    if (auto* p = parts().account.get()) return p->account_manager_state(wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::requestStoredBackupKey(Callback<string> reply) {
    if (auto* p = parts().account.get()) return p->stored_backup_key(wrap(std::move(reply)));
    reply.invoke(string());
}

void CVBindingBrowserAccount::deleteStoredBackupKey() {
    if (auto* p = parts().account.get()) p->delete_stored_backup_key();
}

void CVBindingBrowserAccount::getIntegrationInfo(Callback<vector<PropertyMap>> reply) {
    if (auto* p = parts().integration.get()) return p->integrations(wrap(std::move(reply)));
    reply.invoke({});
}

void CVBindingBrowserAccount::redeemBadgeCode(string code, Callback<uint32> reply) {
    if (auto* p = parts().badges.get()) return p->redeem_badge_code(code, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::getBadgeInfo(Callback<vector<PropertyMap>> reply) {
    if (auto* p = parts().badges.get()) return p->badge_catalogue(wrap(std::move(reply)));
    reply.invoke({});
}

void CVBindingBrowserAccount::getUserBadges(Callback<vector<PropertyMap>, vector<string>> reply) {
    if (auto* p = parts().badges.get()) return p->own_badges(wrap(std::move(reply)));
    reply.invoke({}, {});
}

void CVBindingBrowserAccount::getBadgesOfUser(uint64 connection, uint32 client, Callback<vector<string>> reply) {
    if (auto* p = parts().badges.get()) return p->badges_of_client(connection, client, wrap(std::move(reply)));
    reply.invoke({});
}

void CVBindingBrowserAccount::getActiveBadges(Callback<vector<string>> reply) {
    if (auto* p = parts().badges.get()) return p->active_badges(wrap(std::move(reply)));
    reply.invoke({});
}

void CVBindingBrowserAccount::setActiveBadges(vector<string> ids, Callback<uint32> reply) {
    if (auto* p = parts().badges.get()) return p->set_active_badges(ids, wrap(std::move(reply)));
    reply.invoke(1);
}

void CVBindingBrowserAccount::getBookmarks(Callback<uint32, PropertyMap> reply) {
    if (auto* p = parts().sync.get()) return p->bookmarks(wrap(std::move(reply)));
    reply.invoke(0, PropertyMap());
}

void CVBindingBrowserAccount::getIdentities(Callback<uint32, vector<PropertyMap>> reply) {
    if (auto* p = parts().sync.get()) return p->identities(wrap(std::move(reply)));
    reply.invoke(0, {});
}

void CVBindingBrowserAccount::applySyncableItemActions(vector<PropertyMap> actions, Callback<uint32> reply) {
    if (auto* p = parts().sync.get()) return p->apply_items(actions, wrap(std::move(reply)));
    reply.invoke(0);
}

void CVBindingBrowserAccount::getSyncEnabledState(Callback<bool> reply) {
    if (auto* p = parts().sync.get()) return p->sync_enabled(wrap(std::move(reply)));
    reply.invoke(false);
}

void CVBindingBrowserAccount::setSyncEnabledState(bool enabled) {
    if (auto* p = parts().sync.get()) p->set_sync_enabled(enabled);
}

void CVBindingBrowserAccount::send_sync_state_to_servers(const std::optional<std::string>& account_id) {
    if (auto* p = parts().server_push.get()) p->send_sync_state(account_id, binding_->connectionIds());
}

void CVBindingBrowserAccount::clear_mycv_id_on_servers() {
    if (auto* p = parts().server_push.get()) p->clear_mycv_id(binding_->connectionIds());
}

}  // namespace com::corvelant::client::ui
