// The own avatar's upload, deletion and report, the contacts' avatars in batches with the check
// of every description, and the stored own description. None of these takes the manager lock:
// they work on the account record (which locks itself) and the cloud client.
#include <boost/asio/post.hpp>
#include <algorithm>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/avatar_check.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "account_data/account_data.h"
#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "interfaces/std_wrappers.h"
#include "mycorvelant_avatar_common.pb.h"
#include "mycorvelant_user.pb.h"

namespace com::corvelant::account {

namespace user = mycorvelant::proto::user;
namespace pb = mycorvelant::proto;

namespace {

constexpr int32_t result_call_failed = 0;
constexpr int32_t result_refused = 1;
constexpr int32_t result_no_session = 17;
constexpr int32_t result_upload_failed = 18;
constexpr int32_t result_done = 20;
constexpr int contact_batch_ids = 15;

void warn(const std::string& text) { writeLogEntry(text, LogLevel_WARNING, "", 0); }

// Parses a request the page sent and stamps it with the account's session; null when the text
// does not parse or there is no session to stamp.
template <class Request>
std::shared_ptr<Request> request_with_session(const interfaces::IConst_String& text,
                                              const std::shared_ptr<Account_Data>& data) {
  auto request = std::make_shared<Request>();
  if (text.size() > INT32_MAX || !request->ParseFromArray(text.data(), static_cast<int>(text.size())))
    return nullptr;
  std::string session;
  if (!data || data->get_session(session) != Account_Error::no_error) return nullptr;
  request->set_session(session);
  return request;
}

// The ids in batches of at most 15, each stamped with the session; always one batch at least.
template <class Ids>
std::deque<Account_Manager_Impl::Contact_Batch> contact_batches(const Ids& ids, const std::string& session) {
  std::deque<Account_Manager_Impl::Contact_Batch> batches;
  batches.push_back(std::make_shared<user::RequestContactsAvatarInfoRequest>());
  batches.back()->set_session(session);
  for (const auto& id : ids) {
    if (batches.back()->id_size() == contact_batch_ids) {
      batches.push_back(std::make_shared<user::RequestContactsAvatarInfoRequest>());
      batches.back()->set_session(session);
    }
    *batches.back()->add_id() = id;
  }
  return batches;
}

// The KID a contact id names, or false for ids of another kind.
bool kid_of(const user::AvatarRequestID& id, std::string& kid) {
  user::AvatarRequestID::KIDKey key;
  if (!id.key().Is<user::AvatarRequestID::KIDKey>() || !id.key().UnpackTo(&key)) return false;
  kid = key.id();
  return true;
}

}  // namespace

void Account_Manager_Impl::post_management_string(int32_t value, std::string text, Payload_Ptr payload) {
  boost::asio::post(*io_, [f = forward_management_string_, value, text = std::move(text),
                           payload = std::move(payload)]() mutable {
    f(Management_Error{value}, std::move(text), std::move(payload));
  });
}

void Account_Manager_Impl::renew_expired_session() {
  if (auto data = account_data()) data->clear_session();
  relogin_with_credentials();
}

// ---- stored and checked descriptions ---------------------------------------------------------

Account_Error Account_Manager_Impl::get_avatar_data(std::string& out) {
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  return data->get_avatar_data(out);
}

bool Account_Manager_Impl::verify_avatar_data(const interfaces::IConst_String& avatar_data,
                                              const std::string& account_id, const std::string& certificate) {
  pb::AvatarData data;
  if (avatar_data.size() > INT32_MAX || !data.ParseFromArray(avatar_data.data(), static_cast<int>(avatar_data.size())))
    return false;
  return verify_avatar_signature(data, account_id, certificate, *revocation_,
                                 static_cast<uint64_t>(std::max<int64_t>(0, sync::current_time_seconds())));
}

void Account_Manager_Impl::store_own_avatar(const pb::AvatarData& avatar) {
  auto data = account_data();
  if (!data) return;
  std::string certificate;
  const std::string account_id = data->get_mycorvelant_id();
  const bool have_certificate = data->get_mycorvelantid_user_certificate(certificate) == Account_Error::no_error;
  if (have_certificate && !account_id.empty() &&
      verify_avatar_signature(avatar, account_id, certificate, *revocation_,
                              static_cast<uint64_t>(std::max<int64_t>(0, sync::current_time_seconds()))))
    data->set_avatar_data(&avatar);
  else
    data->clear_avatar_data();
}

// ---- own avatar upload -----------------------------------------------------------------------

void Account_Manager_Impl::upload_avatar_images(Avatar_Images images, Payload_Ptr payload) {
  request_avatar_signed_urls(std::move(images), std::move(payload));
}

void Account_Manager_Impl::request_avatar_signed_urls(Avatar_Images images, Payload_Ptr payload) {
  std::string session;
  auto data = account_data();
  if (!data || data->get_session(session) != Account_Error::no_error) {
    post_management(result_no_session, std::move(payload));
    return;
  }
  auto request = std::make_shared<user::AvatarSignedUrlRequest>();
  request->set_session(session);
  Image_Names names;
  names.reserve(images.size());
  for (const auto& [state, bytes] : images) {
    std::string name = avatar_image_name(bytes);
    request->add_file_names(name);
    names.emplace_back(state, std::move(name));
  }
  auto response = std::make_shared<user::AvatarSignedUrlResponse>();
  cloud_->request_avatar_signed_url(
      request, response,
      [this, request, response, payload, images = std::move(images), names = std::move(names)](
          uint32_t code, const std::string& text) mutable {
        if (code != 0) {
          warn("failed to request signed url(s): " + text);
          post_management(result_call_failed, std::move(payload));
          return;
        }
        const auto& rc = response->return_code();
        if (rc.error_code() == user::ERROR_SESSION_EXPIRED) {
          warn("failed to request signed url(s): session invalid - triggers new login in background");
          renew_expired_session();
          post_management(result_refused, std::move(payload));
          return;
        }
        if (!rc.success()) {
          warn("failed to request signed url(s): error occured - " + std::to_string(static_cast<int>(rc.error_code())));
          post_management(result_refused, std::move(payload));
          return;
        }
        if (response->signed_urls_size() != request->file_names_size()) {
          warn("failed to request signed url(s): response size differ");
          post_management(result_refused, std::move(payload));
          return;
        }
        std::vector<std::pair<std::string, std::string>> urls;
        for (const auto& u : response->signed_urls()) urls.emplace_back(u.file_name(), u.signed_url());
        upload_avatar(std::move(images), std::move(payload), urls, std::move(names));
      });
}

void Account_Manager_Impl::upload_avatar(Avatar_Images images, Payload_Ptr payload,
                                         const std::vector<std::pair<std::string, std::string>>& urls,
                                         Image_Names names) {
  std::vector<std::pair<std::string, std::string>> uploads;
  for (auto& [state, bytes] : images) {
    const std::string name = avatar_image_name(bytes);
    auto it = std::find_if(urls.begin(), urls.end(), [&](const auto& u) { return u.first == name; });
    if (it == urls.end()) {
      writeLogEntry("avatar upload data missmatch - continue", LogLevel_INFO, "", 0);
      continue;
    }
    uploads.emplace_back(it->second, std::move(bytes));
  }
  cloud_->upload_avatar_to_intermediate_bucket(
      std::move(uploads), [this, payload = std::move(payload), names = std::move(names)](bool all_succeeded) mutable {
        if (!all_succeeded) {
          post_management(result_upload_failed, std::move(payload));
          return;
        }
        notify_mycv_about_new_avatar(std::move(payload), std::move(names));
      });
}

void Account_Manager_Impl::notify_mycv_about_new_avatar(Payload_Ptr payload, Image_Names names) {
  std::string session;
  auto data = account_data();
  if (!data || data->get_session(session) != Account_Error::no_error) {
    post_management(result_no_session, std::move(payload));
    return;
  }
  auto request = std::make_shared<user::RequestUploadAvatarRequest>();
  request->set_session(session);
  for (const auto& [state, name] : names) {
    auto* entry = request->add_image_names();
    entry->set_state(static_cast<pb::AvatarState>(state));
    entry->set_name(name);
  }
  auto response = std::make_shared<user::RequestUploadAvatarResponse>();
  cloud_->request_upload_avatar(request, response,
                                [this, response, payload = std::move(payload)](uint32_t code, const std::string&) mutable {
                                  if (code != 0) {
                                    // Answered like every other avatar request whose call failed.
                                    warn("failed to notify with avatar info");
                                    post_management(result_call_failed, std::move(payload));
                                    return;
                                  }
                                  if (response->error() == pb::AVATAR_ERROR_OK) {
                                    post_management(result_done, std::move(payload));
                                    return;
                                  }
                                  if (response->error() == pb::AVATAR_SESSION_INVALID) renew_expired_session();
                                  warn("failed to notify url upload: " +
                                       std::to_string(static_cast<int>(response->error())));
                                  post_management(result_refused, std::move(payload));
                                });
}

// ---- deletion and report ---------------------------------------------------------------------

Account_Error Account_Manager_Impl::request_avatar_delete(const interfaces::IConst_String& text, Payload_Ptr payload) {
  auto request = request_with_session<user::RequestDeleteAvatarInfoRequest>(text, account_data());
  if (!request) return Account_Error::invalid_data;
  auto response = std::make_shared<user::ReturnCode>();
  cloud_->request_delete_avatar(request, response,
                                [this, response, payload = std::move(payload)](uint32_t code, const std::string&) mutable {
                                  if (code != 0) {
                                    post_management(result_call_failed, std::move(payload));
                                    return;
                                  }
                                  if (response->error_code() == user::ERROR_SESSION_EXPIRED) renew_expired_session();
                                  post_management(response->success() ? result_done : result_refused, std::move(payload));
                                });
  return Account_Error::no_error;
}

Account_Error Account_Manager_Impl::report_avatar(const interfaces::IConst_String& text, Payload_Ptr payload) {
  auto request = request_with_session<user::ReportAvatarRequest>(text, account_data());
  if (!request) return Account_Error::invalid_data;
  auto response = std::make_shared<user::ReturnCode>();
  cloud_->report_avatar(request, response,
                        [this, response, payload = std::move(payload)](uint32_t code, const std::string&) mutable {
                          if (code != 0) {
                            post_management(result_call_failed, std::move(payload));
                            return;
                          }
                          post_management(response->success() ? result_done : result_refused, std::move(payload));
                        });
  return Account_Error::no_error;
}

// ---- contacts' avatars -----------------------------------------------------------------------

Account_Error Account_Manager_Impl::request_contacts_avatar_info(const interfaces::IConst_String& text,
                                                                 Payload_Ptr payload) {
  user::RequestContactsAvatarInfoRequest parsed;
  if (text.size() > INT32_MAX || !parsed.ParseFromArray(text.data(), static_cast<int>(text.size())))
    return Account_Error::invalid_item_string;
  std::string session;
  auto data = account_data();
  if (!data || data->get_session(session) != Account_Error::no_error || session.empty())
    return Account_Error::invalid_data;
  {
    // The contacts the owner looks up are the ones a push may later name.
    std::lock_guard lock(contacts_mutex_);
    std::string kid;
    for (const auto& id : parsed.id())
      if (known_contacts_.size() < max_known_contacts && kid_of(id, kid)) known_contacts_.insert(kid);
  }
  request_contact_avatar_list(contact_batches(parsed.id(), session), std::move(payload));
  return Account_Error::no_error;
}

void Account_Manager_Impl::request_contact_avatar_list(std::deque<Contact_Batch> batches, Payload_Ptr payload,
                                                       Batch_Settled settled) {
  if (batches.empty()) return;
  Contact_Batch batch = std::move(batches.front());
  batches.pop_front();
  auto response = std::make_shared<user::RequestContactsAvatarInfoResponse>();
  cloud_->request_contacts_avatar(
      batch, response,
      [this, batch, response, payload = std::move(payload), rest = std::move(batches),
       settled = std::move(settled)](uint32_t code, const std::string&) mutable {
        if (code != 0) {
          post_management_string(result_call_failed, std::string(), std::move(payload));
          if (settled) {
            settled(batch);
            for (const auto& dropped : rest) settled(dropped);
          }
          return;
        }
        auto* entries = response->mutable_data();
        if (entries->size() != batch->id_size()) {
          // Every asked id the answer left out gets an entry of its own, without a description.
          for (const auto& id : batch->id()) {
            const bool answered = std::any_of(entries->begin(), entries->end(), [&](const auto& e) {
              return e.id().key().SerializeAsString() == id.key().SerializeAsString();
            });
            if (!answered) *entries->Add()->mutable_id() = id;
          }
        }
        user::RequestContactsAvatarInfoResponse answer;
        const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, sync::current_time_seconds()));
        for (const auto& entry : *entries) {
          if (!entry.has_info()) {
            *answer.add_data() = entry;
            continue;
          }
          pb::OptionalAvatarDataContactInfo contact;
          if (!entry.info().optional().Is<pb::OptionalAvatarDataContactInfo>() ||
              !entry.info().optional().UnpackTo(&contact))
            continue;
          if (!verify_avatar_signature(entry.info(), contact.mycvid(), contact.user_cert(), *revocation_, now)) continue;
          *answer.add_data() = entry;
        }
        post_management_string(result_done, answer.SerializeAsString(), payload);
        if (settled) settled(batch);
        if (!rest.empty()) request_contact_avatar_list(std::move(rest), std::move(payload), std::move(settled));
      });
}

