// The gRPC client stubs of the eleven messenger services: every method prepared asynchronously,
// started, and seen by an in-process peer under its full path.
#include "grpc_loopback.h"

#include "chats.grpc.pb.h"
#include "contact_lookup.grpc.pb.h"
#include "contacts.grpc.pb.h"
#include "filestorage.grpc.pb.h"
#include "incoming.grpc.pb.h"
#include "key_update.grpc.pb.h"
#include "login.grpc.pb.h"
#include "outgoing.grpc.pb.h"
#include "presence_service.grpc.pb.h"
#include "user.grpc.pb.h"
#include "user_notification.grpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace api = com::corvelant::messenger::api;

void* tag(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }

void drain(grpc::CompletionQueue& cq) {
  cq.Shutdown();
  void* got = nullptr;
  bool ok = false;
  while (cq.Next(&got, &ok)) {
  }
}

// The way the messenger's RPC client drives a call: prepare, start, then ask for reply and status.
template <typename Stub, typename Request, typename Reply>
grpc::Status run_prepared(Stub& stub,
                          std::unique_ptr<grpc::ClientAsyncResponseReader<Reply>> (Stub::*prepare)(
                              grpc::ClientContext*, const Request&, grpc::CompletionQueue*)) {
  grpc::ClientContext context;
  grpc::CompletionQueue cq;
  Request request;
  Reply reply;
  grpc::Status status;
  auto reader = (stub.*prepare)(&context, request, &cq);
  reader->StartCall();
  reader->Finish(&reply, &status, tag(1));
  void* got = nullptr;
  bool ok = false;
  EXPECT_TRUE(cq.Next(&got, &ok));
  EXPECT_EQ(got, tag(1));
  drain(cq);
  return status;
}

struct PathCase {
  const char* path;
  std::function<grpc::Status(const std::shared_ptr<grpc::Channel>&)> call;
};

