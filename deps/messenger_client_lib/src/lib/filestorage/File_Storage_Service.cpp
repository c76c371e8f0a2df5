/*
 * Registers files with the back end, uploads their bytes from a queue of its own, and sends
 * uploaded files into chats. An upload is prepared, announced by RPC, given a status and answered
 * with its id; only then is its job posted to the I/O context. The status map joins the parts:
 * progress and completion reports write it, and send_upload_message reads the download uri, type
 * and size from it. The cancelled ids and stopped_ are how delete_file and a shut-down reach a
 * running job. Settings, cancelled ids and statuses each have their own mutex.
 */
#include "filestorage/File_Storage_Service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

#include "certs/Root_Ca_Bundle.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "filestorage/File_Storage_Messages.h"
#include "filestorage/File_Storage_Types.h"
#include "filestorage/Upload_Preparation.h"
#include "root/Client_Root.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"

#include "filestorage.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::filestorage {
namespace {

void fill(api::IdentityId& out, const identity::Id& id) {
    out.set_identity(id.id);
    out.set_datacenter(id.datacenter);
}

// The back-end client, or a failure answered at once when none is set up (no login yet).
IRpc* rpc_or_null(Client_Root& root) { return root.rpc(); }

// Answers a chats command's reply once; a reply function dropped unanswered (no chats service
// took the command) answers ILLEGAL_STATE.
struct Chats_Answer {
    // Held through a shared_ptr by the reply function, so the destructor runs when the last copy
    // of that function is gone.
    explicit Chats_Answer(Done_Callback cb) : callback(std::move(cb)) {}
    ~Chats_Answer() {
        if (!answered) callback(make_client_error_code(client_errors::ILLEGAL_STATE));
    }
    void answer(const Message_Ptr& reply) {
        // A second reply is ignored, so the callback runs once.
        if (answered) return;
        // Set before the callback runs, so neither a nested reply nor the destructor can answer
        // again.
        answered = true;
        // Stays the answer for a null reply or one of neither type, as the cast then gives null.
        std::error_code error = make_client_error_code(client_errors::ILLEGAL_STATE);
        if (const auto* r = dynamic_cast<const External_Message_Return*>(reply.get())) error = r->error;
        else if (const auto* e = dynamic_cast<const External_Message_Empty*>(reply.get())) error = e->error;
        callback(error);
    }
    Done_Callback callback;
    bool answered = false;
};

}  // namespace

File_Storage_Service::File_Storage_Service(Client_Root& root)
    : Internal_Service(root), logger_("File_Storage_Service") {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "ctor";
    // The thread runs from construction on, so the first on_client_init finds it joinable and
    // starts no second one.
    start_io_thread();
}

File_Storage_Service::~File_Storage_Service() {
    // No event may reach the root once its service goes.
    stopped_ = true;
    // Must follow the setting of stopped_: from then on is_upload_cancelled is true for each job
    // that asks, and the reports emit no more events.
    stop_io_thread();
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "dtor";
}

void File_Storage_Service::set_upload_settings(Upload_Settings settings) {
    // Shares its lock with settings(), so a reader gets either the old settings or the new ones,
    // never a mixture.
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(settings);
}

// Returns a completed copy and leaves settings_ as it was set. The mutex stays held while
// root_.root_certificates() runs, so that call must not lead back into either settings function.
Upload_Settings File_Storage_Service::settings() const {
    std::lock_guard lock(settings_mutex_);
    Upload_Settings copy = settings_;
    // A storage host may hold a public certificate: the public roots are always trusted, the
    // pinned certificate of the configuration beside them.
    const std::string pinned = copy.trusted_roots.empty() ? root_.root_certificates() : copy.trusted_roots;
    // Roots in the settings take the place of the configuration's certificate but not of the
    // public bundle. The line break keeps the bundle's last line apart from the first pinned one.
    copy.trusted_roots = make_root_ca_bundle() + "\n" + pinned;
    // Fills in a default so that users of the copy can call the clock without testing it.
    if (!copy.clock) copy.clock = [] { return std::chrono::steady_clock::now(); };
    return copy;
}

