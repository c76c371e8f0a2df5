// Helpers over the voice library that hand back owned copies of its results with its error code.
// Re-entrant; they run on the caller's thread and keep no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "page_api/page_values.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui::bind_helpers {

struct TextResult {
    std::string text;
    std::uint32_t error = 0;
};

struct HandlerListResult {
    std::vector<std::uint64_t> ids;
    std::uint32_t error = 0;
};

// The library's handler ids in its order. With `destroy_disconnected`, a handler whose status reads
// 0 is destroyed and left out; a handler whose status cannot be read stays. On a failed listing:
// no ids and the library's code.
HandlerListResult get_server_connection_handler_list(const VoiceLibApi& api, bool destroy_disconnected);

// One client property as text; empty text with the library's code on failure.
TextResult get_client_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id,
                                         std::size_t property_index);

// One channel property as text; empty text with the library's code on failure.
TextResult get_channel_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id,
                                          std::size_t property_index);
// One property of the own client as text.
TextResult get_client_self_variable_as_string(const VoiceLibApi& api, std::uint64_t connection,
                                              std::size_t property_index);
// One server property as text.
TextResult get_server_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::size_t property_index);

// Sound modes and devices. `capture` non-zero selects the capture side, 0 the playback side. A
// device is the map {"id", "name"} (texts). On a failure: empty values with the library's code.
struct ModeListResult {
    std::vector<std::string> modes;
    std::uint32_t error = 0;
};
struct DeviceListResult {
    std::vector<PropertyMap> devices;
    std::uint32_t error = 0;
};
struct DeviceResult {
    PropertyMap device;
    std::uint32_t error = 0;
};
// The identifier of the device a connection uses and whether it is the mode's default device.
struct CurrentDeviceResult {
    bool is_default = false;
    std::string id;
    std::uint32_t error = 0;
};
ModeListResult get_mode_list(const VoiceLibApi& api, int capture);
TextResult get_default_mode(const VoiceLibApi& api, int capture);
DeviceListResult get_device_list(const VoiceLibApi& api, int capture, const std::string& mode);
DeviceResult get_default_device(const VoiceLibApi& api, int capture, const std::string& mode);
TextResult get_current_mode(const VoiceLibApi& api, int capture, std::uint64_t connection);
CurrentDeviceResult get_current_device(const VoiceLibApi& api, int capture, std::uint64_t connection);
// The mode and identifier go to the library unchanged (an empty identifier: the mode's default).
std::uint32_t open_device(const VoiceLibApi& api, int capture, std::uint64_t connection, const std::string& mode,
                          const std::string& device_id);
std::uint32_t close_device(const VoiceLibApi& api, int capture, std::uint64_t connection);

// Capture preprocessor and playback values. A failed read gives the empty text or 0.0 with the
// library's code.
TextResult get_preprocessor_value(const VoiceLibApi& api, std::uint64_t connection, const std::string& key);
struct PlaybackValueResult {
    float value = 0.0f;
    std::uint32_t error = 0;
};
PlaybackValueResult get_playback_value(const VoiceLibApi& api, std::uint64_t connection, const std::string& key);
// Playback side (capture 0): sets the playback value. Capture side: 3 without setting when the
// preprocessor already holds exactly `value`, else the setter's code (a failed read still sets).
std::uint32_t set_audio_value(const VoiceLibApi& api, int capture, std::uint64_t connection, const std::string& key,
                              const std::string& value);
// The first connection, in the library's order, whose own "client_input_hardware" reads non-zero;
// 0 when none does or the list cannot be read.
std::uint64_t find_capturing_connection(const VoiceLibApi& api);
// Ends `ids` with a 0 unless it already ends with one (an empty list becomes [0]), then sends the
// mute (or unmute) request with `return_code` (null: no answer awaited).
std::uint32_t request_clients_mute(const VoiceLibApi& api, std::uint64_t connection, std::vector<std::uint16_t>& ids,
                                   bool mute, const char* return_code);

// Property readers: one map per object keyed by the property number in decimal. A property whose
// getter fails is absent; an unknown connection or object gives an empty map. Passwords, keys and
// other internal properties are never read (see property_readers.cpp for the lists).
PropertyMap get_channel_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id);
// Empty when the own client id cannot be read. The own client's talking flag (4) comes from the
// own-client getter.
PropertyMap get_client_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id);
PropertyMap get_client_connection_properties(const VoiceLibApi& api, std::uint64_t connection,
                                             std::uint16_t client_id);
PropertyMap get_server_connection_properties(const VoiceLibApi& api, std::uint64_t connection);
// Client id 0 reads the server connection's statistics, another id that client's.
PropertyMap get_connection_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id);
PropertyMap get_server_properties(const VoiceLibApi& api, std::uint64_t connection);

// Writes the channel properties the map holds under their decimal numbers, each only with its
// kind's alternative (integer for integers and flags, unsigned 64-bit, text). The code of the
// last property set in number order, or 3 when none was set.
std::uint32_t set_channel_variables(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id,
                                    PropertyMap values);

// The clients of a channel ({"id", "properties"}) or, with channel 0, of the whole server
// ({"id", "channel_id", "properties"}); the own client first, the rest in the library's order.
// Throws std::logic_error "Couldn't get client id", "Couldn't get channel client list" or
// "Couldn't get client list".
std::vector<PropertyMap> get_clients(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id);

// The build number in the server's version text ("... [Build: N]"); 0 when it cannot be read,
// has no tag, does not convert, or is implausibly large (5680278000 or more).
std::uint64_t get_server_build_number(const VoiceLibApi& api, std::uint64_t connection);
// The same over a version text.
std::uint64_t build_number_of_version(const std::string& version);

// MD5 of the bytes as 32 lower-case hex digits; empty for no bytes.
std::string md5_hex(const void* bytes, std::size_t size);
std::string md5_hex_of_string(const std::string& text);
// MD5 of a file's bytes, read 64 KiB at a time (the file may be large and chosen by a server);
// empty for a missing, unreadable or empty file.
std::string md5_hex_of_file(const std::filesystem::path& path);
// Each byte of `text` as two lower-case hex digits: the folder name of a server's unique identifier.
std::string hex_of_bytes(const std::string& text);
// The avatar name of a client: its unique identifier (property 0) turned into the library's file
// name (40 letters). On failure an empty text with the code of the step that failed.
TextResult get_avatar_identifier(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id);

// The unique identifier of an identity text (519 for a text the library cannot read).
TextResult identity_to_unique_id(const VoiceLibApi& api, const std::string& identity);
// The identity text raised to `level`; the library's code when it cannot (or was stopped).
TextResult raise_identity_security_level(const VoiceLibApi& api, const std::string& identity, std::int32_t level);

// The client ids on the connection's whisper allow-list (empty when the library refuses).
std::vector<std::uint16_t> get_whisper_allow_list(const VoiceLibApi& api, std::uint64_t connection);
// Whether the client is on the allow-list (false when the library refuses).
bool is_whisper_allowed(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id);
// Whether the own client carries an account id (property 61) on the connection.
bool has_own_mycorvelant_id(const VoiceLibApi& api, std::uint64_t connection);

// Stops every connection whose status reads other than 0 with `quit_message`, destroys every
// handler, then destroys the library.
void shutdown_client_lib(const VoiceLibApi& api, const std::string& quit_message);

}  // namespace com::corvelant::client::ui::bind_helpers
