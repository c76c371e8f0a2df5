#include "account_service/avatar_service.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "mycorvelant_avatar_common.pb.h"
#include "mycorvelant_user.pb.h"

namespace cvtest::account {

namespace pb = com::corvelant::mycorvelant::proto;
namespace user = com::corvelant::mycorvelant::proto::user;
using cvtest::http::ReceivedRequest;
using cvtest::http::Reply;

namespace {

uint64_t unix_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

struct AvatarService::State {
  std::mutex mutex;
  chain_issuer::Chain_Issuer* issuer;
  chain_issuer::Chain_Issuer* foreign;
  Switches switches;
  std::function<bool(const std::string&)> live;
  std::string bucket_base;
  std::map<std::string, pb::AvatarData> contacts;  // by KID
  std::map<std::string, std::string> signer_keys;   // by KID
  std::set<std::string> without_description;       // answered with the id alone
  std::vector<std::pair<std::string, std::string>> puts;
  std::map<std::string, std::string> stored;  // the bucket's images by path
  Own_Avatar_Publisher publisher;
  std::vector<std::string> announcements;
  std::vector<int> batch_sizes;

  pb::AvatarData make_contact(const std::string& kid, Contact how) {
    const uint64_t now = unix_now();
    chain_issuer::Chain_Issuer& by = how == Contact::other_root ? *foreign : *issuer;
    const uint8_t kind = how == Contact::other_type ? 5 : 6;
    const uint64_t until = how == Contact::expired ? now - 60 : now + 86400;
    auto chain = by.issue({{0, "avatar authority", now - 86400, now + 400 * 86400},
                           {kind, "avatar signer", now - 3600, until}});
    const std::string account_id = std::string(1, '\x01') + std::string(32, static_cast<char>(kid.size())) ;
    pb::AvatarData data;
    auto* image = data.mutable_info()->add_map();
    image->set_state(pb::AVATAR_STATE_ONLINE);
    image->set_name(kid + "-online");
    image = data.mutable_info()->add_map();
    image->set_state(pb::AVATAR_STATE_AWAY);
    image->set_name(kid + "-away");
    data.set_timestamp(now);
    std::string message = data.info().SerializeAsString() + account_id;
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>(now >> shift));
    uint8_t signature[64];
    ed25519_sign_with_key(signature, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                          chain.signer_public.data(), chain.signer_private.data());
    data.set_sign(std::string(reinterpret_cast<const char*>(signature), how == Contact::short_signature ? 63 : 64));
    pb::OptionalAvatarDataContactInfo contact;
    contact.set_mycvid(account_id);
    contact.set_user_cert(std::string(chain.bytes.begin(), chain.bytes.end()));
    if (how == Contact::optional_other_type) {
      pb::AvatarInfo other;
      data.mutable_optional()->PackFrom(other);
    } else {
      data.mutable_optional()->PackFrom(contact);
    }
    signer_keys[kid] = std::string(chain.signer_public.begin(), chain.signer_public.end());
    return data;
  }
};

AvatarService::AvatarService(chain_issuer::Chain_Issuer& issuer, chain_issuer::Chain_Issuer& foreign)
    : state_(std::make_shared<State>()) {
  state_->issuer = &issuer;
  state_->foreign = &foreign;
  bucket_ = std::make_unique<cvtest::http::HttpServer>([s = state_](const ReceivedRequest& r) {
    std::lock_guard lock(s->mutex);
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "GET") {
      auto it = s->stored.find(path);
      if (it == s->stored.end()) return Reply::send(cvtest::http::response(404, "", {}, "Not Found"));
      return Reply::send(cvtest::http::response(200, it->second));
    }
    if (r.method != "PUT") return Reply::send(cvtest::http::response(405, "", {}, "Method Not Allowed"));
    s->puts.emplace_back(r.target, r.body);
    if (s->switches.put_status / 100 == 2) s->stored[path] = r.body;
    // Each upload on a connection of its own, as a storage bucket may answer.
    return Reply::send(cvtest::http::response(s->switches.put_status, "", "Connection: close\r\n", "Bucket"),
                       Reply::After::close);
  });
  state_->bucket_base = bucket_->url("/bucket/");
}

AvatarService::~AvatarService() { bucket_->stop(); }

void AvatarService::set_switches(const Switches& switches) {
  std::lock_guard lock(state_->mutex);
  state_->switches = switches;
}

void AvatarService::set_own_avatar_publisher(Own_Avatar_Publisher publisher) {
  std::lock_guard lock(state_->mutex);
  state_->publisher = std::move(publisher);
}

void AvatarService::add_contact(const std::string& kid, Contact how) {
  std::lock_guard lock(state_->mutex);
  state_->contacts[kid] = state_->make_contact(kid, how);
  if (how == Contact::no_info) state_->without_description.insert(kid);
}