void File_Storage_Service::on_client_init(Done_Callback done) {
    // The service can be started again after a shut-down, while its handlers are to be registered
    // a single time; they capture this and serve the later starts too.
    register_handlers_once([this] {
        root_.register_message_handler(72, [this](Message_Ptr message, Reply_Callback reply) {
            // Each handler tests the cast and answers ILLEGAL_STATE on a mismatch, so a wrongly
            // typed message still gets a reply.
            const auto* command = dynamic_cast<const External_Message_FileStorage_Upload_File*>(message.get());
            if (command == nullptr) {
                reply(std::make_shared<External_Message_FileStorage_Upload_File_Return>(
                    make_client_error_code(client_errors::ILLEGAL_STATE), api::FileId{}));
                return;
            }
            // The command belongs to the message, which may go once the handler returns;
            // upload_file copies what its later steps need, and reply is captured by value for the
            // same reason.
            upload_file(command->sending_identity, command->source_name,
                        [reply](std::error_code error, const api::FileId& id) {
                            reply(std::make_shared<External_Message_FileStorage_Upload_File_Return>(error, id));
                        });
        });
        root_.register_message_handler(76, [this](Message_Ptr message, Reply_Callback reply) {
            const auto* command = dynamic_cast<const External_Message_FileStorage_Get_File_List*>(message.get());
            if (command == nullptr) {
                reply(std::make_shared<External_Message_FileStorage_Get_File_List_Return>(
                    make_client_error_code(client_errors::ILLEGAL_STATE)));
                return;
            }
            // The list itself is dropped here: a sender of command 76 learns only whether the call
            // worked, while direct callers of get_file_list get the entries.
            get_file_list(command->sending_identity,
                          [reply](std::error_code error, const std::vector<api::FileInfo>&) {
                              reply(std::make_shared<External_Message_FileStorage_Get_File_List_Return>(error));
                          });
        });
        root_.register_message_handler(74, [this](Message_Ptr message, Reply_Callback reply) {
            const auto* command = dynamic_cast<const External_Message_FileStorage_Delete_File*>(message.get());
            if (command == nullptr) {
                reply(std::make_shared<External_Message_FileStorage_Delete_File_Return>(
                    make_client_error_code(client_errors::ILLEGAL_STATE)));
                return;
            }
            delete_file(command->sending_identity, command->file_id, [reply](std::error_code error) {
                reply(std::make_shared<External_Message_FileStorage_Delete_File_Return>(error));
            });
        });
        root_.register_message_handler(80, [this](Message_Ptr message, Reply_Callback reply) {
            const auto* command =
                dynamic_cast<const External_Message_FileStorage_Send_Upload_Message*>(message.get());
            if (command == nullptr) {
                reply(std::make_shared<External_Message_FileStorage_Send_Upload_Message_Return>(
                    make_client_error_code(client_errors::ILLEGAL_STATE)));
                return;
            }
            send_upload_message(command->sending_identity, command->to_chat_id, command->file_id,
                                command->message_text, command->thumbnail, command->content_width,
                                command->content_height, command->content_extra, [reply](std::error_code error) {
                                    reply(std::make_shared<External_Message_FileStorage_Send_Upload_Message_Return>(
                                        error));
                                });
        });
    });
    // A start after a shut-down (a new login) gets a fresh queue and thread.
    if (!io_thread_.joinable()) {
        // Must be cleared before the thread starts; a job that found it still set would take
        // itself for cancelled.
        stopped_ = false;
        start_io_thread();
    }
    done({});
}

void File_Storage_Service::on_client_shutdown(Done_Callback done) {
    // Raised before the thread is stopped, so that a running job which checks for cancellation can
    // give up early.
    stopped_.exchange(true);
    stop_io_thread();
    done({});
}

