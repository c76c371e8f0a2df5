// The generic services of the account-service schemas: method tables, stubs over a recording RPC
// channel, default method bodies, channel ownership, and the registered schema files.
#include "Account_Serializing.pb.h"
#include "mycorvelant_addon.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_login.pb.h"
#include "mycorvelant_messenger_connector_client.pb.h"
#include "mycorvelant_synchronization.pb.h"
#include "mycorvelant_user.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/service.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gp = google::protobuf;

class RecordingController : public gp::RpcController {
 public:
  void Reset() override { failed_.clear(); }
  bool Failed() const override { return !failed_.empty(); }
  std::string ErrorText() const override { return failed_; }
  void StartCancel() override {}
  void SetFailed(const std::string& reason) override { failed_ = reason; }
  bool IsCanceled() const override { return false; }
  void NotifyOnCancel(gp::Closure*) override {}

 private:
  std::string failed_;
};

class CountingClosure : public gp::Closure {
 public:
  void Run() override { ++runs; }
  int runs = 0;
};

// Records what a stub hands to its channel; sets `*destroyed` when deleted.
class RecordingChannel : public gp::RpcChannel {
 public:
  explicit RecordingChannel(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~RecordingChannel() override {
    if (destroyed_) *destroyed_ = true;
  }
  void CallMethod(const gp::MethodDescriptor* method, gp::RpcController* controller,
                  const gp::Message* request, gp::Message* response, gp::Closure* done) override {
    calls.push_back({method, controller, request, response, done});
  }
  struct Call {
    const gp::MethodDescriptor* method;
    gp::RpcController* controller;
    const gp::Message* request;
    gp::Message* response;
    gp::Closure* done;
  };
  std::vector<Call> calls;

 private:
  bool* destroyed_;
};

// The plain service classes have protected constructors; a server would derive from them.
template <typename Service>
struct PlainService : Service {};

struct ServiceCase {
  const char* full_name;
  std::function<std::unique_ptr<gp::Service>(gp::RpcChannel*)> stub;
  std::function<std::unique_ptr<gp::Service>()> plain;
  std::vector<std::string> methods;
};

template <typename Service>
ServiceCase service_case(const char* full_name, std::vector<std::string> methods) {
  return {full_name,
          [](gp::RpcChannel* channel) {
            return std::make_unique<typename Service::Stub>(channel);
          },
          [] { return std::make_unique<PlainService<Service>>(); }, std::move(methods)};
}

std::vector<ServiceCase> service_cases() {
  namespace mcv = com::corvelant::mycorvelant::proto;
  return {
      service_case<mcv::addon::UserAddonService>(
          "com.corvelant.mycorvelant.proto.addon.UserAddonService", {"requestDownload"}),
      service_case<mcv::user::UserAccountService>(
          "com.corvelant.mycorvelant.proto.user.UserAccountService",
          {"addUser", "updateUser", "getBackupKey", "getBadges", "redeemBadgeCode",
           "setNewUserPublicKey", "requestContactsAvatar", "getSignedBadges",
           "requestVoiceServer", "requestVoiceServerLocation", "deleteSpawnedVoiceServer",
           "requestAvatarSignedUrl", "requestUploadAvatar", "requestDeleteAvatar", "reportAvatar",
           "changeEmail"}),
      service_case<mcv::login::LoginService>("com.corvelant.mycorvelant.proto.login.LoginService",
                                             {"session", "deleteSession", "login"}),
      service_case<mcv::synchronization::SynchronizationService>(
          "com.corvelant.mycorvelant.proto.synchronization.SynchronizationService",
          {"requestServerItems", "synchronizeItems"}),
      service_case<mcv::integration::IntegrationUserService>(
          "com.corvelant.mycorvelant.proto.integration.IntegrationUserService",
          {"getIntegrationUserStatus", "requestBindIntegration", "requestUnbindIntegration",
           "getUserIntegrationSubscriptionInfo"}),
      service_case<mcv::messengerconnector::MessengerConnectorClientService>(
          "com.corvelant.mycorvelant.proto.messengerconnector.MessengerConnectorClientService",
          {"requestCreateMessengerAccount"}),
  };
}

TEST(CloudServices, StubHandsEachMethodToTheChannelUnchanged) {
  for (const ServiceCase& c : service_cases()) {
    SCOPED_TRACE(c.full_name);
    RecordingChannel channel;
    std::unique_ptr<gp::Service> stub = c.stub(&channel);
    const gp::ServiceDescriptor* service = stub->GetDescriptor();
    EXPECT_EQ(service->full_name(), c.full_name);
    ASSERT_EQ(service->method_count(), static_cast<int>(c.methods.size()));
    for (int i = 0; i < service->method_count(); ++i) {
      const gp::MethodDescriptor* method = service->method(i);
      EXPECT_EQ(method->name(), c.methods[i]);
      EXPECT_FALSE(method->client_streaming() || method->server_streaming());
      std::unique_ptr<gp::Message> request(stub->GetRequestPrototype(method).New());
      std::unique_ptr<gp::Message> response(stub->GetResponsePrototype(method).New());
      EXPECT_EQ(request->GetDescriptor(), method->input_type());
      EXPECT_EQ(response->GetDescriptor(), method->output_type());
      RecordingController controller;
      CountingClosure done;
      stub->CallMethod(method, &controller, request.get(), response.get(), &done);
      ASSERT_EQ(channel.calls.size(), static_cast<std::size_t>(i + 1));
      const RecordingChannel::Call& call = channel.calls.back();
      EXPECT_EQ(call.method, method);
      EXPECT_EQ(call.method->index(), i);
      EXPECT_EQ(call.controller, &controller);
      EXPECT_EQ(call.request, request.get());
      EXPECT_EQ(call.response, response.get());
      EXPECT_EQ(call.done, &done);
      EXPECT_EQ(done.runs, 0);  // completion is the channel's business
    }
  }
}

TEST(CloudServices, DefaultBodiesFailTheControllerAndRunDoneOnce) {
  for (const ServiceCase& c : service_cases()) {
    SCOPED_TRACE(c.full_name);
    std::unique_ptr<gp::Service> service = c.plain();
    for (int i = 0; i < service->GetDescriptor()->method_count(); ++i) {
      const gp::MethodDescriptor* method = service->GetDescriptor()->method(i);
      std::unique_ptr<gp::Message> request(service->GetRequestPrototype(method).New());
      std::unique_ptr<gp::Message> response(service->GetResponsePrototype(method).New());
      RecordingController controller;
      CountingClosure done;
      service->CallMethod(method, &controller, request.get(), response.get(), &done);
      EXPECT_EQ(controller.ErrorText(), "Method " + method->name() + "() not implemented.");
      EXPECT_EQ(done.runs, 1);
    }
  }
}

TEST(CloudServices, NamedStubMethodPassesItsOwnDescriptor) {
  namespace user = com::corvelant::mycorvelant::proto::user;
  RecordingChannel channel;
  user::UserAccountService_Stub stub(&channel);
  EXPECT_EQ(stub.channel(), &channel);
  user::EmailChange request;
  user::ReturnCode response;
  RecordingController controller;
  CountingClosure done;
  stub.changeEmail(&controller, &request, &response, &done);
  ASSERT_EQ(channel.calls.size(), 1u);
  EXPECT_EQ(channel.calls[0].method->index(), 15);
  EXPECT_EQ(channel.calls[0].method->name(), "changeEmail");
  EXPECT_EQ(channel.calls[0].method->full_name(),
            "com.corvelant.mycorvelant.proto.user.UserAccountService.changeEmail");

  namespace login = com::corvelant::mycorvelant::proto::login;
  login::LoginService_Stub login_stub(&channel);
  com::corvelant::mycorvelant::proto::LoginData login_request;
  com::corvelant::mycorvelant::proto::LoginSession login_response;
  login_stub.login(&controller, &login_request, &login_response, &done);
  EXPECT_EQ(channel.calls.back().method->index(), 2);
  EXPECT_EQ(channel.calls.back().method->name(), "login");
}

TEST(CloudServices, StubDeletesItsChannelOnlyWhenItOwnsIt) {
  namespace addon = com::corvelant::mycorvelant::proto::addon;
  bool destroyed = false;
  RecordingChannel kept(&destroyed);
  { addon::UserAddonService_Stub stub(&kept); }
  EXPECT_FALSE(destroyed);
  { addon::UserAddonService_Stub stub(&kept, gp::Service::STUB_DOESNT_OWN_CHANNEL); }
  EXPECT_FALSE(destroyed);

  bool owned_destroyed = false;
  {
    addon::UserAddonService_Stub stub(new RecordingChannel(&owned_destroyed),
                                      gp::Service::STUB_OWNS_CHANNEL);
    EXPECT_FALSE(owned_destroyed);
  }
  EXPECT_TRUE(owned_destroyed);
}

// Every schema file of the account-service, record, revocation and push sets is in the generated
// pool under its own name, with its package and dialect.
TEST(CloudSchemaFiles, EveryFileIsRegistered) {
  const struct {
    const char* file;
    const char* package;
    const char* syntax;
  } files[] = {
      {"mycorvelant_addon.proto", "com.corvelant.mycorvelant.proto.addon", "proto3"},
      {"mycorvelant_user.proto", "com.corvelant.mycorvelant.proto.user", "proto3"},
      {"global_badge_list.proto", "com.corvelant.mycorvelant.proto.cloud", "proto3"},
      {"mycorvelant_common.proto", "com.corvelant.mycorvelant.proto", "proto3"},
      {"mycorvelant_avatar_common.proto", "com.corvelant.mycorvelant.proto", "proto3"},
      {"mycorvelant_login.proto", "com.corvelant.mycorvelant.proto.login", "proto3"},
      {"mycorvelant_synchronization.proto", "com.corvelant.mycorvelant.proto.synchronization",
       "proto3"},
      {"synchronization_common.proto", "com.corvelant.mycorvelant.proto.synchronization",
       "proto3"},
      {"mycorvelant_integration_common.proto", "com.corvelant.mycorvelant.proto.integration",
       "proto3"},
      {"mycorvelant_integration_user.proto", "com.corvelant.mycorvelant.proto.integration",
       "proto3"},
      {"mycorvelant_integration_static_info.proto", "com.corvelant.mycorvelant.proto.integration",
       "proto3"},
      {"mycorvelant_messenger_connector_client.proto",
       "com.corvelant.mycorvelant.proto.messengerconnector", "proto3"},
      {"mycorvelant_push.proto", "com.corvelant.mycorvelant.proto.push", "proto3"},
      {"Sync_Serializing.proto", "com.corvelant.sync.proto", "proto2"},
      {"Account_Serializing.proto", "com.corvelant.account.proto", "proto2"},
      {"revocation_list.proto", "com.corvelant.revocation_list", "proto3"},
      {"revoke_cache.proto", "com.corvelant.proto.revocation", "proto3"},
      {"client_lib_cache.proto", "com.corvelant.proto.client_cache", "proto3"},
      {"corvelant_push_grpc.proto", "com.corvelant.push.proto", "proto3"},
  };
  const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const gp::FileDescriptor* file = pool->FindFileByName(f.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), f.package);
    EXPECT_EQ(gp::FileDescriptor::SyntaxName(file->syntax()), std::string(f.syntax));
  }
}

// Declaration order fixes field and value indexes; these types declare out of number order.
TEST(CloudSchemaFiles, DeclaredOrderIsKept) {
  const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
  const gp::Descriptor* login_session =
      pool->FindMessageTypeByName("com.corvelant.mycorvelant.proto.LoginSession");
  ASSERT_NE(login_session, nullptr);
  std::vector<int> numbers;
  for (int i = 0; i < login_session->field_count(); ++i) {
    numbers.push_back(login_session->field(i)->number());
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 3, 6, 7, 8, 5, 9, 10, 11, 12, 13}));

  const gp::EnumDescriptor* dev =
      pool->FindEnumTypeByName("com.corvelant.mycorvelant.proto.AddonDevStatus");
  ASSERT_NE(dev, nullptr);
  std::vector<int> values;
  for (int i = 0; i < dev->value_count(); ++i) values.push_back(dev->value(i)->number());
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 5, 3, 4, 6}));
}

}  // namespace
