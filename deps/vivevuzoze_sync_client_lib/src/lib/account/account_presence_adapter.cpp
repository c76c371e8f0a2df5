// The account manager's presence seam over the global presence manager.
#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/global_presence_manager.h"

namespace com::corvelant::account {

namespace {

class Global_Presence_Adapter final : public Account_Presence {
 public:
  explicit Global_Presence_Adapter(Cryptlib& crypto) : manager_(crypto) {}
  void init(mycorvelant::global_presence::Global_Presence_Service* service, mycorvelant::sync::ICloud_Sync* cloud,
            std::shared_ptr<Account_Data> account, sync::Sync_Client_Lib_Impl* sync) override {
    manager_.init(service, cloud, std::move(account), sync);
  }
  void set_dependencies(mycorvelant::sync::ICloud_Sync* cloud, std::shared_ptr<Account_Data> account,
                        sync::Sync_Client_Lib_Impl* sync) override {
    manager_.set_dependencies(cloud, std::move(account), sync);
  }
  void stop() override { manager_.stop(); }
  void set_account_id(const std::string& account_id) override { manager_.set_account_id(account_id); }
  void login_if_idle() override { manager_.login_if_idle(); }
  void mark_ready() override { manager_.mark_ready(); }
  void logout() override { manager_.logout(); }
  void set_idle() override { manager_.set_idle(); }
  void on_sync_in_sync() override { manager_.on_sync_in_sync(); }
  void reset() override { manager_.reset(); }

 private:
  global_presence::Global_Presence_Manager manager_;
};

}  // namespace

std::unique_ptr<Account_Presence> make_global_presence(Cryptlib& crypto) {
  return std::make_unique<Global_Presence_Adapter>(crypto);
}

}  // namespace com::corvelant::account
