// A scripted stand-in for the voice library behind VoiceLibApi. One fake is current at a time
// (its constructor installs it, its destructor removes it); the table's functions reach it.
//
// - Result codes are scripted per function name ("requestSendServerTextMsg", ...); unscripted
//   calls answer as a library would: 1801 before init, 1799 for an unknown handler id, else 0.
// - Every call is recorded as "name(arguments)" in its own list and, when given, in a shared
//   CallLog ("voice.name").
// - Blocks handed out (handler lists, texts, cache) are counted against cv3client-style frees;
//   outstanding() is what the caller leaked, bad_frees() what it freed that was not handed out.
// - The callback tables passed to initClientLib are kept; tests fire their slots from any thread.
// - Requests that carry a return code keep it; answer() fires slot 19 with it, as the server's
//   "error" answer would.
// Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "voice_lib/voice_lib_api.h"

namespace cv_testing {

class FakeVoiceLib {
public:
    explicit FakeVoiceLib(CallLog* shared_log = nullptr);
    ~FakeVoiceLib();
    FakeVoiceLib(const FakeVoiceLib&) = delete;
    FakeVoiceLib& operator=(const FakeVoiceLib&) = delete;

    static com::corvelant::client::ui::VoiceLibApi api();

    // Scripting.
    void set_result(const std::string& function, unsigned int code);
    void add_handler(std::uint64_t id, int status);
    void set_client_id(std::uint64_t handler, std::uint16_t client_id);
    void set_client_variable(std::uint64_t handler, std::uint16_t client_id, std::size_t index, std::string text);
    void set_exported_cache(std::vector<std::uint8_t> bytes);
    // Starts the fake as if initClientLib had run before (tables absent).
    void set_initialised(bool initialised);

    // What was called.
    std::vector<std::string> calls() const;
    std::size_t count(const std::string& function) const;
    bool initialised() const;
    int log_types() const;
    std::string log_folder() const;
    std::string resources_folder() const;
    // The bytes of every loadClientLibCache call; nullopt for a null pointer.
    std::vector<std::optional<std::vector<std::uint8_t>>> loaded_caches() const;
    std::set<std::uint64_t> handlers() const;
    std::string last_return_code() const;
    std::size_t outstanding() const;
    std::size_t bad_frees() const;

    // The callback tables of the first initClientLib (nullopt before).
    std::optional<ClientUIFunctions> ui() const;
    std::optional<ClientUIFunctionsRare> rare() const;
    // Fires slot 19 (server error answer) with the given return code on a thread of its own and
    // waits for it; a null return code is passed as null.
    void answer(std::uint64_t handler, unsigned int error, const char* return_code, const char* message = "",
                const char* extra = nullptr);

    // Used by the table's functions.
    static FakeVoiceLib* current();
    unsigned int call(const std::string& function, const std::string& arguments, std::optional<std::uint64_t> handler);
    void* hand_out(std::size_t bytes);
    unsigned int free_block(void* pointer);
    void init(const ClientUIFunctions* ui, const ClientUIFunctionsRare* rare, int log_types, const char* log_folder,
              const char* resources_folder);
    void destroy();
    void destroy_handler(std::uint64_t id);
    std::optional<int> status_of(std::uint64_t id) const;
    std::optional<std::uint16_t> client_id_of(std::uint64_t id) const;
    std::optional<std::string> client_variable(std::uint64_t handler, std::uint16_t client, std::size_t index) const;
    std::vector<std::uint64_t> handler_ids() const;
    std::vector<std::uint8_t> exported_cache() const;
    void loaded_cache(const void* data, int length);
    void keep_return_code(const char* code);

private:
    CallLog* shared_log_;
    mutable std::mutex mutex_;
    std::map<std::string, unsigned int> results_;
    std::map<std::uint64_t, int> handlers_;
    std::map<std::uint64_t, std::uint16_t> client_ids_;
    std::map<std::tuple<std::uint64_t, std::uint16_t, std::size_t>, std::string> client_variables_;
    std::vector<std::uint8_t> exported_cache_;
    std::vector<std::string> calls_;
    bool initialised_ = false;
    int log_types_ = 0;
    std::string log_folder_, resources_folder_;
    std::vector<std::optional<std::vector<std::uint8_t>>> loaded_caches_;
    std::optional<ClientUIFunctions> ui_;
    std::optional<ClientUIFunctionsRare> rare_;
    std::string last_return_code_;
    std::set<void*> blocks_;
    std::size_t bad_frees_ = 0;
};

}  // namespace cv_testing
