// Wire behaviour of the account-service, sync, push and revocation schemas: golden encodings,
// presence and defaults, closed and open enums, unknown fields and UTF-8 checks.
#include "proto_test_util.h"

#include "Account_Serializing.pb.h"
#include "Sync_Serializing.pb.h"
#include "client_lib_cache.pb.h"
#include "corvelant_push_grpc.pb.h"
#include "global_badge_list.pb.h"
#include "mycorvelant_addon.pb.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_messenger_connector_client.pb.h"
#include "mycorvelant_push.pb.h"
#include "mycorvelant_user.pb.h"
#include "revocation_list.pb.h"
#include "revoke_cache.pb.h"
#include "synchronization_common.pb.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using pbtest::parse_hex;
using pbtest::serialize_hex;

namespace addon = com::corvelant::mycorvelant::proto::addon;
namespace cloud = com::corvelant::mycorvelant::proto::cloud;
namespace common = com::corvelant::mycorvelant::proto;
namespace user = com::corvelant::mycorvelant::proto::user;
namespace sync_pb = com::corvelant::sync::proto;
namespace account = com::corvelant::account::proto;
namespace syncsvc = com::corvelant::mycorvelant::proto::synchronization;
namespace integration = com::corvelant::mycorvelant::proto::integration;
namespace connector = com::corvelant::mycorvelant::proto::messengerconnector;
namespace push = com::corvelant::mycorvelant::proto::push;
namespace revocation = com::corvelant::proto::revocation;
namespace client_cache = com::corvelant::proto::client_cache;

// A message built in code must serialize to `hex`, and `hex` must parse back into an equal
// message that serializes to the same bytes.
struct Golden {
  const char* name;
  std::function<std::unique_ptr<Message>()> build;
  const char* hex;
};

template <typename T>
std::unique_ptr<Message> make(const std::function<void(T&)>& fill) {
  auto message = std::make_unique<T>();
  fill(*message);
  return message;
}

