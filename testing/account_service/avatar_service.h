// The account-service peer's avatar methods: signed upload addresses that point back at the
// peer's bucket (a plain HTTP server taking PUTs with a scriptable status and serving what it
// took to GETs), the announcement of new images, which hands the own avatar's images to a
// publisher, deletion, report, and contacts' avatar descriptions signed under a chain whose
// last block is of type 6, issued by the given issuer. Switches make the service hostile. Any
// thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account_service/account_service_peer.h"
#include "chain_issuer/chain_issuer.h"

namespace cvtest::account {

class AvatarService {
 public:
  // How a contact's description is made.
  enum class Contact { good, short_signature, other_root, other_type, expired, optional_other_type,
                       no_info /* the answer carries the id alone */ };
  struct Switches {
    int url_error_code = 0;          // the signed-address answer refuses with this ErrorReturnCode
    int url_count_delta = 0;         // -1: one address fewer; +1: one more
    bool url_other_names = false;    // the last address is for a name that was not asked for
    int put_status = 200;            // the bucket's answer to every PUT
    int announce_error = 1;          // AvatarError of the announcement (1: ok)
    bool announce_fails = false;     // the announcement call itself fails
    int delete_error_code = 0;       // refuse deletions with this (0: accepted)
    int report_error_code = 0;       // refuse reports with this (0: accepted)
    bool contacts_drop_last = false; // the answer leaves out the batch's last id
    bool contacts_add_unasked = false;  // the answer adds an entry nobody asked for
    bool contacts_reverse = false;   // the answer lists the entries in reverse order
  };

  // `issuer` issues the chains the checks read under; `foreign` (another root) the hostile ones.
  AvatarService(chain_issuer::Chain_Issuer& issuer, chain_issuer::Chain_Issuer& foreign);
  ~AvatarService();

  // Serves the avatar methods on "/user". Sessions are checked with `live` (109 when not).
  void install(AccountServicePeer& peer, std::function<bool(const std::string& session)> live);
  void set_switches(const Switches& switches);
  // Called with the session and the (state, bucket address) pairs of every accepted announcement
  // whose images the bucket holds, before the announcement is answered; not under a lock of the
  // service.
  using Own_Avatar_Publisher =
      std::function<void(const std::string& session, const std::vector<std::pair<int, std::string>>& images)>;
  void set_own_avatar_publisher(Own_Avatar_Publisher publisher);
  // A contact by its KID with a description of two images.
  void add_contact(const std::string& kid, Contact how);
  // The derived key that signs the contact's description (to revoke it).
  std::string contact_signer_key(const std::string& kid) const;

  // What the bucket received, as (path, body) in arrival order.
  std::vector<std::pair<std::string, std::string>> puts() const;
  // The serialized RequestUploadAvatarRequest of each announcement.
  std::vector<std::string> announcements() const;
  // The number of ids of each contacts request, in arrival order.
  std::vector<int> batch_sizes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<cvtest::http::HttpServer> bucket_;
};

}  // namespace cvtest::account
