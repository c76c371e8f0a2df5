/*
 * Parses a download request, sends it through the cloud client and hands the outcome to the
 * registered callback as a status and a text. Each request carries a copy of the generation
 * current when it was made, and a reply whose copy no longer matches is dropped. init must come
 * before request_download, which otherwise returns 1.
 */
#include "services/addon_service.h"

#include "cloud/cloud_sync.h"
#include "interfaces/std_wrappers.h"
#include "mycorvelant_addon.pb.h"

namespace com::corvelant::add_ons {

namespace addon_proto = mycorvelant::proto::addon;

Addon_Service::Addon_Service(std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud) : cloud_(std::move(cloud)) {
  generation_.generate();
}

Addon_Service::~Addon_Service() { lifetime_->end(); }

uint32_t Addon_Service::init(IAddon_Func_Ptr* callback) {
  if (!callback) return 2;
  std::lock_guard lock(mutex_);
  callback_ = callback;
  return 0;
}

uint32_t Addon_Service::request_download(const interfaces::IConst_String& serialized_request) {
  std::unique_lock lock(mutex_);
  if (!callback_) return 1;
  if (serialized_request.size() == 0) return 2;
  auto request = std::make_shared<addon_proto::GetDownload>();
  if (!request->ParseFromArray(serialized_request.data(), static_cast<int>(serialized_request.size()))) return 2;
  auto response = std::make_shared<addon_proto::Download>();
  const sync::UUID captured = generation_;
  lock.unlock();
  // The mutex is released by now because the reply may come on this very thread, and on_reply
  // locks it again. The lambda holds request and response so that both messages outlive this
  // method.
  cloud_->request_download(request, response,
                           [lifetime = lifetime_, this, request, response, captured](uint32_t code, const std::string&) {
                             lifetime->run([&] {
                               on_reply(code, code == 0 ? response->SerializeAsString() : std::string(), captured);
                             });
                           });
  return 0;
}

void Addon_Service::on_reply(uint32_t code, const std::string& serialized, const sync::UUID& captured) {
  IAddon_Func_Ptr* callback = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!captured.equals(generation_)) return;
    callback = callback_;
  }
  if (!callback) return;
  uint32_t status = 3;
  std::string text;
  // Code 0 with an empty Download gives status 2, codes 4 and 10 both give 4, and another code
  // such as 14 keeps the initial 3.
  if (code == 0) {
    text = serialized;
    status = text.empty() ? 2 : 0;
  } else if (code == 4 || code == 10) {
    status = 4;
  }
  interfaces::Std_Wrapper_Const_String<const std::string> wrapped(text);
  callback->on_download_result(status, wrapped);
}

void Addon_Service::reset() {
  std::lock_guard lock(mutex_);
  generation_.generate();
}

}  // namespace com::corvelant::add_ons
