// The presence token in the synchronised configuration item: reading it, writing a new one, and
// the three login credentials built on it (for the account manager's credentials slot too).
//
// The sync client hands out a copy of its configuration item: the synchronised one if there is
// one, else the local one, else an empty record (nothing stored). A stored item whose flag says
// nothing is pending counts as kind 0 (its change goes up with the next run, and the token may be
// used at once); a stored item with a pending change, or a new item, counts as kind 1 (the token
// is known to the account only once a run has taken it to the service).
//
// Every function takes the sync client's own locks only; callers may call from any thread but
// must hold none of the sync client's locks.
#pragma once

#include <optional>
#include <string>

#include "values/values.h"

namespace com::corvelant::sync {
class Sync_Client_Lib_Impl;
}
namespace com::corvelant::account {
class Account_Data;
}

namespace com::corvelant::global_presence {

enum class Config_Kind : int { stored = 0, pending = 1 };

// The token of the configuration item; nullopt when there is no item, no config payload, no
// token field or an empty token.
std::optional<std::string> read_presence_token(sync::Sync_Client_Lib_Impl& sync);

struct Token_Store_Result {
  enum class Outcome {
    stored,        // the sync client took the item
    unserialised,  // the item did not serialise; nothing was stored
    refused,       // the sync client refused the item (`error` says why)
  };
  Outcome outcome = Outcome::stored;
  Config_Kind kind = Config_Kind::pending;
  sync::Item_Error error = sync::Item_Error::no_error;
};

// Writes `token` into the configuration item and stores it: a stored item is updated at its
// location, otherwise a new synchronised configuration item is added. The other config fields
// are carried unchanged. An update that changes nothing (the token was already there) counts as
// stored.
Token_Store_Result store_presence_token(sync::Sync_Client_Lib_Impl& sync, const std::string& token);

// (account uuid text, login hash, token) when all three are there and non-empty; false otherwise
// (the outputs are then left as they were).
bool read_presence_credentials(sync::Sync_Client_Lib_Impl& sync, const account::Account_Data& account,
                               std::string& user_id, std::string& password, std::string& token);

}  // namespace com::corvelant::global_presence
