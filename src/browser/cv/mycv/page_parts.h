// The glue as the account family's page parts: the item-defaults part ("getAccountState"), the
// sync part ("getBookmarks", "getIdentities", "applySyncableItemActions", "getSyncEnabledState",
// "setSyncEnabledState", "setupOfflineAccount"), the badge part ("getActiveBadges",
// "getBadgeInfo", "getUserBadges", "getBadgesOfUser", "redeemBadgeCode", "setActiveBadges"), the
// integration part ("getIntegrationInfo") and the server push part (the account data sent to the
// voice servers). Each answers through its reply exactly once. The glue objects must outlive the
// parts.
#pragma once

#include <memory>

#include "cv/mycv/my_corvelant.h"
#include "page_binding/account_glue.h"

namespace com::corvelant::client::ui {

std::unique_ptr<SyncPart> make_mycv_sync_part(MyCorvelant::Sync& glue, MyCorvelant::Default_Items& defaults);
std::unique_ptr<ItemDefaultsPart> make_mycv_item_defaults_part(MyCorvelant::Default_Items& defaults);
std::unique_ptr<BadgesPart> make_mycv_badges_part(MyCorvelant::Badges& badges);
std::unique_ptr<IntegrationPart> make_mycv_integration_part(MyCorvelant::Integration& integration);
std::unique_ptr<ServerPushPart> make_mycv_server_push_part(MyCorvelant::Server_Updater& updater);

}  // namespace com::corvelant::client::ui
