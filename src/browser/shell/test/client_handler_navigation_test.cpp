// The window keeps our page: a drag from outside is refused, and a failed load of the main frame
// (the engine's error page in place of ours) goes back to the start address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_app_log.h"
#include "cef/cef_request.h"
#include "shell/client_handler.h"

namespace com::corvelant::client::ui {
namespace {

// The part after # matters in these tests: a failed load must go back to this exact address, while
// a browse to the same page with another fragment is let through.
constexpr char kStart[] = "cvui://default/index.html#/loading";

// A frame that keeps the addresses it was told to load.
class LoadingFrame : public CefFrame {
public:
    explicit LoadingFrame(bool is_main) : is_main_(is_main) {}
    bool IsValid() override { return true; }
    bool IsMain() override { return is_main_; }
    // The two kinds of frame get different ids, 0 for the main frame and 7 for a sub-frame.
    int64_t GetIdentifier() override { return is_main_ ? 0 : 7; }
    CefString GetURL() override { return CefString(); }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
    // Only records the address; nothing is loaded, so no further load event follows and a test can
    // count the handler's requests.
    void LoadURL(const CefString& url) override { loaded.push_back(url.ToString()); }

    std::vector<std::string> loaded;

private:
    const bool is_main_;
    IMPLEMENT_REFCOUNTING(LoadingFrame);
};

// Drag data made from one address, which is either a link or a file, never both. What starts with
// "file:" is a file; the rest, "javascript:alert(1)" included, is a link.
class DroppedData : public CefDragData {
public:
    explicit DroppedData(std::string uri) : uri_(std::move(uri)) {}
    bool IsLink() override { return uri_.rfind("file:", 0) != 0; }
    bool IsFile() override { return !IsLink(); }
    CefString GetLinkURL() override { return IsLink() ? CefString(uri_) : CefString(); }
    bool GetFileNames(std::vector<CefString>& names) override {
        names.clear();
        if (IsFile()) names.emplace_back(uri_.substr(7));
        return IsFile();
    }

private:
    const std::string uri_;
    IMPLEMENT_REFCOUNTING(DroppedData);
};

TEST(ClientHandlerNavigationTest, DragsFromOutsideAreRefused) {
    CapturedAppLog log;
    CefRefPtr<ClientHandler> handler(new ClientHandler(nullptr, kStart));
    // A web link, a local file and a script address: the refusal must not depend on the kind of
    // data dragged. True from OnDragEnter cancels the drag.
    const char* dropped[] = {"https://corvelant.invalid/page", "file:///home/user/notes.txt", "javascript:alert(1)"};
    for (const char* uri : dropped)
        EXPECT_TRUE(handler->OnDragEnter(nullptr, new DroppedData(uri), DRAG_OPERATION_COPY)) << uri;
}

TEST(ClientHandlerNavigationTest, AFailedLoadOfTheMainFrameLoadsTheStartAgain) {
    CapturedAppLog log;
    CefRefPtr<ClientHandler> handler(new ClientHandler(nullptr, kStart));
    CefRefPtr<LoadingFrame> main_frame(new LoadingFrame(true)), sub_frame(new LoadingFrame(false));

    // The address that failed is not the start address, so the handler must ask this frame for the
    // start address, once.
    handler->OnLoadError(nullptr, main_frame, ERR_NAME_NOT_RESOLVED, "name not resolved", "https://corvelant.invalid/x");
    EXPECT_EQ(main_frame->loaded, std::vector<std::string>{kStart});

    // A stopped load left the page; the start address itself is not loaded again and again; a
    // sub-frame's failure leaves the main frame alone.
    handler->OnLoadError(nullptr, main_frame, ERR_ABORTED, "aborted", "https://corvelant.invalid/y");
    // Here the failed address is the start address itself; answering with another load could fail
    // the same way without end.
    handler->OnLoadError(nullptr, main_frame, ERR_FILE_NOT_FOUND, "not found", kStart);
    handler->OnLoadError(nullptr, sub_frame, ERR_NAME_NOT_RESOLVED, "name not resolved", "https://corvelant.invalid/z");
    // An error may come without a frame, and the handler has to get through it without using the
    // pointer.
    handler->OnLoadError(nullptr, nullptr, ERR_FAILED, "failed", "https://corvelant.invalid/z");
    // Still the single entry from the first error, so none of the four later calls asked the main
    // frame to load anything.
    EXPECT_EQ(main_frame->loaded, std::vector<std::string>{kStart});
    EXPECT_TRUE(sub_frame->loaded.empty());
}

// OnBeforeBrowse returns true to cancel a navigation. The allowed case differs from the start
// address only after the #, so moving between views of the page still works, while web and local
// file addresses are refused.
TEST(ClientHandlerNavigationTest, TheMainFrameIsRefusedEveryAddressButOurs) {
    CapturedAppLog log;
    CefRefPtr<ClientHandler> handler(new ClientHandler(nullptr, kStart));
    CefRefPtr<LoadingFrame> main_frame(new LoadingFrame(true));
    struct {
        const char* url;
        bool refused;
    } cases[] = {
        {"cvui://default/index.html#/main", false},
        {"https://corvelant.invalid/page", true},
        {"file:///home/user/notes.txt", true},
    };
    for (const auto& c : cases) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(c.url);
        // The two flags describe a navigation begun by the user and not a redirect, so a user's
        // own click does not get a foreign address through.
        EXPECT_EQ(handler->OnBeforeBrowse(nullptr, main_frame, request, true, false), c.refused) << c.url;
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui
