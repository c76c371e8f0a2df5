// Revoke_Lists: the voice library's revocation lists, first the certificate list, then the
// account-id list (either may be absent), and the process-wide published holder that the
// account side's queries read. A holder is complete before it is published and never changed
// afterwards; publishing replaces the whole holder atomically, so a reader keeps the holder it
// loaded alive for as long as it uses it.
#pragma once

#include <memory>

#include "revocation/revoke_list.h"

namespace com::corvelant3::cv_common {

struct Revoke_Lists {
    std::shared_ptr<Revoke_List> certificates;
    std::shared_ptr<Revoke_List> account_ids;
};

// The published holder, or null. Any thread.
std::shared_ptr<const Revoke_Lists> published_revoke_lists();
// Replaces the published holder (null withdraws it). Any thread.
void publish_revoke_lists(std::shared_ptr<const Revoke_Lists> lists);

}  // namespace com::corvelant3::cv_common
