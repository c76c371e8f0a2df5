// The local item store: what the sync engine must find again after a restart (the item set, the
// account record, three synchronisation flags, the cached badge and integration lists), in five
// tables of settings.db.
//
// The item set ("ProtobufItems": rows "1".."n", "Checksum", "Sealed") and the account record
// ("AccountData": "Account", "Checksum", "Sealed") are sealed under the shell's local key, one
// value at a time (see value_seal.h); each checksum is the SHA-1 of the sealed values in key order.
// The "Sealed" row says what a sealed table holds (Sealed_Kind); data without it is plain data
// from before sealing, loaded as it is and reported as kind 0, for the engine to save sealed.
//
// Nothing stored is overwritten before it is kept: a damaged item set or account record (read
// whole, and its checksum, keys or "Sealed" row wrong) is copied to "<table>_damaged_<seconds
// since 1970>"; a set or record is tried under every key found (the local key first, then the
// others, such as a key file left beside the keyring's key); one that opens under none (key lost,
// keyring reset) is copied to "<table>_unopened_<seconds since 1970>". A copy is never replaced or
// removed (a name already taken gets a suffix "_2", "_3", ...). Each with one ERROR line naming the
// table. The load then gives nothing, and later saves write over the live table only; a save
// before any load loads first, for the same reason. A set or record that cannot be read (a read
// error, not damage), or whose copy cannot be written, holds that table for the rest of the
// store's life: its saves throw, and held_reason() says why.
// Such a copy is tried again at every start (recovered_item_sets); once a key opens it, the engine
// adds its items where the live set lacks their uuid and the copy is marked taken back.
// An account record is not taken back from aside: the live record stays in place until a save
// or a logout replaces it, so one kept aside is older than the live state.
// An item set the engine could not save before it stopped (a full disk) is kept in a file of its
// own beside settings.db, "unsaved-items.sealed" (layout in keep_unsaved_items), each item sealed
// under the local key, with the checksum of the stored set it was changed from. The next load
// gives that set instead of the stored one while the stored set is still that one, and the first
// save after it removes the file; a file whose stored set has changed since, or that does not
// parse, is renamed "unsaved-items.sealed.<stale|damaged>-<seconds>" and not loaded. When that
// file cannot be written either, an empty file "unsaved-items.lost" is left beside settings.db (it
// needs no room on the disk), as it is when a set cannot be kept because the stored set was not
// loaded whole (damaged, or sealed under a key that is gone): the next load removes it and
// last_run_changes_lost() says so for that run. The first load also removes the temporaries a
// run ended while writing either file left behind.
//
// Threads: any thread. The loads and saves of the item set and the account record each run in one
// settings-database transaction; the other operations are single reads or writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "cv/sync/local_key/local_key.h"
#include "interfaces/interfaces.h"

class Cryptlib;
class SettingsDatabase;

