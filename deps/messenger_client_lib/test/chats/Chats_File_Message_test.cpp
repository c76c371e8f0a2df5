// A file from Alice's upload to Bob's chat event through the commands alone: the upload (72), the
// file-storage service's message (80), which it hands to the chats service as the file message
// (28), Alice's outbox, the back end's inbox and Bob's inbox run.
#include <fstream>
#include <iterator>

#include "../messages/Messaging_World.h"
#include "filestorage/File_Storage_Messages.h"
#include "filestorage/File_Storage_Service.h"
#include "filestorage/Upload_Preparation.h"
#include "http/http_peers.h"

namespace messenger_test {
namespace {

using lib::filestorage::File_Storage_Service;

TEST(ChatsFileMessageTest, AnUploadReachesTheOtherMemberAsAFileEvent) {
    cvtest::http::TestCertificates certs;
    const cvtest::http::TlsIdentity storage = certs.issue({"localhost"});
    Messaging_World m;
    m.w.peer.start_file_store({storage.cert_pem, storage.key_pem});
    auto outbox_timers = m.w.a.customise;
    m.w.a.customise = [&](lib::Client_Root& root, std::vector<lib::Service_Entry>& list) {
        outbox_timers(root, list);
        for (auto& entry : list) {
            if (entry.kind != lib::Service_Kind::FILE_STORAGE) continue;
            lib::filestorage::Upload_Settings settings;
            std::ifstream ca(certs.ca_file());
            settings.trusted_roots.assign(std::istreambuf_iterator<char>(ca), {});
            dynamic_cast<File_Storage_Service&>(*entry.service).set_upload_settings(settings);
        }
    };
    ASSERT_NO_FATAL_FAILURE(m.start());
    Client& a = m.w.a;
    Client& b = m.w.b;
    a.root->register_ui_callback("upload_completed", [&a](lib::Message_Ptr e) {
        std::lock_guard lock(a.mutex);
        a.events["upload_completed"].push_back(e);
    });

    std::string bytes(300'000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
    const std::string path = a.folder.file("holiday.png");
    std::ofstream(path, std::ios::binary) << bytes;
    auto uploaded = a.command(std::make_shared<lib::External_Message_FileStorage_Upload_File>(a.id, path));
    const auto* upload = dynamic_cast<const lib::External_Message_FileStorage_Upload_File_Return*>(uploaded.get());
    ASSERT_NE(upload, nullptr);
    ASSERT_EQ(upload->error.value(), 0);
    const std::string file_id = upload->file_id.id();
    ASSERT_TRUE(eventually([&] { return !a.events_of<lib::External_Message>("upload_completed").empty(); }));
    ASSERT_EQ(a.events_of<lib::External_Message_UI_Upload_Completed>("upload_completed")[0]->error.value(), 0);

    auto message = std::make_shared<lib::External_Message_FileStorage_Send_Upload_Message>();
    message->sending_identity = a.id;
    message->to_chat_id = m.chat;
    message->file_id.set_id(file_id);
    message->message_text = "look";
    message->thumbnail = "thumb";
    message->content_width = 640;
    message->content_height = 480;
    message->content_extra = "extra";
    EXPECT_EQ(a.result_of(message), 0);
    m.flush(a);

    b.clear_events();
    ASSERT_FALSE(b.run([&](auto done) { b.incoming->do_get_inbox_updates(done); }));
    const auto events = m.new_events(b);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].from_identity, a.id);
    EXPECT_EQ(events[0].chat_id, m.chat);
    const auto* file = std::get_if<lib::chats::File_Message_Content>(&events[0].content);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text, "look");
    EXPECT_EQ(file->download_uri.rfind(m.w.peer.file_store_url() + "/download/" + file_id + "?key=", 0), 0u);
    EXPECT_EQ(file->content_type, "image/png");
    EXPECT_EQ(file->content_size, int32_t(bytes.size()));
    EXPECT_EQ(file->thumbnail, "thumb");
    EXPECT_EQ(file->content_width, 640);
    EXPECT_EQ(file->content_height, 480);
    EXPECT_EQ(file->content_extra, "extra");
    // What the address names holds the uploaded bytes.
    const auto stored = m.w.peer.file_content(file_id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(lib::filestorage::compute_data_hash(*stored), lib::filestorage::compute_data_hash(bytes));
    // Bob's store holds the same event as the one raised.
    EXPECT_EQ(m.event_of(b, events[0].message_id.id).content, events[0].content);
}

}  // namespace
}  // namespace messenger_test
