// CVBindingBrowserAccount: the 36 page functions on the account service, each a forwarder to one
// part of the account-service glue (account_glue.h) that answers a fixed default when its part is
// absent; and Browser_Sync_Interface, through which the glue has the account data pushed to the
// connected voice servers. Page functions run on the message-handler thread; the interface's
// operations on the glue's thread. No state of its own.
#pragma once

#include <optional>
#include <string>

#include "page_api/binding_bases.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;
struct AccountGlueParts;
struct ConnectPorts;

// The connect path's account ports, where the setup left them empty: the account-id data and the
// integration types of the container's glue, the own badges through its badge glue, and the
// account data through this family's Browser_Sync_Interface.
ConnectPorts with_mycv_ports(ConnectPorts ports, CVBindingBrowser* binding);

class Browser_Sync_Interface {
public:
    virtual ~Browser_Sync_Interface() = default;
    virtual void send_sync_state_to_servers(const std::optional<std::string>& account_id) = 0;
    virtual void clear_mycv_id_on_servers() = 0;
};

class CVBindingBrowserAccount : public CVBindingBaseAccount<CVBindingBrowserAccount>, public Browser_Sync_Interface {
public:
    explicit CVBindingBrowserAccount(CVBindingBrowser* binding) : binding_(binding) {}

    void getAccountState(Callback<uint32> reply) override;
    void loginAccount(string email, string password, Callback<uint32, const string&> reply) override;
    void createAccount(string user, string email, string password, Callback<uint32> reply) override;
    void changePassword(string current, string next, Callback<uint32, uint32> reply) override;
    void changeUsername(string password, string name, Callback<uint32> reply) override;
    void requestOwnMycvAvatar(Callback<vector<PropertyMap>> reply) override;
    void requestContactAvatar(string account_id, Callback<vector<PropertyMap>> reply) override;
    void requestAvatarWithCvServerClientProperty(string property, Callback<vector<PropertyMap>> reply) override;
    void uploadAvatar(string path, Callback<uint32> reply) override;
    void deleteAvatar(Callback<uint32> reply) override;
    void report_avatar(string account_id, vector<string> urls) override;
    void validatePassword(string password, Callback<uint32> reply) override;
    void getAccountUsername(Callback<string> reply) override;
    void getAccountEmail(Callback<string> reply) override;
    // Without the account part: an empty list.
    void getAccountPermissions(Callback<vector<string>> reply) override;
    void getAccountMycorvelantId(Callback<string> reply) override;
    void logoutAccount(Callback<uint32> reply) override;
    void useBackupKey(string key, Callback<uint32> reply) override;
    void startItemFallback(Callback<uint32, string> reply) override;
    void requestNewBackupKey(string password, Callback<uint32, string> reply) override;
    void setupOfflineAccount(string nickname, Callback<uint32> reply) override;
    void getMycvAccountState(Callback<uint32> reply) override;
    void requestStoredBackupKey(Callback<string> reply) override;
    void deleteStoredBackupKey() override;
    void getIntegrationInfo(Callback<vector<PropertyMap>> reply) override;
    void redeemBadgeCode(string code, Callback<uint32> reply) override;
    void getBadgeInfo(Callback<vector<PropertyMap>> reply) override;
    void getUserBadges(Callback<vector<PropertyMap>, vector<string>> reply) override;
    void getBadgesOfUser(uint64 connection, uint32 client, Callback<vector<string>> reply) override;
    void getActiveBadges(Callback<vector<string>> reply) override;
    void setActiveBadges(vector<string> ids, Callback<uint32> reply) override;
    void getBookmarks(Callback<uint32, PropertyMap> reply) override;
    void getIdentities(Callback<uint32, vector<PropertyMap>> reply) override;
    void applySyncableItemActions(vector<PropertyMap> actions, Callback<uint32> reply) override;
    void getSyncEnabledState(Callback<bool> reply) override;
    void setSyncEnabledState(bool enabled) override;

    void send_sync_state_to_servers(const std::optional<std::string>& account_id) override;
    void clear_mycv_id_on_servers() override;

protected:
    CVBindingBrowser* binding_;

private:
    AccountGlueParts& parts() const;
};

}  // namespace com::corvelant::client::ui
