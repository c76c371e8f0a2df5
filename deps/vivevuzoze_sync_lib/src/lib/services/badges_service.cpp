/*
 * Downloads a global list, keeps it with its expiry and relays session-bound requests to the cloud
 * client, posting results to the I/O context. The list comes from the cache given to init or from
 * a download; an accepted download stores it and, with automatic refresh on, rearms the timer that
 * starts the next one. The in-flight flag is atomic because it changes outside the mutex, which
 * guards the list, expiry, callback and generation. init has to run first, since without a
 * callback results are dropped and the session requests return false.
 */
#include "services/badges_service.h"

#include <boost/asio/post.hpp>
#include <algorithm>

#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "interfaces/account_interface.h"
#include "mycorvelant_user.pb.h"
#include "services/max_age.h"

namespace com::corvelant::cloud {

namespace user = mycorvelant::proto::user;

Badges_Service::Badges_Service(account::IAccount_Interface* account, std::function<void()> relogin,
                               boost::asio::io_context& io, std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud,
                               bool auto_refresh, Badges_Settings settings)
    : account_(account),
      relogin_(std::move(relogin)),
      io_(io),
      cloud_(std::move(cloud)),
      settings_(std::move(settings)),
      auto_refresh_(auto_refresh) {}

Badges_Service::~Badges_Service() {
  lifetime_->end();
  std::unique_ptr<integration::Expiry_Timer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  timer.reset();  // joins its wait thread, whose callback never takes the mutex
}

// Callers hold the mutex, which guards callback_. The task takes its own copy of the pointer, so a
// later init does not redirect results already queued.
void Badges_Service::post_list(uint32_t status, std::string list, uint64_t expiry) {
  if (!callback_) return;
  boost::asio::post(io_, [cb = callback_, status, list = std::move(list), expiry] {
    cb->on_global_badge_list(status, list, expiry);
  });
}

void Badges_Service::post_redeem(uint32_t result, std::string uuid, Badge_Payload payload) {
  if (!callback_) return;
  boost::asio::post(io_, [cb = callback_, result, uuid = std::move(uuid), payload = std::move(payload)]() mutable {
    cb->on_redeem_badge_code(result, uuid, std::move(payload));
  });
}

void Badges_Service::arm_timer_locked(uint64_t expiry) {
  if (!auto_refresh_ || !timer_) return;
  // A lifetime that is already over (or nearly) would download back to back.
  const uint64_t earliest = cloud_services::expiry_from(sync::current_time_seconds(), settings_.min_auto_refresh_seconds);
  // The later time wins: with an expiry of 1005 and an earliest time of 1060 the timer waits until
  // 1060.
  timer_->restart(std::max(expiry, earliest));
}

void Badges_Service::init(IBadges_Func_Ptr* callback, const std::string& cached_list, uint64_t cached_expiry) {
  std::unique_ptr<integration::Expiry_Timer> old;
  bool download = false;
  {
    std::lock_guard lock(mutex_);
    // The old timer is only moved out here. Its destructor joins the wait thread, so it is
    // destroyed below, once the mutex is free.
    old = std::move(timer_);
    timer_ = std::make_unique<integration::Expiry_Timer>(
        [this](bool reached) {
          // False means the wait was stopped or not needed. Downloading then would turn each
          // restart of a running wait into an extra request.
          if (reached) request_global_badge_list();
        },
        settings_.second);
    callback_ = callback;
    const int64_t now = sync::current_time_seconds();
    // The cached list counts only strictly before its expiry: at 1000 an expiry of 1001 is
    // delivered, while 1000 or 0 leads to a download. The sign is tested first because a negative
    // clock value would become a huge number in the cast.
    if (now >= 0 && static_cast<uint64_t>(now) < cached_expiry) {
      global_list_ = cached_list;
      global_expiry_ = cached_expiry;
      post_list(0, cached_list, cached_expiry);
      if (auto_refresh_) timer_->restart(cached_expiry);
    } else {
      download = true;
    }
  }
  old.reset();
  // Runs after the mutex is released, because a reply that comes at once locks it in
  // on_list_reply.
  if (download) request_global_badge_list();
}

void Badges_Service::request_global_badge_list() {
  // Set before the request: its reply may come before get returns.
  download_in_flight_.store(1);
  const bool sent = cloud_->http_client().get(settings_.list_address, {},
                                              [lifetime = lifetime_, this](const native_http::Http_Reply& reply) {
                                                lifetime->run([&] { on_list_reply(reply); });
                                              });
  // Left at 1, the flag would make refresh_global_badge_list refuse a new attempt although nothing
  // was sent.
  if (!sent) download_in_flight_.store(0);
}

void Badges_Service::on_list_reply(const native_http::Http_Reply& reply) {
  // Cleared before the early returns below, so that a failed or refused download does not block
  // the next refresh.
  download_in_flight_.store(0);
  // A failed transfer is only logged: no result is posted, and the stored list and its expiry stay
  // as they are.
  if (!reply.ok()) {
    writeLogEntry("badge list download failed: " + reply.error_message(), LogLevel_INFO, "", 0);
    return;
  }
  std::lock_guard lock(mutex_);
  std::string value;
  if (reply.status() == 200) {
    const auto values = cloud_services::cache_control_values(reply);
    // Exactly one value is accepted. With none or with two, value stays empty and the reply is
    // reported as status 1.
    if (values.size() == 1) value = values.front();
  }
  if (reply.status() != 200 || value.empty()) {
    post_list(1, {}, 0);
    return;
  }
  const auto max_age = cloud_services::parse_max_age(value);
  // A header without a readable lifetime is logged but not reported to the callback, unlike a
  // missing one.
  if (!max_age) {
    writeLogEntry("invalid header to parse timestamp", LogLevel_WARNING, "", 0);
    return;
  }
  std::string body = reply.body();
  // The earlier list and expiry survive an empty body, because both are replaced only below this
  // check.
  if (body.empty()) {
    post_list(2, {}, 0);
    return;
  }
  const uint64_t expiry = cloud_services::expiry_from(sync::current_time_seconds(), *max_age);
  global_list_ = body;
  global_expiry_ = expiry;
  post_list(0, std::move(body), expiry);
  arm_timer_locked(expiry);
}

// Returns true when a download was attempted. Before the first list the stored expiry is 0, so a
// clock at or above 0 passes; with an expiry of 1000 the refresh is refused at 999 and goes ahead
// at 1000.
bool Badges_Service::refresh_global_badge_list() {
  if (download_in_flight_.load() == 1) return false;
  {
    std::lock_guard lock(mutex_);
    const int64_t now = sync::current_time_seconds();
    if (now < 0 || static_cast<uint64_t>(now) < global_expiry_) return false;
  }
  request_global_badge_list();
  return true;
}

// True means the request was handed over, not that badges will arrive: a failed call, or one
// answered after a reset, posts nothing.
bool Badges_Service::request_user_badges() {
  const std::string session = account_->get_session();  // the manager's lock first
  std::unique_lock lock(mutex_);
  if (!callback_ || session.empty()) return false;
  auto request = std::make_shared<user::Session>();
  request->set_session(session);
  auto response = std::make_shared<user::UserBadgesSignedResponse>();
  // Copied under the mutex, so a concurrent reset falls either before this request, which then
  // carries the new generation, or after it, which makes the answer stale.
  const sync::UUID captured = generation_;
  lock.unlock();
  cloud_->get_signed_badges(request, response,
                            [lifetime = lifetime_, this, response, captured](uint32_t code, const std::string&) {
                              lifetime->run([&] {
                                std::lock_guard lock(mutex_);
                                if (!captured.equals(generation_) || code != 0 || !callback_) return;
                                boost::asio::post(io_, [cb = callback_, text = response->list().SerializeAsString()] {
                                  cb->on_user_badges(false, text);
                                });
                              });
                            });
  return true;
}

// Once this returns true, a failed call or a stale answer is still reported, as result 1, so the
// payload finds its way back to the callback. When it returns false, nothing is posted.
bool Badges_Service::redeem_badge_code(const std::string& code, Badge_Payload payload) {
  const std::string session = account_->get_session();  // the manager's lock first
  std::unique_lock lock(mutex_);
  if (!callback_ || code.empty() || session.empty()) return false;
  auto request = std::make_shared<user::BadgeCode>();
  request->set_code(code);
  request->set_session(session);
  auto response = std::make_shared<user::RedeemBadgeCodeResponse>();
  const sync::UUID captured = generation_;
  lock.unlock();
  cloud_->redeem_badge_code(
      request, response,
      [lifetime = lifetime_, this, request, response, captured, payload](uint32_t rpc_code, const std::string&) {
        lifetime->run([&] {
          bool redeemed = false;
          {
            std::lock_guard lock(mutex_);
            if (!captured.equals(generation_) || rpc_code != 0) {
              // This return leaves only the lambda given to run, and it skips the relogin below.
              post_redeem(1, {}, payload);
              return;
            }
            uint32_t result = 2;
            if (!response->success()) {
              switch (response->error_code()) {
                case user::ERROR_SESSION_EXPIRED: result = 3; break;
                case user::ERROR_CODE_INVALID: result = 4; break;
                case user::ERROR_BADGE_ALREADY_PRESENT: result = 5; break;
                default: result = 2; break;
              }
            } else {
              // Success without a uuid reports 2 but still counts as redeemed, so the relogin runs
              // in that case too.
              result = response->badge_uuid().empty() ? 2 : 0;
              redeemed = true;
            }
            post_redeem(result, response->badge_uuid(), payload);
          }
          // Called after the inner block has released the mutex, so that a relogin taking the
          // manager's lock keeps the lock order.
          if (redeemed && relogin_) relogin_();
        });
      });
  return true;
}

// The global list, its expiry and the timer are left alone: they do not depend on the session, and
// list replies are not checked against the generation.
void Badges_Service::reset() {
  std::lock_guard lock(mutex_);
  generation_.generate();
}

}  // namespace com::corvelant::cloud