const Golden kGolden[] = {
    {"add-on request with zero values is empty",
     [] { return make<addon::GetDownload>([](auto&) {}); }, ""},
    {"negative int32 is a ten-byte varint",
     [] { return make<addon::GetDownload>([](auto& m) { m.set_currentversion(-1); }); },
     "10 ffffffffffffffffff01"},
    {"repeated text has one tag per element",
     [] {
       return make<addon::Download>([](auto& m) {
         m.add_addonlist("a");
         m.add_addonlist("b");
       });
     },
     "220161 220162"},
    {"badge list with one badge",
     [] {
       return make<cloud::BadgeList>([](auto& m) {
         m.set_version(1);
         m.add_badges()->set_uuid("a");
       });
     },
     "0801 1a03 0a0161"},
    {"item header only",
     [] {
       return make<sync_pb::Item_Data>([](auto& m) {
         m.set_item_uuid("a");
         m.set_timestamp(5);
       });
     },
     "120161 4805"},
    {"explicitly set default enum is written",
     [] {
       return make<sync_pb::Item_Data>(
           [](auto& m) { m.set_manipulated(sync_pb::Item_Data::ITEM_ADDED); });
     },
     "2000"},
    {"bookmark member has a two-byte tag",
     [] { return make<sync_pb::Item_Data>([](auto& m) { m.mutable_bookmark(); }); }, "820100"},
    {"payload comes after the header",
     [] {
       return make<sync_pb::Item_Data>([](auto& m) {
         m.mutable_config()->set_show_user_badges(true);
         m.set_item_type(5);
       });
     },
     "3005 aa01021801"},
    {"proto2 repeated scalars are unpacked",
     [] {
       return make<sync_pb::Bookmark_Data>([](auto& m) {
         m.add_subscribed_channel_ids(1);
         m.add_subscribed_channel_ids(2);
       });
     },
     "a00101 a00102"},
    {"bool with schema default true set to false",
     [] {
       return make<sync_pb::Bookmark_Data>([](auto& m) { m.set_send_mycvid_on_server(false); });
     },
     "b00100"},
    {"user data force_key_overwrite",
     [] { return make<user::UserData>([](auto& m) { m.set_force_key_overwrite(true); }); },
     "4001"},
    {"user data delete_mycvid_data",
     [] { return make<user::UserData>([](auto& m) { m.set_delete_mycvid_data(true); }); },
     "4801"},
    {"repeated proto3 enum is packed",
     [] {
       return make<user::RequestDeleteAvatarInfoRequest>([](auto& m) {
         m.add_images(common::AVATAR_STATE_DND);
         m.add_images(common::AVATAR_STATE_OFFLINE);
       });
     },
     "12020104"},
    {"session of a key request is a message",
     [] {
       return make<user::NewUserPublicKeyData>(
           [](auto& m) { m.mutable_session()->set_session("x"); });
     },
     "0a03 0a0178"},
    {"proto2 empty text that is set is written",
     [] { return make<account::Account_Data>([](auto& m) { m.set_email(""); }); }, "0a00"},
    {"account storage form keeps an empty private key record",
     [] {
       return make<account::Account_Data>(
           [](auto& m) { m.mutable_mycorvelantid_data()->mutable_user_private_key(); });
     },
     "b20302 1200"},
    {"login reply is written in field-number order",
     [] {
       return make<common::LoginSession>([](auto& m) {
         m.set_key("k");
         m.set_uuid("u");
         m.add_limits()->set_limitid(1);
         m.set_error(common::ERROR_LOGIN_OK);
       });
     },
     "0a016b 1a020801 220175 28c801"},
    {"login request with default flags carries e-mail and hash only",
     [] {
       return make<common::LoginData>([](auto& m) {
         m.set_email("e");
         m.set_password("p");
         m.set_skipsession(false);
         m.set_origin(common::CLIENT);
       });
     },
     "0a0165 120170"},
    {"item blob takes any bytes, false bool is not written",
     [] {
       return make<syncsvc::Sync_ItemClasses_Data_Detail>([](auto& m) {
         m.set_item_blob("\xff");
         m.set_item_delte_on_server(false);
       });
     },
     "1a01ff"},
    {"library cache with an empty revocation record",
     [] {
       return make<client_cache::ClientLibCache>(
           [](auto& m) { m.mutable_revoke_list_cache_mycvid_data(); });
     },
     "1200"},
    {"revocation cache record",
     [] {
       return make<revocation::RevokeListCachedData>([](auto& m) {
         m.add_cache_entry("\x01\x02");
         m.set_last_download_success(3);
       });
     },
     "0a020102 1803"},
    {"messenger account request with empty session is empty",
     [] { return make<connector::RequestCreateMessengerAccountRequest>([](auto&) {}); }, ""},
};

TEST(CloudSchemaGolden, EncodeDecodeAndBack) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.name);
    std::unique_ptr<Message> built = g.build();
    std::string expected = pbtest::to_hex(pbtest::from_hex(g.hex));
    EXPECT_EQ(serialize_hex(*built), expected);
    std::unique_ptr<Message> parsed = parse_hex(*built, g.hex);
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(MessageDifferencer::Equals(*built, *parsed)) << parsed->DebugString();
    EXPECT_EQ(serialize_hex(*parsed), expected);
  }
}

using pbtest::check;
using pbtest::Reread;

