/*
 * Keeps the item set and the account record sealed in the settings database, with small unsealed
 * values beside them. Sealed data passes has_key, which obtains the keys once, then a load that
 * checks the checksum, tries the keys and copies aside what it cannot use; a save runs that load
 * first if none has run. A failed read or copy sets a hold, which turns later saves of that table
 * into exceptions. stored_checksum_ ties the kept file of unsaved changes to the stored set: loads
 * and saves set it, keep_unsaved_items writes it into the file and read_unsaved_items compares it.
 */
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "asyncfile/file_ops.h"
#include "corvelog/log.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "cv/sync/item_store/value_seal.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "settings_db/settings_database.h"

namespace com::corvelant::client::ui::sync {

// One database row as read. The value keeps its type, so keep_copy can write the row to another
// table unchanged, still sealed if it was sealed.
struct PersistentItemStorage_Desktop::Row {
    std::string key;
    SettingsValue value;
};

namespace {

constexpr const char* kChecksum = "Checksum";
constexpr const char* kSealed = "Sealed";
constexpr const char* kAccount = "Account";
constexpr const char* kSyncTable = "Synchronization";
// Marks a set kept aside whose items were taken back into the live set: it is not offered again.
constexpr const char* kTakenBack = "TakenBack";
// Must stay equal to what keep_copy builds from kItemsTable and the kind "unopened"; otherwise
// recovered_item_sets finds none of the copies and mark_taken_back ignores them.
constexpr const char* kUnopenedItemsPrefix = "ProtobufItems_unopened_";
constexpr const char* kNoKeyOpens = "does not open under the local key";

void log_error(const std::string& text) { writeLogEntry(text, LogLevel_ERROR, "", 0); }

// Gives the raw 20 digest bytes, not hex text. They can include zero bytes, hence the string built
// with an explicit length.
std::string checksum_of(const std::string& concatenation) {
    const auto digest = corvenative_crypto::sha1(concatenation);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// A whole decimal number of type T, nothing else ("01", " 1", "1x" and "" are not).
template <class T>
std::optional<T> exact_number(std::string_view text) {
    T value{};
    // Refusing a leading zero leaves each number one spelling, so "1" and "01" cannot both claim
    // item 1. A lone "0" passes here and is turned away by the range test in read_item_set.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The stored integer of a row: an integer value, or a text that is exactly one (the value
// column gives integers back as their text).
template <class T>
std::optional<T> stored_integer(const SettingsValue& value) {
    if (value.tag() == SettingsValue::Integer) {
        // The range is tested before the cast: with T = int, a stored 4294967297 would otherwise
        // narrow to 1 and pass for a valid kind or mark.
        if (value.as_integer() < std::numeric_limits<T>::min() || value.as_integer() > std::numeric_limits<T>::max())
            return std::nullopt;
        return static_cast<T>(value.as_integer());
    }
    if (value.tag() == SettingsValue::Text) {
        const std::string& text = value.as_text();
        T number{};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars takes neither leading space nor a plus sign, and the end test refuses
        // trailing text: "12" gives 12, "12x" nothing. Unlike exact_number this accepts leading
        // zeros, so "007" gives 7.
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// A stored 0 gives nothing, like any other unknown number: plain data is recognised by having no
// such row, so a row that says 0 makes the loads report damage.
std::optional<Sealed_Kind> sealed_kind_of(const SettingsValue& value) {
    const auto number = stored_integer<int>(value);
    if (number == 1) return Sealed_Kind::plain_items;
    if (number == 2) return Sealed_Kind::sync_export;
    return std::nullopt;
}

// The byte string of a row: its text or bytes, empty for anything else.
std::string bytes_of(const SettingsValue& value) {
    if (value.tag() == SettingsValue::Text) return value.as_text();
    if (value.tag() == SettingsValue::Bytes) return std::string(value.as_bytes().begin(), value.as_bytes().end());
    return {};
}

}  // namespace

// keys_ready_ starts true, so ensure_keys returns at once: the given key is the only one tried,
// and an empty one makes has_key refuse every load and save of sealed data.
PersistentItemStorage_Desktop::PersistentItemStorage_Desktop(SettingsDatabase& database, std::optional<Local_Key> key,
                                                             ShellClock& clock)
    : database_(database), keys_ready_(true), key_(std::move(key)), clock_(clock),
      random_(std::make_unique<Cryptlib>()) {}

PersistentItemStorage_Desktop::PersistentItemStorage_Desktop(SettingsDatabase& database, Key_Provider keys,
                                                             ShellClock& clock)
    : database_(database), provider_(std::move(keys)), clock_(clock), random_(std::make_unique<Cryptlib>()) {}

PersistentItemStorage_Desktop::~PersistentItemStorage_Desktop() = default;

// Double-checked: the second test under the lock stops a thread that waited from asking the
// provider again. keys_ready_ is set last, so a thread that sees it true may read key_ and others_
// without the lock; nothing changes them afterwards.
void PersistentItemStorage_Desktop::ensure_keys() {
    if (keys_ready_.load()) return;
    std::lock_guard<std::mutex> guard(keys_mutex_);
    if (keys_ready_.load()) return;
    if (provider_) {
        bool sealed_data = true;  // when the store cannot tell, as if it held some
        try {
            // Either table having the row is enough. When the read throws, the initial true
            // stands, so the provider is told that sealed data may exist rather than that there is
            // none.
            sealed_data = database_.select_row(kItemsTable, kSealed) || database_.select_row(kAccountTable, kSealed);
        } catch (const std::exception& e) {
            log_error(std::string("Persistent items: cannot tell whether sealed data is stored: ") + e.what());
        }
        Local_Keys keys = provider_(sealed_data);
        key_ = std::move(keys.key);
        // Other keys are taken only along with a local key: without one has_key refuses the work,
        // and open_all reads key_ unconditionally.
        if (key_) others_ = std::move(keys.others);
        provider_ = nullptr;
    }
    keys_ready_ = true;
}

// Needs key_ to be set, so callers pass has_key first. `used` is changed only on success and
// points into key_ or others_, which stay put for the store's life.
std::optional<std::vector<std::string>> PersistentItemStorage_Desktop::open_all(const char* table,
                                                                                const std::vector<std::string>& names,
                                                                                const std::vector<std::string>& sealed,
                                                                                const Local_Key*& used) {
    // The local key comes first, so it wins whenever it opens the data, and the callers can tell
    // by comparing `used` with its address.
    std::vector<const Local_Key*> candidates{&*key_};
    for (const auto& other : others_) candidates.push_back(&other);
    for (const Local_Key* candidate : candidates) {
        std::vector<std::string> plain;
        plain.reserve(sealed.size());
        for (size_t i = 0; i < sealed.size(); ++i) {
            auto opened = open_value(candidate->bytes(), table, names[i], sealed[i]);
            if (!opened) break;
            plain.push_back(std::move(*opened));
        }
        // A key counts only if it opened every value: with three values and a failure at the
        // second, plain holds 1 and the next key is tried from the start. With no values at all
        // the sizes are 0 and 0, so an empty sealed set opens under the local key.
        if (plain.size() == sealed.size()) {
            used = candidate;
            return plain;
        }
    }
    return std::nullopt;
}

std::string PersistentItemStorage_Desktop::sealing_key_text() {
    ensure_keys();
    return key_ ? std::string(key_->text()) : std::string();
}

std::string PersistentItemStorage_Desktop::loaded_items_key_text() {
    std::lock_guard<std::mutex> guard(opened_mutex_);
    return items_opened_with_.to_string();
}

// Every path that goes on to use key_ passes here first. The exchange lets one thread log, once
// per store, so the line names only the operation that happened to come first.
bool PersistentItemStorage_Desktop::has_key(const char* what) {
    ensure_keys();
    if (key_) return true;
    if (!no_key_logged_.exchange(true))
        log_error(std::string("Persistent items: no usable local key; ") + what +
                  " and every later item set and account record are neither loaded nor saved");
    return false;
}

bool PersistentItemStorage_Desktop::keep_copy(const std::vector<Row>& rows, const std::string& table,
                                              const std::string& what, const char* kind, const std::string& why) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
    // For example a damaged item set met at second 1000 goes to "ProtobufItems_damaged_1000", and
    // a second one in the same second to "ProtobufItems_damaged_1000_2".
    const std::string base = table + "_" + kind + "_" + std::to_string(seconds);
    std::string copy = base;
    try {
        // A copy is never replaced: a name already taken gets the next suffix. The table and its
        // rows are made in one transaction, so a failed copy leaves no empty table behind.
        SettingsDatabaseTX tx(database_);
        for (int n = 2; !database_.create_table(copy); ++n) copy = base + "_" + std::to_string(n);
        // Rows go over as they were read, with their checksum and "Sealed" rows, so read_item_set
        // can later check the copy just as it checks the live table.
        for (const auto& row : rows) database_.set_value(copy, row.key, row.value);
        tx.commit();
    } catch (const std::exception& e) {
        log_error("Persistent items: " + what + " in table " + table + " " + why + " and cannot be kept aside: " +
                  e.what());
        return false;
    }
    log_error("Persistent items: " + what + " in table " + table + " " + why + "; it is kept in table " + copy +
              " and not loaded");
    return true;
}

// Takes opened_mutex_, as held_reason does, and that mutex is not recursive: call neither while
// holding it. No code here clears the flag again, so a hold lasts as long as the store.
void PersistentItemStorage_Desktop::hold(std::atomic<bool>& held, const std::string& reason) {
    held = true;
    std::lock_guard<std::mutex> guard(opened_mutex_);
    if (held_reason_.empty()) held_reason_ = reason;
}

std::string PersistentItemStorage_Desktop::held_reason() {
    std::lock_guard<std::mutex> guard(opened_mutex_);
    return held_reason_;
}

// Reads and checks a set without opening it, for the live table and for copies kept aside. A
// failed read throws; damage is reported in the result with the rows still filled in, so the
// caller can copy them. No rows and no damage means that there is no set.
PersistentItemStorage_Desktop::Stored_Set PersistentItemStorage_Desktop::read_item_set(const std::string& table) {
    Stored_Set set;
    std::optional<std::string> checksum;
    std::optional<SettingsValue> sealed;
    // Item values by number; a key that is not one of 1..n makes the set damaged.
    std::vector<std::optional<std::string>> values;
    {
        // Checked reads: a read that fails throws, so that only a set read whole can count as
        // damaged (and nothing is saved over one that could not be read).
        SettingsDatabaseTX tx(database_);
        const auto keys = database_.read_keys(table);
        // Counts every key, "Checksum" and "Sealed" included, so it is a loose upper bound, there
        // to stop a stray key such as "4000000000" from growing the vector to that size. With 3
        // items and both extra rows it is 5; a stray "5" gets through, leaves number 4 without a
        // value and is reported as a missing row.
        const size_t numbered = keys.size();
        for (const auto& key : keys) {
            SettingsValue value = database_.read_value(table, key).value_or(SettingsValue::none());
            if (key == kChecksum) {
                checksum = bytes_of(value);
            } else if (key == kSealed) {
                sealed = value;
            } else if (key == kTakenBack) {
                // The mark stays out of the rows: it was added after the set was saved and is not
                // part of it. Treated as an item key it would make each marked copy look damaged.
                set.taken_back = true;
                continue;
            } else if (const auto number = exact_number<size_t>(key); number && *number >= 1 && *number <= numbered) {
                if (values.size() < *number) values.resize(*number);
                values[*number - 1] = bytes_of(value);
            } else {
                set.damage = "an item key is not a number";
            }
            set.rows.push_back({key, std::move(value)});
        }
    }
    if (set.rows.empty()) return set;

    std::string concatenation;
    if (set.damage.empty()) {
        for (auto& value : values) {
            // Finds gaps such as 1, 3. A row missing at the end leaves no gap and is found by the
            // checksum instead.
            if (!value) {
                set.damage = "an item row is missing";
                break;
            }
            // Joined in number order with no separator, the same way save_items builds its text;
            // the two must stay alike or every saved set reads as damaged.
            concatenation += *value;
            set.values.push_back(std::move(*value));
        }
    }
    if (set.damage.empty() && (!checksum || *checksum != checksum_of(concatenation)))
        set.damage = "the checksum does not match";
    // The assignment inside the condition is intended: it stores the kind and tests it at once.
    // Without a "Sealed" row the kind keeps its default, plain_from_before.
    if (set.damage.empty() && sealed && !(set.kind = sealed_kind_of(*sealed))) set.damage = "the Sealed row is not 1 or 2";
    // Filled only for a whole set, since load_stored_items publishes it as the base that unsaved
    // changes are tied to.
    if (set.damage.empty()) set.checksum = *checksum;
    return set;
}

std::string PersistentItemStorage_Desktop::unsaved_path() const {
    return (database_.path().parent_path() / kUnsavedFile).string();
}

std::string PersistentItemStorage_Desktop::lost_path() const {
    return (database_.path().parent_path() / kLostFile).string();
}

void PersistentItemStorage_Desktop::mark_lost() {
    // Empty: a disk too full for the set still takes a name.
    if (const int failed = cvplatform::writeFileWhole(lost_path(), {})) {
        log_error(std::string("Persistent items: the changes that could not be saved are lost, and ") + kLostFile +
                  " cannot be left to tell the next start: " + std::strerror(failed));
        return;
    }
    log_error(std::string("Persistent items: the changes that could not be saved are lost; the next start says so (") +
              kLostFile + ")");
}

// The exchange makes later loads return at once, so a mark this run leaves itself through
// mark_lost is not taken for the last run's.
void PersistentItemStorage_Desktop::take_lost_mark() {
    if (lost_mark_taken_.exchange(true)) return;
    // A run that ended while it wrote the kept set or the mark left a temporary as large as
    // the set beside settings.db: gone now (only those two files' own, of ended processes).
    const std::string folder = database_.path().parent_path().string();
    (void)cvplatform::removeStaleTemporaries(folder, kUnsavedFile);
    (void)cvplatform::removeStaleTemporaries(folder, kLostFile);
    const std::string path = lost_path();
    std::error_code error;
    // With the error_code overload a failing check does not throw; it counts as no mark, and the
    // load goes on.
    if (!std::filesystem::exists(path, error)) return;
    // Set before the removal is tried, so the loss is reported in this run even if the file cannot
    // be deleted.
    last_run_lost_ = true;
    writeLogEntry("Persistent items: the last run could neither save its changes nor keep them; they are lost",
                  LogLevel_WARNING, "", 0);
    // Told once: a start that cannot remove the mark tells the next one again.
    if (cvplatform::removeFile(path) != 0 ||
        cvplatform::syncFolder(std::filesystem::path(path).parent_path().string()) != 0)
        log_error(std::string("Persistent items: ") + kLostFile + " cannot be removed");
}

namespace {

constexpr std::string_view kUnsavedMagic = "cvunsaved1";
constexpr const char* kUnsavedSealTable = "UnsavedItems";
// Far above any item set; a file larger than this is not read.
constexpr uint64_t kMaxUnsavedFileBytes = 64ull << 20;

// Highest byte first: 300 is written as the bytes 0, 0, 1, 44.
void put_u32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads a big-endian u32 at `at`, advancing it; false when fewer than 4 bytes are left.
bool get_u32(std::string_view in, size_t& at, uint32_t& value) {
    // Relies on `at` not being past the end; otherwise the unsigned subtraction would wrap to a
    // huge number and the test would pass. Both readers move `at` only after checking the room,
    // which keeps this true.
    if (in.size() - at < 4) return false;
    value = 0;
    // The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise
    // extend its sign and overwrite the higher bytes already read.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(in[at + i]);
    at += 4;
    return true;
}

// Reads a length-prefixed byte string at `at`; false when it runs past the end.
bool get_bytes(std::string_view in, size_t& at, std::string_view& bytes) {
    uint32_t length = 0;
    if (!get_u32(in, at, length) || in.size() - at < length) return false;
    // A view into the input, not a copy: the buffer must outlive it.
    bytes = in.substr(at, length);
    at += length;
    return true;
}

// Renames `path` to "<path>.<why>-<seconds>[-n]", a name not taken; false when that fails.
bool rename_aside(const std::string& path, const char* why, int64_t seconds) {
    // At second 1000 a stale file becomes "unsaved-items.sealed.stale-1000", and if that name is
    // taken "unsaved-items.sealed.stale-1000-2".
    const std::string base = path + "." + why + "-" + std::to_string(seconds);
    std::string aside = base;
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name. If the status cannot be read, the name counts as free and the loop ends.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ignored)); ++n)
        aside = base + "-" + std::to_string(n);
    return cvplatform::renameFileSynced(path, aside) == 0;
}

}  // namespace

std::vector<std::string> PersistentItemStorage_Desktop::load_items(Sealed_Kind& kind) {
    unsaved_loaded_ = false;
    take_lost_mark();
    // Must run before the kept file is looked at: it sets the checksum that the file is compared
    // with, and it has made sure of the key that read_unsaved_items uses without a check.
    std::vector<std::string> items = load_stored_items(kind);
    std::optional<std::string> base;
    {
        std::lock_guard<std::mutex> guard(opened_mutex_);
        base = stored_checksum_;
    }
    // No checksum means no key, or a stored set that was not read and opened whole. The kept file
    // then cannot be matched and is left alone. An empty store is different: its checksum is the
    // empty string, which a kept file can match.
    if (!base) return items;
    Sealed_Kind kept_kind{};
    auto kept = read_unsaved_items(*base, kept_kind);
    if (!kept) return items;
    {
        std::lock_guard<std::mutex> guard(opened_mutex_);
        // load_stored_items may have recorded another key for the stored set, but the set given
        // now was sealed under the local key, so that text no longer applies.
        items_opened_with_ = cvplatform::Secret_Bytes();  // sealed under the current key
    }
    writeLogEntry(std::string("Persistent items: the item set the last run could not save is loaded from ") +
                      kUnsavedFile,
                  LogLevel_WARNING, "", 0);
    // Tells the next successful save_items to delete the kept file; until then the file stays, so
    // a run that ends without saving loses nothing of it.
    unsaved_loaded_ = true;
    kind = kept_kind;
    return std::move(*kept);
}

std::optional<std::vector<std::string>> PersistentItemStorage_Desktop::read_unsaved_items(const std::string& base,
                                                                                       Sealed_Kind& kind) {
    const std::string path = unsaved_path();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
    // Ends the attempt with a rename, for files that no later start could use. The two cases that
    // may go better next time, a failed read and a key that does not open the items, return
    // without it.
    const auto set_aside = [&](const char* why, const std::string& what) {
        log_error(std::string("Persistent items: the unsaved item set in ") + kUnsavedFile + " " + what +
                  (rename_aside(path, why, seconds) ? "; it is kept aside and not loaded"
                                                    : "; it cannot be renamed aside and is not loaded"));
        return std::nullopt;
    };
    const uint64_t size = std::filesystem::file_size(path, error);
    // Checked before the buffer is allocated, so the file's size cannot force an allocation beyond
    // the limit.
    if (error || size > kMaxUnsavedFileBytes) return set_aside("damaged", "is too large or cannot be sized");
    std::string bytes(static_cast<size_t>(size), '\0');
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            log_error(std::string("Persistent items: the unsaved item set in ") + kUnsavedFile +
                      " cannot be read; it is left for the next start");
            return std::nullopt;
        }
    }
    const std::string_view in(bytes);
    size_t at = 0;
    std::string_view stored_base;
    uint32_t count = 0;
    // The extra byte in the size test is the kind, read right after the magic. An empty file fails
    // here as well and is put aside as damaged.
    if (in.substr(0, kUnsavedMagic.size()) != kUnsavedMagic || in.size() < kUnsavedMagic.size() + 1)
        return set_aside("damaged", "is not such a file");
    at = kUnsavedMagic.size();
    const auto stored_kind = static_cast<uint8_t>(in[at++]);
    // Each item takes at least its 4 length bytes, so with 40 bytes left a count above 10 cannot
    // be true. Checking this first keeps the reserve below in proportion to the file.
    if ((stored_kind != 1 && stored_kind != 2) || !get_bytes(in, at, stored_base) || !get_u32(in, at, count) ||
        count > (in.size() - at) / 4)
        return set_aside("damaged", "is cut short or damaged");
    // Compared before anything is opened: loading a set changed from an older stored set would
    // drop whatever was saved since. A stale file is therefore put aside even when its items would
    // not open.
    if (stored_base != base)
        return set_aside("stale", "was changed from another stored set than the one there now");
    std::vector<std::string> items;
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view sealed;
        if (!get_bytes(in, at, sealed)) return set_aside("damaged", "is cut short or damaged");
        // The table name and the row number, counted from 1, must be the ones keep_unsaved_items
        // sealed with. Only the local key is tried here, not the others.
        auto plain = open_value(key_->bytes(), kUnsavedSealTable, std::to_string(i + 1), sealed);
        if (!plain) {
            log_error(std::string("Persistent items: the unsaved item set in ") + kUnsavedFile + " " + kNoKeyOpens +
                      "; it is left for a start with that key");
            return std::nullopt;
        }
        items.push_back(std::move(*plain));
    }
    // Bytes left over after the last item mean that the count and the content disagree, so the
    // whole file is refused. `kind` is written only after this test, so a refused file leaves the
    // caller's value alone.
    if (at != in.size()) return set_aside("damaged", "is cut short or damaged");
    kind = static_cast<Sealed_Kind>(stored_kind);
    return items;
}

