// Wire behaviour of the messenger back-end and web schemas: known encodings, oneofs, maps, open
// enums, unknown-field retention and the proto3 UTF-8 check.
#include "proto_test_util.h"

#include "chats.pb.h"
#include "contact_lookup.pb.h"
#include "contacts.pb.h"
#include "incoming.pb.h"
#include "keys.pb.h"
#include "login.pb.h"
#include "messages.pb.h"
#include "outgoing.pb.h"
#include "presence_common.pb.h"
#include "user.pb.h"
#include "web_api.pb.h"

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

namespace api = com::corvelant::messenger::api;
namespace web = com::corvelant::messenger::web;

std::string hex(const char* spaced) { return pbtest::to_hex(pbtest::from_hex(spaced)); }

template <typename T>
std::unique_ptr<Message> make(const std::function<void(T&)>& fill) {
  auto message = std::make_unique<T>();
  fill(*message);
  return message;
}

struct Golden {
  const char* name;
  std::function<std::unique_ptr<Message>()> build;
  const char* hex;
};

TEST(MessengerSchemaGolden, EncodeDecodeAndBack) {
  const std::string key32(32, '\xab');
  const Golden cases[] = {
      {"all defaults is empty", [] { return make<api::PermissionGroup>([](auto&) {}); }, ""},
      {"identity without datacenter",
       [] { return make<api::IdentityId>([](auto& m) { m.set_identity("abc"); }); },
       "0a03 616263"},
      {"negative group id is a ten-byte varint",
       [] { return make<api::PermissionGroup>([](auto& m) { m.set_id(-1); }); },
       "08 ffffffffffffffffff01"},
      {"signing key of 32 bytes",
       [&] {
         return make<api::PublicKey>([&](auto& m) {
           m.set_key_usage(api::IDENTITY_SIGN);
           m.set_public_key(key32);
         });
       },
       "0804 1220 abababababababababababababababababababababababababababababababab"},
      {"empty key pair element keeps its place",
       [] { return make<api::PublicPrivateKeys>([](auto& m) { m.add_keys(); }); }, "0a00"},
      {"inbox position 1",
       [] { return make<api::GetInboxUpatesRequest>([](auto& m) { m.set_timestamp(1); }); },
       "0801"},
      {"message marked read",
       [] { return make<api::Message>([](auto& m) { m.set_mark_as_read(true); }); }, "2001"},
      {"notification of a message",
       [] {
         return make<api::NotifyPriority>([](auto& m) { m.set_notify_type(api::MESSAGE); });
       },
       "0804"},
      {"envelope sender", [] {
         return make<api::Envelope>([](auto& m) { m.mutable_from()->set_identity("a"); });
       },
       "0a03 0a0161"},
      {"present but empty chat is written",
       [] { return make<api::Envelope>([](auto& m) { m.mutable_chat(); }); }, "1a00"},
      {"map entry carries key and value",
       [] {
         return make<api::FileMessageExtraContent>(
             [](auto& m) { (*m.mutable_headers())["k"] = "v"; });
       },
       "1a06 0a016b 120176"},
      {"map entry with empty value still writes it",
       [] {
         return make<api::FileMessageExtraContent>(
             [](auto& m) { (*m.mutable_headers())["k"] = ""; });
       },
       "1a05 0a016b 1200"},
      {"negative content size",
       [] { return make<api::FileMessageExtraContent>([](auto& m) { m.set_content_size(-1); }); },
       "28 ffffffffffffffffff01"},
      {"lookup reply not found",
       [] {
         return make<api::ContactLookupReply>(
             [](auto& m) { m.set_result(api::CONTACT_LOOKUP_NOT_FOUND); });
       },
       "0802"},
      {"wrapper with empty request",
       [] { return make<api::LookupContactRequest>([](auto& m) { m.mutable_request(); }); },
       "0a00"},
      {"datacenter port 443",
       [] { return make<api::LookupAnyDatacenterReply>([](auto& m) { m.set_port(443); }); },
       "10bb03"},
      {"login with binary hash",
       [] {
         return make<api::LoginRequest>([](auto& m) {
           m.set_username("u");
           m.set_password_hash(std::string("\x00\xff", 2));
           m.set_clientminimalversion(1);
         });
       },
       "0a0175 120200ff 1801"},
      {"zero expiry time is present",
       [] { return make<api::LoginReply>([](auto& m) { m.mutable_expire_date(); }); }, "1200"},
      {"private data version", [] {
         return make<api::PrivateDataContainer>([](auto& m) { m.set_version(2); });
       },
       "1802"},
      {"outbox request with one entry",
       [] {
         return make<api::SendMessageRequest>(
             [](auto& m) { m.add_message()->set_mark_as_read(true); });
       },
       "0a02 2001"},
      {"back-end oneof member set to false is written",
       [] { return make<api::chats::LeaveChatRequest>([](auto& m) { m.set_force_leave(false); }); },
       "2800"},
      {"later oneof member replaces the earlier",
       [] {
         return make<api::contacts::InviteContactRequest>([](auto& m) {
           m.mutable_alias_datacenter()->set_alias("a");
           m.mutable_mycorvelant_id();
         });
       },
       "2a00"},
      {"web oneof member set to false is written",
       [] { return make<web::LeaveChatParams>([](auto& m) { m.set_force_leave(false); }); },
       "2000"},
      {"progress percent 0 is never written",
       [] {
         return make<web::OnUploadProgressUpdatedReturn>([](auto& m) {
           m.set_bytes_total(3);
           m.set_percent(0.0f);
         });
       },
       "1803"},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    std::unique_ptr<Message> built = g.build();
    EXPECT_EQ(serialize_hex(*built), hex(g.hex));
    std::unique_ptr<Message> parsed = parse_hex(*built, g.hex);
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(MessageDifferencer::Equals(*built, *parsed)) << parsed->DebugString();
    EXPECT_EQ(serialize_hex(*parsed), hex(g.hex));
  }
}

