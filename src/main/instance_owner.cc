#include "instance_owner.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "app_logger/app_logger.h"

namespace cv_main {

namespace {

constexpr char kSocketName[] = "instance.sock";
constexpr char kAnswer = 'S';
// Accepted per dispatch of the socket's source; more wait for the next turn of the loop.
constexpr int kMostAcceptedPerDispatch = 64;
constexpr std::chrono::seconds kRequestLogInterval{10};

// The socket's address; a folder whose path does not fit is named through an open descriptor of
// it (kept in `folder_fd`, which the caller closes once the address has been used).
bool address_of(const std::filesystem::path& folder, sockaddr_un& address, int& folder_fd) {
  folder_fd = -1;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = (folder / kSocketName).string();
  if (path.size() >= sizeof address.sun_path) {
    folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
    if (path.size() >= sizeof address.sun_path) return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

struct FolderFd {
  int fd = -1;
  ~FolderFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::unique_ptr<InstanceOwner> InstanceOwner::Listen(const std::filesystem::path& data_folder, Clock clock) {
  sockaddr_un address;
  FolderFd folder;
  if (!address_of(data_folder, address, folder.fd)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Left by an owner that ended without removing it; we hold the lock, so nobody else uses it.
  ::unlink(address.sun_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    app_log(spdlog::level::warn, "a second start cannot reach this one: {}", std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  ::chmod((data_folder / kSocketName).c_str(), 0600);
  std::unique_ptr<InstanceOwner> owner(new InstanceOwner(fd, data_folder / kSocketName, std::move(clock)));
  owner->source_ = g_unix_fd_add(fd, G_IO_IN, +[](gint, GIOCondition, gpointer self) -> gboolean {
    static_cast<InstanceOwner*>(self)->AcceptAll();
    return G_SOURCE_CONTINUE;
  }, owner.get());
  return owner;
}

InstanceOwner::InstanceOwner(int fd, std::filesystem::path path, Clock clock)
    : fd_(fd), path_(std::move(path)), clock_(std::move(clock)) {}

InstanceOwner::~InstanceOwner() {
  if (source_) g_source_remove(source_);
  ::close(fd_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void InstanceOwner::SetShowAction(std::function<void()> action) {
  action_ = std::move(action);
  if (pending_ && action_) {
    pending_ = false;
    action_();
  }
}

void InstanceOwner::AcceptAll() {
  int accepted = 0;
  while (accepted < kMostAcceptedPerDispatch) {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0) break;  // none left (or the peer gave up): nothing waits on it
    // One byte into an empty socket buffer does not block; a peer that is gone is no matter.
    (void)!::send(peer, &kAnswer, 1, MSG_NOSIGNAL);
    ::close(peer);
    ++accepted;
  }
  if (accepted == 0) return;
  unlogged_ += static_cast<std::uint64_t>(accepted);
  const auto now = clock_();
  if (!logged_ || now - last_line_ >= kRequestLogInterval) {
    if (unlogged_ == 1)
      app_log(spdlog::level::info, "a second start asked for the main window");
    else
      app_log(spdlog::level::info, "a second start asked for the main window ({} requests since the last line)",
              unlogged_);
    logged_ = true;
    last_line_ = now;
    unlogged_ = 0;
  }
  if (action_)
    action_();
  else
    pending_ = true;
}

bool ShowRunningInstance(const std::filesystem::path& data_folder, int timeout_ms, int grace_ms) {
  sockaddr_un address;
  FolderFd folder;
  if (!address_of(data_folder, address, folder.fd)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  bool connected = false;
  for (;;) {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected || (errno != ENOENT && errno != ECONNREFUSED) || std::chrono::steady_clock::now() >= grace_end)
      break;
    ::usleep(50 * 1000);
  }
  bool answered = false;
  if (connected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd item{fd, POLLIN, 0};
      const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char answer = 0;
      answered = ::recv(fd, &answer, 1, 0) == 1 && answer == kAnswer;
      break;
    }
  }
  ::close(fd);
  return answered;
}

}  // namespace cv_main
