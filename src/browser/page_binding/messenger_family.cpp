// The Messenger family: the two page functions and the road of every messenger record back to the
// page and to the native listeners.
//
// Records arrive on the messenger's worker and are posted to the UI thread one by one, so they keep
// their order. A posted record holds the family's record gate, not the binding object: the worker
// owns no reference to the binding, so it must not make one either (it could revive an object
// whose last reference is just going). The shut-down closes the gate first; a record delivered
// meanwhile finishes under the gate's lock before the close returns.
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "app_logger/app_logger.h"
#include "cef/cef_task.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "page_binding/cv_binding_browser.h"

namespace com::corvelant::client::ui {

namespace {

// The page answers itself for records without a return id (events) and for return ids it made
// with this prefix; the others are the program's own calls.
bool record_for_page(std::string_view return_id) { return return_id.empty() || return_id.substr(0, 3) == "js_"; }

}  // namespace

struct CVBindingBrowserMessenger::RecordGate {
    explicit RecordGate(CVBindingBrowserMessenger* owner) : family(owner) {}
    // Recursive: a listener that makes the messenger answer at once on the UI thread comes back here.
    std::recursive_mutex mutex;
    bool open = true;  // guarded by mutex
    CVBindingBrowserMessenger* const family;
};

CVBindingBrowserMessenger::CVBindingBrowserMessenger(CVBindingBrowser* binding)
    : binding_(binding), gate_(std::make_shared<RecordGate>(this)),
      callbacks_(std::make_unique<MessengerCallbackRegistry>()) {
    // The user's messenger contacts may whisper to them on every server connection.
    callbacks_->add_listener("get_contact_list_for_identity", [binding](PropertyMap map) {
        for (const std::uint64_t id : binding->connectionIds())
            if (auto state = binding->connection(id)) state->whisper_receive.set_contacts(PropertyMap(map));
    });
    callbacks_->add_listener("on_notify_contact_removed", [binding](PropertyMap map) {
        for (const std::uint64_t id : binding->connectionIds())
            if (auto state = binding->connection(id)) state->whisper_receive.remove_contact(PropertyMap(map));
    });
}

CVBindingBrowserMessenger::~CVBindingBrowserMessenger() { closeMessengerRecords(); }

void CVBindingBrowserMessenger::closeMessengerRecords() {
    std::lock_guard<std::recursive_mutex> lock(gate_->mutex);
    gate_->open = false;
}

void CVBindingBrowserMessenger::call_method(string name, string params, string return_id) {
    if (Messenger* messenger = binding_->messengerBackend()) {
        messenger->call_method(name, params, return_id);
        return;
    }
    // No messenger was made: answered as a messenger that has not started.
    handle_callback("Not initialised", name, return_id, "");
}

void CVBindingBrowserMessenger::prerequest_contact_avatars(vector<string> ids, Callback<bool> reply) {
    AccountPart* account = binding_->accountGlue().account.get();
    if (!account) {
        reply.invoke(false);
        return;
    }
    // One answer, whatever the account part does with its completion.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    account->prerequest_contacts_avatars(ids, [reply, answered](bool done) {
        if (!answered->exchange(true)) reply.invoke(done);
    });
}

void CVBindingBrowserMessenger::handle_callback(const std::string& error, const std::string& name,
                                                const std::string& return_id, const std::string& payload) {
    if (!CefCurrentlyOn(TID_UI)) {
        {
            std::lock_guard<std::recursive_mutex> lock(gate_->mutex);
            if (!gate_->open) return;
        }
        // Nobody to tell once the last page has closed.
        if (binding_->noBrowsers()) return;
        const bool posted = CefPostTask(TID_UI, [gate = gate_, error, name, return_id, payload] {
            std::lock_guard<std::recursive_mutex> lock(gate->mutex);
            if (gate->open) gate->family->deliver_record(error, name, return_id, payload);
        });
        if (!posted) app_log(spdlog::level::warn, "messenger record {} dropped: no UI thread", name);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(gate_->mutex);
    if (gate_->open) deliver_record(error, name, return_id, payload);
}

void CVBindingBrowserMessenger::deliver_record(const std::string& error, const std::string& name,
                                               const std::string& return_id, const std::string& payload) {
    if (record_for_page(return_id)) binding_->emit_event("handle_callback", error, name, return_id, payload);
    // The listeners read the serialized answer; text that is not base64 gives them none.
    std::string bytes;
    try {
        const auto decoded = corvenative_crypto::base64_decode(payload);
        bytes.assign(decoded.begin(), decoded.end());
    } catch (const std::exception&) {
        bytes.clear();
    }
    callbacks_->dispatch(error, name, return_id, bytes);
}

}  // namespace com::corvelant::client::ui
