// Account-id data: what the manager hands out, checks and asks for.
#include "account/account_manager.h"
#include "account_data/account_data.h"
#include "mycorvelant_common.pb.h"

namespace com::corvelant::account {

void Account_Manager_Impl::check_and_store_account_id_data(Lock&, const mycorvelant::proto::MyCorvelantIdData&) {}
void Account_Manager_Impl::confirm_stored_account_id_data(Lock&) {}
bool Account_Manager_Impl::request_account_id(Lock&) { return false; }
void Account_Manager_Impl::check_account_id_data() {}
bool Account_Manager_Impl::request_new_account_id() { return false; }

Account_Error Account_Manager_Impl::get_account_id_data(interfaces::IString&) { return Account_Error::not_initialized; }

std::string Account_Manager_Impl::get_account_id() {
  auto data = account_data();
  return data ? data->get_mycorvelant_id() : std::string();
}

Account_Error Account_Manager_Impl::get_account_id_user_certificate(std::string& out) {
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  return data->get_mycorvelantid_user_certificate(out);
}

}  // namespace com::corvelant::account