namespace com::corvelant::client::ui::sync {

// What a stored item set or account record holds, as its "Sealed" row says.
enum class Sealed_Kind : int {
    plain_from_before = 0,  // no "Sealed" row: written before sealing
    plain_items = 1,        // the engine's own item list, or the account record
    sync_export = 2,        // the sync library's export
};

using Item_List = com::corvelant::interfaces::IConst_Vector<const com::corvelant::interfaces::IConst_String*>;

// An item set once kept aside because it did not open, that now opens under a key found.
struct Recovered_Set {
    std::string table;               // where it is kept
    std::vector<std::string> items;  // opened, in saved order
    Sealed_Kind kind = Sealed_Kind::plain_items;
    std::string key_text;            // the key it opened under (a sync export is sealed under its text)
};

class PersistentItemStorage {
public:
    virtual ~PersistentItemStorage() = default;
    // The items in saved order, empty when there are none or they cannot be used; `kind` says
    // what they are (plain_from_before when none are given).
    virtual std::vector<std::string> load_items(Sealed_Kind& kind) = 0;
    // Replaces the whole set; `kind` is plain_items or sync_export.
    virtual void save_items(const Item_List& items, Sealed_Kind kind) = 0;
    virtual void clear_items() = 0;
    // The account record, empty when there is none or it cannot be used.
    virtual std::string load_account_data(Sealed_Kind& kind) = 0;
    virtual void save_account_data(const std::string& record) = 0;
    virtual void clear_account_data() = 0;
    // Whether a record row exists (its checksum and seal are not checked).
    virtual bool has_account_data() = 0;
    virtual bool get_using_synchronization() = 0;  // true when never set
    virtual void set_using_synchronization(bool value) = 0;
    virtual int get_synchronization_user_mode() = 0;  // 0 when never set
    virtual void set_synchronization_user_mode(int mode) = 0;
    virtual bool get_keep_account_session() = 0;  // true when never set
    virtual void set_keep_account_session(bool value) = 0;
    virtual void get_badges_list(std::string& data, int64_t& timestamp) = 0;
    virtual void set_badges_list(const std::string& data, int64_t timestamp) = 0;
    virtual void get_integrations_list(std::string& data, int64_t& timestamp) = 0;
    virtual void set_integrations_list(const std::string& data, int64_t timestamp) = 0;
    // The accounts (uuid text) whose account key this device has opened at the current key
    // version, and the one last opened under each login e-mail (as the account manager gives
    // it); kept apart from the record, which logout clears, and holding no secret.
    virtual bool opened_current_account_key(const std::string& /*account_uuid*/) { return false; }
    virtual std::string account_opened_under(const std::string& /*login_email*/) { return {}; }
    virtual void remember_opened_current_account_key(const std::string& /*login_email*/,
                                                     const std::string& /*account_uuid*/) {}
    // The text of the key saves seal under; empty when the store seals nothing.
    virtual std::string sealing_key_text() { return {}; }
    // The text of the key the last loaded item set opened under, when that is another key than
    // the sealing key (the set is sealed under the sealing key at its next save); else empty.
    virtual std::string loaded_items_key_text() { return {}; }
    // The item sets kept aside as unopened that now open under a key found and were not taken
    // back yet; then, once their items are in the saved live set, mark_taken_back(table) so they
    // are not offered again (the copy itself stays).
    virtual std::vector<Recovered_Set> recovered_item_sets() { return {}; }
    virtual void mark_taken_back(const std::string& /*table*/) {}
    // Why the item set or account record is neither loaded nor saved for the rest of this run,
    // in words for the user; empty when both are in use.
    virtual std::string held_reason() { return {}; }
    // Keeps the set that could not be saved for the next start (see above); false (logged, and
    // the lost mark left) when it cannot be kept, or the stored set was not loaded whole (a set
    // kept then would be loaded over items this run never had).
    virtual bool keep_unsaved_items(const Item_List& /*items*/, Sealed_Kind /*kind*/) { return false; }
    // Whether the last load gave a set kept by keep_unsaved_items; it is in the store once saved.
    virtual bool loaded_unsaved_items() { return false; }
    // Whether this run's load found that the last run could neither save its changes nor keep
    // them for this start (they are lost); stays so for the store's life.
    virtual bool last_run_changes_lost() { return false; }
};

// The store on the settings database. Without a usable local key it loads and saves no item set
// and no account record (one ERROR line), leaving what is stored as it is. Errors the settings
// database raises while saving, its commit included, reach the caller, with the save rolled back.
class PersistentItemStorage_Desktop final : public PersistentItemStorage {
public:
    static constexpr const char* kItemsTable = "ProtobufItems";
    static constexpr const char* kAccountTable = "AccountData";
    static constexpr const char* kAccountKeysTable = "AccountKeys";
    static constexpr const char* kAccountLoginsTable = "AccountKeyLogins";

    // Gives the keys when first needed; `sealed_data` says that the store holds data sealed
    // under some key (see Local_Key::obtain_keys). Called once, by the first load or save of the
    // item set or account record.
    using Key_Provider = std::function<Local_Keys(bool sealed_data)>;

    // `database` and `clock` outlive the store.
    PersistentItemStorage_Desktop(SettingsDatabase& database, std::optional<Local_Key> key,
                                  ShellClock& clock = system_shell_clock());
    PersistentItemStorage_Desktop(SettingsDatabase& database, Key_Provider keys,
                                  ShellClock& clock = system_shell_clock());
    ~PersistentItemStorage_Desktop() override;

