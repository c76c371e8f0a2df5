// The connection status handler and the events around it: "connectStatusChangeEvent",
// "channelsEvent", "clientMoveEvent" and "serverUpdatedEvent".
//
// Status 0: a pending stopConnection is answered (0), every other page call still waiting on the
// connection is answered 1794 (not connected), the connection's record goes, and its capture and
// playback devices close. A connection that never reached status 2 may instead try its next host (1797 with hosts left: nothing is reported)
// or, stopped while connecting (error 0), report nothing. Status 2 makes the record and keeps the
// server's identity (CVBindingBrowser::serverIdentity), which its report names as
// "server_identity" (live and replayed) beside the server's unique id as it stands. Status 4 sends
// the channel tree and the clients of the own channel before the status itself; a replay (a page
// that loaded later) sends every visible client and the server's properties, asks for the group
// lists again, and creates or removes nothing.
//
// Runs on the library's callback threads, the message-handler thread (failures found while serving
// page calls, replays) and never under a lock of its own: the tables it touches have theirs.
#include <exception>
#include <string>
#include <utility>

#include "app_logger/app_logger.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr std::size_t kServerUid = 0;
constexpr std::size_t kServerName = 1;

// Any integer alternative or a double, as unsigned 64-bit.
std::optional<std::uint64_t> number_of(const VariantType& value) {
    const auto& v = value.storage();
    if (const auto* x = std::get_if<std::uint16_t>(&v)) return *x;
    if (const auto* x = std::get_if<std::int32_t>(&v)) return static_cast<std::uint64_t>(static_cast<std::int64_t>(*x));
    if (const auto* x = std::get_if<std::uint32_t>(&v)) return *x;
    if (const auto* x = std::get_if<std::int64_t>(&v)) return static_cast<std::uint64_t>(*x);
    if (const auto* x = std::get_if<std::uint64_t>(&v)) return *x;
    if (const auto* x = std::get_if<double>(&v)) {
        if (!(*x >= 0 && *x < 18446744073709551616.0)) return std::uint64_t{0};
        return static_cast<std::uint64_t>(*x);
    }
    return std::nullopt;
}

// The clients announced at status 4: the own channel's (live) or every visible one (replay). A list
// the library refuses gives none, logged.
std::vector<PropertyMap> clients_to_announce(CVBindingBrowser& binding, std::uint64_t id, bool replay,
                                             std::uint64_t& own_channel) {
    const VoiceLibApi& api = binding.voiceLib();
    try {
        if (replay) return bind_helpers::get_clients(api, id, 0);
        std::uint16_t own_id = 0;
        if (api.getClientID(id, &own_id) != cverr::ok) return {};
        if (api.getChannelOfClient(id, own_id, &own_channel) != cverr::ok) return {};
        // Channel 0 would list the whole server; the own client is always in a channel.
        if (own_channel == 0) return {};
        return bind_helpers::get_clients(api, id, own_channel);
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "connection {}: the clients could not be read: {}", id, error.what());
        return {};
    }
}

