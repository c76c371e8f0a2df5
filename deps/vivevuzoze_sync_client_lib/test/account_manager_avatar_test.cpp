// The account manager's avatars against the peer: the own avatar's upload, deletion and report,
// the contacts' avatars in batches with the check of each description, and the stored one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "vivevuzoze_sync_client_lib/src/lib/account/avatar_check.h"
#include "account_manager_fixture.h"
#include "account_service/avatar_service.h"
#include "log_capture/log_capture.h"
#include "mycorvelant_avatar_common.pb.h"
#include "mycorvelant_push.pb.h"
#include "mycorvelant_user.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"
#include "push_peer/push_peer.h"

namespace account_test {
namespace {

namespace user = com::corvelant::mycorvelant::proto::user;
namespace pb = com::corvelant::mycorvelant::proto;
using Contact = cvtest::account::AvatarService::Contact;
using Switches = cvtest::account::AvatarService::Switches;

chain_issuer::Chain_Issuer& foreign_root() {
  static chain_issuer::Chain_Issuer issuer;
  return issuer;
}

class Avatar_Test : public Account_Manager_Test {
 protected:
  Avatar_Test() {
    secrets = seed("ava@example.com");
    avatars.install(peer, [this](const std::string& session) {
      return !session.empty() && session == service.account(secrets.email).session;
    });
  }
  std::unique_ptr<ca::Account_Manager_Impl> signed_in() {
    events.clear();  // an earlier manager's background sign-in must not count as this one's
    auto manager = make();
    sign_in(*manager, secrets);
    events.clear();
    return manager;
  }
  void expire_session_at_service() {
    auto a = service.account(secrets.email);
    a.session = "ended";
    service.seed(a);
  }
  std::string contacts_request(const std::vector<std::string>& kids) {
    user::RequestContactsAvatarInfoRequest r;
    for (const auto& k : kids) {
      user::AvatarRequestID::KIDKey key;
      key.set_id(k);
      r.add_id()->mutable_key()->PackFrom(key);
    }
    return r.SerializeAsString();
  }

