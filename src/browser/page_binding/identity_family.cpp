// The identity family's page functions and the improvement worker.
#include <cerrno>
#include <system_error>

#include "app_logger/app_logger.h"
#include "folders/folders.h"
#include "page_binding/account_glue.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// Handed to the platform with the import dialog; imports the chosen files and answers once.
class IdentityImportRunFileDialogCallback : public CefRunFileDialogCallback {
public:
    IdentityImportRunFileDialogCallback(Callback<uint32, vector<string>> reply, CVBindingWeak binding)
        : reply_(std::move(reply)), binding_(std::move(binding)) {}

    void OnFileDialogDismissed(int /*selected_accept_filter*/, const std::vector<CefString>& file_paths) override {
        if (answered_) return;
        answered_ = true;
        std::vector<std::string> paths;
        for (const auto& path : file_paths) paths.push_back(path.ToString());
        const CefRefPtr<CVBindingBrowser> binding = binding_.lock();
        if (!binding) return;  // dismissed after the program began to end
        // Files of a megabyte hold tens of thousands of identities, each checked by the voice
        // library: read and stored on the account worker, never on the UI thread, which this
        // dismissal runs on. The worker is joined at shut-down before the binding's parts go.
        auto job = [binding = binding.get(), open = binding->lifeToken(), paths = std::move(paths),
                    reply = std::move(reply_)]() mutable {
            if (!open->load()) return;
            // No account part yet: never logged in with synchronisation, so every identity is local.
            reply.invoke(0, import_identity_files(paths, binding->identitySync(), binding->voiceLib(), 0));
        };
        if (binding->myCorvelantContainer())
            binding->postToAccountWorker(std::move(job));
        else
            job();  // no worker without the account part: answered here rather than never
    }

private:
    Callback<uint32, vector<string>> reply_;
    CVBindingWeak binding_;  // weak: an open dialog never keeps the binding past the program's end
    bool answered_ = false;
    IMPLEMENT_REFCOUNTING(IdentityImportRunFileDialogCallback);
};

// Handed to the platform with the export's save dialog; writes the identities where the user chose
// and answers once.
class IdentityExportRunFileDialogCallback : public CefRunFileDialogCallback {
public:
    IdentityExportRunFileDialogCallback(std::vector<std::string> uuids, Callback<PropertyMap> reply,
                                        CVBindingWeak binding)
        : uuids_(std::move(uuids)), reply_(std::move(reply)), binding_(std::move(binding)) {}

    void OnFileDialogDismissed(int /*selected_accept_filter*/, const std::vector<CefString>& file_paths) override {
        if (answered_) return;
        answered_ = true;
        const CefRefPtr<CVBindingBrowser> binding = binding_.lock();
        if (!binding) return;  // dismissed after the program began to end
        if (file_paths.empty()) {
            reply_.invoke(PropertyMap{});  // cancelled: nothing written
            return;
        }
        // The keys are read from the store and the file written on the account worker, like the
        // import: never on the UI thread, which this dismissal runs on.
        auto job = [binding = binding.get(), open = binding->lifeToken(), path = file_paths.front().ToString(),
                    uuids = std::move(uuids_), reply = std::move(reply_)]() mutable {
            if (!open->load()) return;
            std::vector<IdentityRecord> records;
            for (const auto& uuid : uuids) {
                IdentityRecord record = binding->identitySync().get_identity(uuid);
                if (!record.uuid.empty() && !record.identity.empty()) records.push_back(std::move(record));
            }
            if (records.empty()) {
                reply.invoke(PropertyMap{});
                return;
            }
            const std::uint32_t code = write_identity_file(path, identity_ini_text(records));
            if (code != cverr::ok) {
                reply.invoke(PropertyMap{{"error", VariantType(code)}});
                return;
            }
            app_log(spdlog::level::info, "{} identities exported", records.size());
            reply.invoke(PropertyMap{{"path", VariantType::from_string(path)},
                                     {"count", VariantType(static_cast<std::int32_t>(records.size()))}});
        };
        if (binding->myCorvelantContainer())
            binding->postToAccountWorker(std::move(job));
        else
            job();  // no worker without the account part: answered here rather than never
    }

private:
    std::vector<std::string> uuids_;
    Callback<PropertyMap> reply_;
    CVBindingWeak binding_;  // weak: an open dialog never keeps the binding past the program's end
    bool answered_ = false;
    IMPLEMENT_REFCOUNTING(IdentityExportRunFileDialogCallback);
};

// A suggested file name is a name, never a place: only its last part, and an ini name by default;
// the dialog starts in the user's documents (a bare name would start in the program's folder).
std::string export_file_name(const std::string& suggested) {
    const auto slash = suggested.find_last_of('/');
    std::string name = slash == std::string::npos ? suggested : suggested.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") name = "identities";
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ini") != 0) name += ".ini";
    const std::filesystem::path documents = get_documents_folder();
    return documents.empty() ? name : (documents / name).string();
}

}  // namespace

CVBindingBrowserIdentity::~CVBindingBrowserIdentity() { stop_improvement(); }

void CVBindingBrowserIdentity::clear_improving() {
    std::lock_guard<std::mutex> lock(improve_mutex_);
    improving_uuid_.clear();
}

