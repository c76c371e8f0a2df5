// Account-id data: its parsed form, the full check (sizes, certificate chain under the root,
// signature, revocation lists, validity window) and the request of new data from the service.
//
// The signed message is the 32-byte public key, the creation time as 8 bytes big-endian and the
// 33-byte account id; the signature is made with the key of the signing chain's last block.
// The stored record keeps the creation time with its 8 bytes reversed; every function here works
// in the service's byte order. Pure functions are safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "mycorvelant_common.pb.h"

class Cryptlib;

namespace com::corvelant::sync::encryption {
class Encryption;
}
namespace com::corvelant::internal_connector {
class IRevoke_List_Conncector;
}

namespace mycvid {

using Key_Entry = com::corvelant3::cv3cert::Public_Key;

struct MyCVID_Data {
  uint64_t creation_time = 0;
  std::string account_id;  // 33 bytes
  std::string signature;   // 64 bytes
  std::unique_ptr<com::corvelant3::cv3cert::Chain> chain;
  Key_Entry public_key;
  Key_Entry private_key;
  com::corvelant::mycorvelant::proto::MyCorvelantIdData data;
};

struct Parse_Result {
  bool may_request = false;  // the private key opens, so new data may be asked for
  bool valid = false;        // every size is right and the chain parses
};

constexpr size_t public_key_bytes = 32;
constexpr size_t account_id_bytes = 33;
constexpr size_t signature_bytes = 64;
constexpr size_t max_signature_field_bytes = 2112;

uint64_t reverse_bytes(uint64_t value);
// The chain behind a signature, read under the process-wide root; null when it does not parse.
std::unique_ptr<com::corvelant3::cv3cert::Chain> parse_signing_chain(const std::string& bytes);

// An `encryption` that is null or cannot open the private key gives {false, false}.
Parse_Result parse_mycvid_data(const com::corvelant::mycorvelant::proto::MyCorvelantIdData& data, MyCVID_Data& out,
                               const std::shared_ptr<com::corvelant::sync::encryption::Encryption>& encryption);
// Fully verified at `now_seconds`: keys held, id starts with 1, the public key not revoked, the
// last block valid, the signature right under the chain's last key, no chain key revoked.
bool verify_mycvid_data(const MyCVID_Data& record, const com::corvelant3::cv3cert::Root_Key_Record& root,
                        const com::corvelant::internal_connector::IRevoke_List_Conncector& revocation,
                        uint64_t now_seconds);
// The signing chain's last block is still valid at `seconds`.
bool mycvid_valid_until(const MyCVID_Data& record, uint64_t seconds);

}  // namespace mycvid

namespace com::corvelant::account {

class Account_Requestor;

enum class Account_Connector_Result : int32_t {
  received = 0,
  refused = 1,     // the service refused, or the answer was malformed
  no_answer = 2,   // transport failure, or an earlier generation
  not_allowed = 3, // the current data is still valid on the service's side
};

// Asks the service for new account-id data with a fresh key pair. Its construction installs the
// crypto provider for the signature functions (one use, given back at destruction).
class Account_Connector {
 public:
  using Done = std::function<void(Account_Connector_Result, mycvid::MyCVID_Data&&)>;

  Account_Connector(std::unique_ptr<Account_Requestor> requestor, std::shared_ptr<Cryptlib> provider);
  ~Account_Connector();
  Account_Connector(const Account_Connector&) = delete;
  Account_Connector& operator=(const Account_Connector&) = delete;

  // False when nothing was sent (no key pair, or the private key does not encrypt).
  [[nodiscard]] bool request_set_new_mycorvelant_id(const std::shared_ptr<sync::encryption::Encryption>& encryption,
                                                    const std::string& session, Done done);
  // Answers still under way arrive as no_answer.
  void reset();

 private:
  std::unique_ptr<Account_Requestor> requestor_;
};

}  // namespace com::corvelant::account
