#include "cv/sync/local_key/local_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"

namespace com::corvelant::client::ui::sync {
namespace {

const std::string kChannel = "LocalKey";

void log(int level, const std::string& text) { writeLogEntry("Local key: " + text, level, kChannel, 0); }

std::string errno_text(int error) { return std::strerror(error); }

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Runs `call` on a thread of its own and waits at most `timeout` for it. The thread keeps the
// source alive through `keep`, so a call that answers late finishes harmlessly on its own.
template <class Result>
std::optional<Result> bounded(std::shared_ptr<Local_Key_Source> keep, std::function<Result(Local_Key_Source&)> call,
                              std::chrono::milliseconds timeout) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, keep = std::move(keep), call = std::move(call)] {
            Result result = call(*keep);
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->result = std::move(result);
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to ask it from: as if the service did not answer
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->done.wait_for(lock, timeout, [&] { return shared->result.has_value(); });
    return std::move(shared->result);
}

// Hands a key's text to a source as the plain string its interface takes, wiped afterwards.
bool store_text(Local_Key_Source& source, const std::filesystem::path& data_folder, std::string_view text,
                std::string& error) {
    std::string plain(text);
    const bool ok = source.store(data_folder, plain, error);
    cvplatform::wipe(plain);
    return ok;
}

}  // namespace

std::optional<Local_Key> Local_Key::from_text(const std::string& text) {
    if (text.size() != kTextLength) return std::nullopt;
    Local_Key key;
    try {
        if (corvenative_crypto::base64_decode_into(text.data(), text.size(), key.raw(), kKeyBytes) != kKeyBytes)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::memcpy(key.text_out(), text.data(), kTextLength);
    return key;
}

Local_Key Local_Key::generate() {
    Cryptlib provider;
    Local_Key key;
    corvenative_crypto::random_bytes(provider, key.raw(), kKeyBytes);
    std::string text = corvenative_crypto::base64_encode(key.raw(), kKeyBytes);
    std::memcpy(key.text_out(), text.data(), kTextLength);
    cvplatform::wipe(text);
    return key;
}

Key_Lookup Local_Key_File_Source::lookup(const std::filesystem::path& data_folder) {
    const std::filesystem::path path = data_folder / Local_Key::kFileName;
    Key_Lookup result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            result.status = Key_Lookup::Missing;
        } else {
            result.error = error == ELOOP ? "the key file " + path.string() + " is a symbolic link"
                                          : "cannot open the key file " + path.string() + ": " + errno_text(error);
        }
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = "cannot inspect the key file " + path.string() + ": " + errno_text(errno);
    } else if (!S_ISREG(st.st_mode)) {
        result.error = "the key file " + path.string() + " is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        result.error = "the key file " + path.string() + " belongs to another user";
    } else if (st.st_size > static_cast<off_t>(Local_Key::kTextLength + 1)) {
        result.error = "the key file " + path.string() + " does not hold one key";
    } else {
        if ((st.st_mode & 0077) != 0) {
            if (::fchmod(fd, 0600) == 0)
                log(LogLevel_WARNING, "the key file " + path.string() + " had mode " + mode_text(st.st_mode) +
                                          "; narrowed to 0600");
            else
                log(LogLevel_WARNING, "the key file " + path.string() + " has mode " + mode_text(st.st_mode) +
                                          " and cannot be narrowed: " + errno_text(errno));
        }
        char buffer[Local_Key::kTextLength + 2];
        size_t length = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.error = "cannot read the key file " + path.string() + ": " + errno_text(errno);
                break;
            }
            if (n == 0) break;
            length += static_cast<size_t>(n);
            if (length == sizeof buffer) break;
        }
        if (result.error.empty()) {
            if (length > 0 && buffer[length - 1] == '\n') --length;
            result.status = Key_Lookup::Found;
            result.key_text.assign(buffer, length);
        }
        explicit_bzero(buffer, sizeof buffer);
    }
    ::close(fd);
    return result;
}

