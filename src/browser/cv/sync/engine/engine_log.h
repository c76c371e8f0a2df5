// The engine's log line and the texts of the libraries' result numbers. A number outside its
// table is written as the number: the libraries' own text functions throw for it.
#pragma once

#include <string>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "values/values.h"

namespace com::corvelant::client::ui::sync {

// One entry on the channel "SyncImpl", id 0.
void engine_log(int level, const std::string& text);
std::string account_error_text(::com::corvelant::account::Account_Error error);
std::string item_error_text(::com::corvelant::sync::Item_Error error);

}  // namespace com::corvelant::client::ui::sync
