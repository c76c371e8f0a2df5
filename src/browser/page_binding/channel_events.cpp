// The channel and client change events: creation (with the created-channel queue and the
// subscription of the new channel), deletion, moves, updates and edits, descriptions and
// passwords, the subscription lists, group membership changes, permission hints and the chat
// notices.
//
// Every handler runs on the library thread that reports. Channel ids reach the page as decimal
// texts; library texts as text (null as empty). A subscription report for a connection without a
// record writes one error line and does nothing else; other reports still reach the page.
#include <string>
#include <utility>
#include <vector>

#include "app_logger/app_logger.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// Logged as the reason when a report names a connection that has no record.
constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";
// Property numbers handed to the library's variable readers. They are plain indexes, so the
// compiler cannot notice if one stops matching the library's own numbering.
constexpr std::size_t kChannelDescription = 2;
constexpr std::size_t kChannelOrder = 8;
constexpr std::size_t kClientInheritedChannel = 59;

// Building a std::string from a null pointer is undefined behaviour, so the pointer is tested
// first.
std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }

// When makeInvoker yields nothing, the "invoker" key is left out altogether instead of being sent
// empty, so a reader of the payload must expect it to be absent.
void add_invoker(PropertyMap& payload, uint16_t id, const char* name, const char* uid) {
    if (auto invoker = ClientLibEvents::makeInvoker(id, name, uid)) payload["invoker"] = VariantType(std::move(*invoker));
}

// Starts the payload of the handlers that send a single map. The connection id goes in as an
// integer, whereas the handlers add channel ids as text.
PropertyMap base(uint64_t id) {
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(id);
    return payload;
}

// Keeps the order and the length of the list: {12, 7} becomes {"12", "7"}, and an empty list stays
// empty. Text carries all 64 bits, while a JavaScript number is exact only up to 2^53.
std::vector<std::string> texts_of(const std::vector<std::uint64_t>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const std::uint64_t id : ids) out.push_back(std::to_string(id));
    return out;
}

}  // namespace

// Works in a fixed order: queue the channel if this client created it, tell the page, then
// subscribe to the channel. A missing record or a refused subscription costs one log line, and the
// event goes out in both cases.
void ClientLibEvents::onNewChannelCreatedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                               uint64_t parent, uint16_t invoker_id, const char* invoker_name,
                                               const char* invoker_uid) {
    const VoiceLibApi& api = binding.voiceLib();
    std::uint16_t own_id = 0;
    // Only channels made by this client are queued: with own id 5, a channel created by client 7
    // is skipped. If the own id cannot be read, the channel counts as someone else's and is not
    // queued either.
    if (api.getClientID(id, &own_id) == cverr::ok && invoker_id == own_id) {
        // Queued before the event: the createChannel answer that follows finds it.
        if (const auto record = binding.connection(id))
            record->add_created_channel(channel);
        else
            app_log(spdlog::level::err, "onNewChannelCreatedEvent: {}, {}", id, kMissingRecord);
    }
    PropertyMap payload = base(id);
    payload["channel_id"] = VariantType(std::to_string(channel));
    payload["channel_parent_id"] = VariantType(std::to_string(parent));
    // The report brings only ids and the invoker, so the properties are read from the library at
    // this moment.
    payload["properties"] = VariantType(bind_helpers::get_channel_properties(api, id, channel));
    add_invoker(payload, invoker_id, invoker_name, invoker_uid);
    binding.emit_event("channelCreatedEvent", payload);
    // The array is a list ended by 0, so this one names a single channel. Without the final 0 the
    // library could not tell where the list stops.
    const std::uint64_t subscribe[] = {channel, 0};
    // No return code is passed, so the outcome is tied to no page request, and only a refusal
    // given at once is noticed here.
    if (api.requestChannelSubscribe(id, subscribe, nullptr) != cverr::ok)
        app_log(spdlog::level::err, "Couldn't subscribe to channel.");
}

// Built from the report's arguments alone. Nothing is read from the library, so the event does not
// depend on the deleted channel still being known there.
void ClientLibEvents::onDelChannelEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                        uint16_t invoker_id, const char* invoker_name, const char* invoker_uid) {
    PropertyMap payload = base(id);
    payload["channel_id"] = VariantType(std::to_string(channel));
    add_invoker(payload, invoker_id, invoker_name, invoker_uid);
    binding.emit_event("delChannelEvent", payload);
}

void ClientLibEvents::onChannelMoveEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                         uint64_t new_parent, uint16_t invoker_id, const char* invoker_name,
                                         const char* invoker_uid) {
    // The report tells the new parent but not the position, so the order is read separately.
    std::uint64_t order = 0;
    if (binding.voiceLib().getChannelVariableAsUInt64(id, channel, kChannelOrder, &order) != cverr::ok) {
        app_log(spdlog::level::err, "onChannelMoveEvent: Couldn't get channel order.");
        // Set again in case the failed call wrote to the variable. The move is still announced,
        // with "0" as its order.
        order = 0;
    }
    PropertyMap payload = base(id);
    payload["channel_id"] = VariantType(std::to_string(channel));
    payload["new_parent_channel_id"] = VariantType(std::to_string(new_parent));
    payload["order"] = VariantType(std::to_string(order));
    add_invoker(payload, invoker_id, invoker_name, invoker_uid);
    binding.emit_event("channelMoveEvent", payload);
}

