// The handlers of the program's custom schemes and the factory that makes one per request:
//   "cvui"  UIResourceHandler           files below the page folder (program folder/html/client_ui)
//   "cvic"  ImageCacheResourceHandler   files below data folder/cache/<host>, the host one plain name
//   "cvif"  FilePreviewResourceHandler  exactly the files the user picked for preview
// "cv3image" requests get the handler the server-image maker makes (none set: their loads fail).
// With a cache folder, every handler
// keeps the first frames of GIFs asked for with "?frame=1" in its "frames" folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_request.h"
#include "resource_handlers/base_resource_handler.h"

namespace com::corvelant::client::ui {

class UIResourceHandler : public BaseResourceHandler {
public:
    explicit UIResourceHandler(std::filesystem::path page_folder, FileStepPoster poster = {})
        : BaseResourceHandler(std::move(poster)), page_folder_(std::move(page_folder)) {}

protected:
    bool GetFilePath(const CefURLParts& parts, PathContinuation continuation) override;

private:
    std::filesystem::path page_folder_;
    IMPLEMENT_REFCOUNTING(UIResourceHandler);
};

class ImageCacheResourceHandler : public BaseResourceHandler {
public:
    // `cache_folder`: the data folder's "cache" folder.
    explicit ImageCacheResourceHandler(std::filesystem::path cache_folder, FileStepPoster poster = {})
        : BaseResourceHandler(std::move(poster)), cache_folder_(std::move(cache_folder)) {}

protected:
    bool GetFilePath(const CefURLParts& parts, PathContinuation continuation) override;

private:
    std::filesystem::path cache_folder_;
    IMPLEMENT_REFCOUNTING(ImageCacheResourceHandler);
};

class FilePreviewResourceHandler : public BaseResourceHandler {
public:
    // `previewable_files`: copied when the handler is made; later changes do not reach it.
    explicit FilePreviewResourceHandler(std::vector<std::string> previewable_files, FileStepPoster poster = {})
        : BaseResourceHandler(std::move(poster)), previewable_files_(std::move(previewable_files)) {}

protected:
    // The URL's path, unchanged, must equal one of the list's entries byte for byte.
    bool GetFilePath(const CefURLParts& parts, PathContinuation continuation) override;

private:
    std::vector<std::string> previewable_files_;
    IMPLEMENT_REFCOUNTING(FilePreviewResourceHandler);
};

class CVClientUISchemeHandlerFactory : public CefSchemeHandlerFactory {
public:
    using PreviewableFiles = std::function<std::vector<std::string>()>;

    // `page_folder`: where "cvui" files live; `previewable_files`: the user's picked files
    // (none when empty); `cache_folder`: the data folder's "cache" folder (empty: "cvic" fails).
    CVClientUISchemeHandlerFactory(std::filesystem::path page_folder, PreviewableFiles previewable_files = {},
                                   std::filesystem::path cache_folder = {});

    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme_name, CefRefPtr<CefRequest> request) override;

    // Makes the handler of one "cv3image" request. Set before the factory is registered.
    using ServerImageMaker = std::function<CefRefPtr<BaseResourceHandler>()>;
    void set_server_image_maker(ServerImageMaker maker) { server_image_maker_ = std::move(maker); }

private:
    ServerImageMaker server_image_maker_;
    std::filesystem::path page_folder_;
    PreviewableFiles previewable_files_;
    std::filesystem::path cache_folder_;
    IMPLEMENT_REFCOUNTING(CVClientUISchemeHandlerFactory);
};

}  // namespace com::corvelant::client::ui
