// Account-id data as a hostile service sends it: the parse and the full check must refuse any
// bytes without crashing, throwing or reading out of bounds. No input is signed under the
// process's root, so a record that passes the full check is a fault: the run aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"

namespace {

using com::corvelant::sync::encryption::Encryption;

const std::string kItemKey(32, 'k');

// An account key is open, so a fuzzed private key can get past its decryption.
std::shared_ptr<Encryption> keyed() {
  static std::shared_ptr<Encryption> enc = [] {
    auto e = std::make_shared<Encryption>();
    (void)e->check_encryption_version(e->create_account_key("hash", kItemKey, "uuid"), "hash", kItemKey, "uuid");
    return e;
  }();
  return enc;
}

class No_Lists final : public com::corvelant::internal_connector::IRevoke_List_Conncector {
 public:
  using Key = com::corvelant::internal_connector::Key;
  uint32_t is_id_revoked(const Key&) const override { return com::corvelant::interfaces::KEY_NOT_REVOKED; }
  com::corvelant::interfaces::Revoked_Filter_Result filter_revoked_ids(const std::vector<Key>&) const override {
    return {};
  }
  uint32_t is_certificate_key_revoked(const Key&) const override { return com::corvelant::interfaces::KEY_NOT_REVOKED; }
  com::corvelant::interfaces::Revoked_Filter_Result filter_revoked_certificate_keys(
      const std::vector<Key>&) const override {
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  com::corvelant::mycorvelant::proto::MyCorvelantIdData message;
  if (!message.ParseFromArray(data, static_cast<int>(size))) {
    // Not a message: spread the bytes over the fields so the checks still see them.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t a = size / 4, b = size / 2;
    message.set_user_public_key(input.substr(0, a));
    message.set_my_corvelant_id(input.substr(a, b - a));
    message.set_public_signature(input.substr(b));
    message.mutable_user_private_key()->set_encrypted_user_private_key(keyed()->encrypt_key_blob(std::string(32, 'p')));
  }
  static const No_Lists lists;
  for (const auto& encryption : {keyed(), std::shared_ptr<Encryption>()}) {
    mycvid::MyCVID_Data record;
    const auto parsed = mycvid::parse_mycvid_data(message, record, encryption);
    if (mycvid::verify_mycvid_data(record, com::corvelant3::cv3cert::getRootKeyRecord(), lists, 1'700'000'000))
      std::abort();
    // Without an open account key the private key cannot be read: nothing may be asked for.
    if (!encryption && parsed.may_request) std::abort();
    (void)mycvid::mycvid_valid_until(record, 1'700'000'000);
    (void)parsed;
  }
  return 0;
}
