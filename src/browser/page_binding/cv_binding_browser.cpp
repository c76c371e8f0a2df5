#include "page_binding/cv_binding_browser.h"

#include <exception>
#include <stdexcept>

#include "app_logger/app_logger.h"
#include "cef/cef_task.h"
#include "page_api/page_function_table.h"

namespace com::corvelant::client::ui {

namespace {

// Logs the first few of a kind, then one in a thousand: a page that floods the gate cannot flood
// the log.
bool worth_logging(std::uint64_t count) { return count <= 10 || count % 1000 == 0; }

}  // namespace

bool url_on_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || url.substr(0, origin.size()) != origin) return false;
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

CVBindingBrowser::CVBindingBrowser(std::string home_origin)
    : CVBindingBrowserAccount(this), CVBindingBrowserAudio(this), CVBindingBrowserChannel(this),
      CVBindingBrowserClient(this), CVBindingBrowserGeneral(this), CVBindingBrowserHotkey(this),
      CVBindingBrowserIdentity(this), CVBindingBrowserMessenger(this), CVBindingBrowserPermissions(this),
      CVBindingBrowserServer(this), CVBindingBrowserUi(this), homeOrigin_(std::move(home_origin)) {
    messageHandlerThread =
        CefThread::CreateThread("CV_Message_Handler", TP_NORMAL, ML_TYPE_DEFAULT, /*stoppable=*/true, COM_INIT_MODE_NONE);
    if (!messageHandlerThread) throw std::runtime_error("the message-handler thread could not be started");
    registerAllBindings();
}

CVBindingBrowser::~CVBindingBrowser() {
    std::set<CefRefPtr<CefBrowser>> closing;
    {
        std::lock_guard<std::mutex> lock(browsersMutex_);
        closing.swap(browsers);
    }
    closing.clear();
    // On the handler thread itself (the last reference was a re-posted call) this detaches.
    messageHandlerThread->Stop();
    messageHandlerThread = nullptr;
}

void CVBindingBrowser::AddRef() const { refCount_.fetch_add(1, std::memory_order_relaxed); }

bool CVBindingBrowser::Release() const {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    delete this;
    return true;
}

bool CVBindingBrowser::HasOneRef() const { return refCount_.load(std::memory_order_acquire) == 1; }
bool CVBindingBrowser::HasAtLeastOneRef() const { return refCount_.load(std::memory_order_acquire) > 0; }

void CVBindingBrowser::registerAllBindings() {
    // Every page function of the table, on the override of its family (or of this object).
#define CV_PAGE_FUNCTION(family, name, params)                                                         \
    registerBinding(#name, makeBinding<Family##family>(                                                \
                               #name, static_cast<void (Family##family::*) params>(&Family##family::name), \
                               static_cast<Family##family*>(this)));
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
#undef CV_PAGE_FUNCTION
}

void CVBindingBrowser::registerBinding(const std::string& name, std::unique_ptr<MessageBindingBase> binding) {
    bindings[name] = std::move(binding);
}

void CVBindingBrowser::onProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
    if (!message) return;
    if (noBrowsers()) {
        ++counters_.no_browsers;
        return;
    }
    const std::string name = message->GetName().ToString();
    if (name.compare(0, kPageCallPrefix.size(), kPageCallPrefix) != 0) {
        ++counters_.not_page_call;
        return;
    }
    if (!senderAllowed(frame)) return;

    std::string page_name = name.substr(kPageCallPrefix.size());
    auto runner = messageHandlerThread->GetTaskRunner();
    if (runner->BelongsToCurrentThread()) {
        dispatchPageCall(frame, source_process, page_name, message->GetArgumentList());
        return;
    }
    // The sender's message stays its own: the call runs on a copy.
    CefRefPtr<CVBindingBrowser> self(this);
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    runner->PostTask(CefCreateClosureTask([self, frame, source_process, page_name = std::move(page_name), copy] {
        if (self->noBrowsers()) {
            ++self->counters_.no_browsers;
            return;
        }
        self->dispatchPageCall(frame, source_process, page_name, copy->GetArgumentList());
    }));
}

