// ReplyPoster: hands jobs, in the order given, to the I/O context of a connection's integration
// retries. The account side answers on a thread of its own or at once inside the registry call
// (under the registry's lock); a reply posted here runs later on the I/O thread with no foreign
// lock held. The poster is shared with the reply functions, which may outlive the connection:
// close() (at the connection's end, before the I/O context can go) makes every later post drop its
// job. Any thread.
#pragma once

#include <functional>
#include <mutex>

namespace boost::asio {
class io_context;
}

class ReplyPoster {
public:
    explicit ReplyPoster(boost::asio::io_context& io) : m_io(&io) {}
    ReplyPoster(const ReplyPoster&) = delete;
    ReplyPoster& operator=(const ReplyPoster&) = delete;

    // False, with the job dropped, once closed.
    bool post(std::function<void()> job);
    void close();

private:
    std::mutex m_lock;  // held across the post, so close() waits for one in progress
    boost::asio::io_context* m_io;
};
