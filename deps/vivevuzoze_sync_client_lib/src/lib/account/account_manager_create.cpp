// Account creation and the user-data changes (password, user name) over the user service. The
// password never leaves the client: the service sees its login hash only.
#include <string_view>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "account_data/account_data.h"
#include "cloud/cloud_sync.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "mycorvelant_user.pb.h"

namespace com::corvelant::account {

namespace {

constexpr int32_t transport_failed = 0;
constexpr int32_t refused = 1;
constexpr int32_t account_created = 2;
constexpr int32_t change_accepted = 4;
constexpr int32_t change_failed = 5;
constexpr int32_t transport_blocked = 13;
constexpr int32_t unmapped = 20;
constexpr size_t user_name_limit_bytes = 100;
const char* const new_item_key_value = "encrypted_password";

std::string text_of(const interfaces::IConst_String& s) { return std::string(s.data(), s.size()); }

bool new_password_allowed(std::string_view password) {
  switch (account::validate_password(password)) {
    case Validation_Error::password_grade_low:
    case Validation_Error::password_grade_medium:
    case Validation_Error::password_grade_high:
      return true;
    default:
      return false;
  }
}

bool user_name_allowed(std::string_view name) { return !name.empty() && name.size() <= user_name_limit_bytes; }

int32_t transport_result(uint32_t code) { return code == 4 || code == 11 ? transport_blocked : transport_failed; }

// The service's refusal as the page reads it. A refusal whose code maps to nothing (none sent,
// or one this client does not list) would read as 20, which pages take for success; it is a
// plain failure instead.
int32_t refusal_result(const mycorvelant::proto::user::ReturnCode& reply) {
  const auto value = static_cast<int32_t>(management_error_from_proto(static_cast<uint32_t>(reply.error_code())));
  return value == unmapped ? refused : value;
}

}  // namespace

void Account_Manager_Impl::make_change_factories() {
  // As make_factory: the completion keeps the generation current when the request was sent.
  create_factory_ = [this](std::shared_ptr<User_Request>, std::shared_ptr<User_Reply> reply, Container_Ptr container) {
    const sync::UUID captured = service_uuid_;
    return Rpc_Callback([this, reply, captured, container](uint32_t code, const std::string&) {
      on_create_reply(code, reply, captured, container);
    });
  };
  change_factory_ = [this](std::shared_ptr<User_Request> request, std::shared_ptr<User_Reply> reply,
                           Container_Ptr container) {
    const sync::UUID captured = service_uuid_;
    return Rpc_Callback([this, request, reply, captured, container](uint32_t code, const std::string&) {
      on_change_reply(code, request, reply, captured, container);
    });
  };
}

Account_Error Account_Manager_Impl::create_account(const interfaces::IConst_String& email,
                                                   const interfaces::IConst_String& password,
                                                   const interfaces::IConst_String& user_name) {
  const std::string address = text_of(email);
  const std::string secret = text_of(password);
  const std::string name = text_of(user_name);
  if (account::validate_email(address) != Validation_Error::valid || !new_password_allowed(secret) ||
      !user_name_allowed(name))
    return Account_Error::invalid_data;

  auto request = std::make_shared<User_Request>();
  request->mutable_login()->set_email(address);
  request->mutable_login()->set_password(sync::encryption::derive_login_hash(secret, address));
  request->set_username(name);
  auto reply = std::make_shared<User_Reply>();
  Rpc_Callback done;
  {
    // Only to read the generation the reply is matched against; nothing stored is read.
    Lock lock(mutex_);
    done = create_factory_(request, reply, std::make_shared<Async_Data_Container>());
  }
  cloud_->add_user(request, reply, std::move(done));
  return Account_Error::no_error;
}

void Account_Manager_Impl::on_create_reply(uint32_t code, const std::shared_ptr<User_Reply>& reply,
                                           const sync::UUID& captured, Container_Ptr) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;
  int32_t value = 0;
  if (code != 0)
    value = transport_result(code);
  else
    value = reply->success() ? account_created : refusal_result(*reply);
  post_management(value, nullptr);
}

Account_Error Account_Manager_Impl::change_password(const interfaces::IConst_String& current,
                                                    const interfaces::IConst_String& next, Payload_Ptr payload) {
  const std::string secret = text_of(next);
  if (!new_password_allowed(secret)) return Account_Error::invalid_data;
  if (current.size() == 0) return Account_Error::invalid_password;
  Lock lock(mutex_);
  if (auto e = verify_password(lock, text_of(current)); e != Account_Error::no_error) return e;
  auto data = account_data();
  std::string hash, email, uuid;
  const cvplatform::Wipe_At_Exit wipe_hash{&hash};
  if (!data || data->get_password(hash) != Account_Error::no_error ||
      data->get_email(email) != Account_Error::no_error || data->get_uuid_string(uuid) != Account_Error::no_error)
    return Account_Error::not_initialized;

  std::string new_hash = sync::encryption::derive_login_hash(secret, email);
  std::string new_item_key = sync::encryption::derive_item_encryption_key(secret, email);
  const cvplatform::Wipe_At_Exit wipe_secrets{&new_hash, &new_item_key};
  const std::string key = encryption_->wrap_account_key(new_hash, new_item_key, uuid);
  // Without an opened account key the service would keep the old one, which the new login hash
  // no longer opens: the account's items would be lost.
  if (key.empty()) return Account_Error::not_initialized;

  auto request = std::make_shared<User_Request>();
  request->mutable_login()->set_password(new_hash);
  request->set_key(key);
  request->set_force_key_overwrite(true);
  auto container = std::make_shared<Async_Data_Container>();
  container->payload = std::move(payload);
  container->values[new_item_key_value] = std::move(new_item_key);
  return send_user_update(lock, std::move(request), change_factory_, std::move(container));
}

Account_Error Account_Manager_Impl::change_user_name(const interfaces::IConst_String& name, Payload_Ptr payload) {
  if (!is_account_data_complete()) return Account_Error::not_initialized;
  const std::string value = text_of(name);
  if (!user_name_allowed(value)) return Account_Error::invalid_data;
  Lock lock(mutex_);
  auto request = std::make_shared<User_Request>();
  request->set_username(value);
  auto container = std::make_shared<Async_Data_Container>();
  container->payload = std::move(payload);
  return send_user_update(lock, std::move(request), change_factory_, std::move(container));
}

void Account_Manager_Impl::on_change_reply(uint32_t code, const std::shared_ptr<User_Request>& request,
                                           const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured,
                                           Container_Ptr container) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;
  if (code == 0 && reply->success()) {
    auto data = account_data();
    if (!data) return;
    if (auto it = container->values.find(new_item_key_value); it != container->values.end())
      data->set_encryption_password(it->second);
    apply_sent_user_data(lock, *request);
    post_management(change_accepted, container->payload);
    data->clear_session();
    (void)login(lock, login_factory_, nullptr, /*retry=*/false);
    return;
  }
  post_management(code == 0 ? refusal_result(*reply) : transport_result(code), container->payload);
  post_management(change_failed, nullptr);
}

}  // namespace com::corvelant::account