void CVBindingBrowserIdentity::improveIdentity(string uuid, int target_level, Callback<uint32> reply) {
    {
        std::lock_guard<std::mutex> lock(improve_mutex_);
        if (!improving_uuid_.empty()) {
            reply.invoke(cverr::currently_not_possible);
            return;
        }
        improving_uuid_ = uuid;
    }
    if (improve_thread_.joinable()) improve_thread_.join();  // a finished worker: only released
    ImproveJob job{uuid, binding_->identitySync().get_identity(uuid).identity, target_level, reply};
    try {
        improve_thread_ = std::thread([this, job = std::move(job)]() mutable { run_improvement(std::move(job)); });
    } catch (const std::system_error& error) {
        // A worker that never ran must not leave the family busy for good.
        app_log(spdlog::level::err, "improveIdentity: the worker could not start: {}", error.what());
        clear_improving();
        reply.invoke(cverr::currently_not_possible);
    }
}

void CVBindingBrowserIdentity::run_improvement(ImproveJob job) {
    const VoiceLibApi& api = binding_->voiceLib();
    int level = 0;
    const std::uint32_t read = api.getIdentitySecurityLevel(job.identity.c_str(), &level);
    if (read != cverr::ok) {
        clear_improving();
        job.reply.invoke(read);
        return;
    }
    if (level >= job.target_level) {
        clear_improving();
        job.reply.invoke(cverr::unchanged);
        return;
    }
    // Each step asks for one level more than the last, starting one above the current level,
    // and the last step is the target itself.
    std::string best = job.identity;
    for (int step = level + 1; !improve_abort_.load(); ++step) {
        const auto raised = bind_helpers::raise_identity_security_level(api, job.identity, step);
        if (raised.error != cverr::ok) break;
        if (improve_abort_.load()) break;
        best = raised.text;
        binding_->emit_event("identityQualityImproveProgressEvent", job.uuid, static_cast<std::int32_t>(step));
        if (step >= job.target_level) break;
    }
    std::uint32_t result = 1;
    IdentityRecord stored = binding_->identitySync().get_identity(job.uuid);
    if (!stored.uuid.empty() && stored.identity == job.identity) {
        stored.identity = best;
        if (binding_->identitySync().update_identity(stored)) {
            result = 0;
            auto* sync = binding_->accountGlue().sync.get();
            if (sync) {
                CVBindingBrowser* binding = binding_;
                sync->identities([binding](uint32 code, vector<PropertyMap> maps) {
                    binding->emit_event("identitiesChangedEvent", code == 0 ? maps : vector<PropertyMap>());
                });
            }
        }
    }
    improve_abort_.store(false);
    clear_improving();
    job.reply.invoke(result);
}

int CVBindingBrowserIdentity::stop_improvement() {
    improve_abort_.store(true);
    if (improve_thread_.joinable()) {
        // Only a held worker can have a computation running; an idle family leaves the library be.
        const VoiceLibApi& api = binding_->voiceLib();
        if (api.stopIdentityImprovement) api.stopIdentityImprovement();
        if (improve_thread_.get_id() == std::this_thread::get_id()) {
            improve_abort_.store(false);
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        }
        improve_thread_.join();
    }
    improve_abort_.store(false);
    clear_improving();
    return 0;
}

void CVBindingBrowserIdentity::abortImproveIdentity(Callback<uint32> reply) { reply.invoke(stop_improvement()); }

void CVBindingBrowserIdentity::getIdentityQuality(string uuid, Callback<uint32, int> reply) {
    const std::string identity = binding_->identitySync().get_identity(uuid).identity;
    int level = 0;
    const std::uint32_t code = binding_->voiceLib().getIdentitySecurityLevel(identity.c_str(), &level);
    reply.invoke(code, code == cverr::ok ? level : 0);
}

void CVBindingBrowserIdentity::getIdentityImproving(Callback<string> reply) {
    std::string uuid;
    {
        std::lock_guard<std::mutex> lock(improve_mutex_);
        uuid = improving_uuid_;
    }
    reply.invoke(uuid);
}

void CVBindingBrowserIdentity::importIdentities(Callback<uint32, vector<string>> reply) {
    const auto browser = binding_->firstBrowser();
    const auto host = browser ? browser->GetHost() : nullptr;
    if (!host) {
        // Without a page to hold the dialog nothing can be chosen: answered as a cancelled one.
        reply.invoke(0, {});
        return;
    }
    CefRefPtr<IdentityImportRunFileDialogCallback> dialog(
        new IdentityImportRunFileDialogCallback(std::move(reply), binding_->weak()));
    host->RunFileDialog(FILE_DIALOG_OPEN, "Import identities", "", {CefString(".ini")}, 0, dialog);
}

void CVBindingBrowserIdentity::exportIdentities(string file_name, vector<string> uuids, Callback<PropertyMap> reply) {
    for (const auto& uuid : uuids) app_log(spdlog::level::info, "exporting identity for identity item uuid: {}", uuid);
    const auto browser = binding_->firstBrowser();
    const auto host = browser ? browser->GetHost() : nullptr;
    if (!host || uuids.empty()) {
        // Without a page to hold the dialog nothing can be chosen: answered as a cancelled one.
        reply.invoke(PropertyMap{});
        return;
    }
    CefRefPtr<IdentityExportRunFileDialogCallback> dialog(
        new IdentityExportRunFileDialogCallback(std::move(uuids), std::move(reply), binding_->weak()));
    host->RunFileDialog(FILE_DIALOG_SAVE, "Export identities", export_file_name(file_name), {CefString(".ini")}, 0,
                        dialog);
}

}  // namespace com::corvelant::client::ui