// Meant for when save_items has failed. It seals the items afresh into one buffer and writes that
// in one go, leaving the database untouched, so it can work where the database could not be
// written.
bool PersistentItemStorage_Desktop::keep_unsaved_items(const Item_List& items, Sealed_Kind kind) {
    if (!has_key("the item set")) return false;
    std::optional<std::string> base;
    {
        std::lock_guard<std::mutex> guard(opened_mutex_);
        base = stored_checksum_;
    }
    // The base is missing after a damaged or unopened load, until a save succeeds and sets it. An
    // empty but readable store has the base "", which is a value, so its changes can be kept.
    if (!base || items_held_ || (kind != Sealed_Kind::plain_items && kind != Sealed_Kind::sync_export)) {
        // A set kept against a stored set this run never had whole could be loaded over items it
        // lacks: the change is lost, and the next start is told so.
        log_error("Persistent items: the unsaved item set is not kept: the stored set was not loaded whole");
        mark_lost();
        return false;
    }
    // magic | kind (1 byte) | base checksum (u32 length, bytes) | count (u32) | per item: u32
    // length, the item sealed under the local key as row "<n>" of "UnsavedItems". Big-endian.
    std::string out(kUnsavedMagic);
    out.push_back(static_cast<char>(kind));
    put_u32(out, static_cast<uint32_t>(base->size()));
    // With a 20-byte SHA-1 base the part before the items is 10 + 1 + 4 + 20 + 4 = 39 bytes; with
    // the empty base of an empty store it is 19.
    out += *base;
    put_u32(out, static_cast<uint32_t>(items.size()));
    try {
        Value_Sealer sealer(key_->bytes(), *random_);
        for (uint64_t i = 0; i < items.size(); ++i) {
            const auto* item = items.at(i);
            // A null item is kept as an empty one rather than skipped, so the number of items and
            // their positions stay as given. save_items does the same.
            const std::string_view plain = item ? std::string_view(item->data(), item->size()) : std::string_view();
            const std::string sealed = sealer.seal(kUnsavedSealTable, std::to_string(i + 1), plain);
            put_u32(out, static_cast<uint32_t>(sealed.size()));
            out += sealed;
        }
    } catch (const std::exception& e) {
        log_error(std::string("Persistent items: the unsaved item set cannot be sealed: ") + e.what());
        mark_lost();
        return false;
    }
    if (const int failed = cvplatform::writeFileWhole(unsaved_path(), out)) {
        log_error(std::string("Persistent items: the unsaved item set cannot be kept in ") + kUnsavedFile + ": " +
                  std::strerror(failed));
        mark_lost();
        return false;
    }
    log_error(std::string("Persistent items: the item set could not be saved; it is kept in ") + kUnsavedFile +
              " for the next start");
    return true;
}

