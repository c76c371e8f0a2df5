/*
 * Stands in for the voice library: a table of plain functions backed by one installed object that
 * holds the scripted answers and the records. A test builds a FakeVoiceLib, scripts it and gives
 * api() to the code it tests. The table functions here find the object through an atomic pointer
 * and, apart from freeMemory, go through call(), which records them and picks the result code; on
 * 0 they go on to the object's state. The methods lock mutex_ themselves and it is not recursive,
 * so a method that holds it must not call another that locks. Memory for the caller leaves through
 * hand_out and returns through free_block.
 */
#include "fake_voice_lib.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

// Atomic because table functions may look it up from any thread. It does not keep the object
// alive, so threads that use the table must be done before the fake is destroyed.
std::atomic<FakeVoiceLib*> g_current{nullptr};

FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();  // a table function called with no fake installed: a broken test
    return *f;
}

std::string text_of(const char* text) { return text ? std::string(text) : std::string("<null>"); }

// State changes only when the call is accepted. After a scripted failure the fake stays
// uninitialised, and unscripted calls go on answering lib_not_initialized.
unsigned int f_initClientLib(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rare, int types,
                             const char* log_folder, const char* resources_folder) {
    auto& f = fake();
    const unsigned int code = f.call("initClientLib", std::to_string(types), std::nullopt);
    if (code == 0) f.init(functions, rare, types, log_folder, resources_folder);
    return code;
}
unsigned int f_destroyClientLib() {
    auto& f = fake();
    const unsigned int code = f.call("destroyClientLib", "", std::nullopt);
    if (code == 0) f.destroy();
    return code;
}
// Bypasses call(), so a result scripted for "freeMemory" has no effect and blocks can still be
// released before init or after destroy. free_block adds the record itself.
unsigned int f_freeMemory(void* pointer) { return fake().free_block(pointer); }

// A library text handed out as a block the caller releases with freeMemory.
unsigned int hand_out_text(FakeVoiceLib& f, unsigned int code, const std::string& text, char** result) {
    // A null result pointer returns the call's code without creating a block, so nothing counts as
    // outstanding.
    if (code != 0 || !result) return code;
    *result = static_cast<char*>(f.hand_out(text.size() + 1));
    std::memcpy(*result, text.c_str(), text.size() + 1);
    return 0;
}
unsigned int f_getErrorMessage(unsigned int error, char** result) {
    auto& f = fake();
    return hand_out_text(f, f.call("getErrorMessage", std::to_string(error), std::nullopt),
                         "error " + std::to_string(error), result);
}
unsigned int f_getClientLibVersion(char** result) {
    auto& f = fake();
    return hand_out_text(f, f.call("getClientLibVersion", "", std::nullopt), "3.0.0 [fake]", result);
}
unsigned int f_getClientLibVersionNumber(std::uint64_t* result) {
    const unsigned int code = fake().call("getClientLibVersionNumber", "", std::nullopt);
    if (code == 0 && result) *result = 1700000000;
    return code;
}

