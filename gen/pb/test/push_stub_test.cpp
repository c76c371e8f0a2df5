// The push stream's gRPC stub: the method path on the wire and the started asynchronous reader.
#include "grpc_loopback.h"

#include "corvelant_push_grpc.grpc.pb.h"
#include "mycorvelant_push.pb.h"

#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

namespace {

using com::corvelant::push::proto::Message;
using com::corvelant::push::proto::PushService;
namespace push = com::corvelant::mycorvelant::proto::push;

// Completion queue tags are plain pointers, so a small number marks each operation and is only
// compared, not dereferenced.
void* tag(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }

// Waits for the next event of `cq`, which must be `expected`; returns its ok flag.
bool next_is(grpc::CompletionQueue& cq, int expected) {
  void* got = nullptr;
  bool ok = false;
  EXPECT_TRUE(cq.Next(&got, &ok));
  EXPECT_EQ(got, tag(expected));
  return ok;
}

// The payload is nested three deep: a ContactAvatarChanged packed into a PushNotification, whose
// bytes are the payload of the pushed Message. The loop undoes these layers in reverse.
TEST(PushStub, StartedAsyncReaderReceivesPushedMessages) {
  push::ContactAvatarChanged changed;
  changed.add_kid("k1");
  push::PushNotification notification;
  notification.mutable_payload()->PackFrom(changed);
  Message pushed;
  pushed.set_payload(notification.SerializeAsString());

  pbtest::GrpcLoopback peer;
  peer.script({pushed.SerializeAsString(), pushed.SerializeAsString()}, grpc::Status::OK);
  std::unique_ptr<PushService::Stub> stub = PushService::NewStub(peer.channel());

  grpc::ClientContext context;
  grpc::CompletionQueue cq;
  auto reader = stub->AsynclongPull(&context, google::protobuf::Empty(), &cq, tag(1));
  // The call has to be started, which tag 1 reports, before the first Read is issued.
  ASSERT_TRUE(next_is(cq, 1));

  int received = 0;
  for (;;) {
    Message message;
    reader->Read(&message, tag(2));
    // A false ok flag on a read means the stream has ended, so nothing was put in message. Waiting
    // here also keeps message alive until its read completes.
    if (!next_is(cq, 2)) break;
    push::PushNotification read;
    ASSERT_TRUE(read.ParseFromString(message.payload()));
    push::ContactAvatarChanged unpacked;
    ASSERT_TRUE(read.payload().UnpackTo(&unpacked));
    ASSERT_EQ(unpacked.kid_size(), 1);
    EXPECT_EQ(unpacked.kid(0), "k1");
    ++received;
  }
  EXPECT_EQ(received, 2);

  grpc::Status status;
  reader->Finish(&status, tag(3));
  EXPECT_TRUE(next_is(cq, 3));
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(peer.paths(), std::vector<std::string>{"/com.corvelant.push.proto.PushService/longPull"});
  // A completion queue must be shut down and drained until Next returns false before it is
  // destroyed.
  cq.Shutdown();
  void* got;
  bool ok;
  while (cq.Next(&got, &ok)) {
  }
}

}  // namespace