std::vector<std::string> PersistentItemStorage_Desktop::load_stored_items(Sealed_Kind& kind) {
    kind = Sealed_Kind::plain_from_before;
    {
        std::lock_guard<std::mutex> guard(opened_mutex_);
        // Cleared first, so that every early return below leaves the base unknown; only the exits
        // that call known() set it again.
        stored_checksum_.reset();
    }
    if (!has_key("the item set")) return {};
    // Set before the read, so a failed attempt also counts as a look. save_items then does not
    // read again and relies on items_held_ to stop it where needed.
    items_checked_ = true;

    Stored_Set set;
    try {
        set = read_item_set(kItemsTable);
    } catch (const std::exception& e) {
        log_error(std::string("Persistent items: the item set in table ") + kItemsTable + " cannot be read (" +
                  e.what() + "); nothing is saved over it until the next start");
        // A failed read says nothing about what is stored, so there is nothing to copy aside; the
        // hold keeps saves from replacing rows that may be intact.
        hold(items_held_, "the stored items cannot be read");
        return {};
    }
    const auto known = [&] {
        std::lock_guard<std::mutex> guard(opened_mutex_);
        stored_checksum_ = set.checksum;
    };
    if (set.rows.empty()) {
        // Nothing stored is a known state too: the base becomes the empty string, and later
        // changes can be tied to it.
        known();
        return {};
    }
    const auto& rows = set.rows;
    auto& values = set.values;
    const std::string& damage = set.damage;
    std::optional<Sealed_Kind> stored_kind = set.kind;
    if (!damage.empty()) {
        // Once the copy is written the table is not held, so the next save may replace the damaged
        // rows. The base stays unknown until then.
        if (!keep_copy(rows, kItemsTable, "the item set", "damaged", "is damaged (" + damage + ")"))
            hold(items_held_, "the damaged stored items cannot be kept aside");
        return {};
    }

    std::vector<std::string> items;
    items.reserve(values.size());
    // Plain data needs no key and leaves `kind` at plain_from_before, as set at the top.
    if (*stored_kind == Sealed_Kind::plain_from_before) {
        for (auto& value : values) items.push_back(std::move(value));
        known();
        return items;
    }
    std::vector<std::string> names;
    // The row names go into opening as they went into sealing: item 0 of the vector is row "1".
    for (size_t i = 0; i < values.size(); ++i) names.push_back(std::to_string(i + 1));
    const Local_Key* used = nullptr;
    auto plain = open_all(kItemsTable, names, values, used);
    if (!plain) {
        if (!keep_copy(rows, kItemsTable, "the item set", "unopened", kNoKeyOpens))
            hold(items_held_, "the stored items that no key opens cannot be kept aside");
        return {};
    }
    {
        std::lock_guard<std::mutex> guard(opened_mutex_);
        // Only another key's text is recorded; after a load under the local key it is empty.
        items_opened_with_ = used == &*key_ ? cvplatform::Secret_Bytes() : cvplatform::Secret_Bytes(used->text());
    }
    if (used != &*key_)
        writeLogEntry(std::string("Persistent items: the item set in table ") + kItemsTable +
                          " opens under another local key found; it is sealed under the current one at its next save",
                      LogLevel_WARNING, "", 0);
    // Changed only once the set has opened, so each failing exit above reports plain_from_before
    // together with its empty list.
    kind = *stored_kind;
    known();
    return std::move(*plain);
}

