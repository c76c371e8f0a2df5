#include "resource_handlers/scheme_handler_factory.h"

#include "app_logger/app_logger.h"
#include "resource_handlers/scheme_paths.h"

namespace com::corvelant::client::ui {

bool UIResourceHandler::GetFilePath(const CefURLParts& parts, PathContinuation continuation) {
    auto path = confine_to_folder(page_folder_, parts.path.ToString());
    if (!path) app_log(spdlog::level::warn, "refused a page file outside the page folder: {}", parts.path.ToString());
    continuation(std::move(path));
    return true;
}

bool FilePreviewResourceHandler::GetFilePath(const CefURLParts& parts, PathContinuation continuation) {
    const std::string wanted = parts.path.ToString();
    for (const auto& entry : previewable_files_) {
        if (entry == wanted) {
            continuation(std::filesystem::path(entry));
            return true;
        }
    }
    return false;
}

CVClientUISchemeHandlerFactory::CVClientUISchemeHandlerFactory(std::filesystem::path page_folder,
                                                               PreviewableFiles previewable_files)
    : page_folder_(std::move(page_folder)), previewable_files_(std::move(previewable_files)) {}

CefRefPtr<CefResourceHandler> CVClientUISchemeHandlerFactory::Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                     const CefString& scheme_name,
                                                                     CefRefPtr<CefRequest>) {
    const std::string scheme = scheme_name.ToString();
    if (scheme == "cvui") return new UIResourceHandler(page_folder_);
    if (scheme == "cvif")
        return new FilePreviewResourceHandler(previewable_files_ ? previewable_files_() : std::vector<std::string>{});
    return nullptr;
}

}  // namespace com::corvelant::client::ui
