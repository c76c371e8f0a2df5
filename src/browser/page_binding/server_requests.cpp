#include "page_binding/server_requests.h"

#include <utility>

#include "page_binding/property_map_readers.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

std::string request_with_code(ReturnCodeManager& codes, std::uint64_t connection,
                              ReturnCodeManager::Function completion,
                              const std::function<std::uint32_t(const char* code)>& send) {
    const std::string code = make_random_id(5);
    (void)codes.add(std::move(completion), code, connection);
    const std::uint32_t error = send(code.c_str());
    if (error != cverr::ok) codes.invoke(code, error, "", {});
    return code;
}

std::optional<std::uint64_t> edited_channel_id(std::string_view text) { return try_parse_uint64(text); }

std::uint64_t channel_id_or_zero(std::string_view text) { return try_parse_uint64(text).value_or(0); }

std::vector<std::uint16_t> zero_terminated(std::vector<std::uint16_t> ids) {
    if (ids.empty() || ids.back() != 0) ids.push_back(0);
    return ids;
}

}  // namespace com::corvelant::client::ui
