#include "page_binding/server_family.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app_logger/app_logger.h"
#include "cef/cef_task.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr std::uint16_t kDefaultPort = 9987;
constexpr int kMaxReruns = 3;
constexpr std::size_t kClientNicknamePhonetic = 53;
constexpr std::size_t kClientDefaultToken = 55;
constexpr std::size_t kClientAccountId = 61;
constexpr std::size_t kClientIntegrations = 62;

const std::string* text_at(const PropertyMap& params, const char* key) {
    const auto found = params.find(key);
    if (found == params.end()) return nullptr;
    return std::get_if<std::string>(&found->second.storage());
}

// Any integer alternative as a signed 64-bit value, a double truncated toward zero.
struct Number {
    bool is_double = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double real = 0;
};

std::optional<Number> number_at(const PropertyMap& params, const char* key) {
    const auto found = params.find(key);
    if (found == params.end()) return std::nullopt;
    Number n;
    const auto& v = found->second.storage();
    if (const auto* x = std::get_if<std::uint16_t>(&v)) n.integer = *x;
    else if (const auto* x = std::get_if<std::int32_t>(&v)) n.integer = *x;
    else if (const auto* x = std::get_if<std::uint32_t>(&v)) n.integer = *x;
    else if (const auto* x = std::get_if<std::int64_t>(&v)) n.integer = *x;
    else if (const auto* x = std::get_if<std::uint64_t>(&v)) n.integer = static_cast<std::int64_t>(*x);
    else if (const auto* x = std::get_if<double>(&v)) {
        n.is_double = true;
        n.real = *x;
    } else
        return std::nullopt;
    n.unsigned_integer = static_cast<std::uint64_t>(n.integer);
    return n;
}

std::uint16_t port_of(const Number& n) {
    if (!n.is_double) return static_cast<std::uint16_t>(n.unsigned_integer & 0xffff);
    const double t = std::trunc(n.real);
    if (!(t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(t)) & 0xffff);
}

std::uint64_t channel_id_of(const Number& n) {
    if (!n.is_double) return n.unsigned_integer;
    const double t = std::trunc(n.real);
    if (!(t >= 0 && t < 18446744073709551616.0)) return 0;
    return static_cast<std::uint64_t>(t);
}

std::string call(const std::function<std::string()>& port) { return port ? port() : std::string(); }

}  // namespace

CVBindingBrowserServer::CVBindingBrowserServer(CVBindingBrowser* binding) : binding_(binding) {}

CVBindingBrowserServer::~CVBindingBrowserServer() { stop_lookup_service(); }

void CVBindingBrowserServer::start_lookup_service(const LookupServiceFactory& factory,
                                                  const com::corvelant::cvdns::Named_Server_Lookup_Info& named_server,
                                                  MachineIdProvider machine_id) {
    machineId_ = std::move(machine_id);
    if (factory) lookup_service = factory(named_server);
    open_->store(true);
}

void CVBindingBrowserServer::stop_lookup_service() {
    open_->store(false);
    // Answers still running end here (status 2) and find the family closed.
    lookup_service.reset();
}

void CVBindingBrowserServer::post(std::function<void()> task) {
    if (!open_->load()) return;
    auto runner = binding_->messageHandlerRunner();
    if (!runner) return;
    runner->PostTask(CefCreateClosureTask([open = open_, task = std::move(task)] {
        if (open->load()) task();
    }));
}

void CVBindingBrowserServer::spawnNewServerConnectionHandler(Callback<uint32, uint64> reply) {
    std::uint64_t id = 0;
    const std::uint32_t error = binding_->voiceLib().spawnNewServerConnectionHandler(0, &id);
    reply.invoke(error, error == cverr::ok ? id : 0);
}

void CVBindingBrowserServer::destroyServerConnectionHandler(uint64 handler, Callback<uint32> reply) {
    reply.invoke(binding_->voiceLib().destroyServerConnectionHandler(handler));
}

void CVBindingBrowserServer::stopConnection(uint64 handler, string quit_message, Callback<uint32> reply) {
    const std::string code = "stopConnection" + std::to_string(handler);
    if (binding_->returnCodes.contains(code)) {
        reply.invoke(cverr::currently_not_possible);
    } else {
        (void)binding_->returnCodes.add([reply](uint32 error, string, PropertyMap) { reply.invoke(error); }, code,
                                        handler);
    }
    const std::uint32_t error = binding_->voiceLib().stopConnection(handler, quit_message.c_str());
    if (error != cverr::ok) binding_->returnCodes.invoke(code, error, "", {});
}

void CVBindingBrowserServer::usePrivilegeKey(uint64 handler, string key, Callback<uint32> reply) {
    const std::string code = make_random_id(5);
    // Filed first: the server's answer may arrive before the request call returns.
    (void)binding_->returnCodes.add([reply](uint32 error, string, PropertyMap) { reply.invoke(error); }, code,
                                    handler);
    const std::uint32_t error = binding_->voiceLib().requestTokenUse(handler, key.c_str(), code.c_str());
    if (error != cverr::ok) binding_->returnCodes.invoke(code, error, "", {});
}