using pbtest::check;
using pbtest::Reread;

TEST(MessengerSchemaGolden, ParseQuirksAndRewrite) {
  const Reread cases[] = {
      {"open enum keeps 7", &api::Presence::default_instance(), "0807",
       check<api::Presence>([](const api::Presence& m) { EXPECT_EQ(m.state(), 7); }), "0807"},
      {"unknown field comes back after the known ones",
       &api::ContactPresence::default_instance(), "4801 0a00 1200",
       check<api::ContactPresence>(
           [](const api::ContactPresence& m) { EXPECT_TRUE(m.has_presence()); }),
       "0a00 1200 4801"},
      {"unknown field 4 of a message content", &api::MessageContent::default_instance(),
       "2001 0a0178",
       check<api::MessageContent>(
           [](const api::MessageContent& m) { EXPECT_EQ(m.message_description(), "x"); }),
       "0a0178 2001"},
      {"last oneof member on the wire wins",
       &api::ChatMessagesDeletedExtraContent::default_instance(), "0a00 1200",
       check<api::ChatMessagesDeletedExtraContent>(
           [](const api::ChatMessagesDeletedExtraContent& m) {
             EXPECT_EQ(m.delete_case(), api::ChatMessagesDeletedExtraContent::kChat);
             EXPECT_FALSE(m.has_messages());
           }),
       "1200"},
      {"later map entry wins", &api::FileMessageExtraContent::default_instance(),
       "1a06 0a016b 120131 1a06 0a016b 120132",
       check<api::FileMessageExtraContent>([](const api::FileMessageExtraContent& m) {
         ASSERT_EQ(m.headers().size(), 1u);
         EXPECT_EQ(m.headers().at("k"), "2");
       }),
       "1a06 0a016b 120132"},
      {"map entry without value reads empty", &api::FileMessageExtraContent::default_instance(),
       "1a03 0a016b",
       check<api::FileMessageExtraContent>([](const api::FileMessageExtraContent& m) {
         ASSERT_EQ(m.headers().count("k"), 1u);
         EXPECT_EQ(m.headers().at("k"), "");
       }),
       "1a05 0a016b 1200"},
      {"notification type 99 kept", &api::NotifyPriority::default_instance(), "0863",
       check<api::NotifyPriority>(
           [](const api::NotifyPriority& m) { EXPECT_EQ(m.notify_type(), 99); }),
       "0863"},
      {"bytes fields take any values", &api::CryptoContainer::default_instance(),
       "0a02ff00 1202ff00 1a02ff00",
       check<api::CryptoContainer>([](const api::CryptoContainer& m) {
         EXPECT_EQ(m.signature(), std::string("\xff\x00", 2));
       }),
       "0a02ff00 1202ff00 1a02ff00"},
      {"web oneof: field 3 then 4 leaves force_leave", &web::LeaveChatParams::default_instance(),
       "1a00 2001",
       check<web::LeaveChatParams>([](const web::LeaveChatParams& m) {
         EXPECT_EQ(m.owner_leave_case(), web::LeaveChatParams::kForceLeave);
         EXPECT_TRUE(m.force_leave());
       }),
       "2001"},
      {"web oneof: field 4 then 3 leaves new_owner", &web::LeaveChatParams::default_instance(),
       "2001 1a00",
       check<web::LeaveChatParams>([](const web::LeaveChatParams& m) {
         EXPECT_EQ(m.owner_leave_case(), web::LeaveChatParams::kNewOwner);
       }),
       "1a00"},
      {"contact state 7 kept", &api::contacts::Contact::default_instance(), "1807",
       check<api::contacts::Contact>(
           [](const api::contacts::Contact& m) { EXPECT_EQ(m.state(), 7); }),
       "1807"},
      {"absent combined parts read as empty replies",
       &api::chats::GetChatsCombinedReturn::default_instance(), "",
       check<api::chats::GetChatsCombinedReturn>([](const api::chats::GetChatsCombinedReturn& m) {
         EXPECT_FALSE(m.has_chats());
         EXPECT_EQ(m.chats().chats_size(), 0);
         EXPECT_EQ(m.chat_contacts().chat_contacts_history_size(), 0);
       }),
       ""},
      {"declared field with the wrong wire type is kept as unknown",
       &api::chats::CreateChatRequest::default_instance(), "0d01000000",
       check<api::chats::CreateChatRequest>(
           [](const api::chats::CreateChatRequest& m) { EXPECT_EQ(m.ref_id(), ""); }),
       "0d01000000"},
      {"web event record with a new member of the timeline oneof",
       &web::ChatEvent::default_instance(), "2002 3a00",
       check<web::ChatEvent>([](const web::ChatEvent& m) {
         EXPECT_EQ(m.index(), 2);
         EXPECT_EQ(m.message_type_case(), web::ChatEvent::kContactJoined);
       }),
       "2002 3a00"},
  };
  for (const Reread& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> parsed = parse_hex(*c.prototype, c.in_hex);
    ASSERT_NE(parsed, nullptr);
    c.check(*parsed);
    EXPECT_EQ(serialize_hex(*parsed), hex(c.out_hex));
  }
}

