// The flat function API of file transfers: downloads from a channel's file storage, listings,
// halts and progress. The work is the library's file-transfer manager's; these functions build
// "ftinitdownload", "ftgetfilelist" and "ftstop".
#include <memory>
#include <optional>
#include <string>

#include "chanclients/command_builder.h"
#include "clientlib/api_frame.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "corvelog/log.h"
#include "corvelant_client_lib/src/filetransfer/file_manager.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

using clientlib_frame::guarded;

namespace {

// The common steps: the library and its file-transfer manager, or the code to return.
unsigned int fileManagerOf(uint64_t logId, FileManager*& out) {
    ClientLibPrivate* lib = ClientLibPrivate::instance();
    if (!lib) {
        writeLogEntry("calling clientlib functions on uninitialized clientLib", LogLevel_WARNING, "ClientLib", logId);
        return cverr::lib_not_initialized;
    }
    out = lib->fileManager();
    if (!out) {
        writeLogEntry("FileTransfers are disabled in this build, yet filetransfer functions were called",
                      LogLevel_WARNING, "ClientLib", logId);
        return cverr::not_implemented;
    }
    return 0;
}

// Runs once the local file is open, on the manager's thread: asks the server for the file.
void sendFileDownloadRequest(uint64_t handlerId, uint64_t channelId, const std::string& password, bool resume,
                             const std::string& returnCode, const std::string& remotePath,
                             const FileManager::Progress& progress, uint16_t transferId) {
    ClientLibPrivate* lib = ClientLibPrivate::instance();
    if (!lib) return;
    std::shared_ptr<ServerConnectionHandler> handler;
    if (lib->getServerConnectionHandler(handlerId, handler) != 0) return;  // ends by its opening timeout
    CommandBuilder command("ftinitdownload");
    command.addParamU16("clientftfid", transferId);
    command.addParam("name", remotePath);
    command.addParamU64("cid", channelId);
    command.addParam("cpw", handler->encryptPassword(password));
    command.addParamU64("seekpos", progress.local_file_size);
    command.addParamU64("proto", 1);
    const uint32_t error = handler->sendCommand(command, returnCode.c_str(), nullptr, false, false);
    if (error != 0 && lib->fileManager())
        (void)lib->fileManager()->haltTransferWithCode(handlerId, transferId, !resume, error);
}

// Both download requests: `expect` holds what the caller knows of the file (or nothing).
unsigned int requestDownload(uint64_t id, uint64_t channelID, const char* channelPW, const char* file, int overwrite,
                             int resume, const char* localDirectory, uint16_t* result, const char* returnCode,
                             FileManager::Expectation expect) {
    return guarded([&]() -> unsigned int {
        FileManager* files = nullptr;
        if (const unsigned int code = fileManagerOf(id, files)) return code;
        if (!channelPW || !file) return cverr::invalid_parameter;
        // The folder is where the file lands: an absent one would mean the filesystem's root.
        if (!localDirectory || !*localDirectory) return com::corvelant::commonlib::ft_code::invalid_path;
        const std::string password = channelPW;
        const std::string code = returnCode ? returnCode : "";
        const std::string path = file;
        const size_t slash = path.rfind('/');
        const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string remoteDirectory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        std::string local = localDirectory;
        if (local.back() != '/') local += '/';
        const bool wantResume = resume != 0;
        auto ready = [id, channelID, password, wantResume, code, remotePath = remoteDirectory + fileName](
                         std::shared_ptr<const FileManager::ImmutableInfo> info, FileManager::Progress progress) {
            sendFileDownloadRequest(id, channelID, password, wantResume, code, remotePath, progress,
                                    info->transfer_id);
        };
        return files->requestDownload(local, fileName, remoteDirectory, id, overwrite != 0, wantResume, result,
                                      std::move(ready), expect);
    });
}

}  // namespace