std::unordered_map<uint64, ConnectInfo> CVBindingBrowserServer::getConnectInfos() const {
    std::lock_guard<std::mutex> lock(connectInfosMutex_);
    return connect_infos;
}

std::string CVBindingBrowserServer::get_hardware_id() {
    std::lock_guard<std::mutex> lock(hardwareIdMutex_);
    if (!hardwareId_.empty()) return hardwareId_;
    if (!machineId_) return {};
    const MachineId id = machineId_();
    if (id.product_id.empty() || id.adapter.empty()) return {};
    hardwareId_ = bind_helpers::md5_hex_of_string(id.adapter) + "," + bind_helpers::md5_hex_of_string(id.product_id);
    return hardwareId_;
}

void CVBindingBrowserServer::report_failure(uint64 handler, std::uint32_t error) {
    ClientLibEvents::onConnectStatusEvent(*binding_, handler, 0, error, /*replay=*/false);
}

void CVBindingBrowserServer::startConnection(uint64 handler, PropertyMap params) {
    start_connection(handler, std::move(params), 0);
}

void CVBindingBrowserServer::start_connection(uint64 handler, PropertyMap params, int reruns) {
    // The identity fall-backs start over; a store that never yields a usable identity ends here.
    if (reruns > kMaxReruns) {
        app_log(spdlog::level::warn, "No usable identity on connect. Giving up.");
        report_failure(handler, cverr::invalid_parameter);
        return;
    }
    ConnectInfo info;
    const std::string* address = text_at(params, "address");
    if (!address) {
        report_failure(handler, cverr::invalid_parameter);
        return;
    }
    info.address = *address;
    const std::string* nickname = text_at(params, "nickname");
    const std::string* phonetic = text_at(params, "phonetic_nickname");
    const std::string* requested = text_at(params, "identity");
    if (nickname) info.nickname = *nickname;
    if (phonetic) info.phonetic_nickname = *phonetic;

    IdentitySync& store = binding_->identitySync();
    const std::vector<IdentityRecord> identities = store.get_identities();
    if (identities.empty()) {
        store.ensure_default_items("CorvelantUser", [] {});
        start_connection(handler, std::move(params), reruns + 1);
        return;
    }
    const IdentityRecord* chosen = nullptr;
    for (const IdentityRecord& record : identities) {
        if ((!requested && record.is_default) || (requested && record.uuid == *requested)) {
            chosen = &record;
            break;
        }
    }
    if (chosen && !chosen->identity.empty()) {
        info.identity = chosen->identity;
        if (!nickname) {
            info.nickname = chosen->nickname;
            if (!phonetic) info.phonetic_nickname = chosen->phonetic_nickname;
        }
    } else if (requested) {
        app_log(spdlog::level::warn, "Invalid identity on connect. Falling back to default identity.");
        // Without a request the default identity is looked for (an empty uuid would match none).
        params.erase("identity");
        start_connection(handler, std::move(params), reruns + 1);
        return;
    } else {
        app_log(spdlog::level::warn, "No default identity found on connect.");
        for (const IdentityRecord& record : identities) {
            if (record.name == "Default") {
                app_log(spdlog::level::warn,
                        "Default identity not found on connect. Falling back to identity called 'Default'.");
                params["identity"] = VariantType(record.uuid);
                start_connection(handler, std::move(params), reruns + 1);
                return;
            }
        }
        app_log(spdlog::level::warn,
                "Default identity not found on connect and no identity called 'Default' found as fallback. Giving up.");
        report_failure(handler, cverr::invalid_parameter);
        return;
    }

    if (const auto port = number_at(params, "port")) info.port = port_of(*port);
    if (const std::string* text = text_at(params, "server_password")) info.server_password = *text;
    if (const std::string* text = text_at(params, "default_channel")) info.default_channel = *text;
    if (const std::string* text = text_at(params, "default_channel_password")) info.default_channel_password = *text;
    if (const auto id = number_at(params, "default_channel_id")) info.default_channel_id = channel_id_of(*id);
    if (const auto found = params.find("send_mycvid"); found != params.end())
        if (const bool* flag = std::get_if<bool>(&found->second.storage())) info.send_mycvid = *flag;
    if (const std::string* text = text_at(params, "token")) info.token = *text;

    app_log(spdlog::level::info, "Connecting to {}:{}", info.address, info.port);
    const std::uint16_t port = info.port == 0 ? kDefaultPort : info.port;
    if (cvdns::classify_ip_literal(info.address) != 0) {
        info.hosts = {cvdns::CVDNSHostTuple{info.address, info.port}};
        {
            std::lock_guard<std::mutex> lock(connectInfosMutex_);
            connect_infos[handler] = std::move(info);
        }
        connect(handler);
        return;
    }
    const bool nickname_address = cvdns::is_server_nickname(info.address);
    app_log(spdlog::level::info, "Trying to resolve to {}:{}", info.address, info.port);
    const std::string text = nickname_address ? info.address : info.address + ":" + std::to_string(port);
    if (!lookup_service) {
        report_failure(handler, cverr::could_not_resolve_hostname);
        return;
    }
    // The answer comes on the lookup's thread; the attempt itself runs on the message-handler thread.
    lookup_service->lookup(text, [this, open = open_, handler, info = std::move(info)](
                                     std::vector<cvdns::CVDNSHostTuple> hosts, std::string, std::uint32_t error,
                                     bool) mutable {
        if (!open->load()) return;
        post([this, handler, info = std::move(info), hosts = std::move(hosts), error]() mutable {
            lookup_done(handler, std::move(info), std::move(hosts), error);
        });
    });
}

