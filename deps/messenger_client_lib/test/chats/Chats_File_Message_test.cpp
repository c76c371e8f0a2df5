// A file from Alice's upload to Bob's chat event through the commands alone: the upload (72), the
// file-storage service's message (80), which it hands to the chats service as the file message
// (28), Alice's outbox, the back end's inbox and Bob's inbox run; Bob then fetches the bytes from
// the address the event carries. Once as is, once while the back end drops a tenth of the
// messaging calls' requests and replies (and surely the first send's reply and the first inbox
// request) under a short per-call deadline: every retry is the library's own, on its timers.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "../messages/Messaging_World.h"
#include "messenger_client_lib/src/lib/account/Device.h"
#include "filestorage/File_Storage_Messages.h"
#include "filestorage/File_Storage_Service.h"
#include "filestorage/Upload_Preparation.h"
#include "http/http_peers.h"
#include "incoming/Incoming_Service.h"

namespace messenger_test {
namespace {

using lib::filestorage::File_Storage_Service;

// GET of a "https://localhost:<port>/..." address over 127.0.0.1, checking the certificate for
// "localhost" against the CA file; the body, or nothing unless the answer is a whole 200.
std::optional<std::string> download(const std::string& url, const std::string& ca_file) {
    const std::string prefix = "https://localhost:";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string rest = url.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    BIO* bio = BIO_new_ssl_connect(ctx);
    SSL* ssl = nullptr;
    BIO_get_ssl(bio, &ssl);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    BIO_set_conn_hostname(bio, ("127.0.0.1:" + rest.substr(0, slash)).c_str());
    std::string response;
    std::optional<std::string> body;
    if (BIO_do_connect(bio) == 1 && BIO_do_handshake(bio) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) {
        const std::string request =
            "GET " + rest.substr(slash) + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        BIO_write(bio, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        int n;
        while (!body && (n = BIO_read(bio, buffer, sizeof buffer)) > 0) {
            response.append(buffer, static_cast<size_t>(n));
            const size_t head_end = response.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const size_t field = response.find("\r\nContent-Length: ");
            if (field == std::string::npos || field > head_end) break;
            const size_t length = std::stoul(response.substr(field + 18));
            if (response.size() - head_end - 4 >= length) body = response.substr(head_end + 4, length);
        }
    }
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    if (response.rfind("HTTP/1.1 200", 0) != 0) return std::nullopt;
    return body;
}

// Lower-case hex of the MD5 digest, straight from OpenSSL.
std::string md5_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

struct Row {
    const char* name;
    bool faults;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ChatsFileMessageTest : public ::testing::TestWithParam<Row> {};

TEST_P(ChatsFileMessageTest, AnUploadReachesTheOtherMemberAsAFileEvent) {
    const Row row = GetParam();
    cvtest::http::TestCertificates certs;
    const cvtest::http::TlsIdentity storage = certs.issue({"localhost"});
    Messaging_World m;
    m.w.peer.start_file_store({storage.cert_pem, storage.key_pem});
    for (Client* c : {&m.w.a, &m.w.b}) {
        if (row.faults) c->options.call_deadline = std::chrono::milliseconds(300);
        // The outbox's and the inbox's timers at a tenth of a second at most, so a lost call costs little.
        c->options.short_timers = true;
        c->customise = [&certs](lib::Client_Root&, std::vector<lib::Service_Entry>& list) {
            for (auto& entry : list) {
                if (entry.kind != lib::Service_Kind::FILE_STORAGE) continue;
                lib::filestorage::Upload_Settings settings;
                std::ifstream ca(certs.ca_file());
                settings.trusted_roots.assign(std::istreambuf_iterator<char>(ca), {});
                dynamic_cast<File_Storage_Service&>(*entry.service).set_upload_settings(settings);
            }
        };
    }
    ASSERT_NO_FATAL_FAILURE(m.start());
    Client& a = m.w.a;
    Client& b = m.w.b;
    a.root().register_ui_callback("upload_completed", [&a](lib::Message_Ptr e) {
        std::lock_guard lock(a.mutex);
        a.events["upload_completed"].push_back(e);
    });
    if (row.faults) {
        messenger_peer::Random_Faults faults;
        faults.seed = 58;
        faults.drop_request_percent = 10;
        faults.drop_reply_percent = 10;
        faults.methods = {"sendMessage", "getInboxUpdates", "updateInboxReceiveStates"};
        m.w.peer.set_random_faults(faults);
        messenger_peer::Fault lost_reply;
        lost_reply.times = 1;
        lost_reply.drop_reply = true;
        m.w.peer.set_fault("sendMessage", lost_reply);
        messenger_peer::Fault lost_request;
        lost_request.times = 1;
        lost_request.drop_request = true;
        m.w.peer.set_fault("getInboxUpdates", lost_request);
    }

    // 5 MiB of bytes that repeat nowhere within a page.
    std::string bytes(5 * 1024 * 1024, '\0');
    uint32_t state = 0x9e3779b9;
    for (char& byte : bytes) {
        state = state * 1664525 + 1013904223;
        byte = static_cast<char>(state >> 24);
    }
    const std::string path = a.folder.file("holiday.png");
    std::ofstream(path, std::ios::binary) << bytes;
    auto uploaded = a.command(std::make_shared<lib::External_Message_FileStorage_Upload_File>(a.id, path));
    const auto* upload = dynamic_cast<const lib::External_Message_FileStorage_Upload_File_Return*>(uploaded.get());
    ASSERT_NE(upload, nullptr);
    ASSERT_EQ(upload->error.value(), 0);
    const std::string file_id = upload->file_id.id();
    ASSERT_TRUE(eventually([&] { return !a.events_of<lib::External_Message>("upload_completed").empty(); }));
    ASSERT_EQ(a.events_of<lib::External_Message_UI_Upload_Completed>("upload_completed")[0]->error.value(), 0);

    b.clear_events();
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
    // The outbox sends (and resends) on its own timers until the back end has taken the message.
    ASSERT_TRUE(eventually([&] { return a.count_rows("Messages_To_Send") == 0; }));

    // One run asked for; a failed one is tried again by the inbox's own timer.
    (void)b.run([&](auto done) { b.incoming->do_get_inbox_updates(done); });
    auto file_events = [&] {
        std::vector<lib::chats::Chat_Event> out;
        for (const auto& e : m.new_events(b))
            if (std::holds_alternative<lib::chats::File_Message_Content>(e.content)) out.push_back(e);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return !file_events().empty(); }));
    const auto events = file_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].from_identity, a.id);
    EXPECT_EQ(events[0].chat_id, m.chat);
    const auto& file = std::get<lib::chats::File_Message_Content>(events[0].content);
    EXPECT_EQ(file.text, "look");
    EXPECT_EQ(file.download_uri.rfind(m.w.peer.file_store_url() + "/download/" + file_id + "?key=", 0), 0u);
    EXPECT_EQ(file.content_type, "image/png");
    EXPECT_EQ(file.content_size, int32_t(bytes.size()));
    EXPECT_EQ(file.thumbnail, "thumb");
    EXPECT_EQ(file.content_width, 640);
    EXPECT_EQ(file.content_height, 480);
    EXPECT_EQ(file.content_extra, "extra");
    // Bob's store holds the same event as the one raised.
    EXPECT_EQ(m.event_of(b, events[0].message_id.id).content, events[0].content);

    // What the address names, fetched as Bob would, holds the uploaded bytes; the hash the upload
    // announced is the MD5 of those bytes.
    const auto fetched = download(file.download_uri, certs.ca_file());
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->size(), bytes.size());
    EXPECT_EQ(md5_hex(*fetched), md5_hex(bytes));
    std::error_code hash_error;
    EXPECT_EQ(lib::filestorage::compute_file_hash(path, hash_error), lib::filestorage::compute_data_hash(*fetched));
    EXPECT_FALSE(hash_error);

    if (row.faults) {
        // The faults met the calls: the library's own retries carried the message through.
        EXPECT_GE(m.w.peer.count("sendMessage", "dropped_reply"), 1u);
        EXPECT_GE(m.w.peer.count("getInboxUpdates", "dropped_request"), 1u);
        m.w.peer.set_random_faults({});
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatsFileMessageTest,
                         ::testing::Values(Row{"NoFaults", false}, Row{"DropsAndShortDeadline", true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace messenger_test
