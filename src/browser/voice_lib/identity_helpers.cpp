/*
 * Wraps two identity calls that hand back text in the library's memory: a shared helper makes the
 * call, copies the text into a TextResult and releases the block.
 */
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui::bind_helpers {

namespace {

// The library's text out of a call, released in every case.
template <class Call>
TextResult text_of_call(const VoiceLibApi& api, Call&& call) {
    char* out = nullptr;
    TextResult result;
    result.error = call(&out);
    if (result.error == 0 && out) result.text = out;
    // Has to follow the copy above, which still reads from this block.
    if (out) api.freeMemory(out);
    return result;
}

}  // namespace

TextResult identity_to_unique_id(const VoiceLibApi& api, const std::string& identity) {
    return text_of_call(api, [&](char** out) { return api.identityStringToUniqueIdentifier(identity.c_str(), out); });
}

TextResult raise_identity_security_level(const VoiceLibApi& api, const std::string& identity, std::int32_t level) {
    return text_of_call(api,
                        [&](char** out) { return api.improveIdentitySecurityLevel(identity.c_str(), level, out); });
}

}  // namespace com::corvelant::client::ui::bind_helpers