std::string AvatarService::contact_signer_key(const std::string& kid) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->signer_keys.find(kid);
  return it == state_->signer_keys.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::string>> AvatarService::puts() const {
  std::lock_guard lock(state_->mutex);
  return state_->puts;
}
std::vector<std::string> AvatarService::announcements() const {
  std::lock_guard lock(state_->mutex);
  return state_->announcements;
}
std::vector<int> AvatarService::batch_sizes() const {
  std::lock_guard lock(state_->mutex);
  return state_->batch_sizes;
}

void AvatarService::install(AccountServicePeer& peer, std::function<bool(const std::string&)> live) {
  auto s = state_;
  {
    std::lock_guard lock(s->mutex);
    s->live = std::move(live);
  }
  peer.on("/user", "requestAvatarSignedUrl", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::AvatarSignedUrlRequest>();
    user::AvatarSignedUrlResponse response;
    std::lock_guard lock(s->mutex);
    auto* rc = response.mutable_return_code();
    if (!s->live(request.session())) {
      rc->set_error_code(user::ERROR_SESSION_EXPIRED);
      return response.SerializeAsString();
    }
    if (s->switches.url_error_code != 0) {
      rc->set_error_code(static_cast<user::ErrorReturnCode>(s->switches.url_error_code));
      return response.SerializeAsString();
    }
    rc->set_success(true);
    std::vector<std::string> names(request.file_names().begin(), request.file_names().end());
    if (s->switches.url_count_delta < 0 && !names.empty()) names.pop_back();
    if (s->switches.url_count_delta > 0) names.push_back("extra");
    for (size_t i = 0; i < names.size(); ++i) {
      auto* u = response.add_signed_urls();
      const bool last = i + 1 == names.size();
      const std::string shown = s->switches.url_other_names && last ? "other-" + names[i] : names[i];
      u->set_file_name(shown);
      u->set_signed_url(s->bucket_base + shown + "?signature=test");
    }
    return response.SerializeAsString();
  });
  peer.on("/user", "requestUploadAvatar", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::RequestUploadAvatarRequest>();
    user::RequestUploadAvatarResponse response;
    Own_Avatar_Publisher publisher;
    std::vector<std::pair<int, std::string>> images;
    {
      std::lock_guard lock(s->mutex);
      s->announcements.push_back(c.message);
      if (s->switches.announce_fails) return std::nullopt;
      response.set_error(s->live(request.session()) ? static_cast<pb::AvatarError>(s->switches.announce_error)
                                                     : pb::AVATAR_SESSION_INVALID);
      if (response.error() != pb::AVATAR_ERROR_OK || !s->publisher) return response.SerializeAsString();
      for (const auto& image : request.image_names())
        if (s->stored.count("/bucket/" + image.name())) images.emplace_back(image.state(), s->bucket_base + image.name());
      publisher = s->publisher;
    }
    if (!images.empty()) publisher(request.session(), images);
    return response.SerializeAsString();
  });
  auto answer_code = [s](const std::string& session, int refusal) {
    user::ReturnCode rc;
    const int error = s->live(session) ? refusal : user::ERROR_SESSION_EXPIRED;
    rc.set_success(error == 0);
    rc.set_error_code(static_cast<user::ErrorReturnCode>(error));
    return rc.SerializeAsString();
  };
  peer.on("/user", "requestDeleteAvatar", [s, answer_code](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::RequestDeleteAvatarInfoRequest>();
    std::lock_guard lock(s->mutex);
    return answer_code(request.session(), s->switches.delete_error_code);
  });
  peer.on("/user", "reportAvatar", [s, answer_code](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::ReportAvatarRequest>();
    std::lock_guard lock(s->mutex);
    return answer_code(request.session(), s->switches.report_error_code);
  });
  peer.on("/user", "requestContactsAvatar", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::RequestContactsAvatarInfoRequest>();
    user::RequestContactsAvatarInfoResponse response;
    std::lock_guard lock(s->mutex);
    s->batch_sizes.push_back(request.id_size());
    if (!s->live(request.session())) {
      response.set_error_code(user::ERROR_SESSION_EXPIRED);
      return response.SerializeAsString();
    }
    int n = request.id_size();
    if (s->switches.contacts_drop_last && n > 0) --n;
    for (int i = 0; i < n; ++i) {
      const auto& id = request.id(i);
      auto* entry = response.add_data();
      *entry->mutable_id() = id;
      user::AvatarRequestID::KIDKey kid;
      if (id.key().UnpackTo(&kid)) {
        auto it = s->contacts.find(kid.id());
        if (it != s->contacts.end() && !s->without_description.count(kid.id())) *entry->mutable_info() = it->second;
      }
    }
    if (s->switches.contacts_add_unasked) {
      auto* entry = response.add_data();
      user::AvatarRequestID::KIDKey kid;
      kid.set_id("unasked");
      entry->mutable_id()->mutable_key()->PackFrom(kid);
    }
    if (s->switches.contacts_reverse)
      std::reverse(response.mutable_data()->begin(), response.mutable_data()->end());
    return response.SerializeAsString();
  });
}

}  // namespace cvtest::account