extern "C" {

unsigned int cv3client_requestFile(uint64_t id, uint64_t channelID, const char* channelPW, const char* file,
                                   int overwrite, int resume, const char* localDirectory, uint16_t* result,
                                   const char* returnCode) {
    return requestDownload(id, channelID, channelPW, file, overwrite, resume, localDirectory, result, returnCode, {});
}

unsigned int cv3client_requestFileExpecting(uint64_t id, uint64_t channelID, const char* channelPW, const char* file,
                                            int overwrite, int resume, const char* localDirectory,
                                            uint64_t expectedSize, uint64_t maxSize, uint16_t* result,
                                            const char* returnCode) {
    FileManager::Expectation expect;
    if (expectedSize != CV3_SIZE_UNKNOWN) expect.size = expectedSize;
    if (maxSize != CV3_SIZE_UNKNOWN) expect.max_size = maxSize;
    return requestDownload(id, channelID, channelPW, file, overwrite, resume, localDirectory, result, returnCode,
                           expect);
}

unsigned int cv3client_requestFileList(uint64_t id, uint64_t channelID, const char* channelPW, const char* path,
                                       const char* returnCode) {
    return guarded([&]() -> unsigned int {
        FileManager* files = nullptr;
        if (const unsigned int code = fileManagerOf(id, files)) return code;
        if (!channelPW || !path) return cverr::invalid_parameter;
        std::shared_ptr<ServerConnectionHandler> handler;
        if (const uint32_t code = ClientLibPrivate::instance()->getServerConnectionHandler(id, handler)) return code;
        CommandBuilder command("ftgetfilelist");
        command.addParamU64("cid", channelID);
        command.addParam("cpw", handler->encryptPassword(channelPW));
        command.addParam("path", path);
        return handler->sendCommand(command, returnCode, nullptr, false, false);
    });
}

unsigned int cv3client_haltTransfer(uint64_t id, uint16_t transferID, int deleteUnfinishedFile,
                                    const char* returnCode) {
    return guarded([&]() -> unsigned int {
        FileManager* files = nullptr;
        if (const unsigned int code = fileManagerOf(id, files)) return code;
        std::optional<std::string> code;
        if (returnCode) code = returnCode;
        // Only a transfer of this connection: another connection's id answers 2053.
        const auto halt = files->haltTransfer(id, transferID, deleteUnfinishedFile != 0, code);
        if (halt.code != 0) return halt.code;
        if (halt.remote_transfer_id == 0) return 0;  // "ftstop" follows the server's announcement
        std::shared_ptr<ServerConnectionHandler> handler;
        if (const uint32_t error = ClientLibPrivate::instance()->getServerConnectionHandler(id, handler)) return error;
        CommandBuilder command("ftstop");
        command.addParamU16("serverftfid", halt.remote_transfer_id);
        command.addParamU16("clientftfid", transferID);
        command.addParam("delete", deleteUnfinishedFile ? "1" : "0");
        return handler->sendCommand(command, returnCode, nullptr, false, false);
    });
}

unsigned int cv3client_getTransferFileSize(uint16_t transferID, uint64_t* result) {
    return guarded([&]() -> unsigned int {
        FileManager* files = nullptr;
        if (const unsigned int code = fileManagerOf(0, files)) return code;
        if (!result) return cverr::invalid_parameter;
        FileManager::Progress progress;
        const uint32_t code = files->getTransferProgress(transferID, progress);
        *result = progress.total_size;
        return code;
    });
}

unsigned int cv3client_getTransferFileSizeDone(uint16_t transferID, uint64_t* result) {
    return guarded([&]() -> unsigned int {
        FileManager* files = nullptr;
        if (const unsigned int code = fileManagerOf(0, files)) return code;
        if (!result) return cverr::invalid_parameter;
        FileManager::Progress progress;
        if (const uint32_t code = files->getTransferProgress(transferID, progress)) return code;
        std::shared_ptr<const FileManager::ImmutableInfo> info;
        if (const uint32_t code = files->getTransferInfo(transferID, info)) return code;
        const bool uploadFinishing = info->sending_side == com::corvelant::commonlib::Sending_Side::LOCAL_IS_SENDING &&
                                     progress.state == com::corvelant::commonlib::File_Transfer_State::FINISHING;
        *result = uploadFinishing ? progress.remote_file_size : progress.start_offset + progress.transferred;
        return 0;
    });
}

}  // extern "C"
