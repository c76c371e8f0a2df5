#include "connection_state/server_connection_state.h"

namespace com::corvelant::client::ui {

ServerConnectionState::ServerConnectionState(const VoiceLibApi& api, std::uint64_t id)
    : handler_id(id), whisper_receive(api, id), file_transfers(new FiletransferManager(api, id)) {
    // A new connection accepts whispers from everybody.
    whisper_receive.set_mode(2);
}

ServerConnectionState::~ServerConnectionState() { file_transfers->shutdown(); }

}  // namespace com::corvelant::client::ui
