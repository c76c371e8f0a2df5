/*
 * Implements the placeholder controller by sending each of its operations to one throwing helper.
 */
#include "corveprotobufrpc/rpc/closure.h"

#include <stdexcept>

namespace com::corvelant::rpc {

namespace {
// Being noreturn, it lets the methods with a bool or string result do without a return statement.
[[noreturn]] void not_implemented() {
  throw std::logic_error("The method or operation is not implemented.");
}
}  // namespace

void RpcController::Reset() { not_implemented(); }
bool RpcController::Failed() const { not_implemented(); }
std::string RpcController::ErrorText() const { not_implemented(); }
void RpcController::StartCancel() { not_implemented(); }
void RpcController::SetFailed(const std::string&) { not_implemented(); }
bool RpcController::IsCanceled() const { not_implemented(); }
void RpcController::NotifyOnCancel(google::protobuf::Closure*) { not_implemented(); }

}  // namespace com::corvelant::rpc
