// The cloud factory: builds the account manager with everything it runs on, and hands out the two
// value objects the UI glue needs without knowing their classes. It holds no state.
#pragma once

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "cloud/cloud_sync.h"
#include "values/values.h"

namespace com::corvelant {

class ICorve_Cloud_Factory {
 public:
  virtual void release() = 0;
  virtual ~ICorve_Cloud_Factory() = default;
  // Fills `endpoints` in place: when any of the nine lists is empty all nine become their
  // defaults (a partial configuration is never mixed with defaults); a non-empty badge list
  // address replaces the built-in one whatever the lists hold. A negative relogin interval base
  // counts as 0. `key_memory` (not owned, outlives the manager; null: the manager's own) is where
  // the accounts opened at the current key version are remembered. The caller owns the result.
  virtual account::IAccount_Manager* create_account_manager(account::IAccount_Manager_Func_Ptr* callbacks,
                                                            int timeout_seconds, int relogin_interval_seconds,
                                                            mycorvelant::sync::Cloud_Endpoints& endpoints,
                                                            account::Account_Key_Memory* key_memory = nullptr) = 0;
  // The all-zero uuid; freed through its release.
  virtual sync::IUUID* create_uuid() = 0;
  // A collision with empty local and remote texts; freed through its release.
  virtual sync::IConst_Collision* create_collision() = 0;
};

class Corve_Cloud_Factory_Impl final : public ICorve_Cloud_Factory {
 public:
  void release() override { delete this; }
  account::IAccount_Manager* create_account_manager(account::IAccount_Manager_Func_Ptr* callbacks, int timeout_seconds,
                                                    int relogin_interval_seconds,
                                                    mycorvelant::sync::Cloud_Endpoints& endpoints,
                                                    account::Account_Key_Memory* key_memory = nullptr) override;
  sync::IUUID* create_uuid() override;
  sync::IConst_Collision* create_collision() override;
};

ICorve_Cloud_Factory* new_cloud_factory();

}  // namespace com::corvelant