void CVBindingBrowserServer::lookup_done(uint64 handler, ConnectInfo info, std::vector<cvdns::CVDNSHostTuple> hosts,
                                         std::uint32_t error) {
    if (error != 0) {
        report_failure(handler, cverr::could_not_resolve_hostname);
        return;
    }
    if (hosts.empty()) {
        app_log(spdlog::level::err, "the lookup of {} succeeded without a host", info.address);
        report_failure(handler, cverr::could_not_resolve_hostname);
        return;
    }
    info.hosts = std::move(hosts);
    {
        std::lock_guard<std::mutex> lock(connectInfosMutex_);
        connect_infos[handler] = std::move(info);
    }
    connect(handler);
}

void CVBindingBrowserServer::connect(uint64 handler) {
    ConnectInfo info;
    cvdns::CVDNSHostTuple host;
    bool have_host = false;
    {
        std::lock_guard<std::mutex> lock(connectInfosMutex_);
        const auto found = connect_infos.find(handler);
        ConnectInfo stored_default;
        ConnectInfo& stored = found == connect_infos.end() ? stored_default : found->second;
        if (!stored.hosts.empty()) {
            host = stored.hosts.front();
            stored.hosts.erase(stored.hosts.begin());
            have_host = true;
        }
        info = stored;
    }
    if (!have_host) {
        report_failure(handler, cverr::could_not_resolve_hostname);
        return;
    }
    const VoiceLibApi& api = binding_->voiceLib();
    const ConnectPorts& ports = binding_->connectPorts();
    if (info.send_mycvid) {
        (void)api.setClientSelfVariableAsString(handler, kClientAccountId, call(ports.mycorvelant_id).c_str());
        (void)api.setClientSelfVariableAsString(handler, kClientIntegrations, call(ports.integrations_text).c_str());
    }
    if (!info.phonetic_nickname.empty())
        (void)api.setClientSelfVariableAsString(handler, kClientNicknamePhonetic, info.phonetic_nickname.c_str());
    if (!info.token.empty()) {
        char* unescaped = nullptr;
        std::uint32_t error = api.unescapeString(info.token.c_str(), &unescaped);
        if (error == cverr::ok)
            error = api.setClientSelfVariableAsString(handler, kClientDefaultToken, unescaped ? unescaped : "");
        if (unescaped) api.freeMemory(unescaped);
        if (error != cverr::ok) app_log(spdlog::level::err, "Error applying token:{}", error);
    }

    std::vector<std::string> parts;
    if (info.default_channel_id != 0) {
        parts.push_back("/" + std::to_string(info.default_channel_id));
    } else if (!info.default_channel.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = info.default_channel.find('/', start);
            parts.push_back(info.default_channel.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    std::vector<const char*> path;
    for (const std::string& part : parts) path.push_back(part.c_str());
    path.push_back("");

    if (!info.hosts.empty())
        app_log(spdlog::level::info, "Connecting to resolved address {}:{}", host.host, host.port);
    std::string nickname = info.nickname;
    if (nickname.empty()) nickname = call(ports.username);
    if (nickname.empty()) nickname = "CorvelantUser";
    const std::string hardware_id = get_hardware_id();
    const std::uint32_t error = api.startConnection(
        handler, info.identity.c_str(), host.host.c_str(), host.port == 0 ? kDefaultPort : host.port,
        info.address.empty() ? nullptr : info.address.c_str(), nickname.c_str(), path.data(),
        info.default_channel_id != 0 ? 1 : 0, info.default_channel_password.c_str(), info.server_password.c_str(),
        hardware_id.c_str());
    if (error != cverr::ok) report_failure(handler, error);
}

bool CVBindingBrowserServer::retry_or_forget(uint64 handler, std::uint32_t error) {
    {
        std::lock_guard<std::mutex> lock(connectInfosMutex_);
        const auto found = connect_infos.find(handler);
        if (found == connect_infos.end()) return false;
        if (error != cverr::failed_connection_initialization || found->second.hosts.empty()) {
            connect_infos.erase(found);
            return false;
        }
    }
    post([this, handler] { connect(handler); });
    return true;
}

}  // namespace com::corvelant::client::ui
