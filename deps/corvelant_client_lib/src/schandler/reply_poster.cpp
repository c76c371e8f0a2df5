/*
 * Passes jobs on under a mutex; Asio's post never runs them inline, so a job may post again
 * without deadlock.
 */
#include "schandler/reply_poster.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

bool ReplyPoster::post(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_io) return false;
    boost::asio::post(*m_io, std::move(job));
    return true;
}

void ReplyPoster::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_io = nullptr;
}
