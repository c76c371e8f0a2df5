#include "vivevuzoze_sync_client_lib/src/lib/account/avatar_check.h"

#include <tomcrypt.h>

#include <algorithm>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "mycorvelant_avatar_common.pb.h"

namespace com::corvelant::account {

namespace cert = com::corvelant3::cv3cert;

namespace {
constexpr uint8_t avatar_signer_block_kind = 6;
constexpr size_t signature_bytes = 64;
}  // namespace

bool verify_avatar_signature(const mycorvelant::proto::AvatarData& data, const std::string& account_id,
                             const std::string& certificate,
                             const internal_connector::IRevoke_List_Conncector& revocation, uint64_t now_seconds) {
  if (certificate.size() > UINT32_MAX) return false;
  auto chain = mycvid::parse_signing_chain(certificate);
  if (!chain) return false;
  std::vector<cert::Root_Key_Record> keys;
  if (cert::Chain::deriveBlockKeys(chain.get(), cert::getRootKeyRecord(), keys) != 0 || keys.empty()) return false;
  if (revocation.filter_revoked_certificate_keys(keys).status == interfaces::KEY_REVOKED) return false;
  uint32_t count = 0;
  if (cert::Chain::getBlockCount(chain.get(), count) != 0 || count == 0) return false;
  const cert::ChainBlock* last = nullptr;
  if (cert::Chain::getBlock(chain.get(), count - 1, last) != 0 || !last) return false;
  if (last->kind != avatar_signer_block_kind || cert::ChainBlock::checkTime(*last, now_seconds, 0, 0) != 0)
    return false;
  std::string message = data.info().SerializeAsString();
  message += account_id;
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>(data.timestamp() >> shift));
  if (data.sign().size() != signature_bytes) return false;
  return ed25519_verify_with_key(reinterpret_cast<const uint8_t*>(data.sign().data()),
                                 reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                 keys.back().key.data()) == 0;
}

std::string avatar_image_name(const std::string& image_bytes) {
  unsigned char digest[32];
  hash_state state;
  sha256_init(&state);
  sha256_process(&state, reinterpret_cast<const unsigned char*>(image_bytes.data()),
                 static_cast<unsigned long>(image_bytes.size()));
  sha256_done(&state, digest);
  std::string name = corvenative_crypto::base64_encode(digest, sizeof digest);
  name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
  return name;
}

}  // namespace com::corvelant::account
