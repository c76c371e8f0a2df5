// The local services' own folder: their root seed, their CA, their kept state (one file per
// service, each written whole) and the lock that keeps a second copy from serving the same
// state. The folder is the user's own (mode 0700). A folder that is not ours (it holds files but
// not our mark) or whose kept state does not read is moved aside whole under a new name, with a
// sentence saying where, and a new folder is begun: nothing in it is deleted.
#pragma once

#include <optional>
#include <string>

namespace cv_local {

class State_Folder {
 public:
  // Opens (or makes) the folder at `path`; nothing when it cannot be made or is held by a
  // running copy (`error` says which, in a sentence).
  static std::optional<State_Folder> open(const std::string& path, std::string& error);
  State_Folder(State_Folder&& other) noexcept;
  State_Folder& operator=(State_Folder&&) = delete;
  ~State_Folder();

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // 64 hexadecimal digits, made at the folder's first start.
  const std::string& root_seed() const { return root_seed_; }
  // The CA's PEM texts, empty at the folder's first start (the caller makes one and keeps it).
  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& ca_key_pem() const { return ca_key_pem_; }
  bool keep_ca(const std::string& pem, const std::string& key_pem);

  // The kept text of `name` ("" when there is none yet).
  std::string read(const std::string& name) const;
  // Writes `text` whole as `name`; false (the old one kept) when it could not be written.
  bool write(const std::string& name, const std::string& text) const;

  // Moves the whole folder aside because `why` (a sentence), begins a new one at the same path
  // and says so on standard error; false when that failed too.
  bool set_aside(const std::string& why, std::string& error);

 private:
  State_Folder() = default;
  bool begin(std::string& error);

  std::string path_;
  int lock_fd_ = -1;
  std::string root_seed_;
  std::string ca_pem_, ca_key_pem_;
};

// The mark file's name and text.
inline constexpr const char kMarkFile[] = "local-services";
inline constexpr const char kMarkText[] = "state of the local account, sync and messenger services, format 1\n";

}  // namespace cv_local
