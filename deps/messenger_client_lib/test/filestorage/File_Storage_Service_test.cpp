/*
 * Runs file uploads from the client's command to the peer's file store and on into a chat message.
 * An upload command is prepared locally, asks the back end for a slot, sends the bytes over TLS
 * and reports through two UI events, which the fixture collects. Sending a finished upload into a
 * chat goes to a replacement chats service that records the command and returns a preset answer.
 * The fixture must install that service and the test CA before the client opens, and a test must
 * wait for an upload's completion before it uses the file id.
 */
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <fstream>

#include "../services/Two_Clients.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "filestorage/File_Storage_Messages.h"
#include "filestorage/File_Storage_Service.h"
#include "filestorage/File_Storage_Types.h"
#include "filestorage/Upload_Preparation.h"
#include "http/http_peers.h"

#include "filestorage.pb.h"

namespace messenger_test {
namespace {

using lib::filestorage::File_Storage_Service;
using lib::filestorage::Upload_Status;

// Stands in for the chats service: takes the file-message command (type 28), records it and
// answers with `answer`.
struct File_Message_Chats final : lib::chats::Chats_Service {
    using Chats_Service::Chats_Service;
    // Overrides the base class's start-up without calling it, so the handler registered here is
    // the only one this service adds. done({}) reports success.
    void on_client_init(lib::Done_Callback done) override {
        root_.register_message_handler(28, [this](lib::Message_Ptr m, lib::Reply_Callback reply) {
            std::lock_guard lock(mutex);
            sent.push_back(std::dynamic_pointer_cast<lib::External_Message_Chats_Send_File_Message>(m));
            // `answer` is read when the command arrives, so a test sets it before sending; left
            // alone it is the empty error code, which means success.
            reply(std::make_shared<lib::External_Message_Empty>(answer));
        });
        done({});
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<lib::External_Message_Chats_Send_File_Message>> sent;
    std::error_code answer;
};

// GET of a "https://localhost:<port>/..." address over 127.0.0.1, checking "localhost" against
// the CA file; the body, or nothing when the answer is not 200.
std::optional<std::string> download(const std::string& url, const std::string& ca_file) {
    const std::string rest = url.substr(url.find("://localhost:") + 13);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    BIO* bio = BIO_new_ssl_connect(ctx);
    SSL* ssl = nullptr;
    BIO_get_ssl(bio, &ssl);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    BIO_set_conn_hostname(bio, ("127.0.0.1:" + rest.substr(0, rest.find('/'))).c_str());
    std::string response;
    if (BIO_do_connect(bio) == 1 && BIO_do_handshake(bio) == 1) {
        const std::string request = "GET " + rest.substr(rest.find('/')) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        BIO_write(bio, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        // Reads until BIO_read returns zero or less and does not look at a content length, so it
        // relies on the peer closing the connection after its reply.
        int n;
        while ((n = BIO_read(bio, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<size_t>(n));
    }
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    // A failed connect or handshake left `response` empty, which fails this prefix test as well
    // and gives nothing.
    if (response.rfind("HTTP/1.1 200", 0) != 0) return std::nullopt;
    return response.substr(response.find("\r\n\r\n") + 4);
}

class FileStorageServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.peer.start_file_store({storage.cert_pem, storage.key_pem});
        // Has to be set before open(), which builds the services from this list. The UI callbacks
        // need the root and so come after open(), yet before login.
        w.a.customise = [this](lib::Client_Root& root, std::vector<lib::Service_Entry>& list) {
            for (auto& entry : list) {
                if (entry.kind == lib::Service_Kind::CHATS) {
                    auto chats = std::make_unique<File_Message_Chats>(root);
                    // The list entry takes ownership on the next line; this pointer lets the tests
                    // look inside and is valid while the client keeps the service.
                    chats_ = chats.get();
                    entry.service = std::move(chats);
                }
                if (entry.kind == lib::Service_Kind::FILE_STORAGE) {
                    lib::filestorage::Upload_Settings settings;
                    std::ifstream ca(certs.ca_file());
                    // The file store's certificate comes from the test CA, so the uploader is
                    // given that CA's PEM text as its trusted roots.
                    settings.trusted_roots.assign(std::istreambuf_iterator<char>(ca), {});
                    dynamic_cast<File_Storage_Service&>(*entry.service).set_upload_settings(settings);
                }
            }
        };
        w.a.open();
        for (const char* name : {"upload_progress_updated", "upload_completed"}) {
            w.a.root().register_ui_callback(name, [this, name](lib::Message_Ptr m) {
                std::lock_guard lock(w.a.mutex);
                w.a.events[name].push_back(m);
            });
        }
        ASSERT_EQ(w.a.login(), 0);
    }
    File_Storage_Service& files() {
        return dynamic_cast<File_Storage_Service&>(w.a.root().get_service(lib::Service_Kind::FILE_STORAGE));
    }
    // Uploads through the command; the reply's error and file id.
    std::pair<int, std::string> upload(const std::string& source) {
        auto reply = w.a.command(std::make_shared<lib::External_Message_FileStorage_Upload_File>(w.a.id, source));
        auto* r = dynamic_cast<lib::External_Message_FileStorage_Upload_File_Return*>(reply.get());
        // No reply, or one of another class, gives -1 and "?", which differs from a refusal: that
        // carries a positive error and an empty id.
        return r ? std::make_pair(r->error.value(), r->file_id.id()) : std::make_pair(-1, std::string("?"));
    }
    // The completion of `id` (bounded wait), or -1.
    int completion(const std::string& id) {
        const auto end = std::chrono::steady_clock::now() + kHangBound;
        while (std::chrono::steady_clock::now() < end) {
            // Events of all uploads gather in one list, so the id picks the right one; the first
            // match counts.
            for (const auto& e : w.a.events_of<lib::External_Message_UI_Upload_Completed>("upload_completed"))
                if (e->file_id.id() == id) return e->error.value();
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    int send_file_message(const std::string& id, const std::string& text) {
        auto command = std::make_shared<lib::External_Message_FileStorage_Send_Upload_Message>();
        command->sending_identity = w.a.id;
        command->to_chat_id = {"chat-1", "dc1.test"};
        command->file_id.set_id(id);
        command->message_text = text;
        command->thumbnail = "thumb";
        command->content_width = 640;
        command->content_height = 480;
        command->content_extra = "extra";
        return w.a.result_of(command);
    }

    cvtest::http::TestCertificates certs;
    // Initialised from `certs`, which must therefore stay declared above it.
    cvtest::http::TlsIdentity storage = certs.issue({"localhost"});
    Two_Clients w;
    File_Message_Chats* chats_ = nullptr;
};

TEST_F(FileStorageServiceTest, UploadsReachThePeerWithTheirHashAndGoIntoAChat) {
    // A 5 MiB file and a data URI; the peer checks size and MD5 and keeps the bytes.
    std::string bytes(5 << 20, '\0');
    // Varied bytes instead of zeros, so a lost or shifted byte changes the hash: i = 1 gives 7919
    // >> 3 = 989, of which the low byte, 221, is kept.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
    const std::string path = w.a.folder.file("holiday.png");
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the upload opens it.
    std::ofstream(path, std::ios::binary) << bytes;

    const auto [error, id] = upload(path);
    ASSERT_EQ(error, 0);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(completion(id), 0);
    const auto stored = w.peer.file_content(id);
    ASSERT_TRUE(stored.has_value());
    // Hashes are compared so that a mismatch does not print two 5 MiB strings.
    EXPECT_EQ(lib::filestorage::compute_data_hash(*stored), lib::filestorage::compute_data_hash(bytes));
    const auto progress = w.a.events_of<lib::External_Message_UI_Upload_Progress_Updated>("upload_progress_updated");
    // At least a first event at zero and a last one at the full size; how many come between is
    // left open.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front()->bytes_uploaded, 0);
    EXPECT_EQ(progress.back()->bytes_uploaded, int64_t(bytes.size()));
    EXPECT_EQ(progress.back()->bytes_total, int64_t(bytes.size()));

    const auto [data_error, data_id] = upload("data:image/gif;base64,R0lGODlh");
    ASSERT_EQ(data_error, 0);
    ASSERT_EQ(completion(data_id), 0);
    EXPECT_EQ(w.peer.file_content(data_id), std::optional<std::string>("GIF89a"));

    // The file goes into a chat with its download address, type and size; the chats service's
    // answer comes back.
    EXPECT_EQ(send_file_message(id, "look"), 0);
    chats_->answer = lib::make_client_error_code(1003);
    EXPECT_EQ(send_file_message(data_id, "gif"), 1003);
    ASSERT_EQ(chats_->sent.size(), 2u);
    const auto& message = *chats_->sent[0];
    EXPECT_EQ(message.sending_identity, w.a.id);
    EXPECT_EQ(message.to_chat_id.id, "chat-1");
    // Only the part up to "?key=" is known beforehand. With no headers in the message, the address
    // alone has to open the file, and the download below tries just that.
    EXPECT_EQ(message.download.rfind(w.peer.file_store_url() + "/download/" + id + "?key=", 0), 0u);
    EXPECT_TRUE(message.headers.empty());
    EXPECT_EQ(message.content_type, "image/png");
    EXPECT_EQ(message.content_size, int32_t(bytes.size()));
    EXPECT_EQ(message.message_text, "look");
    EXPECT_EQ(message.thumbnail, "thumb");
    EXPECT_EQ(message.content_width, 640);
    EXPECT_EQ(message.content_height, 480);
    EXPECT_EQ(message.content_extra, "extra");
    // The address the chat message carries gives back the same bytes.
    const auto fetched = download(message.download, certs.ca_file());
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(lib::filestorage::compute_data_hash(*fetched), lib::filestorage::compute_data_hash(bytes));
    EXPECT_EQ(chats_->sent[1]->content_type, "image/gif");
    EXPECT_EQ(chats_->sent[1]->content_size, 6);

    // Listing answers success; the upload stays listed until deleted.
    EXPECT_EQ(w.a.result_of(std::make_shared<lib::External_Message_FileStorage_Get_File_List>(w.a.id)), 0);
    EXPECT_EQ(w.calls("getFileList"), 1u);
}

TEST_F(FileStorageServiceTest, RefusalsAnswerWithoutEventsOrRequests) {
    // Preparation failures and an unknown file id: no request, no event.
    EXPECT_EQ(upload(w.a.folder.file("missing.png")), std::make_pair(1001, std::string()));
    // The content type is what gets refused here: the same payload passes preparation as image/png
    // further down.
    EXPECT_EQ(upload("data:application/x-unknown;base64,QUJD"), std::make_pair(1001, std::string()));
    EXPECT_EQ(send_file_message("file-404", "x"), 1001);
    EXPECT_EQ(w.calls("uploadFile"), 0u);
    EXPECT_TRUE(w.a.events_of<lib::External_Message>("upload_progress_updated").empty());
    EXPECT_TRUE(chats_->sent.empty());

    // The back end refuses the slot: its error (RESOURCE_EXHAUSTED), no event.
    messenger_peer::Fault full;
    // One rejection only, so the next upload to ask for a slot gets it.
    full.times = 1;
    full.reject_code = 8;
    full.reject_message = "full";
    w.peer.set_fault("uploadFile", full);
    const auto [error, id] = upload("data:image/png;base64,QUJD");
    EXPECT_EQ(error, 2012);
    EXPECT_EQ(w.peer.count("uploadFile", "rejected"), 1u);
    EXPECT_TRUE(id.empty());
    // Has to be checked before the next upload, which does raise progress events.
    EXPECT_TRUE(w.a.events_of<lib::External_Message>("upload_progress_updated").empty());

    // An upload that ended with an error is not sent into a chat (the forbidden answer is
    // recorded by hand).
    const auto [ok, good] = upload("data:image/png;base64,QUJD");
    ASSERT_EQ(ok, 0);
    ASSERT_EQ(completion(good), 0);
    api::FileId failed;
    failed.set_id(good);
    w.a.on_worker([&] {
        // The upload truly succeeded; this later report replaces its result, and the send below
        // must answer with the recorded 1403 and leave the chats service alone.
        files().report_upload_completed(failed, lib::make_client_error_code(1403));
        return 0;
    });
    EXPECT_EQ(send_file_message(good, "x"), 1403);
    EXPECT_TRUE(chats_->sent.empty());

    // Deleting cancels the id for good, also when the back end refuses the delete.
    api::FileId unknown;
    unknown.set_id("file-999");
    EXPECT_EQ(w.a.result_of(std::make_shared<lib::External_Message_FileStorage_Delete_File>(w.a.id, unknown)), 1003);
    EXPECT_EQ(w.peer.count("deleteFile", "refused"), 1u);  // the back end's NOT_FOUND
    EXPECT_TRUE(files().is_upload_cancelled(unknown));
    // This id is one the back end knows, so deleting it succeeds although its last recorded result
    // is an error.
    EXPECT_EQ(w.a.result_of(std::make_shared<lib::External_Message_FileStorage_Delete_File>(w.a.id, failed)), 0);
}

TEST_F(FileStorageServiceTest, CommandsOfAnotherClassAreRefused) {
    // A command object whose type id claims a file-storage command.
    struct Impostor final : lib::External_Message {
        explicit Impostor(int id) : id_(id) {}
        int type_id() const override { return id_; }
        int id_;
    };
    // Handlers are found by type id, so the object does reach one; its class does not match the
    // command expected there, and the answer is error 1001 rather than a crash.
    for (int type : {72, 74, 76, 80}) EXPECT_EQ(w.a.result_of(std::make_shared<Impostor>(type)), 1001) << type;
}

}  // namespace
}  // namespace messenger_test
