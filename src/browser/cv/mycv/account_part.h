// The account glue as the account family's account part: each forwarder of the family reaches the
// member of MyCorvelant::Account with the page's reply. The glue object must outlive the part.
#pragma once

#include <memory>

#include "cv/mycv/my_corvelant.h"
#include "page_binding/account_glue.h"

namespace com::corvelant::client::ui {

std::unique_ptr<AccountPart> make_mycv_account_part(MyCorvelant::Account& account);

}  // namespace com::corvelant::client::ui
