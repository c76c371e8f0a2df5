// "showFileDialog" and the chosen paths.
#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"

namespace com::corvelant::client::ui {

namespace {

// Handed to the platform with one dialog; answers the page once when the dialog is dismissed.
class FileDialog : public CefRunFileDialogCallback {
public:
    FileDialog(Callback<uint32, vector<string>> reply, CVBindingWeak binding, bool opens)
        : reply_(std::move(reply)), binding_(std::move(binding)), opens_(opens) {}

    void OnFileDialogDismissed(int /*selected_accept_filter*/, const std::vector<CefString>& file_paths) override {
        if (answered_) return;
        answered_ = true;
        vector<string> paths;
        paths.reserve(file_paths.size());
        for (const auto& path : file_paths) paths.push_back(path.ToString());
        // Dismissed after the program began to end: nobody is left to answer.
        const CefRefPtr<CVBindingBrowser> binding = binding_.lock();
        if (!binding) return;
        reply_.invoke(0, paths);
        // Only files chosen to be opened become readable through "cvif": a save target is a
        // place the page writes to, not a picture it shows.
        if (opens_) static_cast<CVBindingBrowserUi&>(*binding).appendChosenPaths(paths);
    }

private:
    Callback<uint32, vector<string>> reply_;
    // Weak: a dialog still open when the program ends must not keep the binding (and with it the
    // voice library, the sync engine and the hotkey thread) alive past the browser layer.
    CVBindingWeak binding_;
    const bool opens_;
    bool answered_ = false;
    IMPLEMENT_REFCOUNTING(FileDialog);
};

}  // namespace

void CVBindingBrowserUi::showFileDialog(int mode, string title, string default_path, vector<string> accept_filters,
                                        Callback<uint32, vector<string>> reply) {
    if (mode != FILE_DIALOG_OPEN && mode != FILE_DIALOG_OPEN_MULTIPLE && mode != FILE_DIALOG_SAVE) {
        reply.invoke(cverr::invalid_parameter, {});
        return;
    }
    const auto browser = binding_->firstBrowser();
    const auto host = browser ? browser->GetHost() : nullptr;
    if (!host) {
        reply.invoke(cverr::currently_not_possible, {});
        return;
    }
    std::vector<CefString> filters(accept_filters.begin(), accept_filters.end());
    CefRefPtr<FileDialog> dialog(new FileDialog(std::move(reply), binding_->weak(), mode != FILE_DIALOG_SAVE));
    host->RunFileDialog(static_cast<FileDialogMode>(mode), title, default_path, filters, 0, dialog);
    app_log(spdlog::level::info, "file dialog asked for (mode {})", mode);
}

std::vector<std::string> CVBindingBrowserUi::chosenPaths() const {
    std::lock_guard<std::mutex> lock(chosenMutex_);
    return chosenPaths_;
}

void CVBindingBrowserUi::appendChosenPaths(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(chosenMutex_);
    chosenPaths_.insert(chosenPaths_.end(), paths.begin(), paths.end());
}

}  // namespace com::corvelant::client::ui
