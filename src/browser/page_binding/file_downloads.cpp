// The server family's "downloadFile" and the library's transfer-status slot 47.
#include <mutex>

#include "app_logger/app_logger.h"
#include "folders/folders.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/property_map_readers.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::client::ui {

namespace {

constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";

// The page's progress handle, shared by the progress and completion functions of one download:
// after the completion has removed it, a poll that raced with the end sends nothing more.
struct DownloadReport {
    std::mutex mutex;
    PersistentCallback<uint64, uint64, uint64, uint64> progress;
    bool ended = false;
};

}  // namespace

void CVBindingBrowserServer::downloadFile(uint64 handler, string channel_id, string path,
                                          Callback<uint32, uint64> reply,
                                          PersistentCallback<uint64, uint64, uint64, uint64> progress) {
    const uint64 channel = try_parse_uint64(channel_id).value_or(0);
    // "/docs/a.txt": folder "/docs", name "a.txt"; a path without "/" is both name and folder.
    std::string folder = path, name = path;
    if (const auto slash = path.rfind('/'); slash != std::string::npos) {
        folder = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    const auto record = binding_->connection(handler);
    if (!record) {
        app_log(spdlog::level::err, "downloadFile: {}, {}", handler, kMissingRecord);
        reply.invoke(cverr::invalid_handler_id, 0);
        progress.remove();
        return;
    }
    const std::filesystem::path downloads = get_downloads_folder();
    if (downloads.empty()) {
        app_log(spdlog::level::err, "downloadFile: {}, no download folder", handler);
        reply.invoke(cverr::file_invalid_path, 0);
        progress.remove();
        return;
    }
    auto report = std::make_shared<DownloadReport>();
    report->progress = std::move(progress);
    FiletransferManager::Progress on_progress = [report](uint64 size, uint64 done, uint64 start, uint64 at) {
        std::lock_guard<std::mutex> lock(report->mutex);
        if (!report->ended) report->progress.invoke(size, done, start, at);
    };
    FiletransferManager::Completion on_end = [report, reply = std::move(reply)](std::uint32_t status,
                                                                                 std::uint64_t time) {
        std::lock_guard<std::mutex> lock(report->mutex);
        if (report->ended) return;
        report->ended = true;
        reply.invoke(status, time);
        report->progress.remove();
    };
    // The size the page's listing showed: a server announcing another one gets the file refused.
    DownloadExpectation expect;
    expect.size = record->file_transfers->listed_size(channel, folder, name);
    record->file_transfers->start_transfer(channel, std::move(name), std::move(folder), downloads, std::move(on_end),
                                           std::move(on_progress), /*keep_existing=*/true, expect);
}

void ClientLibEvents::onFileTransferStatusEvent(CVBindingBrowser& binding, uint16_t transfer_id, unsigned int status,
                                                const char*, uint64_t, cv3_scHandlerID id) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onFileTransferStatusEvent: {}, {}", id, kMissingRecord);
        return;
    }
    record->file_transfers->on_transfer_status(transfer_id, status);
}

}  // namespace com::corvelant::client::ui
