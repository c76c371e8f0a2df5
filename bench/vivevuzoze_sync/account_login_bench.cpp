// Signing in against the loopback account service, through the cloud factory: an existing
// account's login_with_credentials until connected (both derivations, the login, the account
// key's check and the account-id data's check), and a new account from create_account until
// connected (which also makes, wraps and uploads the key and has account-id data issued). The
// yardstick is the two derivations alone, measured in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "account_service/account_service_peer.h"
#include "account_service/cloud_client_support.h"
#include "account_service/login_service.h"
#include "bench_report.h"
#include "chain_issuer/chain_issuer.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "factory/cloud_factory.h"
#include "interfaces/std_wrappers.h"

namespace {

namespace ca = com::corvelant::account;
namespace ci = com::corvelant::interfaces;
using Clock = std::chrono::steady_clock;
using Text = ci::Std_Wrapper_Const_String<const std::string>;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "account login bench: %s failed\n", what);
    std::abort();
  }
}

// Waits for the owner's events that matter here.
class Owner final : public ca::IAccount_Manager_Func_Ptr {
 public:
  void on_common_result(ca::Error_Common, ca::Payload_Ptr) override {}
  void on_status_changed(ca::Account_Status s) override { note(s == ca::Account_Status::connected, connected_); }
  void on_management_result(ca::Management_Error e, ca::Payload_Ptr) override {
    note(static_cast<int>(e) == 2, created_);
  }
  void on_management_text_result(ca::Management_Error, const ci::IConst_String&, ca::Payload_Ptr) override {}
  void on_client_update_request(ca::Client_Update_Request) override {}
  void on_password_required() override {}
  void on_management_string_result(ca::Management_Error, std::string, ca::Payload_Ptr) override {}

  bool wait_connected() { return wait(connected_); }
  bool wait_created() { return wait(created_); }

 private:
  void note(bool hit, bool& flag) {
    if (!hit) return;
    std::lock_guard lock(mutex_);
    flag = true;
    cv_.notify_all();
  }
  bool wait(bool& flag) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return flag; });  // bounds a hang only
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool connected_ = false, created_ = false;
};

struct Service {
  Service() {
    std::shared_ptr<Cryptlib> provider;
    corvenative_crypto::init_provider(provider);
    chaincrypto_install_hash(provider);
    com::corvelant3::cv3cert::setRootKeyRecord(issuer.root());
    login.install(peer);
  }
  com::corvelant::mycorvelant::sync::Cloud_Endpoints endpoints() const {
    com::corvelant::mycorvelant::sync::Cloud_Endpoints e = cvtest::account::endpoints_at(peer);
    e.static_integration_info = {peer.url("/static_integration_info")};
    e.push = {"127.0.0.1:1"};
    return e;
  }
  chain_issuer::Chain_Issuer issuer;
  cvtest::account::LoginService login{issuer};
  cvtest::account::AccountServicePeer peer;
};

Service& service() {
  static Service* s = new Service;
  return *s;
}

com::corvelant::ICorve_Cloud_Factory& factory() {
  static com::corvelant::ICorve_Cloud_Factory* f = com::corvelant::new_cloud_factory();
  return *f;
}

int next_account = 0;
const std::string password = "a benchmark password";

std::string new_account(double* seconds) {
  const std::string email = "bench" + std::to_string(next_account++) + "@example.com";
  Owner owner;
  auto endpoints = service().endpoints();
  std::unique_ptr<ca::IAccount_Manager> manager(factory().create_account_manager(&owner, 30, 10, endpoints));
  const auto start = Clock::now();
  must(manager->create_account(Text(email), Text(password), Text("bench")) == ca::Account_Error::no_error, "create");
  must(owner.wait_created(), "account created");
  must(manager->login_with_credentials(Text(email), Text(password), nullptr) == ca::Account_Error::no_error, "login");
  must(owner.wait_connected(), "first login connected");
  if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Connected comes before the account id is issued; the next logins must find it issued.
  for (int i = 0; i < 3000 && manager->get_account_id().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  must(!manager->get_account_id().empty(), "account id issued");
  manager->shutdown();
  return email;
}

void BM_LoginToConnected(benchmark::State& state) {
  static const std::string email = new_account(nullptr);
  for (auto _ : state) {
    Owner owner;
    auto endpoints = service().endpoints();
    std::unique_ptr<ca::IAccount_Manager> manager(factory().create_account_manager(&owner, 30, 10, endpoints));
    const auto start = Clock::now();
    must(manager->login_with_credentials(Text(email), Text(password), nullptr) == ca::Account_Error::no_error,
         "login");
    must(owner.wait_connected(), "connected");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    manager->shutdown();
  }
}

void BM_NewAccountToConnected(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    (void)new_account(&seconds);
    state.SetIterationTime(seconds);
  }
}

void BM_LoginDerivations(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(com::corvelant::sync::encryption::derive_login_hash(password, "bench@example.com"));
    benchmark::DoNotOptimize(
        com::corvelant::sync::encryption::derive_item_encryption_key(password, "bench@example.com"));
  }
}

BENCHMARK(BM_LoginToConnected)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewAccountToConnected)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginDerivations)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// Goal: a login to connected within 200 ms.
int main(int argc, char** argv) {
  cvbench::Report report(argc, argv);
  report.run();
  const auto login_s = report.spread("BM_LoginToConnected", "real_ns").scaled(1e-9);
  const auto derive_s = report.spread("BM_LoginDerivations", "real_ns").scaled(1e-9);
  report.row("login_with_credentials to connected", login_s, "s", cvbench::Bound::atMost(0.200),
             "both derivations", derive_s, "s", cvbench::Report::ratioOfMedians(login_s, derive_s), {});
  report.figure("new account: create_account to connected",
                report.spread("BM_NewAccountToConnected", "real_ns").scaled(1e-9), "s");
  return 0;
}