void PersistentItemStorage_Desktop::save_items(const Item_List& items, Sealed_Kind kind) {
    if (!has_key("the item set")) return;
    if (kind != Sealed_Kind::plain_items && kind != Sealed_Kind::sync_export)
        throw std::invalid_argument("save_items: an item set is saved as kind 1 or 2");
    if (!items_checked_) {
        // Only the stored set: a kept unsaved set is not what this save holds, and stays a file.
        Sealed_Kind ignored{};
        (void)load_stored_items(ignored);
    }
    // An exception rather than a quiet return, so the caller learns that the items are not stored.
    // Without a key, by contrast, the save returns normally and only has_key logs.
    if (items_held_) throw std::runtime_error("the items are not saved: " + held_reason());
    // Sealed before the transaction: the settings database is held no longer than the writes.
    std::vector<std::string> sealed;
    sealed.reserve(items.size());
    std::string concatenation;
    Value_Sealer sealer(key_->bytes(), *random_);
    for (uint64_t i = 0; i < items.size(); ++i) {
        const auto* item = items.at(i);
        const std::string_view plain = item ? std::string_view(item->data(), item->size()) : std::string_view();
        sealed.push_back(sealer.seal(kItemsTable, std::to_string(i + 1), plain));
        // Built from the sealed text, not the plain, because read_item_set checks the sum before
        // any key is used. It has to be built here, since the writes below move the sealed values
        // away.
        concatenation += sealed.back();
    }

    // Leaving by an exception before the commit rolls back the removals along with the writes, so
    // the old set stays whole.
    SettingsDatabaseTX tx(database_);
    // Old rows go first because the new set may be shorter: saving 3 items over 5 would leave rows
    // "4" and "5", and the next load would add them to its sum and find a mismatch.
    for (const auto& key : database_.read_keys(kItemsTable)) {
        if (!database_.remove_value(kItemsTable, key))
            log_error("Save Persistent items: Failed to remove old key " + key + " in table " + kItemsTable);
    }
    for (size_t i = 0; i < sealed.size(); ++i)
        database_.set_value(kItemsTable, std::to_string(i + 1), SettingsValue::text(std::move(sealed[i])));
    database_.set_value(kItemsTable, kChecksum, SettingsValue::text(checksum_of(concatenation)));
    database_.set_value(kItemsTable, kSealed, SettingsValue::integer(static_cast<int>(kind)));
    tx.commit();
    {
        std::lock_guard<std::mutex> guard(opened_mutex_);
        // Only after the commit: when a save fails, the base must still be that of the set in the
        // database, because keep_unsaved_items ties its file to it.
        stored_checksum_ = checksum_of(concatenation);
    }
    // The kept unsaved set is in the store now.
    if (unsaved_loaded_.exchange(false)) {
        // If the file cannot be removed, it still names the set from before this save as its base,
        // so the next load finds it stale and renames it instead of loading it.
        const std::string path = unsaved_path();
        if (cvplatform::removeFile(path) != 0 ||
            cvplatform::syncFolder(std::filesystem::path(path).parent_path().string()) != 0)
            log_error(std::string("Persistent items: ") + kUnsavedFile + " is saved but cannot be removed");
    }
}

