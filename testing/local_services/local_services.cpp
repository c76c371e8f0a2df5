#include "local_services.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "account_service/account_service_peer.h"
#include "account_service/account_sync.h"
#include "account_service/login_service.h"
#include "account_service/messenger_service.h"
#include "chain_issuer/chain_issuer.h"
#include "http/http_peers.h"
#include "messenger_peer/messenger_peer.h"
#include "push_peer/push_peer.h"

namespace cv_local {

namespace {

constexpr auto kSavePeriod = std::chrono::milliseconds(200);
// The connector's answers.
constexpr int kCreated = 1, kCreationFailed = 100, kAlreadyExists = 101;

std::string hex_of(const std::array<uint8_t, 32>& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : key) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string random_identity() {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id = "id-";
  for (int i = 0; i < 32; ++i) id.push_back(kDigits[device() % 16]);
  return id;
}

uint16_t port_in(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  try {
    const int port = std::stoi(address.substr(colon + 1));
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

struct Local_Services::Parts {
  Parts(const std::string& seed, const std::string& ca_pem, const std::string& ca_key_pem, uint16_t account_port)
      : issuer(seed, chain_issuer::Chain_Issuer::Seeded_Root{}),
        certificates(ca_pem, ca_key_pem),
        login(issuer),
        sync(login),
        messenger_tls(certificates.issue({"messenger-lookup.test", "dc1.test"})),
        storage_tls(certificates.issue({"localhost"})),
        messenger(messenger_peer::Tls{messenger_tls.cert_pem, messenger_tls.key_pem}),
        peer(account_port) {}

  chain_issuer::Chain_Issuer issuer;
  cvtest::http::TestCertificates certificates;
  cvtest::account::LoginService login;
  cvtest::account::AccountSync sync;
  cvtest::account::MessengerService connector{""};
  cvtest::push::Push_Peer push;
  cvtest::http::TlsIdentity messenger_tls, storage_tls;
  messenger_peer::Peer messenger;
  cvtest::account::AccountServicePeer peer;  // after everything its handlers call: it stops first

  // Makes the messenger account of the session's account: its user name is the alias others
  // find it by.
  int create_messenger_account(const std::string& session) {
    const auto account = login.account_by_session(session);
    if (!account || account->uuid.empty() || account->login_hash.empty()) return kCreationFailed;
    if (messenger.has_account(account->uuid)) return kAlreadyExists;
    messenger.add_account({account->uuid, account->login_hash, kDatacenter, {{random_identity(), account->user_name}}});
    messenger.set_lookup(account->uuid, 1, kDatacenter);
    if (!account->user_name.empty()) messenger.set_lookup(account->user_name, 1, kDatacenter);
    return kCreated;
  }
};

std::unique_ptr<Local_Services> Local_Services::start(State_Folder& folder, std::string& error) {
  // The crypto provider and the chain hash the issuer needs (the random root it makes is unused).
  (void)chain_issuer::process_test_root();
  for (int attempt = 0; attempt < 2; ++attempt) {
    nlohmann::json ports;
    try {
      ports = nlohmann::json::parse(folder.read("ports.json"));
    } catch (const std::exception&) {
      ports = nlohmann::json::object();
    }
    auto port = [&](const char* name) -> uint16_t {
      return ports.contains(name) && ports[name].is_number_unsigned() ? ports[name].get<uint16_t>() : 0;
    };
    std::unique_ptr<Parts> parts;
    try {
      parts = std::make_unique<Parts>(folder.root_seed(), folder.ca_pem(), folder.ca_key_pem(), port("account"));
    } catch (const std::exception& e) {
      if (attempt == 0 && !folder.ca_pem().empty()) {
        if (!folder.set_aside("its CA does not read", error)) return nullptr;
        continue;
      }
      error = std::string("The local services cannot start: ") + e.what() + ".";
      return nullptr;
    }
    if (folder.ca_pem().empty() && !folder.keep_ca(parts->certificates.ca_pem(), parts->certificates.ca_key_pem())) {
      error = "The local services' CA cannot be written into " + folder.path() + ".";
      return nullptr;
    }
    Parts& p = *parts;
    cvtest::account::LoginService::Switches switches;
    switches.device_sessions = true;
    switches.durable = true;
    p.login.set_switches(switches);
    p.login.set_push_sender(p.push.sender());
    cvtest::push::Push_Peer& push = p.push;
    p.login.set_push_token_registrar([&push](const std::string& token) { push.add_token(token); });
    p.push.set_history_limit(0);
    // A device whose stream was down when its account changed learns of it when it is back.
    p.push.set_hold_undelivered(16);
    p.peer.set_call_history(0);
    p.messenger.set_history_limit(0);
    std::filesystem::create_directories(folder.file("files"));
    p.messenger.set_file_folder(folder.file("files"));

    // Kept state: each file that is there must read, or the whole folder is set aside.
    const std::string accounts = folder.read("accounts.json"), items = folder.read("sync.json"),
                      messenger = folder.read("messenger.json");
    std::string unreadable;
    if (!accounts.empty() && !p.login.restore(accounts)) unreadable = "accounts.json";
    else if (!items.empty() && !p.sync.restore(items)) unreadable = "sync.json";
    else if (!messenger.empty() && !p.messenger.restore(messenger)) unreadable = "messenger.json";
    if (!unreadable.empty()) {
      parts.reset();
      if (attempt > 0 || !folder.set_aside("its " + unreadable + " does not read", error)) {
        if (error.empty()) error = "The local services' kept state does not read.";
        return nullptr;
      }
      continue;
    }
    p.login.install(p.peer);
    p.sync.install(p.peer);
    p.connector.set_creator([&p](const std::string& session) { return p.create_messenger_account(session); });
    p.connector.install(p.peer);
    p.messenger.start_file_store({p.storage_tls.cert_pem, p.storage_tls.key_pem}, port("file_store"));
    return std::unique_ptr<Local_Services>(new Local_Services(folder, std::move(parts)));
  }
  error = "The local services cannot start.";
  return nullptr;
}

Local_Services::Local_Services(State_Folder& folder, std::unique_ptr<Parts> parts)
    : folder_(folder), parts_(std::move(parts)) {
  Parts& p = *parts_;
  addresses_.account = p.peer.base_url();
  addresses_.push = p.push.target();
  addresses_.messenger = p.messenger.address();
  addresses_.messenger_push = p.messenger.push_address();
  addresses_.file_store = p.messenger.file_store_url();
  addresses_.ca_pem = p.certificates.ca_pem();
  addresses_.root_key_hex = hex_of(p.issuer.root().key);
  const nlohmann::json ports = {{"account", port_in(addresses_.account)}, {"file_store", port_in(addresses_.file_store)}};
  (void)folder_.write("ports.json", ports.dump());
  saver_ = std::thread([this] { saver(); });
}

Local_Services::~Local_Services() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  saver_.join();
  // The last changes, before any service ends.
  (void)save_changed();
  parts_.reset();
}

bool Local_Services::save() {
  {
    std::lock_guard lock(mutex_);
    saved_account_ = saved_messenger_ = UINT64_MAX;
  }
  return save_changed();
}

bool Local_Services::save_changed() {
  Parts& p = *parts_;
  // The generation is read before the snapshot: a change made meanwhile is saved next time.
  const uint64_t account = p.peer.call_count(), messenger = p.messenger.generation();
  bool ok = true;
  std::lock_guard lock(mutex_);
  if (account != saved_account_) {
    const bool written = folder_.write("accounts.json", p.login.snapshot()) && folder_.write("sync.json", p.sync.snapshot());
    if (written) saved_account_ = account;
    ok = ok && written;
  }
  if (messenger != saved_messenger_) {
    const bool written = folder_.write("messenger.json", p.messenger.snapshot());
    if (written) saved_messenger_ = messenger;
    ok = ok && written;
  }
  if (!ok && !told_failure_)
    std::fprintf(stderr, "local services: the state cannot be written into %s (is the disk full?); it is tried again\n",
                 folder_.path().c_str());
  if (ok && told_failure_) std::fprintf(stderr, "local services: the state is written again\n");
  told_failure_ = !ok;
  return ok;
}

void Local_Services::saver() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kSavePeriod, [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    (void)save_changed();
    lock.lock();
  }
}

}  // namespace cv_local
