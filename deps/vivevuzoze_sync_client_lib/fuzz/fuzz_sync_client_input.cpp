// Bytes from the service or a damaged local store: wrapped keys, item and salted blobs, backup
// copies and stored account records. Nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "account_data/account_data.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"

using com::corvelant::account::Account_Data;
using com::corvelant::sync::encryption::Encryption;

namespace {

const std::string kItemKey(32, 'k');

Encryption& keyed() {
  static Encryption* enc = [] {
    auto* e = new Encryption;
    e->check_encryption_version(e->create_account_key("hash", kItemKey, "uuid"), "hash", kItemKey, "uuid");
    e->set_salt("secret", std::string(20, 's'));
    return e;
  }();
  return *enc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Encryption& enc = keyed();
  (void)enc.decrypt_item(input);
  (void)enc.decrypt_item_base64(input);
  (void)enc.decrypt_salted(input);
  {
    // Split the input into a backup text and a backup copy at its first byte's position.
    const size_t cut = size == 0 ? 0 : data[0] % size;
    Encryption fresh;
    (void)fresh.restore_from_backup_key(input.substr(0, cut), input.substr(cut));
    // A wrapped key of any version (the V1 path derives with PBKDF2: keep inputs short there).
    if (size < 128) (void)fresh.check_encryption_version(input, "hash", kItemKey, "uuid");
  }
  Account_Data record;
  if (record.load(input) == com::corvelant::account::Account_Error::no_error) {
    (void)record.serialize_for_storage();
    (void)record.is_complete();
  }
  return 0;
}