std::vector<Recovered_Set> PersistentItemStorage_Desktop::recovered_item_sets() {
    if (!has_key("the item set")) return {};
    std::vector<std::string> tables;
    try {
        for (const auto& table : database_.find_keys_by_value(SettingsDatabase::kRegistry, ""))
            if (table.rfind(kUnopenedItemsPrefix, 0) == 0) tables.push_back(table);
    } catch (const std::exception& e) {
        log_error(std::string("Persistent items: cannot list the item sets kept aside: ") + e.what());
        return {};
    }
    // Gives the caller a fixed order from run to run, whatever order the database lists the tables
    // in.
    std::sort(tables.begin(), tables.end());
    std::vector<Recovered_Set> found;
    for (const auto& table : tables) {
        // One try per table, so a copy that cannot be read is logged and the others are still
        // offered.
        try {
            Stored_Set set = read_item_set(table);
            // Passes over copies already taken back, empty or damaged ones, and those without a
            // "Sealed" row, which hold nothing for a key to open.
            if (set.taken_back || set.rows.empty() || !set.damage.empty() || !set.kind ||
                *set.kind == Sealed_Kind::plain_from_before)
                continue;
            std::vector<std::string> names;
            for (size_t i = 0; i < set.values.size(); ++i) names.push_back(std::to_string(i + 1));
            const Local_Key* used = nullptr;
            // The values were sealed for the live table: they open under its name.
            auto plain = open_all(kItemsTable, names, set.values, used);
            if (!plain) continue;  // still no key for it: tried again at the next start
            writeLogEntry("Persistent items: the item set kept in table " + table +
                              " opens under a local key found; its items are taken back where the live set lacks them",
                          LogLevel_WARNING, "", 0);
            // The key's text goes along because the set may have opened under a key other than the
            // local one.
            found.push_back({table, std::move(*plain), *set.kind, std::string(used->text())});
        } catch (const std::exception& e) {
            log_error("Persistent items: cannot read the item set kept in table " + table + ": " + e.what());
        }
    }
    return found;
}