TEST(CloudSchemaGolden, ParseQuirksAndRewrite) {
  const Reread cases[] = {
      {"unpacked enum list is accepted and written packed",
       &user::RequestDeleteAvatarInfoRequest::default_instance(), "1001 1004",
       check<user::RequestDeleteAvatarInfoRequest>([](const auto& m) {
         ASSERT_EQ(m.images_size(), 2);
         EXPECT_EQ(m.images(0), common::AVATAR_STATE_DND);
         EXPECT_EQ(m.images(1), common::AVATAR_STATE_OFFLINE);
       }),
       "12020104"},
      {"closed enum: unknown number goes to the unknown fields",
       &sync_pb::Item_Data::default_instance(), "2007",
       check<sync_pb::Item_Data>([](const auto& m) {
         EXPECT_FALSE(m.has_manipulated());
         EXPECT_EQ(m.manipulated(), sync_pb::Item_Data::ITEM_ADDED);
         EXPECT_EQ(m.GetReflection()->GetUnknownFields(m).field_count(), 1);
       }),
       "2007"},
      {"closed enum number is written back after the known fields",
       &sync_pb::Item_Data::default_instance(), "2007 120161",
       check<sync_pb::Item_Data>([](const auto& m) { EXPECT_EQ(m.item_uuid(), "a"); }),
       "120161 2007"},
      {"imported open enum is closed inside the proto2 record",
       &sync_pb::Item_Folder::default_instance(), "1009",
       check<sync_pb::Item_Folder>([](const auto& m) {
         EXPECT_FALSE(m.has_folder_type());
         EXPECT_EQ(m.folder_type(), syncsvc::BOOKMARK);
       }),
       "1009"},
      {"open enum keeps an unnamed number", &addon::GetDownload::default_instance(), "1809",
       check<addon::GetDownload>([](const auto& m) { EXPECT_EQ(m.platform(), 9); }), "1809"},
      {"open result code keeps 200", &user::ReturnCode::default_instance(), "18c801",
       check<user::ReturnCode>([](const auto& m) { EXPECT_EQ(m.error_code(), 200); }),
       "18c801"},
      {"open enum in a packed list keeps 200",
       &user::RequestDeleteAvatarInfoRequest::default_instance(), "1202c801",
       check<user::RequestDeleteAvatarInfoRequest>([](const auto& m) {
         ASSERT_EQ(m.images_size(), 1);
         EXPECT_EQ(m.images(0), 200);
       }),
       "1202c801"},
      {"proto3 unknown field is kept after the known ones", &user::UserData::default_instance(),
       "5801 4001",
       check<user::UserData>([](const auto& m) { EXPECT_TRUE(m.force_key_overwrite()); }),
       "4001 5801"},
      {"unused field numbers come back as unknown fields",
       &integration::IntegrationUserDataEntry::default_instance(), "0801 1005",
       check<integration::IntegrationUserDataEntry>(
           [](const auto& m) { EXPECT_EQ(m.binding_status(), integration::STATUS_NOT_BOUND); }),
       "0801 1005"},
      {"schema default true reads true without presence",
       &sync_pb::Bookmark_Data::default_instance(), "",
       check<sync_pb::Bookmark_Data>([](const auto& m) {
         EXPECT_TRUE(m.send_mycvid_on_server());
         EXPECT_FALSE(m.has_send_mycvid_on_server());
       }),
       ""},
      {"proto2 text is not checked for UTF-8", &sync_pb::Item_Data::default_instance(),
       "1201ff", check<sync_pb::Item_Data>([](const auto& m) { EXPECT_EQ(m.item_uuid(), "\xff"); }),
       "1201ff"},
      {"bytes field takes non-UTF-8", &user::UserData::default_instance(), "1a01ff",
       check<user::UserData>([](const auto& m) { EXPECT_EQ(m.key(), "\xff"); }), "1a01ff"},
      {"unset sub-message reads as default and counts as unsuccessful",
       &user::AvatarSignedUrlResponse::default_instance(), "",
       check<user::AvatarSignedUrlResponse>([](const auto& m) {
         EXPECT_FALSE(m.has_return_code());
         EXPECT_FALSE(m.return_code().success());
         EXPECT_EQ(m.return_code().error_code(), 0);
       }),
       ""},
      {"empty account record has nothing set", &account::Account_Data::default_instance(), "",
       check<account::Account_Data>([](const auto& m) {
         EXPECT_FALSE(m.has_email());
         EXPECT_FALSE(m.has_session());
         EXPECT_FALSE(m.has_mycorvelantid_data());
       }),
       ""},
      {"set session with empty id stays set", &account::Account_Data::default_instance(),
       "9203 00",
       check<account::Account_Data>([](const auto& m) {
         EXPECT_TRUE(m.has_session());
         EXPECT_FALSE(m.session().has_id());
       }),
       "920300"},
      {"push notification type outside the enum", &push::SimpleNotification::default_instance(),
       "0807", check<push::SimpleNotification>([](const auto& m) { EXPECT_EQ(m.type(), 7); }),
       "0807"},
      {"empty push payload has no notification", &push::PushNotification::default_instance(), "",
       check<push::PushNotification>([](const push::PushNotification& m) {
         EXPECT_FALSE(m.has_payload());
         EXPECT_FALSE(m.payload().Is<push::SimpleNotification>());
         EXPECT_FALSE(m.payload().Is<push::ContactAvatarChanged>());
       }),
       ""},
      {"revocation entries of any length survive", &com::corvelant::revocation_list::RevocationList::default_instance(),
       "0a0101 0a00",
       check<com::corvelant::revocation_list::RevocationList>(
           [](const auto& m) { EXPECT_EQ(m.list_size(), 2); }),
       "0a0101 0a00"},
      {"messenger connector result outside the enum",
       &connector::RequestCreateMessengerAccountReply::default_instance(), "0802",
       check<connector::RequestCreateMessengerAccountReply>(
           [](const auto& m) { EXPECT_EQ(m.return_code(), 2); }),
       "0802"},
  };
  for (const Reread& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> parsed = parse_hex(*c.prototype, c.in_hex);
    ASSERT_NE(parsed, nullptr);
    c.check(*parsed);
    EXPECT_EQ(serialize_hex(*parsed), pbtest::to_hex(pbtest::from_hex(c.out_hex)));
  }
}