// Answers with the file's id as soon as the back end has accepted the metadata; the bytes follow
// on the I/O thread. A source that cannot be prepared is answered before the back end is asked
// anything.
void File_Storage_Service::upload_file(const identity::Id& sending_identity, const std::string& source_name,
                                       Upload_Callback callback) {
    Prepared_Upload prepared;
    if (const std::error_code error = prepare_upload(source_name, prepared)) {
        callback(error, api::FileId{});
        return;
    }
    IRpc* rpc = rpc_or_null(root_);
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE), api::FileId{});
        return;
    }
    auto request = std::make_unique<api::UploadFileRequest>();
    fill(*request->mutable_from(), sending_identity);
    request->set_name(prepared.name);
    request->set_content_type(prepared.content_type);
    request->set_content_hash(prepared.content_hash);
    request->set_size(prepared.size);
    // Shared because the RPC callback holds the job first and the posted handler after it.
    auto job = std::make_shared<Upload_Job>();
    job->is_file = prepared.is_file;
    // A plain pointer to this service, so the job must not outlive it.
    job->service = this;
    job->source = source_name;
    job->size = static_cast<uint64_t>(prepared.size);
    // Moves the data alone: prepared.content_type is still copied into the callback below.
    job->data = std::move(prepared.data);
    rpc->upload_file(std::move(request),
                     [this, callback = std::move(callback), job, content_type = prepared.content_type](
                         const std::error_code& error, std::shared_ptr<api::UploadFileReply> reply) {
                         // On failure the job goes with the callback; no status is recorded and no
                         // event is emitted, so the caller's callback is the only sign.
                         if (error) {
                             callback(error, api::FileId{});
                             return;
                         }
                         Upload_Status status;
                         status.bytes_total = static_cast<int32_t>(job->size);
                         status.content_type = content_type;
                         status.download = reply->download();
                         // Records the status before the caller hears the id, so a callback that
                         // calls send_upload_message at once already finds the entry.
                         report_upload_progress(reply->id(), status);
                         callback({}, reply->id());
                         // Moved only now because the lines above still read the id and the
                         // download from the reply.
                         job->reply = std::move(reply);
                         // Queued last, since the job needs its reply, and the caller is to have
                         // the id before the transfer begins.
                         queue_upload(job);
                     });
}

void File_Storage_Service::queue_upload(std::shared_ptr<Upload_Job> job) {
    // The handler owns a share of the job, which keeps it alive until run_upload_job returns.
    boost::asio::post(*io_context_, [this, job = std::move(job)] { run_upload_job(*job); });
}

void File_Storage_Service::get_file_list(const identity::Id& sending_identity, List_Callback callback) const {
    IRpc* rpc = rpc_or_null(root_);
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE), {});
        return;
    }
    auto request = std::make_unique<api::GetFileListRequest>();
    fill(*request->mutable_from(), sending_identity);
    rpc->get_file_list(std::move(request), [callback = std::move(callback)](
                                               const std::error_code& error,
                                               std::shared_ptr<api::GetFileListReply> reply) {
        if (error) {
            callback(error, {});
            return;
        }
        // Copies the entries out, so the caller's vector does not depend on the reply's lifetime.
        callback({}, std::vector<api::FileInfo>(reply->uploads().begin(), reply->uploads().end()));
    });
}

void File_Storage_Service::delete_file(const identity::Id& sending_identity, const api::FileId& file_id,
                                       Done_Callback callback) {
    auto request = std::make_unique<api::DeleteFileRequest>();
    fill(*request->mutable_from(), sending_identity);
    *request->mutable_id() = file_id;
    {
        // The id is marked before the back end is looked up, so a running upload is cancelled even
        // when there is no client and the caller gets ILLEGAL_STATE. The block releases the lock
        // before any callback or RPC runs.
        std::lock_guard lock(cancelled_ids_mutex_);
        cancelled_upload_ids_.push_back(file_id.id());
    }
    IRpc* rpc = rpc_or_null(root_);
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE));
        return;
    }
    rpc->delete_file(std::move(request),
                     [callback = std::move(callback)](const std::error_code& error,
                                                      std::shared_ptr<api::DeleteFileReply>) { callback(error); });
}

