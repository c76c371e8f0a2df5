// The identity family: an identity's security level raised on a worker thread with progress
// events and a stop, the level read, identities imported from ini files chosen in a file dialog
// and exported into one chosen in a save dialog. The page functions run on the message-handler
// thread, the worker on its own, the import and the export on the account worker once the file
// dialog is dismissed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page_api/binding_bases.h"
#include "page_api/page_values.h"
#include "page_binding/identity_sync.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;

// Import files larger than this are refused whole.
inline constexpr std::uintmax_t kIdentityImportMaxBytes = 1024 * 1024;

// The identities of one ini text, in order (see identity_import.cpp). The identity still under
// construction at the end gets `end_location`; those ended by an empty line keep 0.
std::vector<IdentityRecord> parse_identity_ini(const std::string& text, int end_location);

// Imports each file in order into `store`: files that cannot be read or are larger than the limit
// add nothing, texts the library cannot read are dropped. Returns the uuids of the identities
// added, in order.
std::vector<std::string> import_identity_files(const std::vector<std::string>& paths, IdentitySync& store,
                                               const VoiceLibApi& api, int end_location);

// The ini text of `records` in order, in the form parse_identity_ini reads back: each value in
// double quotes, a line break inside a value turned into a blank.
std::string identity_ini_text(const std::vector<IdentityRecord>& records);

// Writes `text` to `path` with the whole-file writer (a new temporary beside it, synced, renamed
// over `path`, the folder synced), readable by the user only (the text holds private keys): a
// failed write leaves what was at `path`, and every other file of the folder, as it was; the
// temporaries of `path` an ended process left are removed first. 0, or the file error.
std::uint32_t write_identity_file(const std::string& path, const std::string& text);

class CVBindingBrowserIdentity : public CVBindingBaseIdentity<CVBindingBrowserIdentity> {
public:
    explicit CVBindingBrowserIdentity(CVBindingBrowser* binding) : binding_(binding) {}
    // Stops a running improvement; it is stored and answered first.
    ~CVBindingBrowserIdentity() override;

    void improveIdentity(string uuid, int target_level, Callback<uint32> reply) override;
    void abortImproveIdentity(Callback<uint32> reply) override;
    void getIdentityQuality(string uuid, Callback<uint32, int> reply) override;
    void getIdentityImproving(Callback<string> reply) override;
    void importIdentities(Callback<uint32, vector<string>> reply) override;
    // Asks in a save dialog (with `file_name` suggested) where the identities `uuids` go, and writes
    // them there as ini text. Answers {"path", "count"} once written, {"error"} with the file error
    // when not, and an empty map when the dialog was cancelled or no uuid names an identity.
    void exportIdentities(string file_name, vector<string> uuids, Callback<PropertyMap> reply) override;

    // Asks a running improvement to stop and waits for its worker; 0. From the worker itself it
    // throws the resource-deadlock error.
    int stop_improvement();

protected:
    CVBindingBrowser* binding_;

private:
    struct ImproveJob {
        std::string uuid;
        std::string identity;
        int target_level = 0;
        Callback<uint32> reply;
    };
    void run_improvement(ImproveJob job);
    void clear_improving();

    std::thread improve_thread_;  // the message-handler thread and the destructor only
    std::atomic<bool> improve_abort_{false};
    std::mutex improve_mutex_;
    std::string improving_uuid_;  // guarded by improve_mutex_
};

}  // namespace com::corvelant::client::ui