#define CV_PREPARED(SERVICE, METHOD, PATH)                               \
  PathCase {                                                             \
    PATH, [](const std::shared_ptr<grpc::Channel>& channel) {            \
      auto stub = SERVICE::NewStub(channel);                             \
      return run_prepared(*stub, &SERVICE::Stub::PrepareAsync##METHOD);  \
    }                                                                    \
  }

std::vector<PathCase> path_cases() {
  return {
      CV_PREPARED(api::chats::Chats, getChats, "/com.corvelant.messenger.api.chats.Chats/getChats"),
      CV_PREPARED(api::chats::Chats, getChatContacts,
                  "/com.corvelant.messenger.api.chats.Chats/getChatContacts"),
      CV_PREPARED(api::chats::Chats, getChatInvites,
                  "/com.corvelant.messenger.api.chats.Chats/getChatInvites"),
      CV_PREPARED(api::chats::Chats, getChatsCombined,
                  "/com.corvelant.messenger.api.chats.Chats/getChatsCombined"),
      CV_PREPARED(api::chats::Chats, createChat,
                  "/com.corvelant.messenger.api.chats.Chats/createChat"),
      CV_PREPARED(api::chats::Chats, leaveChat, "/com.corvelant.messenger.api.chats.Chats/leaveChat"),
      CV_PREPARED(api::chats::Chats, inviteToChat,
                  "/com.corvelant.messenger.api.chats.Chats/inviteToChat"),
      CV_PREPARED(api::chats::Chats, cancelChatInvite,
                  "/com.corvelant.messenger.api.chats.Chats/cancelChatInvite"),
      CV_PREPARED(api::chats::Chats, acceptChatInvite,
                  "/com.corvelant.messenger.api.chats.Chats/acceptChatInvite"),
      CV_PREPARED(api::chats::Chats, rejectChatInvite,
                  "/com.corvelant.messenger.api.chats.Chats/rejectChatInvite"),
      CV_PREPARED(api::chats::Chats, removeFromChat,
                  "/com.corvelant.messenger.api.chats.Chats/removeFromChat"),
      CV_PREPARED(api::chats::Chats, changeOwner,
                  "/com.corvelant.messenger.api.chats.Chats/changeOwner"),
      CV_PREPARED(api::chats::Chats, setPermissionGroup,
                  "/com.corvelant.messenger.api.chats.Chats/setPermissionGroup"),
      CV_PREPARED(api::chats::Chats, setDefaultPermissionGroup,
                  "/com.corvelant.messenger.api.chats.Chats/setDefaultPermissionGroup"),
      CV_PREPARED(api::chats::Chats, setRequiredChatPower,
                  "/com.corvelant.messenger.api.chats.Chats/setRequiredChatPower"),
      CV_PREPARED(api::chats::Chats, getPermissionDefinitions,
                  "/com.corvelant.messenger.api.chats.Chats/getPermissionDefinitions"),
      CV_PREPARED(api::chats::Chats, deleteMessages,
                  "/com.corvelant.messenger.api.chats.Chats/deleteMessages"),
      CV_PREPARED(api::chats::Chats, deleteAllMessages,
                  "/com.corvelant.messenger.api.chats.Chats/deleteAllMessages"),
      CV_PREPARED(api::chats::Chats, setMetaData,
                  "/com.corvelant.messenger.api.chats.Chats/setMetaData"),
      CV_PREPARED(api::contacts::Contacts, getContactList,
                  "/com.corvelant.messenger.api.contacts.Contacts/getContactList"),
      CV_PREPARED(api::contacts::Contacts, inviteContact,
                  "/com.corvelant.messenger.api.contacts.Contacts/inviteContact"),
      CV_PREPARED(api::contacts::Contacts, acceptContact,
                  "/com.corvelant.messenger.api.contacts.Contacts/acceptContact"),
      CV_PREPARED(api::contacts::Contacts, rejectContact,
                  "/com.corvelant.messenger.api.contacts.Contacts/rejectContact"),
      CV_PREPARED(api::contacts::Contacts, cancelInvitation,
                  "/com.corvelant.messenger.api.contacts.Contacts/cancelInvitation"),
      CV_PREPARED(api::contacts::Contacts, removeContact,
                  "/com.corvelant.messenger.api.contacts.Contacts/removeContact"),
      CV_PREPARED(api::contacts::Contacts, updateContact,
                  "/com.corvelant.messenger.api.contacts.Contacts/updateContact"),
      CV_PREPARED(api::FileStorage, uploadFile, "/com.corvelant.messenger.api.FileStorage/uploadFile"),
      CV_PREPARED(api::FileStorage, deleteFile, "/com.corvelant.messenger.api.FileStorage/deleteFile"),
      CV_PREPARED(api::FileStorage, getFileList,
                  "/com.corvelant.messenger.api.FileStorage/getFileList"),
      CV_PREPARED(api::IncomingMessages, getInboxUpdates,
                  "/com.corvelant.messenger.api.IncomingMessages/getInboxUpdates"),
      CV_PREPARED(api::IncomingMessages, clearInbox,
                  "/com.corvelant.messenger.api.IncomingMessages/clearInbox"),
      CV_PREPARED(api::IncomingMessages, updateInboxReceiveStates,
                  "/com.corvelant.messenger.api.IncomingMessages/updateInboxReceiveStates"),
      CV_PREPARED(api::IncomingMessages, heartBeat,
                  "/com.corvelant.messenger.api.IncomingMessages/heartBeat"),
      CV_PREPARED(api::Login, login, "/com.corvelant.messenger.api.Login/login"),
      CV_PREPARED(api::Login, createAccount, "/com.corvelant.messenger.api.Login/createAccount"),
      CV_PREPARED(api::OutgoingMessages, sendMessage,
                  "/com.corvelant.messenger.api.OutgoingMessages/sendMessage"),
      CV_PREPARED(api::PresenceService, getPresenceOfAllContacts,
                  "/com.corvelant.messenger.api.PresenceService/getPresenceOfAllContacts"),
      CV_PREPARED(api::PresenceService, updatePresence,
                  "/com.corvelant.messenger.api.PresenceService/updatePresence"),
      CV_PREPARED(api::PresenceService, presenceAlive,
                  "/com.corvelant.messenger.api.PresenceService/presenceAlive"),
      CV_PREPARED(api::User, getPrivateData, "/com.corvelant.messenger.api.User/getPrivateData"),
      CV_PREPARED(api::User, getPrivateDataUploadCount,
                  "/com.corvelant.messenger.api.User/getPrivateDataUploadCount"),
      CV_PREPARED(api::User, setPrivateData, "/com.corvelant.messenger.api.User/setPrivateData"),
      CV_PREPARED(api::User, getIdentities, "/com.corvelant.messenger.api.User/getIdentities"),
      CV_PREPARED(api::User, validateCurrentToken,
                  "/com.corvelant.messenger.api.User/validateCurrentToken"),
      CV_PREPARED(api::UserNotification, updatePushMessageInfo,
                  "/com.corvelant.messenger.api.UserNotification/updatePushMessageInfo"),
      CV_PREPARED(api::UserNotification, getPushToken,
                  "/com.corvelant.messenger.api.UserNotification/getPushToken"),
      CV_PREPARED(api::UserNotification, updateDeviceValidity,
                  "/com.corvelant.messenger.api.UserNotification/updateDeviceValidity"),
      CV_PREPARED(api::KeyUpdate, updateUserKeys,
                  "/com.corvelant.messenger.api.KeyUpdate/updateUserKeys"),
      CV_PREPARED(api::KeyUpdate, getUpdatedContactKeys,
                  "/com.corvelant.messenger.api.KeyUpdate/getUpdatedContactKeys"),
      CV_PREPARED(api::ContactLookup, lookupIdentity,
                  "/com.corvelant.messenger.api.ContactLookup/lookupIdentity"),
      CV_PREPARED(api::ContactLookup, lookupUser,
                  "/com.corvelant.messenger.api.ContactLookup/lookupUser"),
      CV_PREPARED(api::ContactLookup, reserveAccount,
                  "/com.corvelant.messenger.api.ContactLookup/reserveAccount"),
      CV_PREPARED(api::ContactLookup, lookupAnyDatacenter,
                  "/com.corvelant.messenger.api.ContactLookup/lookupAnyDatacenter"),
  };
}

#undef CV_PREPARED

TEST(MessengerStubs, EveryMethodReachesThePeerUnderItsPath) {
  pbtest::GrpcLoopback peer;
  const std::vector<PathCase> cases = path_cases();
  std::vector<std::string> expected;
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    grpc::Status status = c.call(peer.channel());
    // The peer answers every call with this status; anything else means the call went astray.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << status.error_message();
    expected.push_back(c.path);
  }
  EXPECT_EQ(peer.paths(), expected);
}

