// IO_Service_Handler: one Boost.Asio io_context run by one thread of its own. Every job posted
// to it runs on that thread, one after the other. Destruction drops the work guard and joins:
// jobs posted before still run, and a pending operation (timer, socket) keeps the join waiting
// until it completes or its owner cancels it. Jobs must not throw.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

namespace com::corvelant3::cv_common {

class IO_Service_Handler {
public:
    IO_Service_Handler();
    ~IO_Service_Handler();
    IO_Service_Handler(const IO_Service_Handler&) = delete;
    IO_Service_Handler& operator=(const IO_Service_Handler&) = delete;

    boost::asio::io_context& get_io_context() { return *io_context_; }
    std::thread::id thread_id() const { return thread_.get_id(); }

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::thread thread_;
    std::unique_ptr<boost::asio::io_context> io_context_;
    std::unique_ptr<Guard> work_;
};

}  // namespace com::corvelant3::cv_common