  Account_Secrets secrets;
  cvtest::account::AvatarService avatars{test_root(), foreign_root()};
};

TEST_F(Avatar_Test, UploadEndsInOneEvent) {
  const ca::IAccount_Manager::Avatar_Images two_equal = {{2, "same"}, {3, "same"}, {4, "other"}};
  const ca::IAccount_Manager::Avatar_Images pair = {{2, "first"}, {3, "second"}};
  struct Case {
    const char* name;
    ca::IAccount_Manager::Avatar_Images images;
    Switches switches;
    const char* event;
    size_t puts;
    size_t announced;  // images named in the announcement (0: none sent)
  } cases[] = {
      {"two equal images", two_equal, {}, "mgmt:20", 3, 3},
      {"a missing address", pair, {.url_other_names = true}, "mgmt:20", 1, 2},
      {"one address fewer", pair, {.url_count_delta = -1}, "mgmt:1", 0, 0},
      {"one address more", pair, {.url_count_delta = 1}, "mgmt:1", 0, 0},
      {"addresses refused", pair, {.url_error_code = 107}, "mgmt:1", 0, 0},
      {"puts refused", pair, {.put_status = 403}, "mgmt:18", 2, 0},
      {"no images", {}, {}, "mgmt:18", 0, 0},
      {"announcement refused", pair, {.announce_error = 2}, "mgmt:1", 2, 2},
      {"announcement fails", pair, {.announce_fails = true}, "mgmt:0", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    cvtest::account::AvatarService fresh{test_root(), foreign_root()};
    fresh.install(peer, [this](const std::string& s) { return s == service.account(secrets.email).session; });
    fresh.set_switches(c.switches);
    auto manager = signed_in();
    manager->upload_avatar_images(c.images, std::make_shared<com::corvelant::common::Payload>(1));
    ASSERT_TRUE(events.wait(c.event));
    manager->shutdown();
    EXPECT_THAT(events.of("mgmt:"), testing::ElementsAre(c.event));
    const auto puts = fresh.puts();
    EXPECT_EQ(puts.size(), c.puts);
    const auto announcements = fresh.announcements();
    if (c.announced == 0) {
      EXPECT_TRUE(announcements.empty());
    } else {
      ASSERT_EQ(announcements.size(), 1u);
      user::RequestUploadAvatarRequest sent;
      ASSERT_TRUE(sent.ParseFromString(announcements[0]));
      EXPECT_EQ(static_cast<size_t>(sent.image_names_size()), c.announced);
    }
    if (std::string(c.name) == "two equal images") {
      EXPECT_EQ(puts[0].first, puts[1].first);  // both to the first matching address
      EXPECT_EQ(puts[0].second, "same");
      EXPECT_EQ(ca::avatar_image_name("same"), ca::avatar_image_name("same"));
      EXPECT_EQ(ca::avatar_image_name("same").find('/'), std::string::npos);
    }
    if (std::string(c.name) == "a missing address") {
      EXPECT_TRUE(log.has(LogLevel_INFO, "", "avatar upload data missmatch - continue"));
    }
  }
}

TEST_F(Avatar_Test, UploadWithoutSessionAndWithAnExpiredOne) {
  {
    auto manager = make();  // never signed in: no session stored
    manager->upload_avatar_images({{2, "x"}}, nullptr);
    ASSERT_TRUE(events.wait("mgmt:17"));
  }
  events.clear();
  auto manager = signed_in();
  const int logins = service.calls("login");
  expire_session_at_service();
  manager->upload_avatar_images({{2, "x"}}, nullptr);
  ASSERT_TRUE(events.wait("mgmt:1"));
  // The session was cleared and a login started in the background.
  ASSERT_TRUE(eventually_true([&] { return service.calls("login") > logins; }));
}

TEST_F(Avatar_Test, DeletionAndReport) {
  user::RequestDeleteAvatarInfoRequest deletion;
  deletion.add_images(pb::AVATAR_STATE_ONLINE);
  deletion.set_session("the caller's, replaced");
  user::ReportAvatarRequest report;
  report.set_reportedmycvid("someone");
  struct Case {
    const char* name;
    bool is_delete;
    Switches switches;
    bool expire;
    const char* event;
    bool relogin;
  } cases[] = {
      {"deleted", true, {}, false, "mgmt:20", false},
      {"deletion refused", true, {.delete_error_code = 107}, false, "mgmt:1", false},
      {"deletion with an expired session", true, {}, true, "mgmt:1", true},
      {"reported", false, {}, false, "mgmt:20", false},
      {"report with an expired session", false, {}, true, "mgmt:1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    avatars.set_switches(c.switches);
    auto manager = signed_in();
    if (c.expire) expire_session_at_service();
    const int logins = service.calls("login");
    const std::string body = c.is_delete ? deletion.SerializeAsString() : report.SerializeAsString();
    const auto result = c.is_delete ? manager->request_avatar_delete(text(body), nullptr)
                                    : manager->report_avatar(text(body), nullptr);
    ASSERT_EQ(result, ca::Account_Error::no_error);
    ASSERT_TRUE(events.wait(c.event));
    if (c.relogin) {
      ASSERT_TRUE(eventually_true([&] { return service.calls("login") > logins; }));
    }
    manager->shutdown();
    if (!c.relogin) {
      EXPECT_EQ(service.calls("login"), logins);
    }
    EXPECT_THAT(events.of("mgmt:"), testing::ElementsAre(c.event));
  }
  auto manager = signed_in();
  EXPECT_EQ(manager->request_avatar_delete(text("\xff\xff"), nullptr), ca::Account_Error::invalid_data);
  EXPECT_EQ(manager->report_avatar(text("\xff\xff"), nullptr), ca::Account_Error::invalid_data);
  auto unsigned_manager = make();
  EXPECT_EQ(unsigned_manager->request_avatar_delete(text(deletion.SerializeAsString()), nullptr),
            ca::Account_Error::invalid_data);
}

TEST_F(Avatar_Test, ContactsInBatchesOfFifteen) {
  struct Case {
    size_t ids;
    std::vector<int> batches;
  } cases[] = {{31, {15, 15, 1}}, {0, {0}}, {15, {15}}, {16, {15, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    cvtest::account::AvatarService fresh{test_root(), foreign_root()};
    fresh.install(peer, [this](const std::string& s) { return s == service.account(secrets.email).session; });
    auto manager = signed_in();
    std::vector<std::string> kids;
    for (size_t i = 0; i < c.ids; ++i) kids.push_back("kid-" + std::to_string(i));
    ASSERT_EQ(manager->request_contacts_avatar_info(text(contacts_request(kids)), nullptr), ca::Account_Error::no_error);
    ASSERT_TRUE(events.wait("string:20", c.batches.size()));
    manager->shutdown();
    EXPECT_EQ(fresh.batch_sizes(), c.batches);
    EXPECT_EQ(events.of("string:").size(), c.batches.size());
  }
  auto manager = signed_in();
  EXPECT_EQ(manager->request_contacts_avatar_info(text("\xff\xff"), nullptr), ca::Account_Error::invalid_item_string);
  auto unsigned_manager = make();
  EXPECT_EQ(unsigned_manager->request_contacts_avatar_info(text(contacts_request({"a"})), nullptr),
            ca::Account_Error::invalid_data);
}

// The payload of a push naming these contacts as changed.
std::string contacts_changed(const std::vector<std::string>& kids) {
  com::corvelant::mycorvelant::proto::push::ContactAvatarChanged changed;
  for (const auto& k : kids) changed.add_kid(k);
  com::corvelant::mycorvelant::proto::push::PushNotification notification;
  notification.mutable_payload()->PackFrom(changed);
  return notification.SerializeAsString();
}

// A push may name any number of ids: only contacts the owner looked up are asked for, each once.
TEST_F(Avatar_Test, PushedContactChangesAskOnlyForKnownContacts) {
  cvtest::push::Push_Peer push_peer;
  const std::string token = "push-token-of-" + secrets.email;
  push_peer.add_token(token);
  auto manager = make(0, std::make_unique<com::corvelant::push::Push_Wrapper>(push_peer.target()));
  sign_in(*manager, secrets);
  ASSERT_TRUE(push_peer.wait_for_open_streams(1));
  std::vector<std::string> known, named;
  for (int i = 0; i < 10; ++i) known.push_back("known-" + std::to_string(i));
  ASSERT_EQ(manager->request_contacts_avatar_info(text(contacts_request(known)), nullptr), ca::Account_Error::no_error);
  ASSERT_TRUE(events.wait("string:20"));

  // 3,000 ids: each known one twice among 2,980 others.
  for (int i = 0; i < 2980; ++i) {
    named.push_back("stranger-" + std::to_string(i));
    if (i % 149 == 0) named.push_back(known[i / 298]);
  }
  ASSERT_EQ(named.size(), 3000u);
  ASSERT_TRUE(push_peer.send(token, contacts_changed(named)));
  ASSERT_TRUE(events.wait("string:20", 2));
  // Strangers only: nothing. The push after it shows it was handled.
  ASSERT_TRUE(push_peer.send(token, contacts_changed({"stranger-1", "stranger-2"})));
  ASSERT_TRUE(push_peer.send(token, contacts_changed({"known-3"})));
  ASSERT_TRUE(events.wait("string:20", 3));
  manager->shutdown();
  EXPECT_EQ(avatars.batch_sizes(), (std::vector<int>{10, 10, 1}));
}

// While a pushed lookup of a contact is under way, later pushes naming it ask nothing more;
// once it is answered the contacts they named are asked for once again, together.
TEST_F(Avatar_Test, PushedContactIsLookedUpOneAtATime) {
  cvtest::push::Push_Peer push_peer;
  const std::string token = "push-token-of-" + secrets.email;
  push_peer.add_token(token);
  auto manager = make(0, std::make_unique<com::corvelant::push::Push_Wrapper>(push_peer.target()));
  sign_in(*manager, secrets);
  ASSERT_TRUE(push_peer.wait_for_open_streams(1));
  ASSERT_EQ(manager->request_contacts_avatar_info(text(contacts_request({"a", "b", "c"})), nullptr),
            ca::Account_Error::no_error);
  ASSERT_TRUE(events.wait("string:20"));

  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> asked;  // ids per lookup
  peer.on("/user", "requestContactsAvatar", [&](const cvtest::account::RpcCall& call) -> std::optional<std::string> {
    {
      std::lock_guard lock(mutex);
      asked.push_back(call.decoded<user::RequestContactsAvatarInfoRequest>().id_size());
    }
    released.wait();
    return user::RequestContactsAvatarInfoResponse().SerializeAsString();
  });
  auto lookups = [&] {
    std::lock_guard lock(mutex);
    return asked;
  };
  LogCapture log;
  ASSERT_TRUE(push_peer.send(token, contacts_changed({"a", "b", "c"})));
  ASSERT_TRUE(eventually_true([&] { return lookups().size() == 1; }));
  for (const auto& kids : std::vector<std::vector<std::string>>{{"a"}, {"a", "b"}, {"not-known", "a", "a"}})
    ASSERT_TRUE(push_peer.send(token, contacts_changed(kids)));
  // All four handed to the manager before the held answer comes, which reaches it after them.
  ASSERT_TRUE(eventually_true([&] {
    size_t handled = 0;
    for (const auto& e : log.entries())
      handled += e.message == "process push notification: successfully handled push notification";
    return handled == 4;
  }));
  release.set_value();
  ASSERT_TRUE(events.wait("string:20", 3));  // the held lookup, then "a" and "b" once more
  manager->shutdown();
  EXPECT_EQ(lookups(), (std::vector<int>{3, 2}));
}

// The kids whose entries the handed-on answer keeps, and whether each came with its description.
std::vector<std::pair<std::string, bool>> kept(const std::string& answer) {
  user::RequestContactsAvatarInfoResponse r;
  EXPECT_TRUE(r.ParseFromString(answer));
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& e : r.data()) {
    user::AvatarRequestID::KIDKey kid;
    EXPECT_TRUE(e.id().key().UnpackTo(&kid));
    out.emplace_back(kid.id(), e.has_info());
  }
  return out;
}

TEST_F(Avatar_Test, ContactDescriptionsAreChecked) {
  const std::vector<std::pair<std::string, Contact>> contacts = {
      {"good", Contact::good},           {"short", Contact::short_signature}, {"foreign", Contact::other_root},
      {"type5", Contact::other_type},    {"expired", Contact::expired},       {"other-optional", Contact::optional_other_type},
      {"no-info", Contact::no_info},     {"revoked", Contact::good}};
  std::vector<std::string> kids;
  for (const auto& [kid, how] : contacts) {
    avatars.add_contact(kid, how);
    kids.push_back(kid);
  }
  revocation.revoke_certificate_key(avatars.contact_signer_key("revoked"));
  using P = std::vector<std::pair<std::string, bool>>;
  struct Case {
    const char* name;
    Switches switches;
    P expected;
  } cases[] = {
      {"as asked", {}, P{{"good", true}, {"no-info", false}}},
      {"one left out", {.contacts_drop_last = true}, P{{"good", true}, {"no-info", false}, {"revoked", false}}},
      {"one added", {.contacts_add_unasked = true}, P{{"good", true}, {"no-info", false}, {"unasked", false}}},
      {"reordered", {.contacts_reverse = true}, P{{"no-info", false}, {"good", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    avatars.set_switches(c.switches);
    auto manager = signed_in();
    ASSERT_EQ(manager->request_contacts_avatar_info(text(contacts_request(kids)), nullptr), ca::Account_Error::no_error);
    ASSERT_TRUE(events.wait("string:20"));
    manager->shutdown();
    ASSERT_EQ(events.strings().size(), 1u);
    EXPECT_EQ(kept(events.strings()[0]), c.expected);
    events.clear_strings();
  }

  // The slot's own check, on the same descriptions.
  avatars.set_switches({});
  auto manager = signed_in();
  ASSERT_EQ(manager->request_contacts_avatar_info(text(contacts_request({"good"})), nullptr), ca::Account_Error::no_error);
  ASSERT_TRUE(events.wait("string:20"));
  user::RequestContactsAvatarInfoResponse answer;
  ASSERT_TRUE(answer.ParseFromString(events.strings()[0]));
  const auto& good = answer.data(0).info();
  pb::OptionalAvatarDataContactInfo who;
  ASSERT_TRUE(good.optional().UnpackTo(&who));
  EXPECT_TRUE(manager->verify_avatar_data(text(good.SerializeAsString()), who.mycvid(), who.user_cert()));
  EXPECT_FALSE(manager->verify_avatar_data(text(good.SerializeAsString()), who.mycvid() + "x", who.user_cert()));
  auto later = good;
  later.set_timestamp(good.timestamp() + 1);
  EXPECT_FALSE(manager->verify_avatar_data(text(later.SerializeAsString()), who.mycvid(), who.user_cert()));
  EXPECT_FALSE(manager->verify_avatar_data(text("\xff\xff"), who.mycvid(), who.user_cert()));
  std::string stored;
  EXPECT_EQ(manager->get_avatar_data(stored), ca::Account_Error::not_initialized);  // the login brought none
}

}  // namespace
}  // namespace account_test
