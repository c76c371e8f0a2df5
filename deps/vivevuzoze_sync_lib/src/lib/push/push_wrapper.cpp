#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"

#include "corvelog/log.h"

namespace com::corvelant::push {

namespace {
void log(const std::string& text, int level) { writeLogEntry(text, level, "", 0); }
}  // namespace

Push_Wrapper::Push_Wrapper(std::string endpoint, Push_Client_Timing timing)
    : m_endpoint(std::move(endpoint)), m_timing(timing) {}

Push_Wrapper::~Push_Wrapper() {
    m_client.reset();  // first: no callback runs afterwards
}

void Push_Wrapper::set_notification_call(std::unique_ptr<Push_Notification_Call_Base> handler) {
    std::shared_ptr<Push_Notification_Call_Base> fresh = std::move(handler);
    std::lock_guard<std::mutex> guard(m_handler->lock);
    m_handler->handler.swap(fresh);  // a process() under way keeps the old one until it returns
}

void Push_Wrapper::start_if_idle(const std::string& token) {
    if (!m_client) init(token);
}

void Push_Wrapper::restart(const std::string& token) { init(token); }

void Push_Wrapper::stop() { m_client.reset(); }

void Push_Wrapper::init(const std::string& token) {
    auto client = std::make_unique<Grpc_Push_Client>(m_endpoint, token, m_timing);
    m_client.reset();  // the old client's thread is joined before the new one exists
    Grpc_Push_Client* self = client.get();
    client->set_on_token_rejected(
        [] { log("push token has been rejected. No more push messages will be received.", LogLevel_INFO); });
    // The client its own callbacks belong to, not the member: the member may be changing.
    client->set_on_connection_changed([self] {
        log(std::string(self->is_connected() ? "connected to" : "disconnected from") + " push system.", LogLevel_INFO);
    });
    client->set_on_message([slot = m_handler](const std::string& payload) {
        log("received push message", LogLevel_INFO);
        std::shared_ptr<Push_Notification_Call_Base> handler;
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            handler = slot->handler;
        }
        if (handler)
            handler->process(payload);
        else
            log("no push notification handler installed, message dropped", LogLevel_INFO);
    });
    client->set_on_log([](const std::string& text) { log("mycorvelant_push extra log: " + text, LogLevel_DEVELOP); });
    m_client = std::move(client);
    m_client->start();
}

}  // namespace com::corvelant::push