bool CVBindingBrowser::senderAllowed(const CefRefPtr<CefFrame>& frame) {
    if (frame && frame->IsMain() && url_on_origin(frame->GetURL().ToString(), homeOrigin_)) return true;
    const auto count = ++counters_.wrong_sender;
    if (worth_logging(count))
        app_log(spdlog::level::warn,
                "page call dropped: it did not come from the main frame of the program's page ({} so far)", count);
    return false;
}

void CVBindingBrowser::dispatchPageCall(const CefRefPtr<CefFrame>& frame, CefProcessId source_process,
                                        const std::string& page_name, const CefRefPtr<CefListValue>& arguments) {
    const auto found = bindings.find(page_name);
    if (found == bindings.end()) {
        ++counters_.unknown_name;
        return;
    }
    MessageBindingBase& binding = *found->second;
    const std::size_t given = arguments ? arguments->GetSize() : 0;
    if (given < binding.parameter_count()) {
        // A missing callback id would read as 0 and could answer another call's callback.
        ++counters_.short_list;
        app_log(spdlog::level::err, "page call {} refused: {} arguments where {} are needed", page_name, given,
                    binding.parameter_count());
        return;
    }
    try {
        binding.invoke(frame, source_process, arguments ? arguments : CefListValue::Create());
        ++counters_.dispatched;
    } catch (const std::exception& error) {
        ++counters_.failed;
        app_log(spdlog::level::err, "page call {} failed: {}", page_name, error.what());
    } catch (...) {
        ++counters_.failed;
        app_log(spdlog::level::err, "page call {} failed: unknown error", page_name);
    }
}

void CVBindingBrowser::addBrowser(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    std::lock_guard<std::mutex> lock(browsersMutex_);
    browsers.insert(std::move(browser));
    noBrowsers_.store(false, std::memory_order_release);
}

void CVBindingBrowser::removeBrowser(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowser> leaving;
    std::lock_guard<std::mutex> lock(browsersMutex_);
    if (browser) {
        for (auto it = browsers.begin(); it != browsers.end(); ++it) {
            if ((*it)->IsSame(browser)) {
                leaving = *it;
                browsers.erase(it);
                break;
            }
        }
    }
    noBrowsers_.store(browsers.empty(), std::memory_order_release);
    // `leaving` is released after the lock (declared before it).
}

void CVBindingBrowser::dropPendingReturnCodes(CefRefPtr<CefBrowser> /*browser*/) { returnCodes.clear(); }

std::size_t CVBindingBrowser::browserCount() const {
    std::lock_guard<std::mutex> lock(browsersMutex_);
    return browsers.size();
}

void CVBindingBrowser::sendToAllBrowsers(const CefRefPtr<CefProcessMessage>& message) {
    std::vector<CefRefPtr<CefBrowser>> targets;
    {
        std::lock_guard<std::mutex> lock(browsersMutex_);
        targets.assign(browsers.begin(), browsers.end());
    }
    // The platform encodes a message when it is sent, so one message serves every browser.
    for (const auto& browser : targets) {
        auto frame = browser->GetMainFrame();
        if (!frame) continue;
        frame->SendProcessMessage(PID_RENDERER, message);
    }
}

PageCallCounters CVBindingBrowser::counters() const {
    PageCallCounters out;
    out.dispatched = counters_.dispatched.load();
    out.no_browsers = counters_.no_browsers.load();
    out.not_page_call = counters_.not_page_call.load();
    out.wrong_sender = counters_.wrong_sender.load();
    out.unknown_name = counters_.unknown_name.load();
    out.short_list = counters_.short_list.load();
    out.failed = counters_.failed.load();
    return out;
}

}  // namespace com::corvelant::client::ui
