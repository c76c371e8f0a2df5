/*
 * Stores files in two steps: an uploadFile call registers a slot and answers with keyed URLs, then
 * the built-in HTTPS server takes the bytes by PUT and gives them out by GET. A slot begins with
 * status NONE, becomes READY when its upload passes the size and hash checks, and REMOVED when
 * deleted. Calls and server threads share the slots, so one mutex guards them. The server must be
 * started before uploadFile can succeed, and the folder set before load, which reads the stored
 * bytes from it.
 */
#include "messenger_peer/file_store.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <random>

#include "filestorage.pb.h"
#include "snapshot/snapshot_text.h"

namespace messenger_peer {

namespace api = com::corvelant::messenger::api;

namespace {

// The limit is inclusive: a file of exactly 104857600 bytes is still accepted.
constexpr int64_t kMaxFileBytes = 100 * 1024 * 1024;
constexpr int64_t kUploadWindowSeconds = 3600;
// Used when a request gives no positive expiry; a span of 604800 seconds, not a point in time.
constexpr int64_t kDefaultKeepSeconds = 7 * 24 * 3600;

// Encodes the 16 raw digest bytes, not their hex form, into 24 characters, the form a Content-MD5
// header has. The text buffer also has to hold the closing NUL that EVP_EncodeBlock writes; a
// 64-byte digest would need 89 bytes and overflow it.
std::string md5_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    unsigned char text[64];
    const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(written));
}

// Gives 32 hex digits, 128 bits in all. Hex needs no escaping in a URL, so serve can compare the
// query text as it arrives.
std::string random_key() {
    static const char hex[] = "0123456789abcdef";
    std::random_device device;
    std::string key;
    for (int i = 0; i < 32; ++i) key.push_back(hex[device() % 16]);
    return key;
}

}  // namespace

// One registered file. `user` is the account that registered it, and `info` carries the announced
// size and hash the upload is checked against. `content` holds bytes only while the status is
// READY.
struct File_Store::Slot {
    std::string user;
    api::FileInfo info;
    std::string content_type;
    std::string upload_key;
    std::string download_key;
    std::string content;
};

File_Store::~File_Store() {
    // The server's threads use the slots: they end first.
    server_.reset();
}

void File_Store::start(const Tls& tls, uint16_t preferred_port) {
    // Built before the lock is taken; if this throws, the server already running stays in place.
    auto server = std::make_unique<cvtest::http::HttpServer>(
        [this](const cvtest::http::ReceivedRequest& request) { return serve(request); },
        cvtest::http::TlsIdentity{tls.cert_pem, tls.key_pem}, preferred_port);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The local pointer now holds the former server, or null on the first start.
        std::swap(server_, server);
    }
    // A replaced server ends outside the lock: its threads may be waiting for it.
    server.reset();
}

std::string File_Store::base_url() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Empty until start has run.
    return server_ ? "https://localhost:" + std::to_string(server_->port()) : std::string();
}

std::optional<std::string> File_Store::content(const std::string& file_id) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = slots_.find(file_id);
    // A slot still waiting for its bytes and a removed one both count as having no content.
    if (found == slots_.end() || found->second->info.status() != api::FILE_INFO_STATUS_READY) return std::nullopt;
    return found->second->content;
}

