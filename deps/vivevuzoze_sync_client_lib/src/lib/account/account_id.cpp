/*
 * Turns account-id messages into records, judges those records, and requests new ids from the
 * service. parse_mycvid_data opens the private key and checks sizes and the form of the chain;
 * signature, validity time and revocation are left to verify_mycvid_data, which needs a filled
 * record. The connector makes a key pair, sends it with a proof, and builds the same kind of
 * record from the answer for its callback. Parsing and signing must agree on one layout: a
 * signature field is the signature followed directly by the chain.
 */
#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"

#include <cstring>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_requestor.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "mycorvelant_user.pb.h"

namespace mycvid {

namespace cert = com::corvelant3::cv3cert;

// Swaps the order of all eight bytes: 1 becomes 0x0100000000000000, and a second call gives 1
// again.
uint64_t reverse_bytes(uint64_t value) { return __builtin_bswap64(value); }

// Parses under the process's root key record as it is at the time of the call. Returns null on
// failure, dropping anything the parser may have left in the pointer.
std::unique_ptr<cert::Chain> parse_signing_chain(const std::string& bytes) {
  std::unique_ptr<cert::Chain> chain;
  if (cert::chain_parse(chain, cert::getRootKeyRecord(), reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size())) != 0)
    chain.reset();
  return chain;
}

namespace {

// The lower bound is strict because a field of exactly signature_bytes would leave no bytes for
// the chain.
bool signature_field_fits(size_t size) {
  return size > signature_bytes && size <= max_signature_field_bytes;
}

// Rebuilds the bytes the signature covers: public key, creation time as eight bytes with the
// highest first, then account id. A time of 0x0102 gives six zero bytes, 01 and 02. Any change in
// order or width makes existing signatures fail.
std::vector<uint8_t> signed_message(const MyCVID_Data& record) {
  std::vector<uint8_t> message(record.public_key.key.begin(), record.public_key.key.end());
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<uint8_t>(record.creation_time >> shift));
  message.insert(message.end(), record.account_id.begin(), record.account_id.end());
  return message;
}

// Returns null when the chain has no blocks; without the test for zero, count - 1 would wrap round
// to the largest uint32_t.
const cert::ChainBlock* last_block(const MyCVID_Data& record) {
  uint32_t count = 0;
  if (cert::Chain::getBlockCount(record.chain.get(), count) != 0 || count == 0) return nullptr;
  const cert::ChainBlock* block = nullptr;
  if (cert::Chain::getBlock(record.chain.get(), count - 1, block) != 0) return nullptr;
  return block;
}

}  // namespace

// The first result tells whether the private key could be opened, the second whether the record is
// complete. Fields are filled in order and stay filled after a later failure: a public key of the
// wrong size gives {true, false} with the private key and the message already in out.
Parse_Result parse_mycvid_data(const com::corvelant::mycorvelant::proto::MyCorvelantIdData& data, MyCVID_Data& out,
                               const std::shared_ptr<com::corvelant::sync::encryption::Encryption>& encryption) {
  std::string private_key;
  if (!encryption || !encryption->decrypt_key_blob(data.user_private_key().encrypted_user_private_key(), private_key))
    return {false, false};
  out.private_key = Key_Entry::held(reinterpret_cast<const uint8_t*>(private_key.data()));
  out.data = data;
  if (data.user_public_key().size() != public_key_bytes) return {true, false};
  out.public_key = Key_Entry::held(reinterpret_cast<const uint8_t*>(data.user_public_key().data()));
  out.creation_time = data.account_creation_time();
  if (data.my_corvelant_id().size() != account_id_bytes) return {true, false};
  out.account_id = data.my_corvelant_id();
  const std::string& field = data.public_signature();
  if (!signature_field_fits(field.size())) return {true, false};
  out.signature = field.substr(0, signature_bytes);
  out.chain = parse_signing_chain(field.substr(signature_bytes));
  if (!out.chain) return {true, false};
  return {true, true};
}

// All the conditions must hold. The root is the caller's argument here, whereas the chain was
// parsed under the process's root record.
bool verify_mycvid_data(const MyCVID_Data& record, const cert::Root_Key_Record& root,
                        const com::corvelant::internal_connector::IRevoke_List_Conncector& revocation,
                        uint64_t now_seconds) {
  if (!record.public_key.isHeld() || !record.private_key.isHeld()) return false;
  // The size is tested first, so the first byte is read from an id of full length. That byte must
  // be 1.
  if (record.account_id.size() != account_id_bytes || static_cast<uint8_t>(record.account_id[0]) != 1) return false;
  if (record.signature.size() != signature_bytes) return false;
  // Only KEY_REVOKED refuses; another status, such as LIST_NOT_AVAILABLE, lets the check go on.
  if (revocation.is_id_revoked(record.public_key) == com::corvelant::interfaces::KEY_REVOKED) return false;
  const auto message = signed_message(record);
  const cert::ChainBlock* block = last_block(record);
  if (!block || cert::ChainBlock::checkTime(*block, now_seconds, 0, 0) != 0) return false;
  std::vector<cert::Root_Key_Record> keys;
  // Yields the keys along the chain; the last one belongs to the last block and must verify the
  // record's signature. The test for empty protects keys.back().
  if (cert::Chain::deriveBlockKeys(record.chain.get(), root, keys) != 0 || keys.empty()) return false;
  if (ed25519_verify_with_key(reinterpret_cast<const uint8_t*>(record.signature.data()), message.data(),
                              message.size(), keys.back().key.data()) != 0)
    return false;
  // Looks at the derived keys together, so a revoked key higher in the chain also refuses the
  // record.
  return revocation.filter_revoked_certificate_keys(keys).status != com::corvelant::interfaces::KEY_REVOKED;
}

