// IAccount_Interface: the face of the account manager that the cloud services (add-ons, badges,
// integrations, server provisioning) and the voice library's call-back hold. The manager outlives
// every holder. Any thread; the operations marked locked take the manager's lock, so none of them
// may be called while a call-back of the manager runs under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/values.h"

namespace com::corvelant::mycorvelant::proto::integration {
class IntegrationResponseList;
class IntegrationInfo;
}  // namespace com::corvelant::mycorvelant::proto::integration

namespace com::corvelant::account {

// 0 disconnected, 1 connecting, 2 connected, 3 updating the account key, 4 pseudo-connected (the
// service is out of reach or a password is awaited, the stored record lets the account work).
enum class Account_Status : int32_t {
  disconnected = 0,
  connecting = 1,
  connected = 2,
  updating_key = 3,
  pseudo_connected = 4,
};

class IAccount_Interface {
 public:
  using Response_List = mycorvelant::proto::integration::IntegrationResponseList;
  using Integration_Info = mycorvelant::proto::integration::IntegrationInfo;

  virtual ~IAccount_Interface() = default;
  // Locked: the generation every request captures; replaced at each logout.
  virtual sync::UUID get_service_uuid() = 0;
  // Locked: the stored session id, empty when none.
  virtual std::string get_session() = 0;
  // Locked.
  virtual Account_Status get_account_status_locked() = 0;
  // Cached signed integration responses for the ids (out cleared when none answers them all).
  virtual void get_integration_cache(const Integration_Info& info, const std::vector<std::string>& ids,
                                     Response_List& out) = 0;
  virtual void store_integration_cache(const Response_List& list, const std::vector<std::string>& ids) = 0;
  // Locked; only while connected: checks the stored account-id data against the revocation lists
  // and its validity, and asks for new data when needed.
  virtual void check_account_id_data() = 0;
};

}  // namespace com::corvelant::account
