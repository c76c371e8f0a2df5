// Integrations: the requests to the account side with their answers, and the server's integration
// notifications.
//
// Lifetimes and locks: a reply function holds the handler only weakly, with its alive-check entry
// and the shared poster. It never runs its body where the account side calls it (that may be
// inside the registry's lock, while another thread holding the handler locks waits for that lock
// behind a writer): it posts the body to the I/O context, which runs the bodies in the order the
// answers came. There the body takes the handler if it still exists, then checks the entry, which
// the handler's end cancels. The retry holds the handler weakly too.
#include <mutex>
#include <set>

#include "accountcallbacks/hideous_callbacks.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/prop_variables.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "schandler/background_subscriptions.h"
#include "schandler/reply_poster.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/sc_integration_text.h"
#include "schandler/server_connection_handler.h"

namespace {
using Registry = com::corvelant3::cv_common::Hideous_Callbacks_Registry;
using AliveEntry = std::shared_ptr<Internal_Alive_Check::Entry>;

// The optional "return_code", looked up from the first parameter of the whole command; empty when
// absent. A fresh view, so that the parser's own position stays where it was.
std::string optionalReturnCode(const ParameterParser& p) {
    ParameterView whole(p.begin(), p.paramCount(), p.itemCount());
    return whole.hasParam("return_code") ? whole.getString("return_code") : std::string();
}

int lengthOf(const std::string& text) { return static_cast<int>(text.size()); }

// What an integration's addition and removal both carry after their own fields, read in that order.
struct SignedPart {
    std::string signature;
    uint64_t timestamp = 0;
    std::string serverId;
};
uint32_t readSignedPart(ParameterParser& p, SignedPart& out) {
    out.signature = p.getString("signature");
    if (p.error()) return p.error();
    out.timestamp = p.getUInt64("timestamp");
    if (p.error()) return p.error();
    out.serverId = p.getString("virtualserver_id");
    return p.error();
}
}  // namespace

uint64_t ServerConnectionHandler::currentAttempt() const {
    std::lock_guard<std::recursive_mutex> handler(m_handlerLock);
    return m_connectAttempt;
}

bool ServerConnectionHandler::stillAttempt(uint64_t attempt, const char* what) const {
    if (currentAttempt() == attempt) return true;
    // The server now connected did not ask for this; it would be told another server's data.
    log(std::string(what) + " of an earlier connection dropped", LogLevel_INFO);
    return false;
}

void ServerConnectionHandler::check_integration_status() {
    if (!m_integrationReplies) return;
    AliveEntry entry = add_entry();
    std::weak_ptr<ServerConnectionHandler> self = weak_from_this();
    std::shared_ptr<ReplyPoster> poster = m_integrationReplies;
    const uint64_t attempt = currentAttempt();
    auto reply = [self, entry, poster, attempt](const std::string& types) {
        (void)poster->post([self, entry, attempt, types] {
            if (auto handler = self.lock()) handler->onIntegrationTypes(entry, attempt, types);
        });
    };
    // Without an account side the reply is dropped uncalled; its entry would wait for nothing.
    if (!Registry::instance().get_serialized_user_integration_types(std::move(reply))) remove_entry(entry);
}

void ServerConnectionHandler::onIntegrationTypes(const AliveEntry& entry, uint64_t attempt, const std::string& types) {
    if (entry->cancelled.load()) return;
    remove_entry(entry);
    if (!stillAttempt(attempt, "integration types answer")) return;
    if (types.empty()) return;
    CommandBuilder command("newintegrationrequestdata");
    command.addParam("client_integration", types);
    // Straight to the transport: no status check and no return code. The transport is set at
    // creation and goes only with the handler, which this reply holds.
    if (m_transport) m_transport->sendCommand(command.toString(), getClientID(), /*lowPriority=*/false, false, false);
}

bool ServerConnectionHandler::request_user_subscription_info(const std::string& requestData) {
    return requestSubscriptionInfo(requestData, currentAttempt());
}