// Applies the time test of verify_mycvid_data to a moment of the caller's choice. It checks
// neither signature nor revocation, so true does not mean that the record is genuine.
bool mycvid_valid_until(const MyCVID_Data& record, uint64_t seconds) {
  const cert::ChainBlock* block = last_block(record);
  return block && cert::ChainBlock::checkTime(*block, seconds, 0, 0) == 0;
}

}  // namespace mycvid

namespace com::corvelant::account {

namespace {
constexpr uint32_t error_not_allowed = 107;
}

// The hash provider is handed to the chain code and not kept in this object; the destructor
// removes it again.
Account_Connector::Account_Connector(std::unique_ptr<Account_Requestor> requestor, std::shared_ptr<Cryptlib> provider)
    : requestor_(std::move(requestor)) {
  chaincrypto_install_hash(std::move(provider));
}

Account_Connector::~Account_Connector() { chaincrypto_remove_hash(); }

void Account_Connector::reset() { requestor_->reset(); }

// False means that nothing was sent and done will not be called. True means only that the request
// was handed over; the outcome reaches done through the callback.
bool Account_Connector::request_set_new_mycorvelant_id(const std::shared_ptr<sync::encryption::Encryption>& encryption,
                                                       const std::string& session, Done done) {
  uint8_t public_key[32], private_key[32];
  if (ed25519_create_key_pair(public_key, private_key) != 0) {
    writeLogEntry("new account id: no key pair could be made", LogLevel_ERROR, "", 0);
    return false;
  }
  uint8_t proof[64];
  // The new private key signs its own public key, which shows the service that the sender holds
  // both halves.
  ed25519_sign_with_key(proof, public_key, sizeof public_key, public_key, private_key);
  const std::string private_text(reinterpret_cast<const char*>(private_key), sizeof private_key);
  const std::string encrypted = encryption ? encryption->encrypt_key_blob(private_text) : std::string();
  // Covers a missing Encryption object as well as a failed encryption, so the request carries the
  // private key only in encrypted form.
  if (encrypted.empty()) return false;

  auto request = std::make_shared<Account_Requestor::New_Id_Request>();
  request->mutable_session()->set_session(session);
  request->set_user_public_key(public_key, sizeof public_key);
  request->set_proof(proof, sizeof proof);
  request->set_encrypted_user_private_key(encrypted);
  const auto public_entry = mycvid::Key_Entry::held(public_key);
  const auto private_entry = mycvid::Key_Entry::held(private_key);
  // The callback may run after this function has returned, so it captures what it needs by value.
  // Holding the request keeps its fields available for the record.
  requestor_->send_new_mycorvelant_id_data(
      request, [request, public_entry, private_entry, private_text, done = std::move(done)](
                   std::shared_ptr<Account_Requestor::New_Id_Response> response) {
        mycvid::MyCVID_Data record;
        if (!response) return done(Account_Connector_Result::no_answer, std::move(record));
        // Must come before the general error test, which would report this code as refused.
        if (static_cast<uint32_t>(response->error()) == error_not_allowed) {
          writeLogEntry("tried to update mycvid data but still valid on mycv server side", LogLevel_INFO, "", 0);
          return done(Account_Connector_Result::not_allowed, std::move(record));
        }
        if (response->error() != 0 || response->mycv_id().size() != mycvid::account_id_bytes)
          return done(Account_Connector_Result::refused, std::move(record));
        // Swapped once and then stored in both the record and its message. parse_mycvid_data takes
        // the message's time as it stands, so both must hold the swapped value.
        const uint64_t stored_time = mycvid::reverse_bytes(response->account_creation_time());
        record.creation_time = stored_time;
        record.account_id = response->mycv_id();
        const std::string& field = response->public_signature();
        // A field of unsuitable size leaves signature and chain unset, yet the result is still
        // received; verify_mycvid_data refuses such a record for its signature size.
        if (field.size() > mycvid::signature_bytes && field.size() <= mycvid::max_signature_field_bytes) {
          record.signature = field.substr(0, mycvid::signature_bytes);
          record.chain = mycvid::parse_signing_chain(field.substr(mycvid::signature_bytes));
        }
        record.public_key = public_entry;
        record.private_key = private_entry;
        record.data.set_user_public_key(request->user_public_key());
        record.data.mutable_user_private_key()->set_encrypted_user_private_key(request->encrypted_user_private_key());
        record.data.mutable_user_private_key()->set_decrypted_user_private_key(private_text);
        record.data.set_account_creation_time(stored_time);
        record.data.set_my_corvelant_id(response->mycv_id());
        record.data.set_public_signature(field);
        done(Account_Connector_Result::received, std::move(record));
      });
  return true;
}

}  // namespace com::corvelant::account
