// The connection functions of the fake voice library: handlers, the start of a connection, and a
// small data model of channels, clients and typed values per connection.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fake_voice_lib.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

// Gives the table functions below the current FakeVoiceLib, since plain function pointers carry no
// object of their own. The usual path has two steps: call records the name and arguments and
// answers the scripted result, and on 0 the model's methods supply or change the data. With no
// current fake the process aborts, so one must exist before a function of the table is used.
FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();
    return *f;
}

// A null pointer is recorded as "<null>", so a recorded call tells it apart from an empty string.
// The check is also needed because a std::string must not be built from a null pointer.
std::string text_of(const char* text) { return text ? std::string(text) : std::string("<null>"); }
std::string id_text(std::uint64_t id) { return std::to_string(id); }

// Copies the text into memory from hand_out, because the caller gets a bare char* that must stay
// valid after the local string is gone. The extra byte holds the closing zero: "ab" takes 3 bytes.
char* copy_text(FakeVoiceLib& f, const std::string& text) {
    char* out = static_cast<char*>(f.hand_out(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

template <class T>
T* copy_list(FakeVoiceLib& f, const std::vector<T>& ids) {
    // The list ends with a 0 instead of carrying a size, so one more element is reserved: ids 5
    // and 7 become 5 7 0, and no ids become a lone 0. An id of 0 inside the list would end it
    // early for the reader.
    auto* out = static_cast<T*>(f.hand_out((ids.size() + 1) * sizeof(T)));
    for (std::size_t i = 0; i < ids.size(); ++i) out[i] = ids[i];
    out[ids.size()] = 0;
    return out;
}

// Reads a typed value of the model into `out`.
template <class T>
unsigned int read(FakeVoiceLib& f, const std::string& name, std::uint64_t handler, char kind, std::uint64_t object,
                  std::size_t index, T* out) {
    // The call comes first, so it is recorded even when the lookup then fails, and a scripted
    // error wins over the checks below. Reading object 5, index 0 on handler 1 records the
    // arguments "1,5,0".
    const unsigned int code =
        f.call(name, id_text(handler) + "," + std::to_string(object) + "," + std::to_string(index), handler);
    if (code != 0) return code;
    if (!out) return cverr::invalid_parameter;
    // value locks the model by itself and returns a copy, so the pointers taken from it below stay
    // valid until this function returns, even if another thread sets the same entry.
    const auto value = f.value(handler, kind, object, index);
    // A value that was not set gives this code for channels and servers as well as clients. A
    // value of another type gives invalid_parameter below, so the two cases can be told apart.
    if (!value) return cverr::invalid_client_id;
    if constexpr (std::is_same_v<T, char*>) {
        const auto* text = std::get_if<std::string>(&*value);
        // The own client's integers read as text as the library gives them (the tray does so).
        const auto* integer = kind == 'o' ? std::get_if<int>(&*value) : nullptr;
        // Text is accepted for each kind, an integer only for the own client. An int 3 under kind
        // 'o' reads as "3", while the same int under 'h' is refused here.
        if (!text && !integer) return cverr::invalid_parameter;
        *out = copy_text(f, text ? *text : std::to_string(*integer));
    } else if constexpr (std::is_same_v<T, float>) {
        // Floats are looked up as double, so a value meant for a float reader must be set as a
        // double. It loses precision only in the cast.
        const auto* number = std::get_if<double>(&*value);
        if (!number) return cverr::invalid_parameter;
        *out = static_cast<float>(*number);
    } else {
        // The stored type must be exactly T, with no conversion. An int 3 written by
        // setChannelVariableAsInt is refused when read through getChannelVariableAsUInt64.
        const auto* number = std::get_if<T>(&*value);
        if (!number) return cverr::invalid_parameter;
        *out = *number;
    }
    return 0;
}

// No handler exists yet, so the call is recorded with std::nullopt as its connection.
unsigned int f_spawn(int port, std::uint64_t* result) {
    auto& f = fake();
    const unsigned int code = f.call("spawnNewServerConnectionHandler", std::to_string(port), std::nullopt);
    // A handler is made only when the scripted result is 0 and there is somewhere to put its id. A
    // scripted failure therefore uses up no id.
    if (code == 0 && result) *result = f.spawn();
    return code;
}
unsigned int f_createIdentity(char** result) {
    auto& f = fake();
    const unsigned int code = f.call("createIdentity", "", std::nullopt);
    // The number in the text is the fake's count for createIdentity, read after this call went
    // through, so a count of 2 gives "identity-2".
    if (code == 0) *result = copy_text(f, "identity-" + std::to_string(f.count("createIdentity")));
    return code;
}
// Records the eleven arguments in the order of the signature and answers the scripted result. It
// changes no status itself; a test moves the connection on with fire_status.
unsigned int f_startConnection(std::uint64_t id, const char* identity, const char* ip, unsigned int port,
                               const char* entered, const char* nickname, const char** channels, int raw,
                               const char* channel_password, const char* server_password, const char* hwid) {
    std::string path;
    // The channel path may end with a null pointer or with an empty string, and a null array skips
    // the loop.
    for (const char** part = channels; part && *part; ++part) {
        path += "[" + std::string(*part) + "]";
        // The test comes after the append, so an empty last part is visible in the record:
        // {"Lobby", "Room", ""} gives "[Lobby][Room][]", while {"Lobby", nullptr} gives "[Lobby]".
        // Stopping here also keeps the loop from reading past an array that has no null pointer at
        // its end.
        if (!**part) break;
    }
    return fake().call("startConnection",
                       id_text(id) + "," + text_of(identity) + "," + text_of(ip) + "," + std::to_string(port) + "," +
                           text_of(entered) + "," + text_of(nickname) + "," + (channels ? path : "<null>") + "," +
                           std::to_string(raw) + "," + text_of(channel_password) + "," + text_of(server_password) +
                           "," + text_of(hwid),
                       id);
}
unsigned int f_unescapeString(const char* text, char** result) {
    auto& f = fake();
    // The call is recorded before the null check, so a refused call shows up too. Its scripted
    // result is not used: the outcome depends on the arguments alone.
    f.call("unescapeString", text_of(text), std::nullopt);
    if (!text || !result) return cverr::invalid_parameter;
    std::string out;
    for (const char* c = text; *c; ++c) {
        // A backslash as the very last character has nothing to escape and is copied as it stands.
        // Without the c[1] test the switch would step onto the closing zero and the loop would run
        // past the end.
        if (*c != '\\' || !c[1]) {
            out.push_back(*c);
            continue;
        }
        // Steps onto the character after the backslash, and the loop's own step then passes it.
        // The text a\sb\pc becomes "a b|c".
        switch (*++c) {
            case 's': out.push_back(' '); break;
            case 'p': out.push_back('|'); break;
            case '/': out.push_back('/'); break;
            // Other escaped characters stand for themselves, which is how a doubled backslash
            // becomes a single one.
            default: out.push_back(*c); break;
        }
    }
    *result = copy_text(f, out);
    return 0;
}

// Answers the ids in the order given to set_channels. A handler without channels gets a valid list
// holding just the closing 0, not an error.
unsigned int f_getChannelList(std::uint64_t id, std::uint64_t** result) {
    auto& f = fake();
    const unsigned int code = f.call("getChannelList", id_text(id), id);
    if (code == 0) *result = copy_list(f, f.channel_ids(id));
    return code;
}
// Passes the channel on as a filter, so a channel unknown to the model gives an empty list and the
// result 0.
unsigned int f_getChannelClientList(std::uint64_t id, std::uint64_t channel, std::uint16_t** result) {
    auto& f = fake();
    const unsigned int code = f.call("getChannelClientList", id_text(id) + "," + std::to_string(channel), id);
    if (code == 0) *result = copy_list(f, f.client_ids(id, channel));
    return code;
}
unsigned int f_getClientList(std::uint64_t id, std::uint16_t** result) {
    auto& f = fake();
    const unsigned int code = f.call("getClientList", id_text(id), id);
    // std::nullopt switches the channel filter off, so clients of each channel on the handler are
    // listed.
    if (code == 0) *result = copy_list(f, f.client_ids(id, std::nullopt));
    return code;
}
unsigned int f_getChannelOfClient(std::uint64_t id, int client, std::uint64_t* result) {
    auto& f = fake();
    unsigned int code = f.call("getChannelOfClient", id_text(id) + "," + std::to_string(client), id);
    if (code != 0) return code;
    // The record shows the client as the int that was passed, while the lookup uses 16 bits: -1 is
    // recorded as "-1" and looked up as 65535.
    const auto channel = f.channel_of(id, static_cast<std::uint16_t>(client));
    if (!channel) return cverr::invalid_client_id;
    *result = *channel;
    return 0;
}
unsigned int f_getParentChannelOfChannel(std::uint64_t id, std::uint64_t channel, std::uint64_t* result) {
    auto& f = fake();
    unsigned int code = f.call("getParentChannelOfChannel", id_text(id) + "," + std::to_string(channel), id);
    if (code != 0) return code;
    const auto parent = f.parent_of(id, channel);
    // A parent of 0 counts as found and is returned as 0; only a channel the model does not hold
    // takes the error path.
    if (!parent) return cverr::invalid_client_id;
    *result = *parent;
    return 0;
}
// Kind 'h' holds channel values under the channel's id, the same key set_channels and the setters
// below use.
unsigned int f_getChannelVariableAsInt(std::uint64_t id, std::uint64_t channel, std::size_t index, int* result) {
    return read(fake(), "getChannelVariableAsInt", id, 'h', channel, index, result);
}
unsigned int f_getChannelVariableAsUInt64(std::uint64_t id, std::uint64_t channel, std::size_t index,
                                          std::uint64_t* result) {
    return read(fake(), "getChannelVariableAsUInt64", id, 'h', channel, index, result);
}
unsigned int f_getChannelVariableAsString(std::uint64_t id, std::uint64_t channel, std::size_t index, char** result) {
    return read(fake(), "getChannelVariableAsString", id, 'h', channel, index, result);
}
// Records the call with `shown` as its last argument and stores the value under the key that read
// uses. T decides the stored type, and so which getter can read the value back.
template <class T>
unsigned int write(const std::string& name, std::uint64_t id, char kind, std::uint64_t object, std::size_t index,
                   T value, const std::string& shown) {
    auto& f = fake();
    const unsigned int code =
        f.call(name, id_text(id) + "," + std::to_string(object) + "," + std::to_string(index) + "," + shown, id);
    // A scripted failure leaves the old value in place, so a later read still answers what was
    // there before.
    if (code == 0) f.set_value(id, kind, object, index, FakeVoiceLib::Value(value));
    return code;
}
unsigned int f_setChannelVariableAsInt(std::uint64_t id, std::uint64_t channel, std::size_t index, int value) {
    return write("setChannelVariableAsInt", id, 'h', channel, index, value, std::to_string(value));
}
unsigned int f_setChannelVariableAsUInt64(std::uint64_t id, std::uint64_t channel, std::size_t index,
                                          std::uint64_t value) {
    return write("setChannelVariableAsUInt64", id, 'h', channel, index, value, std::to_string(value));
}
unsigned int f_setChannelVariableAsString(std::uint64_t id, std::uint64_t channel, std::size_t index,
                                          const char* value) {
    // A null value is turned away before anything is recorded, so such a call does not appear
    // among the calls.
    if (!value) return cverr::invalid_parameter;
    // Wrapping the text makes T a std::string. The model then owns a copy that read finds with
    // get_if, instead of a pointer into the caller's buffer.
    return write("setChannelVariableAsString", id, 'h', channel, index, std::string(value), value);
}
// Kind 'o' holds the own client's values under object 0. That 0 is recorded too: handler 1 and
// index 5 appear as "1,0,5", although the function takes no object.
unsigned int f_getClientSelfVariableAsInt(std::uint64_t id, std::size_t index, int* result) {
    return read(fake(), "getClientSelfVariableAsInt", id, 'o', 0, index, result);
}
unsigned int f_getClientSelfVariableAsString(std::uint64_t id, std::size_t index, char** result) {
    return read(fake(), "getClientSelfVariableAsString", id, 'o', 0, index, result);
}
// Recorded with the fixed object 0 as well: index 5 set to "away" on handler 1 gives the arguments
// "1,0,5,away".
unsigned int f_setClientSelfVariableAsString(std::uint64_t id, std::size_t index, const char* value) {
    if (!value) return cverr::invalid_parameter;
    return write("setClientSelfVariableAsString", id, 'o', 0, index, std::string(value), value);
}
// Kind 'c' is keyed by client id, the place where add_client puts the nickname at index 1.
unsigned int f_getClientVariableAsInt(std::uint64_t id, int client, std::size_t index, int* result) {
    return read(fake(), "getClientVariableAsInt", id, 'c', static_cast<std::uint16_t>(client), index, result);
}
unsigned int f_getClientVariableAsUInt64(std::uint64_t id, int client, std::size_t index, std::uint64_t* result) {
    return read(fake(), "getClientVariableAsUInt64", id, 'c', static_cast<std::uint16_t>(client), index, result);
}
// Kind 'n' is also keyed by client id but kept apart from 'c', so the same client and index can
// hold two separate values.
unsigned int f_getConnectionVariableAsDouble(std::uint64_t id, int client, std::size_t index, double* result) {
    return read(fake(), "getConnectionVariableAsDouble", id, 'n', static_cast<std::uint16_t>(client), index, result);
}
unsigned int f_getConnectionVariableAsUInt64(std::uint64_t id, int client, std::size_t index, std::uint64_t* result) {
    return read(fake(), "getConnectionVariableAsUInt64", id, 'n', static_cast<std::uint16_t>(client), index, result);
}
unsigned int f_getConnectionVariableAsString(std::uint64_t id, int client, std::size_t index, char** result) {
    return read(fake(), "getConnectionVariableAsString", id, 'n', static_cast<std::uint16_t>(client), index, result);
}
// Kind 'v' belongs to the handler's own connection, hence object 0. The value must have been set
// as a double.
unsigned int f_getServerConnectionVariableAsFloat(std::uint64_t id, std::size_t index, float* result) {
    return read(fake(), "getServerConnectionVariableAsFloat", id, 'v', 0, index, result);
}
unsigned int f_getServerConnectionVariableAsUInt64(std::uint64_t id, std::size_t index, std::uint64_t* result) {
    return read(fake(), "getServerConnectionVariableAsUInt64", id, 'v', 0, index, result);
}
// Kind 's' is kept apart from 'v', so index 3 of the server and index 3 of its connection do not
// overwrite each other.
unsigned int f_getServerVariableAsInt(std::uint64_t id, std::size_t index, int* result) {
    return read(fake(), "getServerVariableAsInt", id, 's', 0, index, result);
}
unsigned int f_getServerVariableAsUInt64(std::uint64_t id, std::size_t index, std::uint64_t* result) {
    return read(fake(), "getServerVariableAsUInt64", id, 's', 0, index, result);
}
unsigned int f_getServerVariableAsString(std::uint64_t id, std::size_t index, char** result) {
    return read(fake(), "getServerVariableAsString", id, 's', 0, index, result);
}

// An empty allow list is answered as a list with only the closing 0, and the result is still 0.
unsigned int f_getWhisperAllowList(std::uint64_t id, std::uint16_t** result) {
    auto& f = fake();
    const unsigned int code = f.call("getWhisperAllowList", id_text(id), id);
    if (code != 0) return code;
    *result = copy_list(f, f.whisper_list(id));
    return 0;
}
unsigned int f_isInWhisperAllowList(std::uint64_t id, int client, int* result) {
    auto& f = fake();
    const unsigned int code = f.call("isInWhisperAllowList", id_text(id) + "," + std::to_string(client), id);
    // Answers 1 or 0 and treats an unknown handler as not allowed. On a scripted failure *result
    // is left untouched.
    if (code == 0) *result = f.whisper_allowed(id, static_cast<std::uint16_t>(client)) ? 1 : 0;
    return code;
}
unsigned int f_allowWhispersFrom(std::uint64_t id, std::uint16_t client) {
    auto& f = fake();
    const unsigned int code = f.call("allowWhispersFrom", id_text(id) + "," + std::to_string(client), id);
    // Client 0 is recorded and answered with success but not stored. As 0 closes the lists from
    // copy_list, storing it could cut the allow list short.
    if (code == 0 && client != 0) f.whisper_allow(id, client);
    return code;
}
unsigned int f_removeFromAllowedWhispersFrom(std::uint64_t id, std::uint16_t client) {
    auto& f = fake();
    const unsigned int code = f.call("removeFromAllowedWhispersFrom", id_text(id) + "," + std::to_string(client), id);
    // Removing client 0 changes nothing and succeeds, matching allowWhispersFrom.
    if (code != 0 || client == 0) return code;
    // Removing a client that is not on the list is an error, so a second removal of the same
    // client answers invalid_client_id.
    return f.whisper_remove(id, client) ? 0 : cverr::invalid_client_id;
}
// The return code appears only in the recorded arguments; it is not handed to keep_return_code.
unsigned int f_requestChannelSubscribeAll(std::uint64_t id, const char* return_code) {
    return fake().call("requestChannelSubscribeAll", id_text(id) + "," + text_of(return_code), id);
}
unsigned int f_requestTokenUse(std::uint64_t id, const char* token, const char* return_code) {
    auto& f = fake();
    // Kept before the call is recorded, so a thread that sees the call through wait_count finds
    // the return code already stored.
    f.keep_return_code(return_code);
    return f.call("requestTokenUse", id_text(id) + "," + text_of(token) + "," + text_of(return_code), id);
}
unsigned int f_requestServerGroupList(std::uint64_t id, const char* return_code) {
    return fake().call("requestServerGroupList", id_text(id) + "," + text_of(return_code), id);
}
unsigned int f_requestChannelGroupList(std::uint64_t id, const char* return_code) {
    return fake().call("requestChannelGroupList", id_text(id) + "," + text_of(return_code), id);
}

}  // namespace

// Sets only the members named here and leaves the rest of the table as it was. A new table
// function needs both its f_ function and a line here; the compiler checks that the signatures
// match.
void add_model_functions(ui::VoiceLibApi& api) {
    api.spawnNewServerConnectionHandler = &f_spawn;
    api.createIdentity = &f_createIdentity;
    api.startConnection = &f_startConnection;
    api.unescapeString = &f_unescapeString;
    api.getChannelList = &f_getChannelList;
    api.getChannelClientList = &f_getChannelClientList;
    api.getClientList = &f_getClientList;
    api.getChannelOfClient = &f_getChannelOfClient;
    api.getParentChannelOfChannel = &f_getParentChannelOfChannel;
    api.getChannelVariableAsInt = &f_getChannelVariableAsInt;
    api.getChannelVariableAsUInt64 = &f_getChannelVariableAsUInt64;
    api.getChannelVariableAsString = &f_getChannelVariableAsString;
    api.setChannelVariableAsInt = &f_setChannelVariableAsInt;
    api.setChannelVariableAsUInt64 = &f_setChannelVariableAsUInt64;
    api.setChannelVariableAsString = &f_setChannelVariableAsString;
    api.getClientSelfVariableAsInt = &f_getClientSelfVariableAsInt;
    api.getClientSelfVariableAsString = &f_getClientSelfVariableAsString;
    api.setClientSelfVariableAsString = &f_setClientSelfVariableAsString;
    api.getClientVariableAsInt = &f_getClientVariableAsInt;
    api.getClientVariableAsUInt64 = &f_getClientVariableAsUInt64;
    api.getConnectionVariableAsDouble = &f_getConnectionVariableAsDouble;
    api.getConnectionVariableAsUInt64 = &f_getConnectionVariableAsUInt64;
    api.getConnectionVariableAsString = &f_getConnectionVariableAsString;
    api.getServerConnectionVariableAsFloat = &f_getServerConnectionVariableAsFloat;
    api.getServerConnectionVariableAsUInt64 = &f_getServerConnectionVariableAsUInt64;
    api.getServerVariableAsInt = &f_getServerVariableAsInt;
    api.getServerVariableAsUInt64 = &f_getServerVariableAsUInt64;
    api.getServerVariableAsString = &f_getServerVariableAsString;
    api.getWhisperAllowList = &f_getWhisperAllowList;
    api.isInWhisperAllowList = &f_isInWhisperAllowList;
    api.allowWhispersFrom = &f_allowWhispersFrom;
    api.removeFromAllowedWhispersFrom = &f_removeFromAllowedWhispersFrom;
    api.requestChannelSubscribeAll = &f_requestChannelSubscribeAll;
    api.requestTokenUse = &f_requestTokenUse;
    api.requestServerGroupList = &f_requestServerGroupList;
    api.requestChannelGroupList = &f_requestChannelGroupList;
}

void FakeVoiceLib::set_channels(std::uint64_t handler, std::vector<Channel> channels) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies order and name into the values, so the channel getters answer them without a separate
    // set_value. This must run before the move below, which empties the vector.
    for (const Channel& channel : channels) {
        values_[{handler, 'h', channel.id, 8}] = Value(channel.order);
        values_[{handler, 'h', channel.id, 0}] = Value(channel.name);
    }
    // Replaces the handler's whole list, so a second call does not add to the first.
    channels_[handler] = std::move(channels);
}
void FakeVoiceLib::add_client(std::uint64_t handler, std::uint16_t id, std::uint64_t channel, std::string nickname) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends without looking for the id, so add a client once per handler. With two entries
    // client_ids lists it twice and channel_of answers the first.
    clients_[handler].emplace_back(id, channel);
    values_[{handler, 'c', id, 1}] = Value(std::move(nickname));
}
// The key is handler, kind, object and index together; a later call with the same four replaces
// the value, whatever its type was.
void FakeVoiceLib::set_value(std::uint64_t handler, char kind, std::uint64_t object, std::size_t index, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[{handler, kind, object, index}] = std::move(value);
}
std::optional<FakeVoiceLib::Value> FakeVoiceLib::value(std::uint64_t handler, char kind, std::uint64_t object,
                                                       std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find({handler, kind, object, index});
    if (found == values_.end()) return std::nullopt;
    // Returns a copy made under the lock, so the caller can use it after the lock is released.
    return found->second;
}
void FakeVoiceLib::set_status(std::uint64_t handler, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[handler] = status;
}
void FakeVoiceLib::fire_status(std::uint64_t handler, int status, unsigned int error) {
    // Set before the callback runs, so code in the callback already meets the new status.
    // set_status takes and releases mutex_ itself; holding it here would lock the same mutex
    // twice.
    set_status(handler, status);
    const auto table = ui();
    // Without a table or a callback the event is dropped, but the status change above stays.
    if (!table || !table->onConnectStatusChangeEvent) return;
    // The callback runs on a thread other than the caller's and without mutex_ held, so it may
    // call back into the model. An exception that leaves it ends the process.
    std::thread library_thread([&] { table->onConnectStatusChangeEvent(handler, status, error); });
    // Waiting here makes the event complete when fire_status returns. It also keeps the locals
    // alive that the lambda captured by reference.
    library_thread.join();
}
bool FakeVoiceLib::wait_count(const std::string& function, std::size_t times, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before the first wait, so calls made earlier count as well. On
    // timeout it is checked once more, and that answer is returned.
    return called_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        std::size_t n = 0;
        // The open bracket is part of the comparison, so waiting for requestServerGroupAdd does
        // not count a recorded "requestServerGroupAddClient(...".
        for (const auto& c : calls_)
            if (c.compare(0, function.size() + 1, function + "(") == 0) ++n;
        return n >= times;
    });
}
// Passes over ids that set_status has already put into handlers_. If next_handler_ is 1 and
// handler 1 has a status, the new handler is 2 and the next candidate is 3.
std::uint64_t FakeVoiceLib::spawn() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (handlers_.count(next_handler_)) ++next_handler_;
    handlers_[next_handler_] = 0;
    return next_handler_++;
}
std::vector<std::uint64_t> FakeVoiceLib::channel_ids(std::uint64_t handler) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint64_t> out;
    // find is used instead of operator[] because the method is const and an unknown handler must
    // simply give an empty list.
    if (auto found = channels_.find(handler); found != channels_.end())
        for (const Channel& channel : found->second) out.push_back(channel.id);
    return out;
}
// std::nullopt means that the handler or the channel is unknown, which keeps it apart from a
// stored parent of 0.
std::optional<std::uint64_t> FakeVoiceLib::parent_of(std::uint64_t handler, std::uint64_t channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = channels_.find(handler); found != channels_.end())
        for (const Channel& c : found->second)
            if (c.id == channel) return c.parent;
    return std::nullopt;
}
// Lists clients in the order they were added. A given channel keeps only the clients directly in
// it, not those in its subchannels.
std::vector<std::uint16_t> FakeVoiceLib::client_ids(std::uint64_t handler, std::optional<std::uint64_t> channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint16_t> out;
    if (auto found = clients_.find(handler); found != clients_.end())
        for (const auto& [id, in] : found->second)
            if (!channel || *channel == in) out.push_back(id);
    return out;
}
std::optional<std::uint64_t> FakeVoiceLib::channel_of(std::uint64_t handler, std::uint16_t client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = clients_.find(handler); found != clients_.end())
        for (const auto& [id, in] : found->second)
            if (id == client) return in;
    return std::nullopt;
}
// Copies the entries out, so the caller's list does not change when whispers are allowed or
// removed later.
std::vector<std::uint16_t> FakeVoiceLib::whisper_list(std::uint64_t handler) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = whispers_.find(handler);
    if (found == whispers_.end()) return {};
    return std::vector<std::uint16_t>(found->second.begin(), found->second.end());
}
bool FakeVoiceLib::whisper_allowed(std::uint64_t handler, std::uint16_t client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = whispers_.find(handler);
    return found != whispers_.end() && found->second.count(client) > 0;
}
void FakeVoiceLib::whisper_allow(std::uint64_t handler, std::uint16_t client) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates the handler's entry on first use, so no setup is needed before the first
    // allowed client.
    whispers_[handler].insert(client);
}
bool FakeVoiceLib::whisper_remove(std::uint64_t handler, std::uint16_t client) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The erased count tells whether the client was there. For a handler without an entry an empty
    // one is created, which the other whisper methods treat like a missing one.
    return whispers_[handler].erase(client) > 0;
}

}  // namespace cv_testing