void File_Storage_Service::send_upload_message(const identity::Id& sending_identity, const chat::Id& to_chat_id,
                                               const api::FileId& file_id, const std::string& message_text,
                                               const std::string& thumbnail, int32_t content_width,
                                               int32_t content_height, const std::string& content_extra,
                                               Done_Callback callback) {
    Upload_Status status;
    // Refuses a file this service has no status for, and one whose entry report_upload_completed
    // made itself, as that has no uri.
    if (!upload_status(file_id.id(), status) || status.download.uri().empty()) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE));
        return;
    }
    // A failed upload has nothing to download; one still running may be sent.
    if (status.completed && status.error) {
        callback(status.error);
        return;
    }
    auto command = std::make_shared<External_Message_Chats_Send_File_Message>();
    command->sending_identity = sending_identity;
    command->to_chat_id = to_chat_id;
    command->download = status.download.uri();
    command->thumbnail = thumbnail;
    command->content_type = status.content_type;
    // Size and type are taken from the status, so the chat message matches what was announced to
    // the back end.
    command->content_size = status.bytes_total;
    command->message_text = message_text;
    command->content_width = content_width;
    command->content_height = content_height;
    command->content_extra = content_extra;
    // Shared, so that all copies of the reply function use one answered flag.
    auto answer = std::make_shared<Chats_Answer>(std::move(callback));
    root_.send_message(std::move(command), [answer](Message_Ptr reply) { answer->answer(reply); });
}

bool File_Storage_Service::is_upload_cancelled(const api::FileId& file_id) const {
    // A stopped service counts every upload as cancelled, whatever its id.
    if (stopped_) return true;
    std::lock_guard lock(cancelled_ids_mutex_);
    return std::find(cancelled_upload_ids_.begin(), cancelled_upload_ids_.end(), file_id.id()) !=
           cancelled_upload_ids_.end();
}

void File_Storage_Service::report_upload_progress(const api::FileId& file_id, const Upload_Status& status) {
    // The event goes out before the lock is taken, so a listener may call back into upload_status.
    // After a stop the event is left out but the status is still recorded.
    if (!stopped_) {
        root_.emit_ui_event("upload_progress_updated",
                            std::make_shared<External_Message_UI_Upload_Progress_Updated>(
                                file_id, int64_t{status.bytes_sent}, int64_t{status.bytes_total}));
    }
    std::lock_guard lock(upload_status_mutex_);
    // Replaces the whole entry, so each caller must pass the download and content type again;
    // without the uri, send_upload_message would refuse the file.
    upload_status_[file_id.id()] = std::make_shared<Upload_Status>(status);
}

void File_Storage_Service::report_upload_completed(const api::FileId& file_id, std::error_code error) {
    if (!stopped_) {
        root_.emit_ui_event("upload_completed", std::make_shared<External_Message_UI_Upload_Completed>(file_id, error));
    }
    std::lock_guard lock(upload_status_mutex_);
    // An unknown id gets a null pointer here, which the next line fills. An existing entry is
    // changed in place and so keeps its uri, type and size for a later send.
    auto& entry = upload_status_[file_id.id()];
    if (!entry) entry = std::make_shared<Upload_Status>();
    entry->error = error;
    entry->completed = true;
}

bool File_Storage_Service::upload_status(const std::string& file_id, Upload_Status& out) const {
    std::lock_guard lock(upload_status_mutex_);
    const auto found = upload_status_.find(file_id);
    // On false, out is left untouched; on success it is a copy made under the lock, which later
    // reports do not change.
    if (found == upload_status_.end() || !found->second) return false;
    out = *found->second;
    return true;
}

}  // namespace com::corvelant::messenger::lib::filestorage