// This report names no invoker, so the payload never has an "invoker" key. That is what sets it
// apart from onChannelEditedEvent, which otherwise sends the same keys.
void ClientLibEvents::onUpdateChannelEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel) {
    PropertyMap payload = base(id);
    payload["channel_id"] = VariantType(std::to_string(channel));
    payload["properties"] = VariantType(bind_helpers::get_channel_properties(binding.voiceLib(), id, channel));
    binding.emit_event("updateChannelEvent", payload);
}

// The report does not say what was edited, so the page receives the channel's properties as the
// library holds them now and has to compare them itself if it needs the difference.
void ClientLibEvents::onChannelEditedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                           uint16_t invoker_id, const char* invoker_name, const char* invoker_uid) {
    PropertyMap payload = base(id);
    payload["channel_id"] = VariantType(std::to_string(channel));
    payload["properties"] = VariantType(bind_helpers::get_channel_properties(binding.voiceLib(), id, channel));
    add_invoker(payload, invoker_id, invoker_name, invoker_uid);
    binding.emit_event("channelEditedEvent", payload);
}

void ClientLibEvents::onUpdateClientEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client,
                                          uint16_t invoker_id, const char* invoker_name, const char* invoker_uid) {
    PropertyMap payload = base(id);
    // Client ids have 16 bits and fit a number exactly, so they are sent as numbers and not as
    // text like the channel ids.
    payload["client_id"] = VariantType(client);
    // The changed property is not named in the report, so the client's properties are read anew
    // for each update.
    payload["properties"] = VariantType(bind_helpers::get_client_properties(binding.voiceLib(), id, client));
    add_invoker(payload, invoker_id, invoker_name, invoker_uid);
    binding.emit_event("updateClientEvent", payload);
}

// The report names just the channel, so the text has to be fetched here. A refused request or a
// failed read ends the handler with no event and no log line, and the page then keeps whatever it
// had.
void ClientLibEvents::onChannelDescriptionUpdateEvent(CVBindingBrowser& binding, cv3_scHandlerID id,
                                                      uint64_t channel) {
    const VoiceLibApi& api = binding.voiceLib();
    if (api.requestChannelDescription(id, channel, nullptr) != cverr::ok) return;
    auto description = bind_helpers::get_channel_variable_as_string(api, id, channel, kChannelDescription);
    if (description.error != cverr::ok) return;
    PropertyMap payload = base(id);
    payload["channel_id"] = VariantType(std::to_string(channel));
    payload["description"] = VariantType(std::move(description.text));
    binding.emit_event("channelDescriptionUpdateEvent", payload);
}

// Tells only that the password changed, as the report does not bring the password itself. The
// event has two positional arguments, the connection id and then the channel, and no map.
void ClientLibEvents::onChannelPasswordChangedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel) {
    binding.emit_event("channelPasswordChangedEvent", static_cast<std::uint64_t>(id), std::to_string(channel));
}

// Only collects: nothing is sent to the page here. Reports for channels 4 and 9 wait in the record
// until onChannelSubscribeFinishedEvent takes them and sends one event for the whole batch.
void ClientLibEvents::onChannelSubscribeEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onChannelSubscribeEvent: {}, {}", id, kMissingRecord);
        return;
    }
    record->add_subscribed_channel(channel);
}

// Closes the batch that onChannelSubscribeEvent gathered. The page hears of the channels first,
// and the volume settings of the clients that came with them are applied after that.
void ClientLibEvents::onChannelSubscribeFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onChannelSubscribeFinishedEvent: {}, {}", id, kMissingRecord);
        return;
    }
    // Channels and clients are taken from the record in one call and kept in a local value,
    // because both are needed below and the record is not asked a second time.
    auto taken = record->take_subscription();
    // The connection id comes last, after the values the page has always read first.
    binding.emit_event("channelsSubscribeEvent", texts_of(taken.channels), static_cast<std::uint64_t>(id));
    const ConnectPorts& ports = binding.connectPorts();
    // The port may be unset, so it is tested before the call; a batch without clients needs no
    // call at all.
    if (!taken.clients.empty() && ports.apply_client_volume_settings)
        ports.apply_client_volume_settings(id, taken.clients);
}

// The counterpart of onChannelSubscribeEvent: the channel is stored in a list of its own and waits
// for the finished report.
void ClientLibEvents::onChannelUnsubscribeEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onChannelUnsubscribeEvent: {}, {}", id, kMissingRecord);
        return;
    }
    record->add_unsubscribed_channel(channel);
}

