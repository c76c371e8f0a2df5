// The file-storage commands of the application layer, their replies, the two upload events, and
// the chats command (type 28) that carries an uploaded file into a chat.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "filestorage.pb.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "root/External_Message.h"

namespace com::corvelant::messenger::lib {

// File_Storage_Service registers its handler under 72 and then casts the message to this class, so
// number and class must stay paired; the same holds for 74, 76 and 80.
class External_Message_FileStorage_Upload_File final : public External_Message {
public:
    External_Message_FileStorage_Upload_File(identity::Id from, std::string source)
        : sending_identity(std::move(from)), source_name(std::move(source)) {}
    int type_id() const override { return 72; }
    identity::Id sending_identity;
    std::string source_name;  // a file path or a "data:" URI
};

// Sent once the back end has given the file an id, before the job with the bytes is queued, so
// success here does not mean the file is uploaded.
class External_Message_FileStorage_Upload_File_Return final : public External_Message_Return {
public:
    External_Message_FileStorage_Upload_File_Return(std::error_code e, api::FileId id)
        : External_Message_Return(e), file_id(std::move(id)) {}
    int type_id() const override { return 73; }
    // Default-constructed when the error is set.
    api::FileId file_id;
};

// Besides asking the back end to delete the file, the service marks this id as cancelled, which is
// what is_upload_cancelled reports for a running upload.
class External_Message_FileStorage_Delete_File final : public External_Message {
public:
    External_Message_FileStorage_Delete_File(identity::Id from, api::FileId id)
        : sending_identity(std::move(from)), file_id(std::move(id)) {}
    int type_id() const override { return 74; }
    identity::Id sending_identity;
    api::FileId file_id;
};

class External_Message_FileStorage_Delete_File_Return final : public External_Message_Return {
public:
    using External_Message_Return::External_Message_Return;
    int type_id() const override { return 75; }
};

class External_Message_FileStorage_Get_File_List final : public External_Message {
public:
    explicit External_Message_FileStorage_Get_File_List(identity::Id from) : sending_identity(std::move(from)) {}
    int type_id() const override { return 76; }
    identity::Id sending_identity;
};

// Carries the error only.
class External_Message_FileStorage_Get_File_List_Return final : public External_Message_Return {
public:
    using External_Message_Return::External_Message_Return;
    int type_id() const override { return 77; }
};

// The sender fills the fields one by one. file_id must name an upload whose status, with a
// download uri, the service has recorded; otherwise the reply is ILLEGAL_STATE.
class External_Message_FileStorage_Send_Upload_Message final : public External_Message {
public:
    int type_id() const override { return 80; }
    identity::Id sending_identity;
    chat::Id to_chat_id;
    api::FileId file_id;
    std::string message_text;
    std::string thumbnail;
    int32_t content_width = 0;
    int32_t content_height = 0;
    std::string content_extra;
};

// Carries the chats command's result, or the service's own error when the file cannot be sent.
class External_Message_FileStorage_Send_Upload_Message_Return final : public External_Message_Return {
public:
    using External_Message_Return::External_Message_Return;
    int type_id() const override { return 81; }
};

// "upload_progress_updated"
class External_Message_UI_Upload_Progress_Updated final : public External_Message {
public:
    // The first event of an upload is emitted before the upload command is answered, so a listener
    // can meet an id it does not know yet.
    External_Message_UI_Upload_Progress_Updated(api::FileId id, int64_t uploaded, int64_t total)
        : file_id(std::move(id)), bytes_uploaded(uploaded), bytes_total(total) {}
    int type_id() const override { return 96; }
    api::FileId file_id;
    int64_t bytes_uploaded;
    int64_t bytes_total;
};

// "upload_completed"
class External_Message_UI_Upload_Completed final : public External_Message {
public:
    // A set error is also what a later attempt to send this file into a chat is answered with.
    External_Message_UI_Upload_Completed(api::FileId id, std::error_code e) : file_id(std::move(id)), error(e) {}
    int type_id() const override { return 95; }
    api::FileId file_id;
    std::error_code error;
};

// The chats service's command for a file message; the file-storage service fills `headers` empty.
class External_Message_Chats_Send_File_Message final : public External_Message {
public:
    int type_id() const override { return 28; }
    identity::Id sending_identity;
    chat::Id to_chat_id;
    // The uri the back end gave for the file, neither its bytes nor its id.
    std::string download;
    std::string thumbnail;
    std::map<std::string, std::string> headers;
    // Type and size come from the recorded upload status; thumbnail, dimensions and extra come
    // from whoever asked for the message.
    std::string content_type;
    int32_t content_size = 0;
    std::string message_text;
    int32_t content_width = 0;
    int32_t content_height = 0;
    std::string content_extra;
};

}  // namespace com::corvelant::messenger::lib
