#include "threads/io_service_handler.h"

#include "threads/library_thread.h"

namespace com::corvelant3::cv_common {

IO_Service_Handler::IO_Service_Handler()
    : io_context_(std::make_unique<boost::asio::io_context>()),
      work_(std::make_unique<Guard>(io_context_->get_executor())) {
    // If the thread cannot be made, the members above are destroyed again by the unwinding.
    thread_ = std::thread([ctx = io_context_.get()] {
        library_thread::Scope mark;
        ctx->run();
    });
}

IO_Service_Handler::~IO_Service_Handler() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
    io_context_.reset();
    // Linux needs no network-subsystem release (there is no socket library to unload).
}

}  // namespace com::corvelant3::cv_common