bool ServerConnectionHandler::requestSubscriptionInfo(const std::string& requestData, uint64_t attempt) {
    if (!m_integrationReplies) return false;
    AliveEntry entry = add_entry();
    std::weak_ptr<ServerConnectionHandler> self = weak_from_this();
    std::shared_ptr<ReplyPoster> poster = m_integrationReplies;
    auto reply = [self, entry, poster, attempt, requestData](const std::string& info, uint32_t retryDelaySeconds) {
        (void)poster->post([self, entry, attempt, requestData, info, retryDelaySeconds] {
            if (auto handler = self.lock())
                handler->onSubscriptionInfo(entry, attempt, requestData, info, retryDelaySeconds);
        });
    };
    if (Registry::instance().request_user_subscription_info(requestData, std::move(reply))) return true;
    remove_entry(entry);
    return false;
}

void ServerConnectionHandler::onSubscriptionInfo(const AliveEntry& entry, uint64_t attempt,
                                                 const std::string& requestData, const std::string& info,
                                                 uint32_t retryDelaySeconds) {
    if (entry->cancelled.load()) return;
    remove_entry(entry);
    if (!stillAttempt(attempt, "integration subscription answer")) return;
    if (m_connectStatus < STATUS_CONNECTED) {
        log("wrong connection status for integration subscription reply", LogLevel_WARNING);
        return;
    }
    if (!info.empty()) {
        (void)setClientSelfVariableAsString(prop::CLIENT_ACTIVE_INTEGRATIONS_INFO, info);
        (void)flushClientSelfUpdates(static_cast<const char*>(nullptr));
    }
    if (retryDelaySeconds == 0) return;
    log("subscription info not present yet - next request in " + std::to_string(retryDelaySeconds) + " seconds",
        LogLevel_INFO);
    if (!m_integrationSubscriptions) return;
    std::weak_ptr<ServerConnectionHandler> self = weak_from_this();
    m_integrationSubscriptions->schedule(retryDelaySeconds, [self, attempt, requestData] {
        auto handler = self.lock();
        if (handler && handler->stillAttempt(attempt, "integration subscription retry"))
            (void)handler->requestSubscriptionInfo(requestData, attempt);
    });
}

