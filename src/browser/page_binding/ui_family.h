// CVBindingBrowserUi: "showFileDialog", the system file dialog for the page, and the list of every
// path the user chose in it during this run, which the "cvif" scheme serves (nothing else). The
// page function runs on the message-handler thread, the dismissal on the interface thread, the
// "cvif" copy where handlers are made: one lock guards the list.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "page_api/binding_bases.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;

class CVBindingBrowserUi : public CVBindingBaseUi<CVBindingBrowserUi> {
public:
    explicit CVBindingBrowserUi(CVBindingBrowser* binding) : binding_(binding) {}

    // Modes 0 (open), 1 (open several) and 3 (save); others answer (1538, []). Without a browser
    // or its host: (1796, []). Otherwise answered once, when the dialog is dismissed, with (0, the
    // chosen paths) ((0, []) on cancel).
    void showFileDialog(int mode, string title, string default_path, vector<string> accept_filters,
                        Callback<uint32, vector<string>> reply) override;

    // A copy of every chosen path, in the order chosen (repeats kept).
    std::vector<std::string> chosenPaths() const;
    void appendChosenPaths(const std::vector<std::string>& paths);

protected:
    CVBindingBrowser* binding_;

private:
    mutable std::mutex chosenMutex_;
    std::vector<std::string> chosenPaths_;  // guarded by chosenMutex_
};

}  // namespace com::corvelant::client::ui