void Account_Manager_Impl::on_push_contact_avatar_changed(std::vector<std::string> ids) {
  boost::asio::post(*io_, [this, ids = std::move(ids)] { look_up_pushed_contacts(ids); });
}

// A push names any number of ids: what it costs is bounded by the contacts the owner knows, and
// how often by the bucket of pushed look-ups. Ids named while it is empty wait for the next
// pushed look-up that may go.
void Account_Manager_Impl::look_up_pushed_contacts(const std::vector<std::string>& ids) {
  std::vector<std::string> wanted;
  {
    std::lock_guard lock(contacts_mutex_);
    std::set<std::string> named;
    for (const auto& id : ids)
      if (known_contacts_.count(id)) named.insert(id);
    if (named.empty()) return;
    if (!push_avatar_bucket_.take()) {
      pushed_waiting_.insert(named.begin(), named.end());
      return;
    }
    named.insert(pushed_waiting_.begin(), pushed_waiting_.end());
    pushed_waiting_.clear();
    for (const auto& id : named) {
      if (pushed_in_flight_.count(id))
        pushed_again_.insert(id);
      else
        wanted.push_back(id);
    }
    pushed_in_flight_.insert(wanted.begin(), wanted.end());
  }
  if (!wanted.empty()) send_pushed_contact_lookup(std::move(wanted));
}

