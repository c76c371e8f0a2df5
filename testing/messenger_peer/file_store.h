// The back end's file slots: uploadFile reserves a slot and hands out two signed HTTPS requests
// on the peer's own storage server (an upload PUT and a download GET on "localhost", whose
// certificate the test issues), the storage server checks each upload against the slot's size
// and MD5, and deleteFile and getFileList act on the caller's slots.
//
// The model functions run under the peer's state lock; the storage server's threads take only
// this store's own lock, which is always taken after the peer's.
#pragma once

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
    void start(const Tls& tls);
    std::string base_url() const;  // "https://localhost:<port>"

    std::optional<grpc::Status> apply(const std::string& method, Model_Call& call);
    // The bytes stored in a slot, once uploaded.
    std::optional<std::string> content(const std::string& file_id) const;

private:
    struct Slot;
    cvtest::http::Reply serve(const cvtest::http::ReceivedRequest& request);

    Model_Host& host_;
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;  // by file id
    uint64_t next_slot_ = 1;
    std::unique_ptr<cvtest::http::HttpServer> server_;
};

}  // namespace messenger_peer