void established(CVBindingBrowser& binding, std::uint64_t id, bool replay) {
    const VoiceLibApi& api = binding.voiceLib();
    const ConnectPorts& ports = binding.connectPorts();
    if (!replay) {
        (void)api.requestChannelSubscribeAll(id, nullptr);
        if (bind_helpers::has_own_mycorvelant_id(api, id)) {
            app_log(spdlog::level::debug, "successfully connected with a valid mycvid");
            if (ports.send_sync_state_to_servers) ports.send_sync_state_to_servers();
        } else {
            app_log(spdlog::level::debug, "not connected with a valid mycvid");
        }
    }
    if (const std::uint64_t build = bind_helpers::get_server_build_number(api, id); build != 0) {
        app_log(spdlog::level::debug, "server build: {}", build);
        if (ports.load_permission_list) ports.load_permission_list(build, id);
    }

    PropertyMap channels;
    channels["sc_handler_id"] = VariantType(id);
    channels["channel_infos"] = VariantType(CVBindingBrowserChannel::build_channel_tree(api, id));
    binding.emit_event("channelsEvent", channels);

    std::uint64_t own_channel = 0;
    std::vector<std::uint16_t> announced;
    for (PropertyMap& client : clients_to_announce(binding, id, replay, own_channel)) {
        const auto id_value = client.find("id");
        if (id_value == client.end()) continue;
        const auto client_id = number_of(id_value->second);
        if (!client_id) continue;
        const auto properties = client.find("properties");
        if (properties == client.end() || !std::holds_alternative<PropertyMap>(properties->second.storage())) continue;
        std::uint64_t channel = own_channel;
        if (replay) {
            const auto in = client.find("channel_id");
            channel = in == client.end() ? 0 : number_of(in->second).value_or(0);
        }
        const auto client16 = static_cast<std::uint16_t>(*client_id & 0xffff);
        ClientLibEvents::sendClientMoveEvent(binding, id, client16, 0, "0", std::to_string(channel), 0, std::nullopt,
                                             0, nullptr, nullptr, 0,
                                             std::get<PropertyMap>(std::move(properties->second)));
        announced.push_back(client16);
    }
    if (!announced.empty() && ports.apply_client_volume_settings) ports.apply_client_volume_settings(id, announced);

    binding.postToAccountWorker([&binding, id, open = binding.lifeToken()] {
        if (!open->load()) return;
        const ConnectPorts& glue = binding.connectPorts();
        std::uint16_t own_id = 0;
        if (binding.voiceLib().getClientID(id, &own_id) == cverr::ok && glue.send_own_badges)
            glue.send_own_badges(id);
        if (glue.send_sync_state_to_servers) glue.send_sync_state_to_servers();
    });

    if (replay) {
        (void)api.requestServerGroupList(id, nullptr);
        (void)api.requestChannelGroupList(id, nullptr);
        if (ports.retrieve_permissions) ports.retrieve_permissions(id);
        ClientLibEvents::sendServerUpdatedEvent(binding, id);
    }
}

// The microphone is read only while a connection uses it, and the flags others see follow the
// devices really open: a connection that has ended lets go of its capture and playback devices
// (each device itself closes with the last connection that holds it), so that its next start
// opens them again and tells the server of both. Posted to the message-handler thread, where page
// calls run in order (an open the page asks for after it heard of the end comes after this
// close): the status arrives under the library's connection locks, which closing a device takes
// in the other order.
void release_devices(CVBindingBrowser& binding, std::uint64_t id) {
    binding.post([&binding, id] {
        for (const int capture : {1, 0}) {
            const char* what = capture ? "capture" : "playback";
            const auto current = bind_helpers::get_current_mode(binding.voiceLib(), capture, id);
            if (current.error != cverr::ok || current.text.empty()) continue;  // none open
            const std::uint32_t code = bind_helpers::close_device(binding.voiceLib(), capture, id);
            if (code == cverr::ok)
                app_log(spdlog::level::info, "connection {} ended: its {} device is closed", id, what);
            else
                app_log(spdlog::level::warn, "connection {} ended; its {} device did not close: {}", id, what, code);
        }
        binding.report_capture_connection();
    });
}

}  // namespace

void ClientLibEvents::onConnectStatusEvent(CVBindingBrowser& binding, cv3_scHandlerID id, int status,
                                           unsigned int error, bool replay, std::uint64_t replay_order) {
    const VoiceLibApi& api = binding.voiceLib();
    if (status == 0) {
        const std::string stop_code = "stopConnection" + std::to_string(id);
        if (binding.returnCodes.contains(stop_code)) binding.returnCodes.invoke(stop_code, 0, "", {});
        // Whatever else waits on this connection will never be answered by its server.
        binding.returnCodes.invoke_connection(id, cverr::not_connected);
        const bool known = binding.eraseConnection(id);
        if (!known && error != cverr::ok && binding.retry_or_forget(id, error)) return;  // the next host
        release_devices(binding, id);
        if (!known && error == cverr::ok) return;
    } else if (status == 2 && !replay) {
        // The library has just set the server's unique identifier from the key the server proved
        // in the handshake, and reports status 2 before it handles anything the server sends
        // next: read now, it is the server's own, whatever the server says of itself later.
        auto identity = bind_helpers::get_server_variable_as_string(api, id, kServerUid);
        (void)binding.addConnection(id, identity.error == cverr::ok ? std::move(identity.text) : std::string());
    } else if (status == 4) {
        try {
            established(binding, id, replay);
        } catch (const std::exception& failure) {
            // The status itself still reaches the page.
            app_log(spdlog::level::err, "connection {}: the established connection's events failed: {}", id,
                    failure.what());
        }
    }

    PropertyMap info;
    if (status > 1) {
        std::uint16_t own_id = 0;
        if (api.getClientID(id, &own_id) != cverr::ok) own_id = 0;
        info["own_client_id"] = VariantType(own_id);
    }
    if (status == 2) {
        auto uid = bind_helpers::get_server_variable_as_string(api, id, kServerUid);
        if (uid.error == cverr::ok) info["server_uid"] = VariantType(std::move(uid.text));
        auto name = bind_helpers::get_server_variable_as_string(api, id, kServerName);
        if (name.error == cverr::ok) info["server_name"] = VariantType(std::move(name.text));
        if (std::string identity = binding.serverIdentity(id); !identity.empty())
            info["server_identity"] = VariantType(std::move(identity));
    }
    // Taken here, after the library has changed the status it reports: a replay that read the
    // order before its status read sees this change or carries a lower order than this report.
    const std::uint64_t order = replay ? replay_order : binding.nextStatusOrder();
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
    payload["order"] = VariantType(order);
    payload["new_status"] = VariantType(static_cast<std::uint32_t>(status));
    payload["error"] = VariantType(static_cast<std::int32_t>(error));
    payload["info"] = VariantType(std::move(info));
    binding.emit_event("connectStatusChangeEvent", payload);
    if (const ConnectStatusListener listener = binding.connectStatusListener())
        listener(id, status, static_cast<int>(error), replay);
}

