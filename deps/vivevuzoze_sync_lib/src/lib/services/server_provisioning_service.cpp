#include "services/server_provisioning_service.h"

#include <memory>

#include "cloud/cloud_sync.h"
#include "interfaces/account_interface.h"
#include "mycorvelant_user.pb.h"

namespace com::corvelant::server_provisioning {

namespace user = mycorvelant::proto::user;

Server_Provisioning_Service::Server_Provisioning_Service(mycorvelant::sync::ICloud_Sync* cloud,
                                                         account::IAccount_Interface* account)
    : cloud_(cloud), account_(account) {}

bool Server_Provisioning_Service::spawn_voice_server(const std::string& nickname, int32_t requested_slots,
                                                     const std::string& location, Spawn_Reply reply) {
  const std::string session = account_->get_session();
  if (session.empty()) return false;
  auto request = std::make_shared<user::SpawnVoiceServerRequest>();
  request->set_session(session);
  request->set_server_nickname(nickname);
  request->set_requested_slots(requested_slots);
  request->set_location(location);
  auto response = std::make_shared<user::SpawnVoiceServerResponse>();
  // The result code is not looked at: a failed call leaves the answer empty.
  cloud_->request_voice_server(request, response, [response, reply = std::move(reply)](uint32_t, const std::string&) {
    reply(response->return_code().error_code(), response->server_address(), response->token());
  });
  return true;
}

bool Server_Provisioning_Service::spawn_voice_server_location(const std::string& ip_address, Location_Reply reply) {
  const std::string session = account_->get_session();
  if (session.empty()) return false;
  auto request = std::make_shared<user::SpawnVoiceServerLocationRequest>();
  request->set_session(session);
  request->set_ip_address(ip_address);
  auto response = std::make_shared<user::SpawnVoiceServerLocationResponse>();
  cloud_->request_voice_server_location(
      request, response, [response, reply = std::move(reply)](uint32_t code, const std::string&) {
        std::vector<Spawn_Voice_Server_Location_Info> list;
        if (code == 0 && response->return_code().success()) {
          list.reserve(static_cast<size_t>(response->possible_location_size()));
          for (const auto& l : response->possible_location()) {
            Spawn_Voice_Server_Location_Info info;
            info.address.assign(l.address().begin(), l.address().end());
            info.status = l.status();
            info.connected_clients = l.connected_clients();
            info.used_slots = l.used_slots();
            info.used_channels = l.used_channels();
            info.used_server = l.used_server();
            list.push_back(std::move(info));
          }
        }
        reply(std::move(list));
      });
  return true;
}

bool Server_Provisioning_Service::delete_spawned_voice_server(const std::string& server_uid, Delete_Reply reply) {
  const std::string session = account_->get_session();
  if (session.empty()) return false;
  auto request = std::make_shared<user::DeleteSpawnedVoiceServerRequest>();
  request->set_session(session);
  request->set_server_uid(server_uid);
  auto response = std::make_shared<user::ReturnCode>();
  cloud_->delete_spawned_voice_server(request, response,
                                      [response, reply = std::move(reply)](uint32_t, const std::string&) {
                                        reply(response->error_code());
                                      });
  return true;
}

}  // namespace com::corvelant::server_provisioning