// Hands out one block of ids in ascending order with a zero behind them: handlers 3 and 1 give 1,
// 3, 0. With no handlers the block holds just the zero and still has to be freed.
unsigned int f_getServerConnectionHandlerList(std::uint64_t** result) {
    auto& f = fake();
    const unsigned int code = f.call("getServerConnectionHandlerList", "", std::nullopt);
    if (code != 0) return code;
    const auto ids = f.handler_ids();
    auto* out = static_cast<std::uint64_t*>(f.hand_out((ids.size() + 1) * sizeof(std::uint64_t)));
    for (std::size_t i = 0; i < ids.size(); ++i) out[i] = ids[i];
    // Marks the end for the caller, who gets no length. A handler added with id 0 would therefore
    // cut the list short.
    out[ids.size()] = 0;
    *result = out;
    return 0;
}
unsigned int f_destroyServerConnectionHandler(std::uint64_t id) {
    auto& f = fake();
    const unsigned int code = f.call("destroyServerConnectionHandler", std::to_string(id), id);
    if (code == 0) f.destroy_handler(id);
    return code;
}
// Falls back to 0 when the handler isn't there. That can happen if the test scripted this function
// to 0, which skips the handler check in call(), or if another thread removed the handler between
// the two locked steps.
unsigned int f_getConnectionStatus(std::uint64_t id, int* result) {
    auto& f = fake();
    const unsigned int code = f.call("getConnectionStatus", std::to_string(id), id);
    if (code == 0) *result = f.status_of(id).value_or(0);
    return code;
}
// Only records; the status stays as it was, so a test that expects a disconnect must change the
// status itself.
unsigned int f_stopConnection(std::uint64_t id, const char* quit) {
    return fake().call("stopConnection", std::to_string(id) + "," + text_of(quit), id);
}
// A handler that exists but was given no id with set_client_id answers 0 as the client id, with a
// successful code.
unsigned int f_getClientID(std::uint64_t id, std::uint16_t* result) {
    auto& f = fake();
    const unsigned int code = f.call("getClientID", std::to_string(id), id);
    if (code == 0) *result = f.client_id_of(id).value_or(0);
    return code;
}
// A variable that can't be answered as text gives 512 and leaves *result untouched. That check
// comes after call(), so a scripted failure wins over it.
unsigned int f_getClientVariableAsString(std::uint64_t id, int client, std::size_t index, char** result) {
    auto& f = fake();
    unsigned int code =
        f.call("getClientVariableAsString", std::to_string(id) + "," + std::to_string(client) + "," + std::to_string(index), id);
    if (code != 0) return code;
    const auto value = f.client_variable(id, static_cast<std::uint16_t>(client), index);
    if (!value) return 512;
    char* out = static_cast<char*>(f.hand_out(value->size() + 1));
    std::memcpy(out, value->c_str(), value->size() + 1);
    *result = out;
    return 0;
}
// The return code is kept before call() decides, so last_return_code() also covers refused
// requests. The three request functions below keep the same order.
unsigned int f_requestSendChannelTextMsg(std::uint64_t id, const char* message, std::uint64_t channel,
                                         const char* return_code) {
    auto& f = fake();
    f.keep_return_code(return_code);
    return f.call("requestSendChannelTextMsg",
                  std::to_string(id) + "," + text_of(message) + "," + std::to_string(channel) + "," + text_of(return_code), id);
}
unsigned int f_requestSendPrivateTextMsg(std::uint64_t id, const char* message, std::uint16_t client,
                                         const char* return_code) {
    auto& f = fake();
    f.keep_return_code(return_code);
    return f.call("requestSendPrivateTextMsg",
                  std::to_string(id) + "," + text_of(message) + "," + std::to_string(client) + "," + text_of(return_code), id);
}
// The client comes before the message in the record, unlike in the private text message above, so
// expected call texts must follow this order.
unsigned int f_requestClientPoke(std::uint64_t id, std::uint16_t client, const char* message, const char* return_code) {
    auto& f = fake();
    f.keep_return_code(return_code);
    return f.call("requestClientPoke",
                  std::to_string(id) + "," + std::to_string(client) + "," + text_of(message) + "," + text_of(return_code), id);
}
unsigned int f_requestSendServerTextMsg(std::uint64_t id, const char* message, const char* return_code) {
    auto& f = fake();
    f.keep_return_code(return_code);
    return f.call("requestSendServerTextMsg", std::to_string(id) + "," + text_of(message) + "," + text_of(return_code), id);
}
// The bytes are kept even when the call is refused, so loaded_caches() shows each attempt. Once
// the call is accepted, null data or a length of 0 or less still answers invalid_parameter.
unsigned int f_loadClientLibCache(const void* data, int length) {
    auto& f = fake();
    const unsigned int code = f.call("loadClientLibCache", std::to_string(length), std::nullopt);
    f.loaded_cache(data, length);
    if (code != 0) return code;
    return (data && length > 0) ? 0 : cverr::invalid_parameter;
}
unsigned int f_getClientLibCache(void** data, int* length) {
    auto& f = fake();
    const unsigned int code = f.call("getClientLibCache", "", std::nullopt);
    if (code != 0) return code;
    const auto bytes = f.exported_cache();
    // An empty cache still gets a block of one byte, because malloc(0) may return null. The
    // reported length stays 0, and the caller frees the block as usual.
    void* out = f.hand_out(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *data = out;
    *length = static_cast<int>(bytes.size());
    return 0;
}

}  // namespace