TEST(CloudSchemaGolden, MalformedOrNonUtf8InputFailsAsAWhole) {
  google::protobuf::LogSilencer quiet;  // the parser logs every UTF-8 failure
  const struct {
    const char* name;
    const Message* prototype;
    const char* hex;
  } cases[] = {
      {"add-on id not UTF-8", &addon::GetDownload::default_instance(), "0a01ff"},
      {"badge name not UTF-8 fails the whole list", &cloud::BadgeList::default_instance(),
       "0801 1a03 1201ff"},
      {"login e-mail not UTF-8", &user::UserLogin::default_instance(), "0a01ff"},
      {"sync version not UTF-8", &syncsvc::Sync_ItemClasses_Data_Detail::default_instance(),
       "1201ff"},
      {"catalogue name not UTF-8",
       &integration::StaticIntegrationInformationList::default_instance(), "0a03 0a01ff"},
      {"pushed contact id not UTF-8", &push::ContactAvatarChanged::default_instance(), "0a01ff"},
      {"truncated varint", &sync_pb::Item_Data::default_instance(), "48"},
      {"length past the end", &sync_pb::Item_Data::default_instance(), "1205 61"},
      {"invalid tag", &account::Account_Data::default_instance(), "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_hex(*c.prototype, c.hex), nullptr);
  }
}

TEST(SyncRecords, ClearAndOneofSwitch) {
  sync_pb::Item_Data item;
  item.mutable_bookmark()->set_name("server");
  item.mutable_bookmark()->set_send_mycvid_on_server(false);
  EXPECT_EQ(item.item_content_case(), 16);

  item.mutable_identity()->set_nickname("me");
  EXPECT_EQ(item.item_content_case(), 17);
  EXPECT_FALSE(item.has_bookmark());
  EXPECT_EQ(item.bookmark().name(), "");
  EXPECT_EQ(serialize_hex(item), "8a01041a026d65");

  item.Clear();
  EXPECT_EQ(item.item_content_case(), sync_pb::Item_Data::ITEM_CONTENT_NOT_SET);
  EXPECT_EQ(item.ByteSizeLong(), 0u);

  sync_pb::Bookmark_Data bookmark;
  bookmark.set_send_mycvid_on_server(false);
  bookmark.Clear();
  EXPECT_TRUE(bookmark.send_mycvid_on_server());
  EXPECT_FALSE(bookmark.has_send_mycvid_on_server());
}

TEST(SyncRecords, MergeReplacesPayloadOfAnotherKind) {
  sync_pb::Item_Data target;
  target.mutable_bookmark()->set_name("old");
  target.set_parent("p");
  sync_pb::Item_Data source;
  source.mutable_add_on()->set_uuid("a");
  target.MergeFrom(source);
  EXPECT_EQ(target.item_content_case(), sync_pb::Item_Data::kAddOn);
  EXPECT_EQ(target.add_on().uuid(), "a");
  EXPECT_EQ(target.parent(), "p");
}

TEST(AvatarIds, KidKeyPacksWithTheDefaultTypeUrlPrefix) {
  user::AvatarRequestID id;
  user::AvatarRequestID_KIDKey kid;
  kid.set_id("contact@dc");
  id.mutable_key()->PackFrom(kid);
  EXPECT_EQ(id.key().type_url(),
            "type.googleapis.com/com.corvelant.mycorvelant.proto.user.AvatarRequestID.KIDKey");
  EXPECT_EQ(id.key().value(), kid.SerializeAsString());
  EXPECT_TRUE(id.key().Is<user::AvatarRequestID_KIDKey>());
  EXPECT_FALSE(id.key().Is<user::AvatarRequestID_MYCVKey>());
  user::AvatarRequestID_KIDKey back;
  ASSERT_TRUE(id.key().UnpackTo(&back));
  EXPECT_EQ(back.id(), "contact@dc");
}

TEST(PushSchemas, AnyTypeIsTheTextAfterTheLastSlash) {
  const struct {
    const char* type_url;
    bool is_simple;
  } cases[] = {
      {"type.googleapis.com/com.corvelant.mycorvelant.proto.push.SimpleNotification", true},
      {"x/y/com.corvelant.mycorvelant.proto.push.SimpleNotification", true},
      {"/com.corvelant.mycorvelant.proto.push.SimpleNotification", true},
      {"com.corvelant.mycorvelant.proto.push.SimpleNotification", false},
      {"type.googleapis.com/com.corvelant.mycorvelant.proto.push.SimpleNotification/", false},
      {"type.googleapis.com/xcom.corvelant.mycorvelant.proto.push.SimpleNotification", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type_url);
    google::protobuf::Any any;
    any.set_type_url(c.type_url);
    EXPECT_EQ(any.Is<push::SimpleNotification>(), c.is_simple);
    EXPECT_FALSE(any.Is<push::ContactAvatarChanged>());
  }
}

TEST(PushSchemas, MessagePayloadCarriesAPushNotification) {
  push::SimpleNotification simple;
  simple.set_type(push::SIMPLE_NOTIFICATION_SESSION_EXPIRED);
  simple.set_relogin_neccessary(true);
  push::PushNotification notification;
  notification.mutable_payload()->PackFrom(simple);
  com::corvelant::push::proto::Message message;
  message.set_payload(notification.SerializeAsString());

  push::PushNotification read;
  ASSERT_TRUE(read.ParseFromString(message.payload()));
  push::SimpleNotification unpacked;
  ASSERT_TRUE(read.payload().UnpackTo(&unpacked));
  EXPECT_EQ(unpacked.type(), push::SIMPLE_NOTIFICATION_SESSION_EXPIRED);
  EXPECT_TRUE(unpacked.relogin_neccessary());
}

}  // namespace