bool Local_Key_File_Source::store(const std::filesystem::path& data_folder, const std::string& key_text,
                                  std::string& error) {
    const std::filesystem::path path = data_folder / Local_Key::kFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = "cannot create the key file " + path.string() + ": " + errno_text(errno);
        return false;
    }
    size_t written = 0;
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && written < key_text.size()) {
        const ssize_t n = ::write(fd, key_text.data() + written, key_text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else written += static_cast<size_t>(n);
    }
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok) error = "cannot write the key file " + path.string() + ": " + errno_text(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = "cannot write the key file " + path.string() + ": " + errno_text(errno);
    }
    // The file is ours (created exclusively above): a partial one is removed, not left to be refused.
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool Local_Key_File_Source::remove(const std::filesystem::path& data_folder) {
    return ::unlink((data_folder / Local_Key::kFileName).c_str()) == 0;
}

namespace {

// The key from the file alone: read it, or create it when there is none and `may_make`.
std::optional<Local_Key> key_from_file(const std::filesystem::path& data_folder, const std::string& why,
                                       std::optional<Local_Key> fresh = std::nullopt, bool may_make = true) {
    Local_Key_File_Source file;
    const std::string path = (data_folder / Local_Key::kFileName).string();
    for (int attempt = 0; attempt < 2; ++attempt) {
        Key_Lookup found = file.lookup(data_folder);
        if (found.status == Key_Lookup::Failed) {
            log(LogLevel_ERROR, "none usable (" + found.error + "); items and the account are not loaded or saved" + why);
            return std::nullopt;
        }
        if (found.status == Key_Lookup::Found) {
            auto key = Local_Key::from_text(found.key_text);
            explicit_bzero(found.key_text.data(), found.key_text.size());
            if (!key) {
                log(LogLevel_ERROR, "none usable (the key file " + path +
                                        " does not hold one key); items and the account are not loaded or saved" + why);
                return std::nullopt;
            }
            log(LogLevel_INFO, "from the key file " + path + why);
            return key;
        }
        if (!may_make) {
            log(LogLevel_ERROR, "none usable; the stored items and account are sealed under the key the Secret "
                                "Service keeps, so no new key is made and they are not loaded or saved this run" +
                                    why);
            return std::nullopt;
        }
        Local_Key made = fresh ? *fresh : Local_Key::generate();
        std::string error;
        if (store_text(file, data_folder, made.text(), error)) {
            log(LogLevel_INFO, "made in the key file " + path + why);
            return made;
        }
        // Another process may have made the file in the meantime: read it once more.
        if (attempt == 1 || !std::filesystem::exists(std::filesystem::symlink_status(path))) {
            log(LogLevel_ERROR, "none usable (" + error + "); items and the account are not loaded or saved" + why);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The key file's key when it holds a usable one; nothing is logged.
std::optional<Local_Key> quiet_file_key(const std::filesystem::path& data_folder) {
    Local_Key_File_Source file;
    Key_Lookup found = file.lookup(data_folder);
    if (found.status != Key_Lookup::Found) return std::nullopt;
    auto key = Local_Key::from_text(found.key_text);
    explicit_bzero(found.key_text.data(), found.key_text.size());
    return key;
}

}  // namespace

std::optional<Local_Key> Local_Key::obtain(const std::filesystem::path& data_folder,
                                           std::shared_ptr<Local_Key_Source> service,
                                           std::chrono::milliseconds service_timeout) {
    return obtain_keys(data_folder, std::move(service), service_timeout, /*sealed_data=*/false).key;
}

Local_Keys Local_Key::obtain_keys(const std::filesystem::path& data_folder, std::shared_ptr<Local_Key_Source> service,
                                  std::chrono::milliseconds service_timeout, bool sealed_data) {
    Local_Keys keys;
    if (!service) {
        keys.key = key_from_file(data_folder, "");
        return keys;
    }
    // When the service cannot be used: the key file, never a new key once data is sealed.
    const auto file_only = [&](const std::string& why) {
        keys.key = key_from_file(data_folder, why, std::nullopt, /*may_make=*/!sealed_data);
        return keys;
    };
    const std::string timeout_text = std::to_string(service_timeout.count());
    const auto lookup = [&]() {
        return bounded<Key_Lookup>(
            service, [folder = data_folder](Local_Key_Source& s) { return s.lookup(folder); }, service_timeout);
    };
    const auto store = [&](const Local_Key& key) -> std::optional<std::pair<bool, std::string>> {
        return bounded<std::pair<bool, std::string>>(
            service,
            // The call may outlive `key`: the thread keeps a guarded copy of its own.
            [folder = data_folder, text = cvplatform::Secret_Bytes(key.text())](Local_Key_Source& s) {
                std::string error;
                const bool ok = store_text(s, folder, text.view(), error);
                return std::make_pair(ok, error);
            },
            service_timeout);
    };
    // Stores `key` in the service and reads it back; the reason when that fails.
    const auto hand_over = [&](const Local_Key& key) -> std::string {
        const auto stored = store(key);
        if (!stored) return "did not answer within " + timeout_text + " ms";
        if (!stored->first) return "failed to keep the key: " + stored->second;
        const auto back = lookup();
        if (!back) return "did not answer within " + timeout_text + " ms";
        if (back->status != Key_Lookup::Found || back->key_text != key.text()) return "did not give the key back";
        return {};
    };

    const auto first = lookup();
    if (!first) return file_only(" (the Secret Service did not answer within " + timeout_text + " ms)");
    if (first->status == Key_Lookup::Failed) return file_only(" (the Secret Service failed: " + first->error + ")");
    if (first->status == Key_Lookup::Found) {
        if (auto key = from_text(first->key_text)) {
            log(LogLevel_INFO, "from the Secret Service");
            // A key file left beside it (a copy restored, a key made while the service was
            // away) may be what some stored data is sealed under.
            if (auto in_file = quiet_file_key(data_folder); in_file && in_file->text() != key->text())
                keys.others.push_back(std::move(*in_file));
            keys.key = std::move(key);
            return keys;
        }
        return file_only(" (the Secret Service holds no key text)");
    }

    // The service holds no key: move the key file's key there, or make one.
    Local_Key_File_Source file;
    const Key_Lookup in_file = file.lookup(data_folder);
    if (in_file.status == Key_Lookup::Failed) {
        keys.key = key_from_file(data_folder, " (the Secret Service holds none)");
        return keys;
    }
    if (in_file.status == Key_Lookup::Found) {
        auto key = from_text(in_file.key_text);
        if (!key) {
            keys.key = key_from_file(data_folder, " (the Secret Service holds none)");
            return keys;
        }
        const std::string failure = hand_over(*key);
        if (!failure.empty()) {
            log(LogLevel_INFO, "from the key file " + (data_folder / kFileName).string() + " (the Secret Service " +
                                   failure + ")");
        } else if (!Local_Key_File_Source::remove(data_folder)) {
            log(LogLevel_INFO, "moved into the Secret Service; the key file could not be removed: " +
                                   errno_text(errno));
        } else {
            log(LogLevel_INFO, "moved from the key file into the Secret Service");
        }
        keys.key = std::move(key);
        return keys;
    }
    // Neither holds a key (a new user, or a keyring that was reset): a new one. Data sealed under
    // the lost key is kept aside by the store and tried again at later starts.
    const Local_Key made = generate();
    const std::string failure = hand_over(made);
    if (failure.empty()) {
        log(LogLevel_INFO, "made in the Secret Service");
        keys.key = made;
        return keys;
    }
    // The same key goes to the file, so a store that lands late in the service still agrees.
    keys.key = key_from_file(data_folder, " (the Secret Service " + failure + ")", made);
    return keys;
}

}  // namespace com::corvelant::client::ui::sync
