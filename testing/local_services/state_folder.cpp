/*
 * Claims a folder for one running copy of the services and loads its seed and CA texts into
 * memory. Opening checks the path, settles the mark, takes the lock and then reads the seed and
 * the CA, in that order. Content that does not fit leads to a rename of the whole folder, after
 * which the same steps run again on the freed path. The lock lasts as long as the descriptor the
 * object owns, so it passes on with a move and ends with the last owner.
 */
#include "state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "snapshot/snapshot_text.h"

namespace cv_local {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives "", just as an empty one does; a caller that must tell them
// apart also asks whether the file exists.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes only what new_seed writes: 32 bytes as 64 lower-case digits, so "AB..." is refused.
bool is_seed(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from `got`. Any
// other failure gives "", which begin reports.
std::string new_seed() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string seed;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    seed.push_back(kDigits[b >> 4]);
    seed.push_back(kDigits[b & 15]);
  }
  return seed;
}

}  // namespace

std::optional<State_Folder> State_Folder::open(const std::string& path, std::string& error) {
  State_Folder folder;
  folder.path_ = path;
  if (!folder.begin(error)) return std::nullopt;
  return folder;
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// the new object now holds.
State_Folder::State_Folder(State_Folder&& other) noexcept
    : path_(std::move(other.path_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      root_seed_(std::move(other.root_seed_)),
      ca_pem_(std::move(other.ca_pem_)),
      ca_key_pem_(std::move(other.ca_key_pem_)) {}

State_Folder::~State_Folder() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool State_Folder::begin(std::string& error) {
  std::error_code ec;
  fs::create_directories(path_, ec);
  struct stat info {};
  // lstat decides, not `ec`, which only words the message. A symbolic link at the path is refused
  // even when it leads to a folder.
  if (::lstat(path_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "The state folder " + path_ + " cannot be made: " + (ec ? ec.message() : std::string("it is not a folder")) + ".";
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    error = "The state folder " + path_ + " belongs to another user; the services keep nothing there.";
    return false;
  }
  ::chmod(path_.c_str(), 0700);
  // Ours when marked; a folder with other files in it is somebody else's and is moved aside.
  const bool marked = read_all(file(kMarkFile)) == kMarkText;
  // This comes before the lock file is made, because a lock file in an unmarked folder would
  // itself count as a foreign file.
  if (!marked) {
    bool empty = true;
    for (const auto& entry : fs::directory_iterator(path_, ec)) {
      (void)entry;
      empty = false;
      break;
    }
    if (!empty) return set_aside("it holds files that are not the local services' own", error);
    if (!cvtest::snapshot::write_whole_file(file(kMarkFile), kMarkText)) {
      error = "The state folder " + path_ + " cannot be written.";
      return false;
    }
  }
  if (lock_fd_ < 0) {
    lock_fd_ = ::open(file("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      error = "The local services of " + path_ + " are running already (another run of the script holds them).";
      return false;
    }
  }
  root_seed_ = read_all(file("root.seed"));
  while (!root_seed_.empty() && root_seed_.back() == '\n') root_seed_.pop_back();
  // Only a missing file gets a new seed. One that is there but empty fails is_seed and sets the
  // folder aside.
  if (root_seed_.empty() && !fs::exists(file("root.seed"))) {
    root_seed_ = new_seed();
    if (root_seed_.empty() || !cvtest::snapshot::write_whole_file(file("root.seed"), root_seed_ + "\n")) {
      error = "The root seed cannot be written into " + path_ + ".";
      return false;
    }
  } else if (!is_seed(root_seed_)) {
    return set_aside("its root seed does not read", error);
  }
  ca_pem_ = read_all(file("ca.pem"));
  ca_key_pem_ = read_all(file("ca-key.pem"));
  if (ca_pem_.empty() != ca_key_pem_.empty()) return set_aside("its CA is only half there", error);
  return true;
}

// The key goes first: if the second write fails, the next start finds a key without a certificate
// and sets the folder aside. The copies in memory change only once both files are written.
bool State_Folder::keep_ca(const std::string& pem, const std::string& key_pem) {
  if (!cvtest::snapshot::write_whole_file(file("ca-key.pem"), key_pem) ||
      !cvtest::snapshot::write_whole_file(file("ca.pem"), pem))
    return false;
  ca_pem_ = pem;
  ca_key_pem_ = key_pem;
  return true;
}

std::string State_Folder::read(const std::string& name) const { return read_all(file(name)); }

bool State_Folder::write(const std::string& name, const std::string& text) const {
  return cvtest::snapshot::write_whole_file(file(name), text);
}

bool State_Folder::set_aside(const std::string& why, std::string& error) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  std::string aside = path_ + ".set-aside-" + stamp;
  // A name already taken gets "-2", then "-3", and so on.
  for (int n = 2; fs::exists(aside); ++n) aside = path_ + ".set-aside-" + stamp + "-" + std::to_string(n);
  // The lock file moves away with the folder, so its descriptor is given up here and begin locks a
  // new file at the old path.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  if (::rename(path_.c_str(), aside.c_str()) != 0) {
    error = "The state folder " + path_ + " cannot be used (" + why + ") and cannot be moved aside: " +
            std::strerror(errno) + ".";
    return false;
  }
  std::fprintf(stderr,
               "local services: the state folder %s could not be used (%s); it was moved aside to %s "
               "and a new one was begun.\n",
               path_.c_str(), why.c_str(), aside.c_str());
  root_seed_.clear();
  ca_pem_.clear();
  ca_key_pem_.clear();
  return begin(error);
}

}  // namespace cv_local