TEST(MessengerSchemaGolden, InvalidUtf8FailsTheWholeParse) {
  google::protobuf::LogSilencer quiet;
  const struct {
    const char* name;
    const Message* prototype;
    const char* hex;
  } cases[] = {
      {"chat datacenter", &api::ChatId::default_instance(), "1201ff"},
      {"reservation token", &api::ReserveAccountReply::default_instance(), "1a01ff"},
      {"login user name", &api::LoginRequest::default_instance(), "0a01ff"},
      {"map value", &api::FileMessageExtraContent::default_instance(), "1a06 0a016b 1201ff"},
      {"alias inside a list entry", &api::GetIdentitiesReply::default_instance(), "0a03 1201ff"},
      {"nested message id", &api::GetInboxUpdatesReply::default_instance(), "0a05 0a03 0a01ff"},
      {"one contact display name", &api::contacts::GetContactListReturn::default_instance(),
       "0a03 2201ff"},
      {"one invitation id element", &api::contacts::Contact::default_instance(),
       "4a0161 4a01ff"},
      {"chat name", &api::chats::CreateChatRequest::default_instance(), "1a01ff"},
      {"web chat name", &web::CreateNewChatParams::default_instance(), "1201ff"},
      {"web notification headline", &web::Notification::default_instance(), "1201ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_hex(*c.prototype, c.hex), nullptr);
  }

  // The same bytes set in memory still serialize (the runtime only logs).
  api::ChatId chat;
  chat.set_datacenter("\xff");
  EXPECT_EQ(serialize_hex(chat), "1201ff");
  api::chats::CreateChatRequest request;
  request.set_encrypted_group_key("\xff");
  EXPECT_NE(parse_hex(request, serialize_hex(request)), nullptr);
}

TEST(MessengerRecords, AnyPayloadDispatchesOnTheFullTypeName) {
  api::ChatMessageExtraContent chat_text;
  chat_text.set_message_text("hi");
  api::MessageContent content;
  content.mutable_extra_content()->PackFrom(chat_text);
  EXPECT_EQ(content.extra_content().type_url(),
            "type.googleapis.com/com.corvelant.messenger.api.ChatMessageExtraContent");
  EXPECT_TRUE(content.extra_content().Is<api::ChatMessageExtraContent>());
  EXPECT_FALSE(content.extra_content().Is<api::FileMessageExtraContent>());

  api::chats::ChatContactsHistoryAction action;
  action.set_type(api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED);
  api::chats::ChatContactsHistoryActionPermissionChangedExtraContent changed;
  changed.set_permission_group(2);
  action.mutable_extra_content()->PackFrom(changed, "any.prefix/");
  api::chats::ChatContactsHistoryActionPermissionChangedExtraContent back;
  ASSERT_TRUE(action.extra_content().UnpackTo(&back));
  EXPECT_EQ(back.permission_group(), 2);
}

}  // namespace