// Sends its arguments in the same order as channelsSubscribeEvent, the list and then the
// connection id. No clients are taken here and no volume settings follow.
void ClientLibEvents::onChannelUnsubscribeFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    const auto record = binding.connection(id);
    if (!record) {
        app_log(spdlog::level::err, "onChannelUnsubscribeFinishedEvent: {}, {}", id, kMissingRecord);
        return;
    }
    binding.emit_event("channelsUnsubscribeEvent", texts_of(record->take_unsubscription()),
                       static_cast<std::uint64_t>(id));
}

void ClientLibEvents::onClientChannelGroupChangedEvent(CVBindingBrowser& binding, cv3_scHandlerID id,
                                                       uint64_t group, uint64_t channel, uint16_t client,
                                                       uint16_t invoker_id, const char* invoker_name,
                                                       const char* invoker_uid) {
    std::uint64_t inherited = 0;
    if (binding.voiceLib().getClientVariableAsUInt64(id, client, kClientInheritedChannel, &inherited) !=
        cverr::ok)
        inherited = channel;
    PropertyMap payload = base(id);
    payload["client_id"] = VariantType(client);
    payload["channel_id"] = VariantType(std::to_string(channel));
    payload["channel_group_id"] = VariantType(std::to_string(group));
    payload["channel_group_inherited_channel_id"] = VariantType(std::to_string(inherited));
    add_invoker(payload, invoker_id, invoker_name, invoker_uid);
    binding.emit_event("clientChannelGroupChangedEvent", payload);
}

namespace {

// The common part of the two server group events; each handler adds server_group_id itself before
// it emits. The client's name and unique id come from the report and not from a lookup by client
// id, and their keys are present even when the texts are null, unlike "invoker".
PropertyMap group_membership(uint64_t id, uint16_t client, const char* name, const char* uid, uint16_t invoker_id,
                             const char* invoker_name, const char* invoker_uid) {
    PropertyMap payload = base(id);
    payload["client_id"] = VariantType(client);
    payload["client_name"] = VariantType(text_of(name));
    payload["client_unique_id"] = VariantType(text_of(uid));
    add_invoker(payload, invoker_id, invoker_name, invoker_uid);
    return payload;
}

}  // namespace

void ClientLibEvents::onServerGroupClientAddedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client,
                                                    const char* name, const char* uid, uint64_t group,
                                                    uint16_t invoker_id, const char* invoker_name,
                                                    const char* invoker_uid) {
    PropertyMap payload = group_membership(id, client, name, uid, invoker_id, invoker_name, invoker_uid);
    payload["server_group_id"] = VariantType(group);
    binding.emit_event("serverGroupClientAddedEvent", payload);
}

void ClientLibEvents::onServerGroupClientDeletedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client,
                                                      const char* name, const char* uid, uint64_t group,
                                                      uint16_t invoker_id, const char* invoker_name,
                                                      const char* invoker_uid) {
    PropertyMap payload = group_membership(id, client, name, uid, invoker_id, invoker_name, invoker_uid);
    payload["server_group_id"] = VariantType(std::to_string(group));
    binding.emit_event("serverGroupClientDeletedEvent", payload);
}

void ClientLibEvents::onClientPermissionHintsEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client,
                                                   int flags) {
    PropertyMap payload = base(id);
    payload["client_id"] = VariantType(client);
    // The cast keeps the bits and drops the sign, so the page never sees a negative number: a
    // value of -1 would arrive as 4294967295.
    payload["flags"] = VariantType(static_cast<std::uint32_t>(flags));
    binding.emit_event("clientPermissionHintsEvent", payload);
}

// Has the same shape as the client hints, but is keyed by a channel id, which goes out as text
// where the client id is a number.
void ClientLibEvents::onChannelPermissionHintsEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel,
                                                    int flags) {
    PropertyMap payload = base(id);
    payload["channel_id"] = VariantType(std::to_string(channel));
    payload["flags"] = VariantType(static_cast<std::uint32_t>(flags));
    binding.emit_event("channelPermissionHintsEvent", payload);
}

void ClientLibEvents::onClientChatClosedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client,
                                              const char* uid) {
    // The arguments are read by position: client, unique id, and the connection id last.
    // clientChatComposing reports put the connection id first, so the two events cannot share one
    // argument list.
    binding.emit_event("clientChatClosedEvent", client, text_of(uid), static_cast<std::uint64_t>(id));
}

void ClientLibEvents::onClientChatComposingEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client,
                                                 const char* uid) {
    binding.emit_event("onClientChatComposingEvent", static_cast<std::uint64_t>(id), client, text_of(uid));
}

void ClientLibEvents::onClientUIDfromClientIDEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint16_t client,
                                                   const char* uid, const char* nickname) {
    // Does not start from base: the connection id travels as the first argument of the event, so
    // this map has no sc_handler_id key and describes the client only.
    PropertyMap who;
    who["id"] = VariantType(client);
    who["nickname"] = VariantType(text_of(nickname));
    who["uid"] = VariantType(text_of(uid));
    binding.emit_event("ClientUIDfromClientIDEvent", static_cast<std::uint64_t>(id), who);
}

}  // namespace com::corvelant::client::ui
