// The running instance's door for a second start: the holder of the single-instance lock listens
// on a local socket "instance.sock" in the data folder; a later start that finds the lock taken
// connects to it, the holder brings its main window to the front and answers one byte, and the
// later start ends with 0. Connecting is the whole request (nothing is read from the socket), so
// nothing a connecting process sends can reach the program. The data folder is private to its
// user, and so is the socket.
//
// A data folder path too long for a socket address is reached through /proc/self/fd. However
// fast connections come, one dispatch accepts a bounded number and the log gets a line per
// interval at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace cv_main {

// The listening side. Its socket is served on the process's GLib main context (the UI thread);
// the object is made, told its action and destroyed on that thread.
class InstanceOwner {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Null when the socket cannot be made (the program runs on; a second start then ends with 1).
  // Only the holder of the instance lock may call this: it removes a socket left by an owner
  // that ended without removing its own. `clock` times the log lines about requests.
  static std::unique_ptr<InstanceOwner> Listen(const std::filesystem::path& data_folder,
                                               Clock clock = std::chrono::steady_clock::now);
  ~InstanceOwner();
  InstanceOwner(const InstanceOwner&) = delete;
  InstanceOwner& operator=(const InstanceOwner&) = delete;

  // What a second start asks for (the main window shown and raised). A request that came before
  // the action was set runs once when it is set.
  void SetShowAction(std::function<void()> action);

 private:
  InstanceOwner(int fd, std::filesystem::path path, Clock clock);
  void AcceptAll();

  int fd_;
  std::filesystem::path path_;
  Clock clock_;
  unsigned source_ = 0;
  std::function<void()> action_;
  bool pending_ = false;
  // Anything of the user's may connect, as often as it likes: a line about requests is written
  // at most once per interval, and counts the requests it stands for.
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_line_;
  std::uint64_t unlogged_ = 0;
};

// The asking side: true when an owner listening in `data_folder` answered within `timeout_ms`.
// Where none listens it asks again for `grace_ms` (a start that took the lock just now opens its
// socket a moment later), then gives false. The owner answers from its main loop, which a start
// on a busy machine reaches only after its browser layer is up (half a minute was seen): the
// bound is for an owner that hangs, not for one that starts slowly.
bool ShowRunningInstance(const std::filesystem::path& data_folder, int timeout_ms = 120000, int grace_ms = 2000);

}  // namespace cv_main
