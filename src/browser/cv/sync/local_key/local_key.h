// The shell's local key: 32 random bytes, handled as their base64 text (44 characters), that
// seal what the shell keeps of the account and the items in settings.db.
//
// Where it lives: in the desktop's Secret Service when one answers (one item per data folder),
// otherwise in the file "local.key" of the data folder (mode 0600, created exclusively). A key
// file found while the service holds none is moved into the service and removed once the
// service gives the key back. The choice is logged once per obtain() (the source, never the key).
//
// Once data has been sealed under the key (the store says so), a service that fails, does not
// answer in time or holds no key text never leads to a new key: the key file's key is used when
// there is one, else none is had this run (a new key would only put the stored set aside and
// let the next save write over it).
//
// Threads: obtain() blocks (at most the service time-out plus file work); call it once per start,
// off the UI thread. The sources themselves are called from obtain() and from its worker thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secret_memory/secret_bytes.h"

namespace com::corvelant::client::ui::sync {

// The outcome of reading a key from a source.
struct Key_Lookup {
    enum Status { Found, Missing, Failed };
    Status status = Failed;
    std::string key_text;  // Found: what the source holds (not yet checked)
    std::string error;     // Failed: why, for the log (never key material)
};

// Where the key can be kept. Implementations: the Secret Service and the key file; tests inject
// their own.
class Local_Key_Source {
public:
    virtual ~Local_Key_Source() = default;
    // The key kept for `data_folder`.
    virtual Key_Lookup lookup(const std::filesystem::path& data_folder) = 0;
    // Keeps `key_text` for `data_folder`; false (with `error` filled) when it cannot.
    [[nodiscard]] virtual bool store(const std::filesystem::path& data_folder, const std::string& key_text,
                                     std::string& error) = 0;
};

class Local_Key;

// The keys obtain_keys() found: the one to seal with, and every other usable key that data may
// still be sealed under (the key file's, when the service holds another).
struct Local_Keys;

class Local_Key {
public:
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kTextLength = 44;
    static constexpr const char* kFileName = "local.key";
    static constexpr std::chrono::milliseconds kServiceTimeout{10000};

    // Parses key text: exactly 44 characters of canonical base64 holding 32 bytes.
    static std::optional<Local_Key> from_text(const std::string& text);
    // A new random key.
    static Local_Key generate();

    // The key for `data_folder`: from `service` (may be null: none runs) when it answers within
    // `service_timeout`, else from the key file. Nothing when no usable key could be had (the
    // reason is logged as an ERROR).
    static std::optional<Local_Key> obtain(const std::filesystem::path& data_folder,
                                           std::shared_ptr<Local_Key_Source> service,
                                           std::chrono::milliseconds service_timeout = kServiceTimeout);
    // As obtain(), for a store that already holds data sealed under a key when `sealed_data`:
    // then no key is made unless the service answers that it holds none. Also gives the other
    // usable keys found.
    static Local_Keys obtain_keys(const std::filesystem::path& data_folder, std::shared_ptr<Local_Key_Source> service,
                                  std::chrono::milliseconds service_timeout, bool sealed_data);

    // Both views point into memory that core dumps leave out; they live as long as the key.
    std::string_view text() const { return secret_.view().substr(kKeyBytes); }
    std::span<const uint8_t, kKeyBytes> bytes() const {
        return std::span<const uint8_t, kKeyBytes>(secret_.data(), kKeyBytes);
    }

    // No move: a moved-from key would hold nothing, so a "move" copies and both stay usable.
    Local_Key(const Local_Key&) = default;
    Local_Key& operator=(const Local_Key&) = default;

private:
    Local_Key() : secret_(kKeyBytes + kTextLength) {}
    uint8_t* raw() { return secret_.data(); }
    char* text_out() { return reinterpret_cast<char*>(secret_.data() + kKeyBytes); }

    // The 32 key bytes, then their 44 characters of text: one guarded allocation per key.
    cvplatform::Secret_Bytes secret_;
};

struct Local_Keys {
    std::optional<Local_Key> key;
    std::vector<Local_Key> others;
};

// The key file "local.key" in the data folder. Refuses (Failed) a file that is a symlink, not a
// regular file, not the user's, or not exactly one key (an optional final line feed aside); a
// mode wider than 0600 is narrowed with a WARNING. store() creates the file exclusively with
// mode 0600 and never replaces one.
class Local_Key_File_Source final : public Local_Key_Source {
public:
    Key_Lookup lookup(const std::filesystem::path& data_folder) override;
    bool store(const std::filesystem::path& data_folder, const std::string& key_text, std::string& error) override;
    // Removes the key file; false when it could not be removed.
    [[nodiscard]] static bool remove(const std::filesystem::path& data_folder);
};

// The desktop's Secret Service, through libsecret: one item of the schema
// "com.corvelant.client.LocalKey", keyed by the data folder's path. Calls block; obtain() bounds them.
std::shared_ptr<Local_Key_Source> make_secret_service_key_source();

}  // namespace com::corvelant::client::ui::sync