uint32_t ServerConnectionHandler::onNewIntegrationRequestData(ParameterParser& p) {
    const std::string requestData = p.getString("integrationrequestdata");
    if (p.error()) return p.error();
    if (!request_user_subscription_info(requestData))
        log("tried to request user subscription info after mycvid update but failed", LogLevel_INFO);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onIntegrationAdd(ParameterParser& p) {
    const std::string integrationId = p.getString("integrationid");
    if (p.error()) return p.error();
    const int32_t type = p.getInt32("type");
    if (p.error()) return p.error();
    const std::string publicKey = p.getString("vsedpubkey");
    if (p.error()) return p.error();
    SignedPart signed_;
    if (const uint32_t error = readSignedPart(p, signed_)) return error;
    const std::string returnCode = optionalReturnCode(p);
    if (auto* event = m_context.uiRare->onIntegrationAddEvent)
        event(m_handlerID, type, integrationId.c_str(), lengthOf(integrationId), publicKey.c_str(), lengthOf(publicKey),
              signed_.signature.c_str(), lengthOf(signed_.signature), signed_.timestamp, signed_.serverId.c_str(),
              returnCode.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onIntegrationDel(ParameterParser& p) {
    const std::string integrationId = p.getString("integrationid");
    if (p.error()) return p.error();
    SignedPart signed_;
    if (const uint32_t error = readSignedPart(p, signed_)) return error;
    const std::string returnCode = p.getString("return_code");  // empty when absent, no error
    if (auto* event = m_context.uiRare->onIntegrationDelEvent)
        event(m_handlerID, integrationId.c_str(), lengthOf(integrationId), signed_.signature.c_str(),
              lengthOf(signed_.signature), signed_.timestamp, signed_.serverId.c_str(), returnCode.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onIntegrationList(ParameterParser& p) {
    MultiParamData items(p);
    std::optional<ParameterView> item = items.next();
    if (!item) return cverr::parameter_not_found;
    const std::string returnCode = optionalReturnCode(p);
    for (; item; item = items.next()) {
        // An item of two parameters or fewer carries no entry (a lone "return_code", say).
        if (item->paramCount() <= 2) continue;
        const int32_t type = item->getInt32("type");
        if (item->error()) return item->error();
        const std::string integrationId = item->getString("integrationid");
        if (item->error()) return item->error();
        const std::string userInfo = item->getString("userinfo");
        if (item->error()) return item->error();
        if (auto* event = m_context.uiRare->onIntegrationListEvent)
            event(m_handlerID, type, integrationId.c_str(), lengthOf(integrationId), userInfo.c_str(),
                  lengthOf(userInfo), returnCode.c_str());
    }
    if (auto* finished = m_context.uiRare->onIntegrationListFinishedEvent) finished(m_handlerID, returnCode.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::parseIntegrationAction(ParameterView& source, size_t parameterCount,
                                                         IntegrationActionEvent event, const std::string& returnCode,
                                                         int32_t& action) {
    action = source.getInt32("action");
    if (source.error()) action = 0;  // not reported: the action is then of no kind that is handled
    if (parameterCount < 3) return cverr::ok;
    const std::string integrationId = source.getString("integrationid");
    if (source.error()) return source.error();
    const uint64_t actionId = source.getUInt64("integrationactionid");
    if (source.error()) return source.error();
    const int32_t responseType = source.getInt32("responsetype");
    if (source.error()) return source.error();
    const std::string responseValue = source.getString("responsevalue");
    if (source.error()) return source.error();
    const std::string actionParam = source.getString("actionparam");
    if (source.error()) return source.error();
    if (action != 1) return cverr::ok;
    const std::optional<uint64_t> serverGroup = serverGroupFromActionParam(actionParam);
    if (!serverGroup) {
        log("invalid data in integration action list: sgid.", LogLevel_ERROR);
        return cverr::convert_error;
    }
    if (event)
        event(m_handlerID, integrationId.c_str(), lengthOf(integrationId), responseType, responseValue.c_str(),
              *serverGroup, actionId, returnCode.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onIntegrationActionAdd(ParameterParser& p) {
    IntegrationActionEvent event = m_context.uiRare->onIntegrationActionAddEvent;
    if (!event) return cverr::ok;
    const std::string returnCode = optionalReturnCode(p);
    ParameterView whole(p.begin(), p.paramCount(), p.itemCount());
    const size_t parameterCount = p.paramCount() - (p.commandName().empty() ? 0 : 1);
    int32_t action = 0;
    return parseIntegrationAction(whole, parameterCount, event, returnCode, action);
}

uint32_t ServerConnectionHandler::onIntegrationActionList(ParameterParser& p) {
    IntegrationActionEvent event = m_context.uiRare->onIntegrationActionListEvent;
    if (!event) return cverr::ok;
    const std::string returnCode = optionalReturnCode(p);
    MultiParamData items(p);
    std::optional<ParameterView> item = items.next();
    if (!item) return cverr::parameter_not_found;
    bool failed = false;
    std::set<int32_t> seen;
    for (; item; item = items.next()) {
        int32_t action = 0;
        // A failing item does not end the list: the others are still reported.
        if (parseIntegrationAction(*item, item->paramCount(), event, returnCode, action) != cverr::ok)
            failed = true;
        else
            seen.insert(action);
    }
    if (seen.count(1))
        if (auto* finished = m_context.uiRare->onIntegrationActionListFinishedEvent)
            finished(m_handlerID, returnCode.c_str());
    return failed ? cverr::convert_error : cverr::ok;
}