void PersistentItemStorage_Desktop::mark_taken_back(const std::string& table) {
    // Names outside the copies of unopened sets are ignored, so the mark cannot end up in the live
    // table. Only the presence of the row counts when it is read back, not its value.
    if (table.rfind(kUnopenedItemsPrefix, 0) != 0) return;
    database_.set_value(table, kTakenBack, SettingsValue::integer(1));
}

void PersistentItemStorage_Desktop::clear_items() { database_.remove_value(kItemsTable, ""); }

// Follows the scheme of load_stored_items for one value: read in a transaction, check, then open.
// A failed read holds the table; damage or no fitting key leads to a copy aside, and to a hold
// only if that copy fails.
std::string PersistentItemStorage_Desktop::load_account_data(Sealed_Kind& kind) {
    kind = Sealed_Kind::plain_from_before;
    if (!has_key("the account record")) return {};
    account_checked_ = true;
    std::vector<Row> rows;
    std::optional<std::string> checksum, record;
    std::optional<SettingsValue> sealed;
    try {
        SettingsDatabaseTX tx(database_);
        for (const auto& key : database_.read_keys(kAccountTable)) {
            SettingsValue value = database_.read_value(kAccountTable, key).value_or(SettingsValue::none());
            if (key == kChecksum) checksum = bytes_of(value);
            else if (key == kAccount) record = bytes_of(value);
            else if (key == kSealed) sealed = value;
            // Rows with unknown names are collected as well, so a copy kept aside is complete.
            rows.push_back({key, std::move(value)});
        }
    } catch (const std::exception& e) {
        log_error(std::string("Persistent items: the account record in table ") + kAccountTable +
                  " cannot be read (" + e.what() + "); nothing is saved over it until the next start");
        hold(account_held_, "the stored account record cannot be read");
        return {};
    }
    // Tested before the checksum: a missing or empty record counts as none, not as damage, so no
    // copy is made and `kind` stays plain_from_before.
    if (!record || record->empty()) return {};

    std::optional<Sealed_Kind> stored_kind = Sealed_Kind::plain_from_before;
    std::string damage;
    // The sum covers the single stored value, sealed or plain. After it the kind is checked: a
    // record is saved only as kind 1, so 2, which is valid for an item set, is damage here.
    if (!checksum || *checksum != checksum_of(*record)) damage = "the checksum does not match";
    else if (sealed && !(stored_kind = sealed_kind_of(*sealed)) ) damage = "the Sealed row is not 1";
    else if (stored_kind == Sealed_Kind::sync_export) damage = "the Sealed row is not 1";
    if (!damage.empty()) {
        if (!keep_copy(rows, kAccountTable, "the account record", "damaged", "is damaged (" + damage + ")"))
            hold(account_held_, "the damaged account record cannot be kept aside");
        return {};
    }
    if (*stored_kind == Sealed_Kind::plain_from_before) return std::move(*record);
    const Local_Key* used = nullptr;
    // The table and row name must match those save_account_data seals with. A list of one value
    // gives a list of one back, hence front() below.
    auto plain = open_all(kAccountTable, {kAccount}, {*record}, used);
    if (!plain) {
        if (!keep_copy(rows, kAccountTable, "the account record", "unopened", kNoKeyOpens))
            hold(account_held_, "the stored account record that no key opens cannot be kept aside");
        return {};
    }
    // Opened under another key: reported as from before, so the engine saves it sealed under
    // the current key at once.
    kind = used == &*key_ ? Sealed_Kind::plain_items : Sealed_Kind::plain_from_before;
    return std::move(plain->front());
}