void add_model_functions(ui::VoiceLibApi& api);
void add_request_functions(ui::VoiceLibApi& api);

// Installs itself only if the slot is empty. If a fake is already there the constructor throws,
// and since no destructor runs for an object whose constructor threw, the first fake stays
// installed.
FakeVoiceLib::FakeVoiceLib(CallLog* shared_log) : shared_log_(shared_log) {
    FakeVoiceLib* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this)) throw std::logic_error("a fake voice library is already installed");
}

// Can clear the slot without a check, because only the fake that installed itself ever gets
// destroyed. From here on a table function aborts until a new fake is built.
FakeVoiceLib::~FakeVoiceLib() { g_current.store(nullptr); }

FakeVoiceLib* FakeVoiceLib::current() { return g_current.load(); }

// These functions are defined in other source files of the fake, so the signatures here must match
// theirs or the link fails.
void add_sound_functions(ui::VoiceLibApi& api);
void add_transfer_functions(ui::VoiceLibApi& api);
void add_permission_functions(ui::VoiceLibApi& api);
void add_audio_functions(ui::VoiceLibApi& api);
void add_identity_functions(ui::VoiceLibApi& api);

// Needs no instance: the table holds only function addresses, so one made earlier also works with
// a fake built later. The braces initialise the slots, so one that nothing fills is not left
// indeterminate.
ui::VoiceLibApi FakeVoiceLib::api() {
    ui::VoiceLibApi api{};
    api.initClientLib = &f_initClientLib;
    api.destroyClientLib = &f_destroyClientLib;
    api.freeMemory = &f_freeMemory;
    api.getErrorMessage = &f_getErrorMessage;
    api.getClientLibVersion = &f_getClientLibVersion;
    api.getClientLibVersionNumber = &f_getClientLibVersionNumber;
    api.getServerConnectionHandlerList = &f_getServerConnectionHandlerList;
    api.destroyServerConnectionHandler = &f_destroyServerConnectionHandler;
    api.getConnectionStatus = &f_getConnectionStatus;
    api.stopConnection = &f_stopConnection;
    api.getClientID = &f_getClientID;
    api.getClientVariableAsString = &f_getClientVariableAsString;
    api.requestSendChannelTextMsg = &f_requestSendChannelTextMsg;
    api.requestSendPrivateTextMsg = &f_requestSendPrivateTextMsg;
    api.requestClientPoke = &f_requestClientPoke;
    api.requestSendServerTextMsg = &f_requestSendServerTextMsg;
    api.loadClientLibCache = &f_loadClientLibCache;
    api.getClientLibCache = &f_getClientLibCache;
    add_model_functions(api);
    add_request_functions(api);
    add_sound_functions(api);
    add_transfer_functions(api);
    add_permission_functions(api);
    add_audio_functions(api);
    add_identity_functions(api);
    return api;
}

