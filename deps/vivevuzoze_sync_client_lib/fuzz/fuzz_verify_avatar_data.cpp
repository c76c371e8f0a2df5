// Contacts' avatar descriptions as a hostile service sends them: (avatar data, account id,
// certificate) triples cut from the input must be refused without crashing, throwing or reading
// out of bounds: none is signed under the process's root, so one that passes aborts the run.
// Layout: two 16-bit little-endian lengths, then the three parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vivevuzoze_sync_client_lib/src/lib/account/avatar_check.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "mycorvelant_avatar_common.pb.h"

namespace {

class No_Lists final : public com::corvelant::internal_connector::IRevoke_List_Conncector {
 public:
  using Key = com::corvelant::internal_connector::Key;
  uint32_t is_id_revoked(const Key&) const override { return com::corvelant::interfaces::LIST_NOT_AVAILABLE; }
  com::corvelant::interfaces::Revoked_Filter_Result filter_revoked_ids(const std::vector<Key>&) const override {
    return {};
  }
  uint32_t is_certificate_key_revoked(const Key&) const override {
    return com::corvelant::interfaces::LIST_NOT_AVAILABLE;
  }
  com::corvelant::interfaces::Revoked_Filter_Result filter_revoked_certificate_keys(
      const std::vector<Key>&) const override {
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t avatar_length = data[0] | (data[1] << 8);
  const size_t id_length = data[2] | (data[3] << 8);
  const std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::string avatar = rest.substr(0, avatar_length);
  const std::string id = rest.substr(std::min(rest.size(), avatar.size()), id_length);
  const std::string certificate = rest.substr(std::min(rest.size(), avatar.size() + id.size()));
  com::corvelant::mycorvelant::proto::AvatarData parsed;
  if (!parsed.ParseFromString(avatar)) return 0;
  static const No_Lists lists;
  if (com::corvelant::account::verify_avatar_signature(parsed, id, certificate, lists, 1'700'000'000)) std::abort();
  return 0;
}
