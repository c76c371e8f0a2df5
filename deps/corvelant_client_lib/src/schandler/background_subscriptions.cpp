#include "schandler/background_subscriptions.h"

void Background_Subscriptions::schedule(uint32_t seconds, std::function<void()> job) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_active) return;
    m_timer.cancel();
    m_timer.expires_after(std::chrono::seconds(seconds));
    m_timer.async_wait([job = std::move(job)](const boost::system::error_code& ec) {
        if (!ec) job();
    });
}

void Background_Subscriptions::stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_active = false;
    m_timer.cancel();
}

bool Background_Subscriptions::active() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_active;
}