void PersistentItemStorage_Desktop::save_account_data(const std::string& record) {
    if (!has_key("the account record")) return;
    if (!account_checked_) {
        Sealed_Kind ignored{};
        (void)load_account_data(ignored);
    }
    if (account_held_) throw std::runtime_error("the account record is not saved: " + held_reason());
    // Sealed, and its checksum taken, before the transaction begins, as in save_items, so the
    // database is held only for the three writes.
    std::string sealed = seal_value(key_->bytes(), *random_, kAccountTable, kAccount, record);
    std::string checksum = checksum_of(sealed);
    SettingsDatabaseTX tx(database_);
    // The three rows have fixed names and are overwritten in place, so nothing has to be removed
    // first. One transaction keeps the value and its checksum from being stored apart, which the
    // next load would take for damage.
    database_.set_value(kAccountTable, kAccount, SettingsValue::text(std::move(sealed)));
    database_.set_value(kAccountTable, kChecksum, SettingsValue::text(std::move(checksum)));
    database_.set_value(kAccountTable, kSealed, SettingsValue::integer(static_cast<int>(Sealed_Kind::plain_items)));
    tx.commit();
}

void PersistentItemStorage_Desktop::clear_account_data() { database_.remove_value(kAccountTable, ""); }

bool PersistentItemStorage_Desktop::has_account_data() { return database_.select_row(kAccountTable, kAccount); }

