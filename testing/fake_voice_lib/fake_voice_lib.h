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
#include <tuple>
#include <variant>
#include <vector>
#include <condition_variable>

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
    // The connection model. Channels and clients are listed in the order given; a value a test did
    // not set answers 512 from its getter, a value of another type 1538.
    struct Channel {
        std::uint64_t id = 0;
        std::uint64_t parent = 0;
        std::uint64_t order = 0;  // property 8, read as unsigned 64-bit
        std::string name;         // property 0
    };
    void set_channels(std::uint64_t handler, std::vector<Channel> channels);
    // The client `id` in `channel`; its nickname is property 1.
    void add_client(std::uint64_t handler, std::uint16_t id, std::uint64_t channel, std::string nickname = {});
    using Value = std::variant<int, std::uint64_t, std::string, double>;
    // kind: 'h' channel, 'c' client, 'o' own client, 's' server, 'n' client connection, 'v' server connection.
    void set_value(std::uint64_t handler, char kind, std::uint64_t object, std::size_t index, Value value);
    std::optional<Value> value(std::uint64_t handler, char kind, std::uint64_t object, std::size_t index) const;
    void set_status(std::uint64_t handler, int status);
    // Fires slot 0 (connect status) on a thread of its own and waits for it.
    void fire_status(std::uint64_t handler, int status, unsigned int error);
    // Waits until `function` was called at least `times` times (false after `timeout_ms`).
    bool wait_count(const std::string& function, std::size_t times, int timeout_ms = 10000) const;

    // Sound modes and devices, per side (capture true or false). Devices are (name, identifier); the
    // first device of a mode is its default. A device opened with an empty identifier is the mode's
    // default; an unknown mode or device is refused with 1538.
    void set_sound_modes(bool capture, std::vector<std::string> modes, std::string default_mode);
    void add_sound_device(bool capture, const std::string& mode, std::string name, std::string id);
    struct OpenDevice {
        std::string mode, id;
        bool is_default = false;
    };
    std::optional<OpenDevice> open_device(std::uint64_t handler, bool capture) const;
    // Used by the table's functions.
    std::vector<std::string> sound_modes(bool capture) const;
    std::string default_sound_mode(bool capture) const;
    std::optional<std::vector<std::pair<std::string, std::string>>> sound_devices(bool capture,
                                                                                  const std::string& mode) const;
    unsigned int open_sound(std::uint64_t handler, bool capture, const std::string& mode, const std::string& id);
    void close_sound(std::uint64_t handler, bool capture);

    // File transfers: requestFile records a transfer and hands out ids 1, 2, ... (a scripted
    // result refuses it); its size and bytes done are what the test sets; haltTransfer marks it.
    struct Transfer {
        std::uint64_t handler = 0, channel = 0;
        std::string file, local_directory;
        int overwrite = 0, resume = 0;
        std::uint64_t size = 0, done = 0;
        bool halted = false, gone = false;  // gone: the library forgot it (reads answer 2049)
    };
    void set_transfer_progress(std::uint16_t id, std::uint64_t size, std::uint64_t done);
    void forget_transfer(std::uint16_t id);
    std::optional<Transfer> transfer(std::uint16_t id) const;
    std::vector<std::uint16_t> transfer_ids() const;
    // Used by the table's functions.
    std::uint16_t add_transfer(Transfer transfer);
    bool transfer_values(std::uint16_t id, std::uint64_t* size, std::uint64_t* done) const;
    void halt_transfer(std::uint16_t id);
    // A request carrying a return code that the library accepts for `function` is answered with
    // `error` (slot 19, on a thread of its own) before the request returns: a server that answers
    // faster than the caller can file its wait.
    void answer_during(const std::string& function, unsigned int error);
    std::optional<unsigned int> answer_during_of(const std::string& function) const;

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
    std::uint64_t spawn();
    std::vector<std::uint64_t> channel_ids(std::uint64_t handler) const;
    std::optional<std::uint64_t> parent_of(std::uint64_t handler, std::uint64_t channel) const;
    std::vector<std::uint16_t> client_ids(std::uint64_t handler, std::optional<std::uint64_t> channel) const;
    std::optional<std::uint64_t> channel_of(std::uint64_t handler, std::uint16_t client) const;
    std::vector<std::uint16_t> whisper_list(std::uint64_t handler) const;
    bool whisper_allowed(std::uint64_t handler, std::uint16_t client) const;
    void whisper_allow(std::uint64_t handler, std::uint16_t client);
    bool whisper_remove(std::uint64_t handler, std::uint16_t client);

private:
    CallLog* shared_log_;
    mutable std::mutex mutex_;
    mutable std::condition_variable called_;
    std::map<std::uint64_t, std::vector<Channel>> channels_;
    std::map<std::uint64_t, std::vector<std::pair<std::uint16_t, std::uint64_t>>> clients_;
    std::map<std::tuple<std::uint64_t, char, std::uint64_t, std::size_t>, Value> values_;
    std::map<std::uint64_t, std::set<std::uint16_t>> whispers_;
    std::uint64_t next_handler_ = 1;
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
    struct SoundSide {
        std::vector<std::string> modes;
        std::string default_mode;
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> devices;
    };
    SoundSide sound_[2];
    std::map<std::pair<std::uint64_t, bool>, OpenDevice> open_sound_;
    std::map<std::uint16_t, Transfer> transfers_;
    std::uint16_t next_transfer_ = 1;
    std::string last_return_code_;
    std::map<std::string, unsigned int> answer_during_;
    std::set<void*> blocks_;
    std::size_t bad_frees_ = 0;
};

}  // namespace cv_testing
