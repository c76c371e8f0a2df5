// Server_Provisioning_Service: lets a signed-in user have the account service start a voice
// server, ask where one could run, and delete a spawned one. It adds the session to each request
// and turns each answer into plain values. No state of its own.
//
// Threads: operations on the caller's thread; replies on the cloud client's completion thread.
// Each operation returns false, and drops its reply function uncalled, without a session;
// otherwise the reply function runs exactly once when the call completes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace com::corvelant::mycorvelant::sync {
class ICloud_Sync;
}
namespace com::corvelant::account {
class IAccount_Interface;
}

namespace com::corvelant::server_provisioning {

struct Spawn_Voice_Server_Location_Info {
  std::vector<std::string> address;
  std::string status;
  int64_t connected_clients = 0;
  int64_t used_slots = 0;
  int64_t used_channels = 0;
  int64_t used_server = 0;
};

// The ErrorReturnCode of the user service, as its number.
using Error_Return_Code = int32_t;
using Spawn_Reply = std::function<void(Error_Return_Code, const std::string& address, const std::string& token)>;
using Location_Reply = std::function<void(std::vector<Spawn_Voice_Server_Location_Info>)>;
using Delete_Reply = std::function<void(Error_Return_Code)>;

class IServer_Provisioning_Service {
 public:
  virtual ~IServer_Provisioning_Service() = default;
  virtual bool spawn_voice_server(const std::string& nickname, int32_t requested_slots, const std::string& location,
                                  Spawn_Reply reply) = 0;
  virtual bool spawn_voice_server_location(const std::string& ip_address, Location_Reply reply) = 0;
  virtual bool delete_spawned_voice_server(const std::string& server_uid, Delete_Reply reply) = 0;
};

class Server_Provisioning_Service final : public IServer_Provisioning_Service {
 public:
  // Neither is owned; both outlive the service.
  Server_Provisioning_Service(mycorvelant::sync::ICloud_Sync* cloud, account::IAccount_Interface* account);

  bool spawn_voice_server(const std::string& nickname, int32_t requested_slots, const std::string& location,
                          Spawn_Reply reply) override;
  bool spawn_voice_server_location(const std::string& ip_address, Location_Reply reply) override;
  bool delete_spawned_voice_server(const std::string& server_uid, Delete_Reply reply) override;

 private:
  mycorvelant::sync::ICloud_Sync* cloud_;
  account::IAccount_Interface* account_;
};

}  // namespace com::corvelant::server_provisioning