std::optional<PropertyMap> ClientLibEvents::makeInvoker(uint16_t client_id, const char* nickname, const char* uid) {
    if (client_id == 0) return std::nullopt;
    PropertyMap invoker;
    invoker["id"] = VariantType(client_id);
    if (nickname) invoker["nickname"] = VariantType(std::string(nickname));
    if (uid) invoker["uid"] = VariantType(std::string(uid));
    return invoker;
}

void ClientLibEvents::sendClientMoveEvent(CVBindingBrowser& binding, uint64_t id, uint16_t client_id, int type,
                                          const std::string& old_channel, const std::string& new_channel,
                                          int visibility, const std::optional<std::string>& message,
                                          uint16_t invoker_id, const char* invoker_name, const char* invoker_uid,
                                          uint64_t ban_time, const std::optional<PropertyMap>& properties) {
    const VoiceLibApi& api = binding.voiceLib();
    const auto parse = [](const std::string& text) -> std::uint64_t {
        if (text.empty() || text.size() > 20) return 0;
        std::uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return 0;
            const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (next / 10 != value) return 0;
            value = next;
        }
        return value;
    };
    const std::uint64_t old_id = parse(old_channel), new_id = parse(new_channel);
    std::uint16_t own_id = 0;
    if (new_id == 0 && api.getClientID(id, &own_id) == cverr::ok && client_id != own_id) {
        if (const auto record = binding.connection(id))
            record->whisper_receive.remove_client(client_id);
        else
            app_log(spdlog::level::err, "onIgnoredWhisperEvent: {}, {}", id, "invalid unordered_map<K, T> key");
    }
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(id);
    payload["client_id"] = VariantType(client_id);
    payload["type"] = VariantType(static_cast<std::uint32_t>(type));
    payload["old_channel_id"] = VariantType(old_channel);
    payload["new_channel_id"] = VariantType(new_channel);
    payload["visibility"] = VariantType(static_cast<std::uint32_t>(visibility));
    if (message) payload["message"] = VariantType(*message);
    if (type == 6) payload["time"] = VariantType(ban_time);
    if (type == 2 || type == 4 || type == 5 || type == 6)
        if (auto invoker = makeInvoker(invoker_id, invoker_name, invoker_uid))
            payload["invoker"] = VariantType(std::move(*invoker));
    if (old_id == 0 || visibility == 0 || properties)
        payload["properties"] =
            VariantType(properties ? *properties : bind_helpers::get_client_properties(api, id, client_id));
    binding.emit_event("clientMoveEvent", payload);
    const ConnectPorts& ports = binding.connectPorts();
    if (visibility == 0 && type != 0 && ports.apply_client_volume_settings)
        ports.apply_client_volume_settings(id, {client_id});
}

void ClientLibEvents::sendServerUpdatedEvent(CVBindingBrowser& binding, uint64_t id) {
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(id);
    payload["properties"] = VariantType(bind_helpers::get_server_properties(binding.voiceLib(), id));
    binding.emit_event("serverUpdatedEvent", payload);
}

}  // namespace com::corvelant::client::ui
