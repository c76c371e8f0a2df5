// The status of one upload and the job the I/O thread runs for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "filestorage.pb.h"

namespace com::corvelant::messenger::lib::filestorage {

class File_Storage_Service;

struct Upload_Status {
    bool completed = false;
    std::error_code error;
    int32_t bytes_sent = 0;
    int32_t bytes_total = 0;
    std::string content_type;
    api::FileHttpHeader download;
};

struct Upload_Job {
    bool is_file = true;
    File_Storage_Service* service = nullptr;
    std::string source;  // the file path
    uint64_t size = 0;   // as announced to the back end
    std::shared_ptr<const api::UploadFileReply> reply;
    std::string data;    // the decoded bytes of a data URI
};

}  // namespace com::corvelant::messenger::lib::filestorage
