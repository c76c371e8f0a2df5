// The file-storage service (kind 7): uploads a file or a "data:" URI to the slot the back end
// grants, lists and deletes stored files, and sends an uploaded file into a chat.
//
// The HTTPS uploads run one at a time on the service's own I/O thread, which raises
// "upload_progress_updated" and "upload_completed"; everything else runs on the library's worker
// thread. Every upload whose slot was granted ends with exactly one completion, unless the service
// shut down first (then no event at all). Each network step has a time limit, and shutting down
// interrupts the running upload, so the worker never waits on the network.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "root/Internal_Service.h"

namespace boost::asio {
class io_context;
}

namespace com::corvelant::messenger::api {
class FileId;
class FileInfo;
class UploadFileReply;
}  // namespace com::corvelant::messenger::api

namespace com::corvelant::messenger::lib::filestorage {

struct Upload_Status;  // File_Storage_Types.h
struct Upload_Job;

struct Upload_Settings {
    // PEM text of a pinned certificate an upload server may chain to, besides the built-in bundle
    // of public roots; empty: the root's certificates (none when it has none).
    std::string trusted_roots;
    // Bound of the name lookup, connecting, the handshake, each write and reading the response.
    std::chrono::milliseconds time_limit{30000};
    // Looks a host name up and answers its addresses as text (none: not found; an exception: the
    // lookup failed); unset: the system's resolver. It runs on a thread of its own, so a lookup
    // that hangs costs the upload its time limit and nothing more.
    std::function<std::vector<std::string>(const std::string& host)> lookup;
    // The monotonic clock of the progress pacing.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class File_Storage_Service final : public Internal_Service<File_Storage_Service> {
public:
    using Upload_Callback = std::function<void(std::error_code, const api::FileId&)>;
    using List_Callback = std::function<void(std::error_code, const std::vector<api::FileInfo>&)>;

    explicit File_Storage_Service(Client_Root& root);
    ~File_Storage_Service() override;

    void on_client_init(Done_Callback done) override;
    void on_client_shutdown(Done_Callback done) override;

    void set_upload_settings(Upload_Settings settings);

    void upload_file(const identity::Id& sending_identity, const std::string& source_name,
                     Upload_Callback callback);
    void delete_file(const identity::Id& sending_identity, const api::FileId& file_id, Done_Callback callback);
    void get_file_list(const identity::Id& sending_identity, List_Callback callback) const;
    // Refused with the upload's error when it already failed; the chats service's answer is
    // passed on.
    void send_upload_message(const identity::Id& sending_identity, const chat::Id& to_chat_id,
                             const api::FileId& file_id, const std::string& message_text,
                             const std::string& thumbnail, int32_t content_width, int32_t content_height,
                             const std::string& content_extra, Done_Callback callback);

    bool is_upload_cancelled(const api::FileId& file_id) const;
    void report_upload_progress(const api::FileId& file_id, const Upload_Status& status);
    void report_upload_completed(const api::FileId& file_id, std::error_code error);
    // A copy of the stored status; false when there is none.
    bool upload_status(const std::string& file_id, Upload_Status& out) const;

    // The granted slot's upload, as the uploadFile reply handler queues it. Public for tests.
    void queue_upload(std::shared_ptr<Upload_Job> job);
    // What an upload runs with: the trusted roots are the public bundle and the pinned ones.
    Upload_Settings settings() const;

private:
    void start_io_thread();
    void stop_io_thread();
    void run_upload_job(const Upload_Job& job);
    void start_upload(const Upload_Job& job);
    void interrupt_running_upload();

    std::atomic<bool> stopped_{false};
    std::unique_ptr<boost::asio::io_context> io_context_;
    std::thread io_thread_;
    mutable std::mutex upload_status_mutex_;
    std::map<std::string, std::shared_ptr<Upload_Status>> upload_status_;
    mutable std::mutex cancelled_ids_mutex_;
    std::vector<std::string> cancelled_upload_ids_;
    mutable std::mutex settings_mutex_;
    Upload_Settings settings_;
    // Cancels the network step of the running upload; set only while one runs.
    std::mutex interrupt_mutex_;
    std::function<void()> interrupt_;
    mutable Log_Source logger_;
};

}  // namespace com::corvelant::messenger::lib::filestorage
