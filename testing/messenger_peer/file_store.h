// The back end's file slots: uploadFile reserves a slot and hands out two signed HTTPS requests
// on the peer's own storage server (an upload PUT and a download GET on "localhost", whose
// certificate the test issues), the storage server checks each upload against the slot's size
// and MD5, and deleteFile and getFileList act on the caller's slots.
//
// The model functions run under the peer's state lock; the storage server's threads take only
// this store's own lock, which is always taken after the peer's.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/http_peers.h"
#include "messenger_peer/model_host.h"

namespace messenger_peer {

class File_Store {
public:
    explicit File_Store(Model_Host& host) : host_(host) {}
    ~File_Store();

    // Starts the storage server (HTTPS on 127.0.0.1, addressed as "localhost"). Until then
    // uploadFile answers UNAVAILABLE.
    // At `preferred_port` when it is free (the download addresses a chat keeps name the port).
    void start(const Tls& tls, uint16_t preferred_port = 0);
    std::string base_url() const;  // "https://localhost:<port>"

    std::optional<grpc::Status> apply(const std::string& method, Model_Call& call);
    // The bytes stored in a slot, once uploaded.
    std::optional<std::string> content(const std::string& file_id) const;

    // Uploaded bytes are also written whole into `folder` (one file per slot, named by its id)
    // and removed with their slot; set before the first upload.
    void set_folder(const std::string& folder);
    // The slots as JSON, and back (throws when the value is not such a set). Each ready slot's
    // bytes come from the folder; a slot whose file is gone is told and counted as removed.
    nlohmann::json save() const;
    // Rises with every upload that stored bytes.
    uint64_t changes() const { return changes_.load(); }
    void load(const nlohmann::json& kept);

private:
    struct Slot;
    cvtest::http::Reply serve(const cvtest::http::ReceivedRequest& request);

    Model_Host& host_;
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;  // by file id
    uint64_t next_slot_ = 1;
    std::string folder_;
    std::atomic<uint64_t> changes_{0};
    std::unique_ptr<cvtest::http::HttpServer> server_;
};

}  // namespace messenger_peer
