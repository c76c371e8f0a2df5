// A list service's reply as the revocation download reads it. The input is four texts separated
// by NUL bytes: signature header, certificate header, cache-control header, body. The chain is
// read under a fixed root so that the seeds can carry a reply that verifies; a verified reply
// must give only whole 32-byte keys and a non-negative interval.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chain_issuer/chain_issuer.h"
#include "revocation/get_revocation_list_http.h"

using namespace com::corvelant3::cv_common;
namespace native_http = com::corvelant::native_http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto root = chain_issuer::Chain_Issuer("revocation fuzz root").root();
    std::string parts[4];
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 3)
            ++part;
        else
            parts[part].push_back(static_cast<char>(data[i]));
    }
    native_http::Response response;
    response.status = 200;
    response.headers["x-fuzz-cv3-signature"] = parts[0];
    response.headers["x-fuzz-cv3-certificate"] = parts[1];
    response.headers["cache-control"] = parts[2];
    response.body = parts[3];
    native_http::Http_Reply_Impl reply(native_http::Error{}, response);

    Get_Revocation_List_HTTP fetcher("https://lists.example.com/revocation-mycorvelantid", nullptr, root);
    fetcher.on_reply(
        reply,
        [](std::shared_ptr<const Revoked_Set> set, std::chrono::seconds interval) {
            if (interval.count() < 0) std::abort();
            if (set)
                for (const auto& key : *set)
                    if (!key.isHeld()) std::abort();
        },
        std::chrono::seconds(3600));
    (void)Get_Revocation_List_HTTP::parse_max_age(parts[2], std::chrono::seconds(3600));
    return 0;
}
