#include "client/server_name_query.h"

#include "strings/strings_idna.h"
#include "strings/strings_text.h"
#include "strings/strings_utf8.h"

namespace com::corvelant::cvdns {

std::string named_lookup_base(const std::string& configured) {
    std::string base = configured.empty() ? default_named_lookup_base : configured;
    if (base.back() != '/') base += '/';
    return base;
}

std::string named_lookup_url(const std::string& base, const std::string& name) {
    return base + "lookup?name=" + strings::url_encode(name);
}

std::pair<std::vector<std::string>, servernames::Error> evaluate_named_lookup_reply(uint32_t status,
                                                                                   const std::string& body) {
    if (status == 404) return {{}, servernames::Error::not_found};
    if (status != 200) return {{}, servernames::Error::request_failed};
    const std::string trimmed = strings::trim(body, 0, "\n");
    if (trimmed.empty()) return {{}, servernames::Error::not_found};
    return {strings::to_strings(strings::split(trimmed, '\n', /*skip_empty=*/false)), servernames::Error::success};
}

}  // namespace com::corvelant::cvdns
