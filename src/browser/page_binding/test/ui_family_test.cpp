// "showFileDialog" against a scripted dialog behind the browser host, and the chosen paths that
// "cvif" serves.
#include <gtest/gtest.h>

#include "binding_test_support.h"
#include "cef/cef_client.h"

namespace binding_test {
namespace {

// A host whose file dialog is answered by the test: each RunFileDialog is kept until dismissed.
class ScriptedHost : public CefBrowserHost {
public:
    // One record for each RunFileDialog call, in call order. The CEF strings are turned into
    // std::string so that tests compare them directly.
    struct Opened {
        FileDialogMode mode;
        std::string title, default_path;
        std::vector<std::string> filters;
        CefRefPtr<CefRunFileDialogCallback> callback;
    };
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void CloseBrowser(bool) override {}
    bool TryCloseBrowser() override { return true; }
    CefWindowHandle GetWindowHandle() override { return {}; }
    CefRefPtr<CefClient> GetClient() override { return nullptr; }
    void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                       const std::vector<CefString>& accept_filters, int, CefRefPtr<CefRunFileDialogCallback> callback) override {
        Opened o{mode, title.ToString(), default_file_path.ToString(), {}, callback};
        for (const auto& f : accept_filters) o.filters.push_back(f.ToString());
        opened.push_back(std::move(o));
    }
    // Takes the position in `opened`, not a call id. The entry stays in the list, so the other
    // indexes hold whatever order the dialogs are dismissed in; a wrong index throws from at().
    void dismiss(std::size_t index, std::vector<std::string> paths) {
        std::vector<CefString> cef(paths.begin(), paths.end());
        // Moved out of the record so that the host no longer holds the callback once it has run;
        // an entry can therefore be dismissed only once.
        auto callback = std::move(opened.at(index).callback);
        callback->OnFileDialogDismissed(0, cef);
    }
    std::vector<Opened> opened;
    IMPLEMENT_REFCOUNTING(ScriptedHost);
};

class FileDialogs : public BindingFixture {
protected:
    // `host` has its initializer in the class, so it already exists when this body hands it to the
    // browser.
    FileDialogs() { browser->set_host(host); }
    // Sends the call as the page would and returns its id for reply(). The drain before returning
    // means that a refusal or a new entry in `opened` can be checked at once.
    int open(int mode, std::vector<std::string> filters = {}) {
        const int id = ++next_id_;
        send(page_call("CVClient.showFileDialog", [&](CefListValue& l) {
            l.SetInt(0, mode);
            l.SetString(1, "Attach");
            l.SetString(2, "/home");
            auto list = CefListValue::Create();
            for (std::size_t i = 0; i < filters.size(); ++i) list->SetString(i, filters[i]);
            l.SetList(3, list);
            l.SetInt(4, id);
        }));
        drain();
        return id;
    }
    // (code, paths) of the reply to call `id`; code -1 when there is none.
    std::pair<int, std::vector<std::string>> reply(int id) const {
        // In a reply, argument 0 is the call id, 2 the code and 3 the path list. The first match
        // wins, so ids must not repeat within a test.
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) {
                std::vector<std::string> paths;
                auto list = sent.arguments->GetList(3);
                for (std::size_t i = 0; i < list->GetSize(); ++i) paths.push_back(list->GetString(i).ToString());
                return {sent.arguments->GetInt(2), paths};
            }
        return {-1, {}};
    }
    CefRefPtr<ScriptedHost> host{new ScriptedHost};
    // Incremented before use, so the ids run from 301 and stay clear of the 77 that one test picks
    // by hand.
    int next_id_ = 300;
};

TEST_F(FileDialogs, RefusedModesOpenNoDialog) {
    // 2 lies between the accepted modes 1 and 3, so a plain range check would not pass; 4, -1 and
    // 99 lie outside on both sides.
    for (int mode : {2, 4, -1, 99}) {
        EXPECT_EQ(reply(open(mode)), (std::pair<int, std::vector<std::string>>{1538, {}})) << mode;
    }
    EXPECT_TRUE(host->opened.empty());
}

