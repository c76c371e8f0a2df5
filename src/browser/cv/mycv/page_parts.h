// The sync glue as the account family's page parts: the item-defaults part ("getAccountState")
// and the sync part ("getBookmarks", "getIdentities", "applySyncableItemActions",
// "getSyncEnabledState", "setSyncEnabledState", "setupOfflineAccount"). Each answers through its
// reply exactly once, on the calling thread. The glue objects must outlive the parts.
#pragma once

#include <memory>

#include "cv/mycv/my_corvelant.h"
#include "page_binding/account_glue.h"

namespace com::corvelant::client::ui {

std::unique_ptr<SyncPart> make_mycv_sync_part(MyCorvelant::Sync& glue, MyCorvelant::Default_Items& defaults);
std::unique_ptr<ItemDefaultsPart> make_mycv_item_defaults_part(MyCorvelant::Default_Items& defaults);

}  // namespace com::corvelant::client::ui