// True unless a number other than 1 is stored: an absent row or unreadable text counts as never
// set. So "0" gives false, "1" and " 1x" give true, and "abc" gives true as well.
bool PersistentItemStorage_Desktop::read_flag(const char* key) {
    const SettingsValue value = database_.select_value(kSyncTable, key, SettingsValue::none());
    if (value.tag() == SettingsValue::Integer) return value.as_integer() == 1;
    if (value.tag() != SettingsValue::Text) return true;
    // The standard conversion: leading white space skipped, trailing characters ignored.
    const char* text = value.as_text().c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise make a good number look absent.
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // The int limits matter where long is wider than int: a number such as 4294967296 then counts
    // as absent on every platform instead of as a stored false.
    if (end == text || errno == ERANGE || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return true;  // not a number: absent
    return number == 1;
}

bool PersistentItemStorage_Desktop::get_using_synchronization() { return read_flag("UsingSynchronization"); }

void PersistentItemStorage_Desktop::set_using_synchronization(bool value) {
    database_.set_value(kSyncTable, "UsingSynchronization", SettingsValue::integer(value ? 1 : 0));
}

int PersistentItemStorage_Desktop::get_synchronization_user_mode() {
    // Stricter than read_flag: a text with spaces or trailing characters is no number here and
    // gives 0.
    return stored_integer<int>(database_.select_value(kSyncTable, "SynchronizationUserMode", SettingsValue::none()))
        .value_or(0);
}

void PersistentItemStorage_Desktop::set_synchronization_user_mode(int mode) {
    database_.set_value(kSyncTable, "SynchronizationUserMode", SettingsValue::integer(mode));
}

bool PersistentItemStorage_Desktop::get_keep_account_session() { return read_flag("KeepAccountSession"); }

void PersistentItemStorage_Desktop::set_keep_account_session(bool value) {
    database_.set_value(kSyncTable, "KeepAccountSession", SettingsValue::integer(value ? 1 : 0));
}

namespace {

void get_list(SettingsDatabase& db, const char* table, const char* data_key, const char* time_key, std::string& data,
              int64_t& timestamp) {
    data = db.get_value(table, data_key).value_or(std::string());
    // With nothing stored the caller gets empty data and timestamp 0; a timestamp that is not a
    // whole number gives 0 too.
    timestamp = stored_integer<int64_t>(db.select_value(table, time_key, SettingsValue::none())).value_or(0);
}

void set_list(SettingsDatabase& db, const char* table, const char* data_key, const char* time_key,
              const std::string& data, int64_t timestamp) {
    db.set_value(table, data_key, SettingsValue::text(data));
    db.set_value(table, time_key, SettingsValue::integer(timestamp));
}

}  // namespace

void PersistentItemStorage_Desktop::get_badges_list(std::string& data, int64_t& timestamp) {
    get_list(database_, "Badges", "BadgesListData", "BadgesListTimestamp", data, timestamp);
}

void PersistentItemStorage_Desktop::set_badges_list(const std::string& data, int64_t timestamp) {
    set_list(database_, "Badges", "BadgesListData", "BadgesListTimestamp", data, timestamp);
}

void PersistentItemStorage_Desktop::get_integrations_list(std::string& data, int64_t& timestamp) {
    get_list(database_, "Integrations", "IntegrationsListData", "IntegrationsListTimestamp", data, timestamp);
}

void PersistentItemStorage_Desktop::set_integrations_list(const std::string& data, int64_t timestamp) {
    set_list(database_, "Integrations", "IntegrationsListData", "IntegrationsListTimestamp", data, timestamp);
}

// One row per account: its uuid text and 1; one per login e-mail: the e-mail and the uuid text
// (plain: no secret).
bool PersistentItemStorage_Desktop::opened_current_account_key(const std::string& account_uuid) {
    if (account_uuid.empty()) return false;
    // Comparing the optional with 1 covers both a missing row and one that is not a number: each
    // gives false.
    return stored_integer<int>(database_.select_value(kAccountKeysTable, account_uuid, SettingsValue::none())) == 1;
}

std::string PersistentItemStorage_Desktop::account_opened_under(const std::string& login_email) {
    if (login_email.empty()) return {};
    const SettingsValue value = database_.select_value(kAccountLoginsTable, login_email, SettingsValue::none());
    // A value that is not text counts as no account.
    return value.tag() == SettingsValue::Text ? value.as_text() : std::string();
}

void PersistentItemStorage_Desktop::remember_opened_current_account_key(const std::string& login_email,
                                                                        const std::string& account_uuid) {
    if (account_uuid.empty()) return;
    // Both rows are read first and written only when they would change, so repeated logins to the
    // same account cost reads alone. If the e-mail later opens another account, its row moves to
    // the new uuid, while the old account's own row stays.
    if (!opened_current_account_key(account_uuid))
        database_.set_value(kAccountKeysTable, account_uuid, SettingsValue::integer(1));
    if (!login_email.empty() && account_opened_under(login_email) != account_uuid)
        database_.set_value(kAccountLoginsTable, login_email, SettingsValue::text(account_uuid));
}

}  // namespace com::corvelant::client::ui::sync