TEST_F(FileDialogs, ChosenPathsAnswerThePageAndAreRemembered) {
    const int first = open(1, {"image/*", ".png"});
    const int second = open(0);
    const int saved = open(3);
    ASSERT_EQ(host->opened.size(), 3u);
    EXPECT_EQ(host->opened[0].mode, FILE_DIALOG_OPEN_MULTIPLE);
    EXPECT_EQ(host->opened[0].title, "Attach");
    EXPECT_EQ(host->opened[0].default_path, "/home");
    EXPECT_EQ(host->opened[0].filters, (std::vector<std::string>{"image/*", ".png"}));
    EXPECT_EQ(host->opened[2].mode, FILE_DIALOG_SAVE);
    EXPECT_EQ(reply(first).first, -1);  // nothing until the dialog is dismissed

    // Dismissed in another order than opened, so each answer has to find its call by id and not by
    // position.
    host->dismiss(1, {"/tmp/b.txt"});
    host->dismiss(0, {"/tmp/a.png", "/tmp/b.txt"});
    host->dismiss(2, {"/tmp/out.txt"});
    EXPECT_EQ(reply(second), (std::pair<int, std::vector<std::string>>{0, {"/tmp/b.txt"}}));
    EXPECT_EQ(reply(first), (std::pair<int, std::vector<std::string>>{0, {"/tmp/a.png", "/tmp/b.txt"}}));
    EXPECT_EQ(reply(saved), (std::pair<int, std::vector<std::string>>{0, {"/tmp/out.txt"}}));
    // A save target answers the page but is not served: only files chosen to be opened are.
    EXPECT_EQ(binding->chosenPaths(), (std::vector<std::string>{"/tmp/b.txt", "/tmp/a.png", "/tmp/b.txt"}));
}

// A dialog still open when the program ends holds no reference to the binding, and its late
// dismissal answers nothing.
TEST_F(FileDialogs, AnOpenDialogNeitherKeepsTheBindingNorAnswersAfterItsShutdown) {
    const int id = open(0);
    ASSERT_EQ(host->opened.size(), 1u);
    // The one reference is the fixture's own. The callback kept in `opened` is still alive here,
    // so a counted reference inside it would show up as a second one.
    EXPECT_TRUE(binding->HasOneRef());
    binding->shutdown();
    host->dismiss(0, {"/tmp/late.png"});
    EXPECT_EQ(reply(id).first, -1);
    EXPECT_TRUE(binding->chosenPaths().empty());
}

TEST_F(FileDialogs, WithoutAHostOrABrowserTheCallIsAnswered) {
    browser->set_host(nullptr);
    EXPECT_EQ(reply(open(0)).first, 1796);
    auto direct = ui::Callback<ui::uint32, ui::vector<ui::string>>(frame, PID_RENDERER, 77);
    binding->removeBrowser(browser);
    // Called directly with a hand-made callback of id 77. Nothing is drained before the check, so
    // the answer has to be sent before the call returns.
    static_cast<ui::CVBindingBrowserUi&>(*binding).showFileDialog(0, "", "", {}, direct);
    EXPECT_EQ(reply(77).first, 1796);
}

// The reader loops until it has seen all 2000 entries, so a lost append would show as a test that
// does not end.
TEST_F(FileDialogs, TheListIsCopiedUnderItsLockWhileDialogsAppend) {
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) static_cast<ui::CVBindingBrowserUi&>(*binding).appendChosenPaths({"/p"});
    });
    std::size_t last = 0;
    while (last < 2000) {
        const auto copy = binding->chosenPaths();
        // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still
        // joinable, which terminates the program.
        EXPECT_GE(copy.size(), last);
        last = copy.size();
    }
    writer.join();
}

}  // namespace
}  // namespace binding_test
