// A scripted presence service for the presence manager's tests. Logins are answered with chosen
// results, at once on the calling thread or later from the fake's own thread; secrets are handed
// out from a script (or numbered); account resets answer with a chosen error and a new secret.
// Like the real service, a login with an empty credential is answered at once with 3.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/presence/global_presence_service.h"

namespace cvtest::presence {

namespace gp = com::corvelant::mycorvelant::global_presence;

struct Login {
  std::string user_id, password, token;
};

enum class Delivery { at_once, later };

class Presence_Fake final : public gp::Global_Presence_Service {
 public:
  Presence_Fake();
  ~Presence_Fake() override;  // runs what is still queued, then stops its thread

  // Scripting. A queued answer is used before the standing one.
  void answer_logins(uint32_t result, Delivery delivery = Delivery::at_once);
  void answer_next_login(uint32_t result, Delivery delivery = Delivery::at_once);
  void stay_silent_on_logins();
  void queue_secret(std::string secret);  // "" makes create_secret fail once
  void answer_resets(uint32_t error, Delivery delivery = Delivery::at_once);

  // Delivery driven by the test, on the calling thread; false when the callback was not set.
  bool deliver_login_result(uint32_t result);
  bool deliver_reset_result(uint32_t error, std::string token);
  // Waits (bounding a hang only) until nothing is queued for later delivery.
  bool wait_idle();
  // Waits (bounding a hang only) until `n` logins were asked for.
  bool wait_logins(size_t n);

  std::vector<Login> logins() const;
  // "login <token>", "logout", "secret", "reset", "id <bytes>", "setup failed", in order.
  std::vector<std::string> events() const;
  int count(const std::string& event) const;
  std::vector<std::string> secrets_given() const;

  // Global_Presence_Service
  void set_callbacks(std::shared_ptr<gp::Global_Presence_Callbacks> callbacks) override;
  void login(const std::string& user_id, const std::string& password, const std::string& token) override;
  void logout() override;
  std::string create_secret() override;
  void set_account_service_id(const std::string& account_id) override;
  void reset_account() override;
  void account_setup_failed() override;

 private:
  struct Answer {
    uint32_t result = 0;
    Delivery delivery = Delivery::at_once;
    bool silent = false;
  };
  std::shared_ptr<gp::Global_Presence_Callbacks> current_callbacks();
  void run(Delivery delivery, std::function<void()> task);
  void note(std::string event);
  std::string next_secret();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<gp::Global_Presence_Callbacks> callbacks_;
  Answer standing_;
  std::deque<Answer> queued_;
  Answer reset_answer_;
  std::deque<std::string> secrets_;
  std::vector<std::string> secrets_given_;
  int numbered_ = 0;
  std::vector<Login> logins_;
  std::vector<std::string> events_;
  std::deque<std::function<void()>> later_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started when everything else exists
};

}  // namespace cvtest::presence
