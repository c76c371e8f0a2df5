// Addon_Service: asks the account service where to download an add-on in a version that suits
// the client (requestDownload of the add-on service). The request and the answer cross as
// serialized GetDownload and Download messages; the service does not read their fields.
//
// Threads: operations from the caller's thread; results on the cloud client's completion thread
// (or at once on the caller's thread once the client has shut down). The mutex guards the
// callback pointer and the generation; it is held neither while the cloud client is called nor
// while the callback runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "interfaces/interfaces.h"
#include "services/service_lifetime.h"
#include "values/values.h"

namespace com::corvelant::mycorvelant::sync {
class ICloud_Sync;
}

namespace com::corvelant::add_ons {

// Implemented by the caller. Status: 0 answered (text: the serialized Download); 2 answered but
// the answer serializes to nothing; 3 the request failed; 4 the channel is blocked or answered
// "Too many requests".
class IAddon_Func_Ptr {
 public:
  virtual void on_download_result(uint32_t status, const interfaces::IConst_String& text) = 0;
  virtual ~IAddon_Func_Ptr() = default;
};

class IAddon_Service {
 public:
  // 0: stored; 2: null (the earlier interface stays).
  virtual uint32_t init(IAddon_Func_Ptr* callback) = 0;
  // 0: sent; 1: no callback interface; 2: empty or not a GetDownload.
  virtual uint32_t request_download(const interfaces::IConst_String& serialized_request) = 0;
  virtual ~IAddon_Service() = default;
};

class Addon_Service final : public IAddon_Service {
 public:
  explicit Addon_Service(std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud);
  ~Addon_Service() override;

  uint32_t init(IAddon_Func_Ptr* callback) override;
  uint32_t request_download(const interfaces::IConst_String& serialized_request) override;
  // A new generation: answers to earlier requests are dropped (logout).
  void reset();

 private:
  void on_reply(uint32_t code, const std::string& serialized, const sync::UUID& captured);

  std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud_;
  IAddon_Func_Ptr* callback_ = nullptr;
  std::mutex mutex_;
  sync::UUID generation_;
  std::shared_ptr<cloud_services::Service_Lifetime> lifetime_ = cloud_services::Service_Lifetime::make();
};

}  // namespace com::corvelant::add_ons
