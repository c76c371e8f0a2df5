// The edit and request functions of the fake voice library: each is recorded with its arguments
// ("name(handler,...)", id lists as "[5,7]" up to their 0 entry), keeps its return code, and may
// be answered before it returns (answer_during). Edits of the own client write its value.
#include <cstdlib>
#include <string>

#include "fake_voice_lib.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();
    return *f;
}

std::string text_of(const char* text) { return text ? std::string(text) : std::string("<null>"); }

template <class T>
std::string list_of(const T* ids) {
    if (!ids) return "<null>";
    std::string out = "[";
    for (const T* id = ids; *id != 0; ++id) out += (id == ids ? "" : ",") + std::to_string(*id);
    return out + "]";
}

// A request with a return code: recorded, its code kept, answered at once when so scripted.
unsigned int request(const std::string& name, std::uint64_t handler, const std::string& arguments,
                     const char* return_code) {
    auto& f = fake();
    f.keep_return_code(return_code);
    const unsigned int code =
        f.call(name, std::to_string(handler) + (arguments.empty() ? "" : "," + arguments) + "," + text_of(return_code),
               handler);
    if (code == 0 && return_code)
        if (const auto error = f.answer_during_of(name)) f.answer(handler, *error, return_code);
    return code;
}

unsigned int f_flushChannelUpdates(std::uint64_t id, std::uint64_t channel, const char* rc) {
    return request("flushChannelUpdates", id, std::to_string(channel), rc);
}
unsigned int f_flushChannelCreation(std::uint64_t id, std::uint64_t parent, const char* rc) {
    return request("flushChannelCreation", id, std::to_string(parent), rc);
}
unsigned int f_requestChannelMove(std::uint64_t id, std::uint64_t channel, std::uint64_t parent, std::uint64_t order,
                                  const char* rc) {
    return request("requestChannelMove", id,
                   std::to_string(channel) + "," + std::to_string(parent) + "," + std::to_string(order), rc);
}
unsigned int f_requestChannelDescription(std::uint64_t id, std::uint64_t channel, const char* rc) {
    return request("requestChannelDescription", id, std::to_string(channel), rc);
}
unsigned int f_requestChannelDelete(std::uint64_t id, std::uint64_t channel, int force, const char* rc) {
    return request("requestChannelDelete", id, std::to_string(channel) + "," + std::to_string(force), rc);
}
unsigned int f_requestChannelSubscribe(std::uint64_t id, const std::uint64_t* channels, const char* rc) {
    return request("requestChannelSubscribe", id, list_of(channels), rc);
}
unsigned int f_requestClientMove(std::uint64_t id, const std::uint16_t* clients, std::uint64_t channel,
                                 const char* password, const char* rc) {
    return request("requestClientMove", id, list_of(clients) + "," + std::to_string(channel) + "," + text_of(password),
                   rc);
}
unsigned int f_requestClientKickFromChannel(std::uint64_t id, const std::uint16_t* clients, const char* reason,
                                            const char* rc) {
    return request("requestClientKickFromChannel", id, list_of(clients) + "," + text_of(reason), rc);
}
unsigned int f_requestClientKickFromServer(std::uint64_t id, const std::uint16_t* clients, const char* reason,
                                           const char* rc) {
    return request("requestClientKickFromServer", id, list_of(clients) + "," + text_of(reason), rc);
}
unsigned int f_banClient(std::uint64_t id, std::uint16_t client, std::uint64_t seconds, const char* reason,
                         const char* rc) {
    return request("banClient", id, std::to_string(client) + "," + std::to_string(seconds) + "," + text_of(reason), rc);
}
unsigned int f_requestClientVariables(std::uint64_t id, std::uint16_t client, const char* rc) {
    return request("requestClientVariables", id, std::to_string(client), rc);
}
unsigned int f_requestConnectionInfo(std::uint64_t id, std::uint16_t client, const char* rc) {
    return request("requestConnectionInfo", id, std::to_string(client), rc);
}
unsigned int f_cleanupConnectionInfo(std::uint64_t id, std::uint16_t client) {
    return fake().call("cleanupConnectionInfo", std::to_string(id) + "," + std::to_string(client), id);
}
unsigned int f_setClientSelfVariableAsInt(std::uint64_t id, std::size_t index, int value) {
    auto& f = fake();
    const unsigned int code =
        f.call("setClientSelfVariableAsInt", std::to_string(id) + "," + std::to_string(index) + "," + std::to_string(value), id);
    if (code == 0) f.set_value(id, 'o', 0, index, FakeVoiceLib::Value(value));
    return code;
}
unsigned int f_requestClientSetDescription(std::uint64_t id, std::uint16_t client, const char* text, const char* rc) {
    return request("requestClientSetDescription", id, std::to_string(client) + "," + text_of(text), rc);
}
unsigned int f_flushClientSelfUpdates(std::uint64_t id, const char* rc) {
    return request("flushClientSelfUpdates", id, "", rc);
}
unsigned int f_requestClientSetIsTalker(std::uint64_t id, std::uint16_t client, int talker, const char* rc) {
    return request("requestClientSetIsTalker", id, std::to_string(client) + "," + std::to_string(talker), rc);
}
unsigned int f_requestIsTalker(std::uint64_t id, int request_flag, const char* message, const char* rc) {
    return request("requestIsTalker", id, std::to_string(request_flag) + "," + text_of(message), rc);
}
unsigned int set_server(const char* name, std::uint64_t id, std::uint64_t server, std::size_t index,
                        const std::string& shown) {
    return fake().call(name, std::to_string(id) + "," + std::to_string(server) + "," + std::to_string(index) + "," + shown,
                       id);
}
unsigned int f_setServerVariableAsInt(std::uint64_t id, std::uint64_t server, std::size_t index, int value) {
    return set_server("setServerVariableAsInt", id, server, index, std::to_string(value));
}
unsigned int f_setServerVariableAsUInt64(std::uint64_t id, std::uint64_t server, std::size_t index,
                                         std::uint64_t value) {
    return set_server("setServerVariableAsUInt64", id, server, index, std::to_string(value));
}
unsigned int f_setServerVariableAsDouble(std::uint64_t id, std::uint64_t server, std::size_t index, double value) {
    return set_server("setServerVariableAsDouble", id, server, index, std::to_string(value));
}
unsigned int f_setServerVariableAsString(std::uint64_t id, std::uint64_t server, std::size_t index,
                                         const char* value) {
    return set_server("setServerVariableAsString", id, server, index, text_of(value));
}
unsigned int f_flushServerUpdates(std::uint64_t id, std::uint64_t server, const char* rc) {
    return request("flushServerUpdates", id, std::to_string(server), rc);
}
unsigned int f_requestServerVariables(std::uint64_t id) {
    return fake().call("requestServerVariables", std::to_string(id), id);
}
unsigned int f_requestServerConnectionInfo(std::uint64_t id, const char* rc) {
    return request("requestServerConnectionInfo", id, "", rc);
}

