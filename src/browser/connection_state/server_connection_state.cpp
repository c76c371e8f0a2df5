/*
 * Sets up and tears down a connection's record and runs its subscription lists and created-channel
 * queue. Callbacks append single ids under `mutex`, and a take hands the collected ids over and
 * makes room for more. The size limit and its one-time log line come from fits(), which relies on
 * the caller's lock.
 */
#include "connection_state/server_connection_state.h"

namespace com::corvelant::client::ui {

ServerConnectionState::ServerConnectionState(const VoiceLibApi& api, std::uint64_t id)
    : handler_id(id), whisper_receive(api, id), file_transfers(new FiletransferManager(api, id)) {
    // A new connection accepts whispers from everybody.
    whisper_receive.set_mode(2);
}

// Runs before the members are destroyed. The manager is reference counted and may outlive the
// record's own reference, so it is shut down explicitly.
ServerConnectionState::~ServerConnectionState() { file_transfers->shutdown(); }
void ServerConnectionState::add_client_id(std::uint16_t client_id) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!fits(pending_client_ids.size(), subscription_clients_overflow_, "subscription client")) return;
    pending_client_ids.push_back(client_id);
}

void ServerConnectionState::add_subscribed_channel(std::uint64_t channel_id) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!fits(pending_subscribed_channels.size(), subscribed_overflow_, "subscribed channel")) return;
    pending_subscribed_channels.push_back(channel_id);
}

ServerConnectionState::Subscription ServerConnectionState::take_subscription() {
    std::lock_guard<std::mutex> lock(mutex);
    Subscription taken;
    // Swapping with empty vectors moves both lists out without copying, under one lock, so no id
    // can slip in between the two.
    taken.channels.swap(pending_subscribed_channels);
    taken.clients.swap(pending_client_ids);
    subscribed_overflow_ = subscription_clients_overflow_ = false;
    return taken;
}

void ServerConnectionState::add_unsubscribed_channel(std::uint64_t channel_id) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!fits(pending_unsubscribed_channels.size(), unsubscribed_overflow_, "unsubscribed channel")) return;
    pending_unsubscribed_channels.push_back(channel_id);
}

std::vector<std::uint64_t> ServerConnectionState::take_unsubscription() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::uint64_t> taken;
    taken.swap(pending_unsubscribed_channels);
    unsubscribed_overflow_ = false;
    return taken;
}

void ServerConnectionState::add_created_channel(std::uint64_t channel_id) {
    std::lock_guard<std::mutex> lock(mutex);
    // Drops the oldest id when full, unlike the other lists, which refuse the newest: with 64
    // waiting, a 65th pushes out the first.
    if (created_channels.size() >= kCreatedChannelsKept) created_channels.pop_front();
    created_channels.push_back(channel_id);
}

std::optional<std::uint64_t> ServerConnectionState::take_created_channel() {
    std::lock_guard<std::mutex> lock(mutex);
    if (created_channels.empty()) return std::nullopt;
    const std::uint64_t id = created_channels.front();
    created_channels.pop_front();
    return id;
}

}  // namespace com::corvelant::client::ui
