#include "schandler/background_subscriptions.h"

#include <boost/system/system_error.hpp>

namespace corvelant3::integrations {

Background_Subscriptions::~Background_Subscriptions() {
    boost::system::error_code ignored;
    std::lock_guard<std::mutex> guard(m_lock);
    m_timer.cancel(ignored);
}

void Background_Subscriptions::schedule(uint32_t seconds, std::function<void()> job) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked under the lock: a schedule racing with stop() either lands before its cancel or not
    // at all.
    if (m_active.load() == 0) return;
    m_timer.cancel();
    m_timer.expires_after(m_unit * seconds);
    m_timer.async_wait([job = std::move(job)](const boost::system::error_code& ec) {
        if (!ec) job();
    });
}

void Background_Subscriptions::stop() {
    m_active.exchange(0);
    std::lock_guard<std::mutex> guard(m_lock);
    boost::system::error_code ec;
    m_timer.cancel(ec);
    if (ec) throw boost::system::system_error(ec, "cancel");
}

}  // namespace corvelant3::integrations