// Holds for later calls of that name until replaced. Scripting 0 differs from no script: it makes
// the call succeed even before init or with an unknown handler.
void FakeVoiceLib::set_result(const std::string& function, unsigned int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[function] = code;
}
// Makes the id known to call(), which refuses it otherwise. Adding an id that exists only replaces
// its status.
void FakeVoiceLib::add_handler(std::uint64_t id, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[id] = status;
}
void FakeVoiceLib::set_client_id(std::uint64_t handler, std::uint16_t client_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    client_ids_[handler] = client_id;
}
void FakeVoiceLib::set_client_variable(std::uint64_t handler, std::uint16_t client_id, std::size_t index,
                                       std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    client_variables_[{handler, client_id, index}] = std::move(text);
}
void FakeVoiceLib::set_exported_cache(std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    exported_cache_ = std::move(bytes);
}
// Leaves the callback tables empty, so answer() does nothing. After true, a later initClientLib
// answers 0, but init() returns early and keeps no tables.
void FakeVoiceLib::set_initialised(bool initialised) {
    std::lock_guard<std::mutex> lock(mutex_);
    initialised_ = initialised;
}

std::vector<std::string> FakeVoiceLib::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}
// The bracket belongs to the compared prefix, so counting "getClientLibVersion" does not include
// "getClientLibVersionNumber()". Refused calls count as well, because call() records before it
// decides.
std::size_t FakeVoiceLib::count(const std::string& function) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : calls_)
        if (c.compare(0, function.size() + 1, function + "(") == 0) ++n;
    return n;
}
bool FakeVoiceLib::initialised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
}
int FakeVoiceLib::log_types() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_types_;
}
std::string FakeVoiceLib::log_folder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_folder_;
}
std::string FakeVoiceLib::resources_folder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resources_folder_;
}
std::vector<std::optional<std::vector<std::uint8_t>>> FakeVoiceLib::loaded_caches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_caches_;
}
std::set<std::uint64_t> FakeVoiceLib::handlers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::uint64_t> out;
    for (const auto& [id, status] : handlers_) out.insert(id);
    return out;
}
std::string FakeVoiceLib::last_return_code() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_return_code_;
}
std::size_t FakeVoiceLib::outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}
// Includes null pointers and second frees of the same block, since the first free took the address
// out of blocks_.
std::size_t FakeVoiceLib::bad_frees() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_frees_;
}
std::optional<ClientUIFunctions> FakeVoiceLib::ui() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ui_;
}
std::optional<ClientUIFunctionsRare> FakeVoiceLib::rare() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rare_;
}

// ui() returns a copy and releases the lock, so the callback may call table functions without a
// deadlock. The join makes this return only after the callback has finished, so a test must not
// hold a lock the callback needs. With no table or an empty slot, nothing happens.
void FakeVoiceLib::answer(std::uint64_t handler, unsigned int error, const char* return_code, const char* message,
                          const char* extra) {
    const auto table = ui();
    if (!table || !table->onServerErrorEvent) return;
    // Capturing by reference is fine only because the join below keeps this frame alive until the
    // thread ends.
    std::thread library_thread([&] { table->onServerErrorEvent(handler, message, error, return_code, extra); });
    library_thread.join();
}

// Decides the code in a fixed order: scripted result, init check, handler check. For handler 7,
// getClientID answers lib_not_initialized before init, invalid_handler_id after init, and 0 once
// add_handler(7, ...) has run.
unsigned int FakeVoiceLib::call(const std::string& function, const std::string& arguments,
                                std::optional<std::uint64_t> handler) {
    // Done before mutex_ is taken, so no CallLog code runs under it. With several calling threads
    // the two lists may therefore differ in order.
    if (shared_log_) shared_log_->add("voice." + function);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(function + "(" + arguments + ")");
    // The entry is already in calls_ here, so a thread woken from called_ finds it as soon as it
    // gets the lock.
    called_.notify_all();
    if (auto scripted = results_.find(function); scripted != results_.end()) return scripted->second;
    // Has to come before the next test, because initialised_ is still false when the first
    // initClientLib arrives.
    if (function == "initClientLib") return 0;
    if (!initialised_) return cverr::lib_not_initialized;
    // Skipped for functions that pass nullopt, which belong to no connection.
    if (handler && !handlers_.count(*handler)) return cverr::invalid_handler_id;
    return 0;
}