std::optional<grpc::Status> File_Store::apply(const std::string& method, Model_Call& call) {
    // Tested before locking, so a method meant for another model does not wait for a running
    // transfer.
    if (method != "uploadFile" && method != "deleteFile" && method != "getFileList") return std::nullopt;
    grpc::Status refusal;
    // Held for the whole call, including the calls to host_, which therefore must not come back
    // into this store: the mutex is not recursive.
    std::lock_guard<std::mutex> guard(lock_);
    if (method == "uploadFile") {
        api::UploadFileRequest request;
        if (!request.ParseFromString(call.body))
            return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
        if (!owns(call, host_, request.from().identity(), refusal)) return refusal;
        // Empty files are refused too. The form of the hash is not checked here; one that is not
        // base64 MD5 makes the later PUT fail with 400.
        if (request.size() <= 0 || request.size() > kMaxFileBytes || request.content_hash().empty())
            return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "bad size or hash");
        // The type is echoed as a response header line: no line breaks may reach it.
        if (request.content_type().find_first_of("\r\n") != std::string::npos)
            return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "bad content type");
        // Checked before a slot is made, because the URLs below need the server's port.
        if (!server_) return refuse(call, grpc::StatusCode::UNAVAILABLE, "no file storage");
        auto slot = std::make_shared<Slot>();
        const std::string id = "file-" + std::to_string(next_slot_++);
        slot->user = call.user;
        slot->info.mutable_id()->set_id(id);
        slot->info.set_name(request.name());
        slot->info.set_content_hash(request.content_hash());
        slot->info.set_size(request.size());
        // NONE means waiting for the bytes, the only state in which serve takes an upload.
        slot->info.set_status(api::FILE_INFO_STATUS_NONE);
        if (request.has_expiry() && request.expiry().seconds() > 0)
            *slot->info.mutable_expiry() = request.expiry();
        else
            slot->info.mutable_expiry()->set_seconds(kDefaultKeepSeconds);
        slot->content_type = request.content_type();
        // Two separate keys, so whoever is given the download URL cannot upload with it.
        slot->upload_key = random_key();
        slot->download_key = random_key();
        slots_[id] = slot;

        // The host counts in milliseconds and the expiries in seconds. With a time of 1000000 ms,
        // now is 1000, the upload URL is stated to run until 4600 and a download with the default
        // keep time until 605800.
        const int64_t now_seconds = host_.next_timestamp() / 1000;
        // Put together here instead of calling base_url, which would lock the mutex this call
        // already holds.
        const std::string base = "https://localhost:" + std::to_string(server_->port());
        api::UploadFileReply answer;
        *answer.mutable_id() = slot->info.id();
        auto* upload = answer.mutable_upload();
        upload->set_uri(base + "/upload/" + id + "?key=" + slot->upload_key);
        upload->set_verb("PUT");
        (*upload->mutable_headers())["Content-Type"] = request.content_type();
        (*upload->mutable_headers())["Content-MD5"] = request.content_hash();
        upload->mutable_expiry()->set_seconds(now_seconds + kUploadWindowSeconds);
        auto* download = answer.mutable_download();
        download->set_uri(base + "/download/" + id + "?key=" + slot->download_key);
        download->set_verb("GET");
        download->mutable_expiry()->set_seconds(now_seconds + slot->info.expiry().seconds());
        call.reply = answer.SerializeAsString();
        return grpc::Status::OK;
    }
    if (method == "deleteFile") {
        api::DeleteFileRequest request;
        if (!request.ParseFromString(call.body))
            return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
        if (!owns(call, host_, request.from().identity(), refusal)) return refusal;
        auto found = slots_.find(request.id().id());
        // Another account's file gets the same answer as an unknown id, so the reply does not tell
        // that it exists.
        if (found == slots_.end() || found->second->user != call.user)
            return refuse(call, grpc::StatusCode::NOT_FOUND, "no such file");
        // The slot stays in the map: it is still listed, now as removed, a late PUT gets 409 and a
        // download 404. Deleting it again succeeds.
        found->second->info.set_status(api::FILE_INFO_STATUS_REMOVED);
        found->second->content.clear();
        // A slot that was never filled has no file, so the result of unlink is not looked at.
        if (!folder_.empty()) ::unlink((folder_ + "/" + found->first).c_str());
        call.reply = api::DeleteFileReply().SerializeAsString();
        return grpc::Status::OK;
    }
    api::GetFileListRequest request;
    if (!request.ParseFromString(call.body)) return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
    if (!owns(call, host_, request.from().identity(), refusal)) return refusal;
    api::GetFileListReply answer;
    // Goes by account, not by the identity in the request, and includes slots that are waiting or
    // removed.
    for (const auto& [id, slot] : slots_)
        if (slot->user == call.user) *answer.add_uploads() = slot->info;
    call.reply = answer.SerializeAsString();
    return grpc::Status::OK;
}

