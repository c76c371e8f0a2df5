#include "factory/cloud_factory.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <memory>

#include "cloud/cloud_api_endpoints.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"

namespace com::corvelant {

namespace {

// The hosts used when the configuration names no complete set of endpoints.
const char* const api_host = "https://api.corvelant.com";
const char* const services_host = "https://services.corvelant.com";
const char* const push_host = "push.corvelant.com:8876";

void fill_defaults(mycorvelant::sync::Cloud_Endpoints& e) {
  const auto lists = {&e.authentication, &e.session,     &e.synchronization,         &e.user, &e.addon,
                      &e.integration,    &e.messenger,   &e.static_integration_info, &e.push};
  if (std::none_of(lists.begin(), lists.end(), [](const auto* list) { return list->empty(); })) return;
  mycorvelant::sync::point_api_at(e, api_host);
  e.static_integration_info = {std::string(services_host) + "/static_integration_info"};
  e.push = {push_host};
}

}  // namespace

account::IAccount_Manager* Corve_Cloud_Factory_Impl::create_account_manager(
    account::IAccount_Manager_Func_Ptr* callbacks, int timeout_seconds, int relogin_interval_seconds,
    mycorvelant::sync::Cloud_Endpoints& endpoints, account::Account_Key_Memory* key_memory) {
  fill_defaults(endpoints);
  auto io = std::make_unique<boost::asio::io_context>();
  auto cloud = std::make_shared<mycorvelant::sync::Cloud_Sync_Impl>(*io, endpoints, timeout_seconds);
  auto push = std::make_unique<push::Push_Wrapper>(endpoints.push.front());
  account::Account_Manager_Options options;
  if (!endpoints.badge_list.empty()) options.badges.list_address = endpoints.badge_list;
  options.key_memory = key_memory;
  auto manager = std::make_unique<account::Account_Manager_Impl>(
      callbacks, std::move(cloud), std::move(io), static_cast<uint32_t>(std::max(relogin_interval_seconds, 0)),
      std::move(push), std::move(options));
  manager->set_static_integration_address(endpoints.static_integration_info.front());
  return manager.release();
}

sync::IUUID* Corve_Cloud_Factory_Impl::create_uuid() { return new sync::UUID(); }

sync::IConst_Collision* Corve_Cloud_Factory_Impl::create_collision() { return new sync::Collision(); }

ICorve_Cloud_Factory* new_cloud_factory() { return new Corve_Cloud_Factory_Impl(); }

}  // namespace com::corvelant