// A blob as the library reads it: "<null>" for none (null or a length of 0 or less), otherwise its
// bytes with everything outside printable ASCII (and the separators) as \xNN.
std::string blob_of(const void* data, int length) {
    if (data == nullptr || length <= 0) return "<null>";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(static_cast<const char*>(data)[i]);
        if (c >= 0x20 && c < 0x7f && c != ',' && c != '\\' && c != '(' && c != ')') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}
unsigned int f_updateMyCorvelantData(std::uint64_t id, const void* certificate, int certificate_length,
                                     const void* badges, int badges_length, const void* avatar, int avatar_length,
                                     int flags) {
    return fake().call("updateMyCorvelantData",
                       std::to_string(id) + "," + blob_of(certificate, certificate_length) + "," +
                           blob_of(badges, badges_length) + "," + blob_of(avatar, avatar_length) + "," +
                           std::to_string(flags),
                       id);
}
unsigned int f_updateMyCorvelantId(std::uint64_t id, const char* data) {
    return fake().call("updateMyCorvelantId", std::to_string(id) + "," + text_of(data), id);
}

}  // namespace

void add_request_functions(ui::VoiceLibApi& api) {
    api.updateMyCorvelantData = &f_updateMyCorvelantData;
    api.updateMyCorvelantId = &f_updateMyCorvelantId;
    api.flushChannelUpdates = &f_flushChannelUpdates;
    api.flushChannelCreation = &f_flushChannelCreation;
    api.requestChannelMove = &f_requestChannelMove;
    api.requestChannelDescription = &f_requestChannelDescription;
    api.requestChannelDelete = &f_requestChannelDelete;
    api.requestChannelSubscribe = &f_requestChannelSubscribe;
    api.requestClientMove = &f_requestClientMove;
    api.requestClientKickFromChannel = &f_requestClientKickFromChannel;
    api.requestClientKickFromServer = &f_requestClientKickFromServer;
    api.banClient = &f_banClient;
    api.requestClientVariables = &f_requestClientVariables;
    api.requestConnectionInfo = &f_requestConnectionInfo;
    api.cleanupConnectionInfo = &f_cleanupConnectionInfo;
    api.setClientSelfVariableAsInt = &f_setClientSelfVariableAsInt;
    api.requestClientSetDescription = &f_requestClientSetDescription;
    api.flushClientSelfUpdates = &f_flushClientSelfUpdates;
    api.requestClientSetIsTalker = &f_requestClientSetIsTalker;
    api.requestIsTalker = &f_requestIsTalker;
    api.setServerVariableAsInt = &f_setServerVariableAsInt;
    api.setServerVariableAsUInt64 = &f_setServerVariableAsUInt64;
    api.setServerVariableAsDouble = &f_setServerVariableAsDouble;
    api.setServerVariableAsString = &f_setServerVariableAsString;
    api.flushServerUpdates = &f_flushServerUpdates;
    api.requestServerVariables = &f_requestServerVariables;
    api.requestServerConnectionInfo = &f_requestServerConnectionInfo;
}

void FakeVoiceLib::answer_during(const std::string& function, unsigned int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_during_[function] = error;
}

std::optional<unsigned int> FakeVoiceLib::answer_during_of(const std::string& function) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = answer_during_.find(function);
    if (found == answer_during_.end()) return std::nullopt;
    return found->second;
}

}  // namespace cv_testing