// Runs on the server's threads. The request is judged by its target alone until the slot is found,
// then by method and key, then by the slot's status.
cvtest::http::Reply File_Store::serve(const cvtest::http::ReceivedRequest& request) {
    using cvtest::http::response;
    // One request per connection keeps the storage server simple for its clients.
    struct Reply {
        static cvtest::http::Reply send(std::string bytes) {
            return cvtest::http::Reply::send(std::move(bytes), cvtest::http::Reply::After::close);
        }
    };
    const bool upload = request.target.rfind("/upload/", 0) == 0;
    const bool download = request.target.rfind("/download/", 0) == 0;
    const size_t query = request.target.find("?key=");
    if ((!upload && !download) || query == std::string::npos) return Reply::send(response(404, "", {}, "Not Found"));
    // These are the lengths of the two prefixes. For "/upload/file-7?key=ab", start is 8 and query
    // 14, so the id is "file-7" and the key, from position 19, is "ab". No prefix contains a
    // question mark, so query is never below start.
    const size_t start = upload ? 8 : 10;
    const std::string id = request.target.substr(start, query - start);
    const std::string key = request.target.substr(query + 5);

    std::lock_guard<std::mutex> guard(lock_);
    auto found = slots_.find(id);
    // Only ids found in the map get past this point, so text made up by a client never becomes
    // part of a file path below.
    if (found == slots_.end()) return Reply::send(response(404, "", {}, "Not Found"));
    Slot& slot = *found->second;
    if (upload) {
        if (request.method != "PUT" || key != slot.upload_key) return Reply::send(response(403, "", {}, "Forbidden"));
        // A slot is filled once. An upload refused further down leaves the status at NONE, so the
        // client can try again with the same URL.
        if (slot.info.status() != api::FILE_INFO_STATUS_NONE) return Reply::send(response(409, "", {}, "Conflict"));
        // The length is compared first, so a body of the wrong size is refused without hashing it.
        if (static_cast<int64_t>(request.body.size()) != slot.info.size() ||
            md5_base64(request.body) != slot.info.content_hash())
            return Reply::send(response(400, "", {}, "Bad Request"));
        // Kept on the disk before the upload is answered: a file told stored is stored.
        if (!folder_.empty() && !cvtest::snapshot::write_whole_file(folder_ + "/" + id, request.body))
            return Reply::send(response(507, "", {}, "Insufficient Storage"));
        slot.content = request.body;
        slot.info.set_status(api::FILE_INFO_STATUS_READY);
        // Rises once for each stored upload; the refusals above return before it.
        changes_.fetch_add(1);
        return Reply::send(response(200, "", {}, "OK"));
    }
    if (request.method != "GET" || key != slot.download_key) return Reply::send(response(403, "", {}, "Forbidden"));
    if (slot.info.status() != api::FILE_INFO_STATUS_READY) return Reply::send(response(404, "", {}, "Not Found"));
    return Reply::send(response(200, slot.content, "Content-Type: " + slot.content_type + "\r\n"));
}

void File_Store::set_folder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    // While this is empty, contents live in memory only. Changing it does not move files already
    // written.
    folder_ = folder;
}

nlohmann::json File_Store::save() const {
    std::lock_guard<std::mutex> guard(lock_);
    nlohmann::json slots = nlohmann::json::object();
    // The file bytes are left out; they stay in the folder under the slot id. The keys are kept so
    // that URLs given out earlier still match after a load, and the info goes as base64 because
    // JSON strings cannot carry arbitrary bytes.
    for (const auto& [id, slot] : slots_)
        slots[id] = {{"user", slot->user}, {"info", cvtest::snapshot::to_base64(slot->info.SerializeAsString())},
                     {"content_type", slot->content_type}, {"upload_key", slot->upload_key},
                     {"download_key", slot->download_key}};
    return {{"slots", slots}, {"next_slot", next_slot_}};
}

void File_Store::load(const nlohmann::json& kept) {
    std::lock_guard<std::mutex> guard(lock_);
    // Filled aside, so a row that throws leaves the present slots as they were.
    std::map<std::string, std::shared_ptr<Slot>> slots;
    // "file-12" is taken; "file-", "file-1a" and "file-../x" throw.
    for (const auto& [id, row] : kept.at("slots").items()) {
        // Slot ids name files in the folder: only the ids this store makes.
        if (id.rfind("file-", 0) != 0 || id.find_first_not_of("0123456789", 5) != std::string::npos || id.size() == 5)
            throw std::runtime_error("a kept slot id is not one of ours");
        auto slot = std::make_shared<Slot>();
        slot->user = row.at("user").get<std::string>();
        auto info = cvtest::snapshot::from_base64(row.at("info").get<std::string>());
        if (!info || !slot->info.ParseFromString(*info)) throw std::runtime_error("a kept slot does not read");
        slot->content_type = row.at("content_type").get<std::string>();
        slot->upload_key = row.at("upload_key").get<std::string>();
        slot->download_key = row.at("download_key").get<std::string>();
        // Only a READY slot has bytes to read back; the others are restored from the row alone.
        if (slot->info.status() == api::FILE_INFO_STATUS_READY) {
            std::ifstream in(folder_ + "/" + id, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // The stream test catches a file that did not open, the size test one that was cut
            // short.
            if (!in || static_cast<int64_t>(bytes.str().size()) != slot->info.size()) {
                std::fprintf(stderr, "the stored file %s is missing or cut short; it is listed as removed\n", id.c_str());
                // One lost file costs only its own slot; the rest of the load goes on.
                slot->info.set_status(api::FILE_INFO_STATUS_REMOVED);
            } else {
                slot->content = bytes.str();
            }
        }
        slots[id] = std::move(slot);
    }
    // Keeps new ids past the loaded ones; a repeated id would replace an existing slot in
    // uploadFile.
    next_slot_ = kept.at("next_slot").get<uint64_t>();
    slots_ = std::move(slots);
}

}  // namespace messenger_peer