// Registers the address so that free_block can recognise it. The bytes are uninitialised and the
// calling function fills them.
void* FakeVoiceLib::hand_out(std::size_t bytes) {
    void* block = std::malloc(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.insert(block);
    return block;
}

unsigned int FakeVoiceLib::free_block(void* pointer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back("freeMemory()");
        // An address that isn't registered is counted and never reaches std::free, so a wrong free
        // in the tested code shows up in bad_frees() instead of corrupting the heap.
        if (!blocks_.erase(pointer)) {
            ++bad_frees_;
            return cverr::invalid_parameter;
        }
    }
    // Must follow the erase. If the memory were freed first, another thread's malloc could get the
    // same address, its insert would change nothing, and the erase would then drop the new block's
    // entry.
    std::free(pointer);
    return 0;
}

// Copies the tables and folder texts, so the caller's may go away after the call. A null table
// leaves its optional empty; a null folder becomes an empty text.
void FakeVoiceLib::init(const ClientUIFunctions* ui, const ClientUIFunctionsRare* rare, int log_types,
                        const char* log_folder, const char* resources_folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialised_) return;  // a second init keeps the first tables, as the library does
    initialised_ = true;
    if (ui) ui_ = *ui;
    if (rare) rare_ = *rare;
    log_types_ = log_types;
    log_folder_ = log_folder ? log_folder : "";
    resources_folder_ = resources_folder ? resources_folder : "";
}

// Drops the tables, so answer() falls silent and the next init can store new ones. Handlers,
// records and outstanding blocks stay, so a test can still check for leaks afterwards.
void FakeVoiceLib::destroy() {
    std::lock_guard<std::mutex> lock(mutex_);
    initialised_ = false;
    ui_.reset();
    rare_.reset();
}

void FakeVoiceLib::destroy_handler(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.erase(id);
}
// nullopt means the handler is unknown, which differs from a known handler with status 0.
std::optional<int> FakeVoiceLib::status_of(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return std::nullopt;
    return it->second;
}
std::optional<std::uint16_t> FakeVoiceLib::client_id_of(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = client_ids_.find(id);
    if (it == client_ids_.end()) return std::nullopt;
    return it->second;
}
// A text from set_client_variable wins over the connection model. From the model only texts count:
// an int stored under kind 'c' gives nullopt here, which f_getClientVariableAsString turns into
// 512.
std::optional<std::string> FakeVoiceLib::client_variable(std::uint64_t handler, std::uint16_t client,
                                                         std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = client_variables_.find({handler, client, index});
    if (it != client_variables_.end()) return it->second;
    // The connection model's texts answer too.
    const auto model = values_.find({handler, 'c', client, index});
    if (model != values_.end())
        if (const auto* text = std::get_if<std::string>(&model->second)) return *text;
    return std::nullopt;
}
std::vector<std::uint64_t> FakeVoiceLib::handler_ids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint64_t> out;
    for (const auto& [id, status] : handlers_) out.push_back(id);
    return out;
}
std::vector<std::uint8_t> FakeVoiceLib::exported_cache() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exported_cache_;
}
// Keeps a copy, as the caller's buffer may be reused after the call. Null data is kept as nullopt,
// while a valid pointer with length 0 or less gives an empty vector; the clamp stops a negative
// length from putting the end before the start.
void FakeVoiceLib::loaded_cache(const void* data, int length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!data) {
        loaded_caches_.push_back(std::nullopt);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    loaded_caches_.push_back(std::vector<std::uint8_t>(bytes, bytes + (length > 0 ? length : 0)));
}
// A null code replaces the earlier one with an empty text, so last_return_code() can't tell null
// from empty. The recorded call can, since it shows <null>.
void FakeVoiceLib::keep_return_code(const char* code) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_return_code_ = code ? code : "";
}

}  // namespace cv_testing