    std::vector<std::string> load_items(Sealed_Kind& kind) override;
    void save_items(const Item_List& items, Sealed_Kind kind) override;
    void clear_items() override;
    std::string load_account_data(Sealed_Kind& kind) override;
    void save_account_data(const std::string& record) override;
    void clear_account_data() override;
    bool has_account_data() override;
    bool get_using_synchronization() override;
    void set_using_synchronization(bool value) override;
    int get_synchronization_user_mode() override;
    void set_synchronization_user_mode(int mode) override;
    bool get_keep_account_session() override;
    void set_keep_account_session(bool value) override;
    void get_badges_list(std::string& data, int64_t& timestamp) override;
    void set_badges_list(const std::string& data, int64_t timestamp) override;
    void get_integrations_list(std::string& data, int64_t& timestamp) override;
    void set_integrations_list(const std::string& data, int64_t timestamp) override;
    bool opened_current_account_key(const std::string& account_uuid) override;
    std::string account_opened_under(const std::string& login_email) override;
    void remember_opened_current_account_key(const std::string& login_email, const std::string& account_uuid) override;
    std::string sealing_key_text() override;
    std::string loaded_items_key_text() override;
    std::vector<Recovered_Set> recovered_item_sets() override;
    void mark_taken_back(const std::string& table) override;
    std::string held_reason() override;
    bool keep_unsaved_items(const Item_List& items, Sealed_Kind kind) override;
    bool loaded_unsaved_items() override { return unsaved_loaded_.load(); }
    bool last_run_changes_lost() override { return last_run_lost_.load(); }
    static constexpr const char* kUnsavedFile = "unsaved-items.sealed";
    static constexpr const char* kLostFile = "unsaved-items.lost";

private:
    struct Row;
    // A stored item set as read: its rows, its values in order (when whole), its kind, and why it
    // is damaged (empty when it is not).
    struct Stored_Set {
        std::vector<Row> rows;
        std::vector<std::string> values;
        std::optional<Sealed_Kind> kind = Sealed_Kind::plain_from_before;
        std::string damage;
        std::string checksum;
        bool taken_back = false;
    };
    // The set load_items gives; then load_items looks for a kept unsaved set.
    std::vector<std::string> load_stored_items(Sealed_Kind& kind);
    // The kept unsaved set when it was changed from the stored set `base` and opens; else nothing
    // (a stale or damaged file renamed aside, one that does not open left for a later start).
    std::optional<std::vector<std::string>> read_unsaved_items(const std::string& base, Sealed_Kind& kind);
    std::string unsaved_path() const;
    std::string lost_path() const;
    // Leaves the mark of a set that could not be kept (logged either way).
    void mark_lost();
    // Takes the last run's mark, and removes the leftover temporaries, once per store.
    void take_lost_mark();
    Stored_Set read_item_set(const std::string& table);
    bool has_key(const char* what);
    bool read_flag(const char* key);
    // Copies the rows of a set or record to a new "<table>_<kind>_<seconds>" (one ERROR line
    // saying `why`); false (logged) when the copy cannot be written.
    bool keep_copy(const std::vector<Row>& rows, const std::string& table, const std::string& what, const char* kind,
                   const std::string& why);
    // Refuses saves over the table of `held` from now on; the first reason is the one reported.
    void hold(std::atomic<bool>& held, const std::string& reason);

    // Asks the provider once; then key_ and others_ stay as they are for the store's life.
    void ensure_keys();
    // The plain values, opened under the first of the keys that opens every one; `used` is that key.
    std::optional<std::vector<std::string>> open_all(const char* table, const std::vector<std::string>& names,
                                                     const std::vector<std::string>& sealed, const Local_Key*& used);

    SettingsDatabase& database_;
    std::mutex keys_mutex_;
    Key_Provider provider_;  // reset once asked
    std::atomic<bool> keys_ready_{false};
    std::optional<Local_Key> key_;
    std::vector<Local_Key> others_;
    std::mutex opened_mutex_;
    cvplatform::Secret_Bytes items_opened_with_;  // the other key's text the last loaded set opened under
    std::string held_reason_;        // guarded by opened_mutex_
    ShellClock& clock_;
    std::unique_ptr<Cryptlib> random_;
    std::atomic<bool> no_key_logged_{false};
    // Whether a load has looked at the stored set / record: the first save looks first, so that
    // damaged or unopened rows are kept aside before anything is written over them.
    std::atomic<bool> items_checked_{false};
    std::atomic<bool> account_checked_{false};
    // Set when damaged or unopened data could not be copied aside: saving would destroy it.
    std::atomic<bool> items_held_{false};
    std::atomic<bool> account_held_{false};
    // The checksum of the stored set as last loaded whole or saved ("" for none); nothing while
    // the stored set is not known whole. Guarded by opened_mutex_.
    std::optional<std::string> stored_checksum_;
    std::atomic<bool> unsaved_loaded_{false};
    std::atomic<bool> lost_mark_taken_{false};
    std::atomic<bool> last_run_lost_{false};
};

}  // namespace com::corvelant::client::ui::sync