// The table above covers every method the schemas declare, and nothing else.
TEST(MessengerStubs, TableCoversEveryDeclaredMethod) {
  const char* services[] = {
      "com.corvelant.messenger.api.chats.Chats",       "com.corvelant.messenger.api.contacts.Contacts",
      "com.corvelant.messenger.api.FileStorage",       "com.corvelant.messenger.api.IncomingMessages",
      "com.corvelant.messenger.api.Login",             "com.corvelant.messenger.api.OutgoingMessages",
      "com.corvelant.messenger.api.PresenceService",   "com.corvelant.messenger.api.User",
      "com.corvelant.messenger.api.UserNotification",  "com.corvelant.messenger.api.KeyUpdate",
      "com.corvelant.messenger.api.ContactLookup",
  };
  std::set<std::string> declared;
  for (const char* name : services) {
    const google::protobuf::ServiceDescriptor* service =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    ASSERT_NE(service, nullptr) << name;
    for (int i = 0; i < service->method_count(); ++i) {
      EXPECT_FALSE(service->method(i)->client_streaming() || service->method(i)->server_streaming());
      declared.insert("/" + service->full_name() + "/" + service->method(i)->name());
    }
  }
  std::set<std::string> tabled;
  for (const PathCase& c : path_cases()) tabled.insert(c.path);
  EXPECT_EQ(declared, tabled);
  EXPECT_EQ(declared.size(), 53u);
}

TEST(MessengerStubs, PreparedCallSendsNothingUntilStarted) {
  pbtest::GrpcLoopback peer;
  auto stub = api::Login::NewStub(peer.channel());
  {
    grpc::CompletionQueue cq;
    grpc::ClientContext context;
    auto idle = stub->PrepareAsynccreateAccount(&context, api::CreateAccountRequest(), &cq);
    run_prepared(*stub, &api::Login::Stub::PrepareAsynclogin);
    EXPECT_EQ(peer.paths(), std::vector<std::string>{"/com.corvelant.messenger.api.Login/login"});
    idle.reset();
    drain(cq);
  }
}

}  // namespace