// The ids are in flight already; they leave it when their batch is settled (or at once when
// nothing can be sent).
void Account_Manager_Impl::send_pushed_contact_lookup(std::vector<std::string> ids) {
  std::string session;
  auto data = account_data();
  if (!data || data->get_session(session) != Account_Error::no_error || session.empty()) {
    std::lock_guard lock(contacts_mutex_);
    for (const auto& id : ids) {
      pushed_in_flight_.erase(id);
      pushed_again_.erase(id);
    }
    return;
  }
  std::vector<user::AvatarRequestID> keys(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    user::AvatarRequestID::KIDKey key;
    key.set_id(ids[i]);
    keys[i].mutable_key()->PackFrom(key);
  }
  request_contact_avatar_list(contact_batches(keys, session), nullptr,
                              [this](const Contact_Batch& batch) { on_pushed_contacts_settled(batch); });
}

void Account_Manager_Impl::on_pushed_contacts_settled(const Contact_Batch& batch) {
  std::vector<std::string> again;
  {
    std::lock_guard lock(contacts_mutex_);
    std::string kid;
    for (const auto& id : batch->id()) {
      if (!kid_of(id, kid) || !pushed_in_flight_.count(kid)) continue;
      // Changed again while it was being asked for: asked once more, still one at a time.
      if (pushed_again_.erase(kid))
        again.push_back(kid);
      else
        pushed_in_flight_.erase(kid);
    }
  }
  if (!again.empty()) send_pushed_contact_lookup(std::move(again));
}

}  // namespace com::corvelant::account
