// cv-local-services: the tests' account service, synchronisation service and messenger back end
// made durable, for trying accounts, sync and the messenger on one machine. Not a service for a
// network: every port is on 127.0.0.1.
//
//   cv-local-services --state DIR [--data-folder DIR]...
//       serves on free loopback ports with the state kept in DIR, points each data folder at the
//       services, prints "account URL", "messenger ADDRESS", "root key HEX" and then "ready", and
//       runs until SIGINT or SIGTERM, when it writes its state and ends
//   cv-local-services --state DIR --join --data-folder DIR...
//       points the data folders at the services a running copy serves from DIR, and ends
//
// Exit codes: 0 done, 2 a data folder could not be pointed, 3 the services cannot start (or,
// with --join, none are running), 64 usage.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data_folder.h"
#include "local_services.h"
#include "state_folder.h"

namespace {

constexpr int kExitFolder = 2, kExitServices = 3, kExitUsage = 64;

int usage() {
  std::fprintf(stderr, "usage: cv-local-services --state DIR [--join] [--data-folder DIR]...\n");
  return kExitUsage;
}

int point_all(const std::vector<std::string>& folders, const cv_local::Addresses& addresses, const std::string& state) {
  int result = 0;
  for (const std::string& folder : folders) {
    const std::string refused = cv_local::point_data_folder(folder, addresses, state);
    if (refused.empty()) {
      std::printf("pointed %s at the local services\n", folder.c_str());
    } else {
      std::fprintf(stderr, "local services: %s\n", refused.c_str());
      result = kExitFolder;
    }
  }
  std::fflush(stdout);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string state;
  std::vector<std::string> data_folders;
  bool join = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--state" && i + 1 < argc) state = argv[++i];
    else if (arg.rfind("--state=", 0) == 0) state = arg.substr(8);
    else if (arg == "--data-folder" && i + 1 < argc) data_folders.push_back(argv[++i]);
    else if (arg.rfind("--data-folder=", 0) == 0) data_folders.push_back(arg.substr(14));
    else if (arg == "--join") join = true;
    else return usage();
  }
  if (state.empty() || (join && data_folders.empty())) return usage();

  if (join) {
    std::FILE* file = std::fopen((state + "/services.json").c_str(), "rb");
    std::string text;
    if (file) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);) text.append(buffer, n);
      std::fclose(file);
    }
    long pid = 0;
    const auto addresses = cv_local::addresses_of(text, pid);
    if (!addresses || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
      std::fprintf(stderr, "local services: none are running from %s\n", state.c_str());
      return kExitServices;
    }
    return point_all(data_folders, *addresses, state);
  }

  // Signals wait for sigwait below, in every thread the services start.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string error;
  auto folder = cv_local::State_Folder::open(state, error);
  if (!folder) {
    std::fprintf(stderr, "local services: %s\n", error.c_str());
    return kExitServices;
  }
  auto services = cv_local::Local_Services::start(*folder, error);
  if (!services) {
    std::fprintf(stderr, "local services: %s\n", error.c_str());
    return kExitServices;
  }
  const cv_local::Addresses& addresses = services->addresses();
  int result = point_all(data_folders, addresses, state);
  if (!folder->write("services.json", cv_local::addresses_text(addresses, static_cast<long>(::getpid()))))
    std::fprintf(stderr, "local services: %s/services.json cannot be written; other runs cannot join\n", state.c_str());
  std::printf("account %s\nmessenger %s\nfile store %s\nroot key %s\nready\n", addresses.account.c_str(),
              addresses.messenger.c_str(), addresses.file_store.c_str(), addresses.root_key_hex.c_str());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  ::unlink((state + "/services.json").c_str());
  services.reset();
  std::printf("local services: the state is kept in %s\n", state.c_str());
  return result;
}
