/*
 * Picks a handler by URL scheme and maps each handler's URL to a file on disk. Create copies the
 * folders, and the current list of picked files, into a new handler; the handler's GetFilePath
 * then passes its path to the continuation. Refusal takes two forms: page files pass an empty path
 * to the continuation and still return true, while cache and preview files return false without
 * calling it.
 */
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

bool ImageCacheResourceHandler::GetFilePath(const CefURLParts& parts, PathContinuation continuation) {
    if (cache_folder_.empty()) return false;
    auto path = cvic_file_path(cache_folder_, parts.host.ToString(), parts.path.ToString());
    if (!path) {
        app_log(spdlog::level::warn, "refused a cache file outside the cache folder: {}{}", parts.host.ToString(),
                parts.path.ToString());
        return false;
    }
    continuation(std::move(path));
    return true;
}

bool FilePreviewResourceHandler::GetFilePath(const CefURLParts& parts, PathContinuation continuation) {
    const std::string wanted = parts.path.ToString();
    // The path is compared as it arrives, with no decoding or normalizing: a listed "/a/b.png"
    // does not match a path "/a/./b.png".
    for (const auto& entry : previewable_files_) {
        if (entry == wanted) {
            continuation(std::filesystem::path(entry));
            return true;
        }
    }
    return false;
}

CVClientUISchemeHandlerFactory::CVClientUISchemeHandlerFactory(std::filesystem::path page_folder,
                                                               PreviewableFiles previewable_files,
                                                               std::filesystem::path cache_folder)
    : page_folder_(std::move(page_folder)),
      previewable_files_(std::move(previewable_files)),
      cache_folder_(std::move(cache_folder)) {}

CefRefPtr<CefResourceHandler> CVClientUISchemeHandlerFactory::Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                     const CefString& scheme_name,
                                                                     CefRefPtr<CefRequest>) {
    const std::string scheme = scheme_name.ToString();
    CefRefPtr<BaseResourceHandler> handler;
    // A scheme that matches no branch, or "cv3image" with no maker set, leaves the handler null,
    // and that null is what Create returns.
    if (scheme == "cvui") handler = new UIResourceHandler(page_folder_);
    else if (scheme == "cvic") handler = new ImageCacheResourceHandler(cache_folder_);
    else if (scheme == "cvif")
        handler = new FilePreviewResourceHandler(previewable_files_ ? previewable_files_() : std::vector<std::string>{});
    else if (scheme == "cv3image" && server_image_maker_)
        handler = server_image_maker_();
    // Both tests are needed: the handler may be null here, and an empty cache folder would turn
    // this into the relative path "frames".
    if (handler && !cache_folder_.empty()) handler->set_frame_folder(cache_folder_ / "frames");
    return handler;
}

}  // namespace com::corvelant::client::ui
