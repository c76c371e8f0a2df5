// The account record: result codes, completeness, storage form, damaged input and the
// integration cache, plus readers and writers on several threads.
#include "account_data/account_data.h"

#include <gtest/gtest.h>

#include <thread>

#include "Account_Serializing.pb.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "interfaces/std_wrappers.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_integration_common.pb.h"
#include "secret_memory/secret_bytes.h"

namespace {

using com::corvelant::account::Account_Data;
using com::corvelant::account::Account_Error;
using com::corvelant::sync::Item_Type;
using com::corvelant::sync::UUID;
using com::corvelant::sync::encryption::Encryption;
namespace mp = com::corvelant::mycorvelant::proto;
namespace ip = com::corvelant::mycorvelant::proto::integration;
using Limits = com::corvelant::interfaces::Std_Wrapper_IMap<Item_Type, int>;

// A malformed literal is recorded as a failure of the running test, but the helper still returns
// u, so the caller goes on with whatever from_string left in it.
UUID uuid(const std::string& text) {
  UUID u;
  EXPECT_TRUE(u.from_string(text));
  return u;
}

// Gives the item classes 0 to 6 the limits 0, 10, 20 up to 60. Class 0 therefore has the limit 0,
// and the completeness test relies on such an entry counting as present. release() gives back what
// insert returns.
void all_limits(Limits& limits) {
  for (int t = 0; t <= 6; ++t) limits.insert(static_cast<Item_Type>(t), 10 * t)->release();
}

// Sets just the fields a complete record is expected to need. User name, uuid, session and
// encryption password stay unset, so a test that depends on one of them has to set it itself.
void fill_complete(Account_Data& data) {
  data.set_email("a@b.test");
  data.set_password("hash");
  data.set_key("wrapped");
  data.set_push_token("push");
  Limits limits;
  all_limits(limits);
  // A failed ASSERT leaves this helper, not the test that called it; the test then continues with
  // a record that may lack its limits.
  ASSERT_EQ(Account_Error::no_error, data.set_limits(limits));
}

// Runs each text property through three states on a fresh record: not set, set to an empty string,
// and set to a value with a zero byte inside. Pointers to the getter and setter let one loop cover
// them all.
TEST(AccountData, TextGettersAbsentEmptyAndSet) {
  using Get = Account_Error (Account_Data::*)(std::string&) const;
  using Set = void (Account_Data::*)(const std::string&);
  struct Field {
    const char* name;
    Get get;
    Set set;
    // True where an empty stored value reads as property_not_set. The two key properties differ:
    // an empty value there is returned with no_error.
    bool empty_is_5;
  } fields[] = {
      {"email", &Account_Data::get_email, &Account_Data::set_email, true},
      {"password", &Account_Data::get_password, &Account_Data::set_password, true},
      {"user name", &Account_Data::get_user_name, &Account_Data::set_user_name, true},
      {"encryption password", &Account_Data::get_encryption_password, &Account_Data::set_encryption_password, true},
      {"push token", &Account_Data::get_push_token, &Account_Data::set_push_token, true},
      {"session", &Account_Data::get_session, &Account_Data::set_session, true},
      {"key", &Account_Data::get_key, &Account_Data::set_key, false},
      {"backup key", &Account_Data::get_backup_ed_key, &Account_Data::set_backup_ed_key, false},
  };
  for (const Field& f : fields) {
    Account_Data data;
    // A marker that shows whether a getter writes its output. It has to survive both the
    // not_initialized call and, where an empty value counts as not set, the property_not_set call.
    std::string out = "kept";
    EXPECT_EQ(Account_Error::not_initialized, (data.*f.get)(out)) << f.name;
    (data.*f.set)("");
    EXPECT_EQ(f.empty_is_5 ? Account_Error::property_not_set : Account_Error::no_error, (data.*f.get)(out)) << f.name;
    if (f.empty_is_5) {
      EXPECT_EQ("kept", out) << f.name;
    }
    (data.*f.set)(std::string("v\0x", 3));
    EXPECT_EQ(Account_Error::no_error, (data.*f.get)(out)) << f.name;
    // The length 3 is given because a string built from the bare literal would end at the zero
    // byte and hold just "v". The comparison fails if the setter or getter cuts the value there.
    EXPECT_EQ(std::string("v\0x", 3), out) << f.name;
  }
  Account_Data data;
  data.set_session("s");
  // Clearing must bring back the state of a session that was not set. Storing an empty string
  // instead would make the getter answer property_not_set, as the table above shows.
  data.clear_session();
  std::string out;
  EXPECT_EQ(Account_Error::not_initialized, data.get_session(out));
}

TEST(AccountData, UuidsAndClassVersions) {
  Account_Data data;
  UUID out;
  EXPECT_EQ(Account_Error::not_initialized, data.get_uuid(out));
  Account_Data bad;
  std::string record;
  {
    // The record is built from the protobuf message because set_uuid takes a parsed UUID and so
    // cannot carry malformed text into the record.
    com::corvelant::account::proto::Account_Data r;
    r.set_uuid("not-a-uuid");
    r.set_class_config_version_uuid("zz");
    record = r.SerializeAsString();
  }
  // load() checks that the bytes parse as a record, not that the uuid texts inside are well
  // formed. Those are judged when they are read, so the two getters below report invalid_data
  // while the raw text stays available.
  ASSERT_EQ(Account_Error::no_error, bad.load(record));
  EXPECT_EQ(Account_Error::invalid_data, bad.get_uuid(out));
  EXPECT_EQ(Account_Error::invalid_data, bad.get_class_version_uuid(Item_Type::config, out));
  std::string text;
  EXPECT_EQ(Account_Error::no_error, bad.get_uuid_string(text));
  EXPECT_EQ("not-a-uuid", text);

  const UUID g = uuid("00000000-0000-0000-0000-0000000000ff");
  // Set before the class versions so that the end of the test can show that clearing all class
  // versions leaves the global items uuid alone.
  data.set_global_items_uuid(g);
  for (int t = 0; t <= 6; ++t) {
    const auto type = static_cast<Item_Type>(t);
    EXPECT_EQ(Account_Error::not_initialized, data.get_class_version_uuid(type, out)) << t;
    // The prefix has 35 characters and the digit completes the 36 of a uuid text; this works
    // because t stays below 10. For t = 0 every digit is zero, and that version must still count
    // as set.
    const UUID v = uuid("00000000-0000-0000-0000-00000000000" + std::to_string(t));
    ASSERT_EQ(Account_Error::no_error, data.set_class_version_uuid(type, v));
    ASSERT_EQ(Account_Error::no_error, data.get_class_version_uuid(type, out)) << t;
    EXPECT_TRUE(out.equals(v)) << t;
  }
  EXPECT_EQ(Account_Error::invalid_data, data.set_class_version_uuid(Item_Type::unknown, g));
  // Clearing one class must not touch its neighbours, so one cleared and one untouched class are
  // read back before the rest are cleared.
  data.clear_class_version_uuid(Item_Type::identity);
  EXPECT_EQ(Account_Error::not_initialized, data.get_class_version_uuid(Item_Type::identity, out));
  EXPECT_EQ(Account_Error::no_error, data.get_class_version_uuid(Item_Type::bookmark, out));
  data.clear_class_version_uuids();
  for (int t = 0; t <= 6; ++t)
    EXPECT_EQ(Account_Error::not_initialized, data.get_class_version_uuid(static_cast<Item_Type>(t), out)) << t;
  ASSERT_EQ(Account_Error::no_error, data.get_global_items_uuid(out));
  EXPECT_TRUE(out.equals(g));
}

TEST(AccountData, CompleteNeedsEveryFieldAndEveryItemClass) {
  Account_Data full;
  fill_complete(full);
  EXPECT_TRUE(full.is_complete());
  EXPECT_FALSE(Account_Data().is_complete());

  struct Case {
    const char* name;
    void (*spoil)(Account_Data&);
  } cases[] = {
      {"empty email", [](Account_Data& d) { d.set_email(""); }},
      {"empty password", [](Account_Data& d) { d.set_password(""); }},
      {"empty key", [](Account_Data& d) { d.set_key(""); }},
      {"empty push token", [](Account_Data& d) { d.set_push_token(""); }},
      {"no limits", [](Account_Data& d) { d.set_limits(Limits()); }},
  };
  // Each case starts from a complete record and damages one thing, so a false result can be put
  // down to that one change.
  for (const Case& c : cases) {
    Account_Data data;
    fill_complete(data);
    c.spoil(data);
    EXPECT_FALSE(data.is_complete()) << c.name;
  }
  for (int missing = 0; missing <= 6; ++missing) {
    Account_Data data;
    fill_complete(data);
    Limits limits;
    for (int t = 0; t <= 6; ++t)
      if (t != missing) limits.insert(static_cast<Item_Type>(t), 1)->release();
    // set_limits must replace the stored map, not merge into it. fill_complete has already stored
    // all seven classes, so after a merge the missing one would still be there and the record
    // would stay complete.
    data.set_limits(limits);
    EXPECT_FALSE(data.is_complete()) << missing;
  }
}

// An error from set_limits does not mean that nothing was stored. Of the four entries given, the
// two with known classes are kept and the two others are left out, although the call as a whole
// answers invalid_data.
TEST(AccountData, LimitsRefuseUnknownKeysAndKeepTheOthers) {
  Account_Data data;
  Limits out;
  EXPECT_EQ(Account_Error::not_initialized, data.get_limits(out));
  Limits limits;
  limits.insert(Item_Type::bookmark, 5)->release();
  limits.insert(Item_Type::item_folder, 7)->release();
  limits.insert(Item_Type::unknown, 9)->release();
  limits.insert(static_cast<Item_Type>(-1), 9)->release();
  EXPECT_EQ(Account_Error::invalid_data, data.set_limits(limits));
  ASSERT_EQ(Account_Error::no_error, data.get_limits(out));
  EXPECT_EQ((std::map<Item_Type, int>{{Item_Type::bookmark, 5}, {Item_Type::item_folder, 7}}), out.std_map());
}

// Returns an Encryption that has made an account key and opened it again with the same login hash,
// item key and uuid. The tests need that state to seal key blobs and to have the account record
// open them.
std::shared_ptr<Encryption> keyed_encryption() {
  auto enc = std::make_shared<Encryption>();
  const std::string item_key(32, 'k');
  const std::string wrapped = enc->create_account_key("hash", item_key, "uuid");
  EXPECT_EQ(0, enc->check_encryption_version(wrapped, "hash", item_key, "uuid"));
  return enc;
}

TEST(AccountData, PrivateKeyIsStoredOnlyWhenItOpens) {
  auto enc = keyed_encryption();
  const std::string private_key = enc->random_bytes(32);
  struct Case {
    const char* name;
    // The second blob has lost its first byte and is expected not to open. The third is sealed
    // from 31 of the 32 key bytes, so it covers content of the wrong length rather than damage to
    // the blob.
    std::string blob;
    bool stored;
  } cases[] = {
      {"opens", enc->encrypt_key_blob(private_key), true},
      {"damaged", enc->encrypt_key_blob(private_key).substr(1), false},
      {"31 bytes inside", enc->encrypt_item(private_key.substr(1)), false},
  };
  for (const Case& c : cases) {
    Account_Data data;
    mp::MyCorvelantIdData id;
    id.set_my_corvelant_id("id");
    id.mutable_user_private_key()->set_encrypted_user_private_key(c.blob);
    // The order matters: this call stores the message with the sealed key, and the next one uses
    // the encryption to open the key found in it.
    data.set_mycorvelantid_data_message(&id);
    data.set_mycorvelantid_data(enc);
    mp::MyCorvelantIdData back;
    data.get_mycorvelantid_data(back);
    EXPECT_EQ(c.stored, !back.user_private_key().decrypted_user_private_key().empty()) << c.name;
    if (c.stored) {
      EXPECT_EQ(private_key, back.user_private_key().decrypted_user_private_key());
    }

    // The storage form never holds the decrypted key and reloads byte for byte.
    const std::string stored = data.serialize_for_storage();
    // Parsed directly as protobuf, so that the check sees the stored bytes themselves and not what
    // Account_Data makes of them when it loads them.
    com::corvelant::account::proto::Account_Data parsed;
    ASSERT_TRUE(parsed.ParseFromString(stored));
    EXPECT_TRUE(parsed.mycorvelantid_data().user_private_key().decrypted_user_private_key().empty()) << c.name;
    Account_Data reloaded;
    ASSERT_EQ(Account_Error::no_error, reloaded.load(stored));
    EXPECT_EQ(stored, reloaded.serialize_for_storage()) << c.name;
  }
  Account_Data empty;
  com::corvelant::interfaces::Std_Wrapper_String<std::string> text;
  EXPECT_EQ(Account_Error::not_initialized, empty.get_mycorvelantid_data_base64(text));
  // Handing over the encryption without a stored message must not create one, so the getter still
  // answers not_initialized afterwards.
  empty.set_mycorvelantid_data(enc);
  EXPECT_EQ(Account_Error::not_initialized, empty.get_mycorvelantid_data_base64(text));
}

TEST(AccountData, DecryptedAccountIdKeyIsHeldInMemoryThatCoreDumpsLeaveOut) {
  auto enc = keyed_encryption();
  const std::string private_key = enc->random_bytes(32);
  Account_Data data;
  mp::MyCorvelantIdData id;
  id.set_my_corvelant_id("id");
  id.mutable_user_private_key()->set_encrypted_user_private_key(enc->encrypt_key_blob(private_key));
  data.set_mycorvelantid_data_message(&id);
  EXPECT_EQ(nullptr, data.id_private_key_address());
  com::corvelant::interfaces::Std_Wrapper_String<std::string> without;
  // Taken before the key is opened, as the text to compare with: once the decrypted key is held,
  // the getter has to return a different text that includes it.
  ASSERT_EQ(Account_Error::no_error, data.get_mycorvelantid_data_base64(without));

  data.set_mycorvelantid_data(enc);
  ASSERT_NE(nullptr, data.id_private_key_address());
  EXPECT_TRUE(cvplatform::excluded_from_dumps(data.id_private_key_address()));
  // Readers still get the key with the rest of the account-id data.
  id.mutable_user_private_key()->set_decrypted_user_private_key(private_key);
  com::corvelant::interfaces::Std_Wrapper_String<std::string> with;
  ASSERT_EQ(Account_Error::no_error, data.get_mycorvelantid_data_base64(with));
  EXPECT_NE(without.str(), with.str());
  mp::MyCorvelantIdData back;
  ASSERT_TRUE(back.ParseFromString(com::corvelant::sync::encryption::base64_decode(with.str())));
  // Generated messages have no operator==, so the two are compared by their serialised bytes. id
  // was given the decrypted key above, so the match covers the key as well as the other fields.
  EXPECT_EQ(back.SerializeAsString(), id.SerializeAsString());

  // Account-id data handed in with a decrypted key keeps it in such memory too.
  Account_Data given;
  given.set_mycorvelantid_data_message(&id);
  ASSERT_NE(nullptr, given.id_private_key_address());
  EXPECT_TRUE(cvplatform::excluded_from_dumps(given.id_private_key_address()));
  given.get_mycorvelantid_data(back);
  EXPECT_EQ(private_key, back.user_private_key().decrypted_user_private_key());
  // A null message removes the stored account-id data, and the separately held key must go with
  // it.
  given.set_mycorvelantid_data_message(nullptr);
  EXPECT_EQ(nullptr, given.id_private_key_address());
}

TEST(AccountData, FailedLoadKeepsThePreviousRecord) {
  Account_Data data;
  fill_complete(data);
  data.set_uuid(uuid("00112233-4455-6677-8899-aabbccddeeff"));
  const std::string before = data.serialize_for_storage();
  // A valid prefix followed by a truncated field: a partial parse would replace the email.
  com::corvelant::account::proto::Account_Data other;
  other.set_email("other@x.test");
  // The appended bytes announce a field of five bytes and supply two, "ab". The literal is split
  // because "\x05ab" would be read as one long hex escape. The length 4 covers the tag, the length
  // byte and the two letters.
  const std::string damaged = other.SerializeAsString() + std::string("\x12\x05" "ab", 4);
  // The other two inputs end inside a number: 0xff says that another byte follows, and 0x08 is a
  // field tag without its value. Each failed load must leave the record as it was, so the three
  // can share one object.
  for (const std::string& bytes : {damaged, std::string("\xff", 1), std::string("\x08", 1)}) {
    EXPECT_EQ(Account_Error::invalid_item_string, data.load(bytes));
    EXPECT_EQ(before, data.serialize_for_storage());
    EXPECT_TRUE(data.is_complete());
  }
}

TEST(AccountData, LoginHashAndItemKeyAreHeldInMemoryThatCoreDumpsLeaveOut) {
  const std::pair<const void*, const void*> kNothingHeld{nullptr, nullptr};
  Account_Data data;
  EXPECT_EQ(data.secret_addresses(), kNothingHeld);
  fill_complete(data);
  data.set_encryption_password("item key");
  // Takes the address pair in the order login hash, item key. The ASSERTs leave just this lambda,
  // but they keep the dump checks from being run on a null address.
  const auto expect_held = [](const Account_Data& held) {
    const auto [login_hash, item_key] = held.secret_addresses();
    ASSERT_NE(login_hash, nullptr);
    ASSERT_NE(item_key, nullptr);
    EXPECT_TRUE(cvplatform::excluded_from_dumps(login_hash));
    EXPECT_TRUE(cvplatform::excluded_from_dumps(item_key));
  };
  expect_held(data);

  // The stored form still carries both; loading it puts them back in such memory.
  const std::string stored = data.serialize_for_storage();
  com::corvelant::account::proto::Account_Data record;
  ASSERT_TRUE(record.ParseFromString(stored));
  EXPECT_EQ(record.password(), "hash");
  EXPECT_EQ(record.encryption_password(), "item key");
  Account_Data loaded;
  ASSERT_EQ(Account_Error::no_error, loaded.load(stored));
  expect_held(loaded);
  std::string out;
  ASSERT_EQ(Account_Error::no_error, loaded.get_encryption_password(out));
  EXPECT_EQ(out, "item key");
  EXPECT_EQ(loaded.serialize_for_storage(), stored);

  // A stored record without them loads without them.
  Account_Data bare;
  bare.set_email("a@b.test");
  // loaded still holds both secrets from the previous load. Loading a record without them has to
  // drop them too; otherwise the new record would be paired with the old login hash and item key.
  ASSERT_EQ(Account_Error::no_error, loaded.load(bare.serialize_for_storage()));
  EXPECT_EQ(loaded.secret_addresses(), kNothingHeld);
  EXPECT_EQ(Account_Error::not_initialized, loaded.get_password(out));
}

TEST(AccountData, PermissionsPresentOnlyWhenGiven) {
  Account_Data data;
  // An empty list must leave the permissions message out of the stored record altogether, not
  // store it with no entries.
  data.set_permissions({});
  com::corvelant::account::proto::Account_Data parsed;
  ASSERT_TRUE(parsed.ParseFromString(data.serialize_for_storage()));
  EXPECT_FALSE(parsed.has_permissions());
  data.set_permissions({"a", "b"});
  // The getter appends to the caller's vector instead of replacing its content, so the "x" put in
  // beforehand stays in front of "a" and "b".
  std::vector<std::string> out{"x"};
  EXPECT_EQ(Account_Error::no_error, data.get_permissions(out));
  EXPECT_EQ((std::vector<std::string>{"x", "a", "b"}), out);
}

// Each pair is an integration id and the time until which its response may be used. The tests
// choose these times against the fixture's clock of 1000: 2000 is still valid and 999 has expired.
// An empty list leaves the data part of the message unset.
ip::IntegrationResponseList response_list(const std::string& signature,
                                          std::vector<std::pair<std::string, uint64_t>> responses) {
  ip::IntegrationResponseList list;
  list.set_signature(signature);
  for (const auto& [id, valid_until] : responses) {
    auto* r = list.mutable_data()->add_list();
    r->set_integration_id(id);
    r->set_cache_valid_timestamp(valid_until);
  }
  return list;
}

ip::IntegrationInfo request(std::vector<std::string> ids) {
  ip::IntegrationInfo info;
  for (const auto& id : ids) info.add_entry()->set_integration_id(id);
  return info;
}

// Fixes the library's time at 1000 for each cache test, so expiry does not depend on the real
// clock. The time source is shared by the whole process, so the previous one is kept and put back
// in TearDown.
class IntegrationCache : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = com::corvelant::sync::set_time_source([] { return int64_t{1000}; });
  }
  void TearDown() override { com::corvelant::sync::set_time_source(previous_); }
  // Counts the entries in the storage form, because a lookup shows just its match and cannot tell
  // a dropped entry from one that did not match.
  int entries(Account_Data& data) {
    com::corvelant::account::proto::Account_Data parsed;
    EXPECT_TRUE(parsed.ParseFromString(data.serialize_for_storage()));
    return parsed.integration_cache_size();
  }
  std::function<int64_t()> previous_;
};

TEST_F(IntegrationCache, MatchesFreshEntriesForTheUsersIntegrations) {
  Account_Data data;
  data.set_integration_cache(response_list("sig1", {{"i1", 2000}, {"i2", 2000}}), {"u1"});
  ip::IntegrationResponseList out;
  // The entry was stored for u1 and the lookup names u1 and u2. It is enough that the user still
  // has the integrations the entry was stored for; further ones do not prevent a match.
  data.get_integration_cache(request({"i1", "i2"}), {"u1", "u2"}, out);
  EXPECT_EQ("sig1", out.signature());

  struct Case {
    const char* name;
    std::vector<std::string> requested;
  } misses[] = {
      {"count differs", {"i1"}},
      {"other integration", {"i1", "i3"}},
  };
  for (const Case& c : misses) {
    // Filled beforehand so that a miss has to clear the output; a lookup that left it alone would
    // hand the caller the old signature.
    out = response_list("stale", {});
    data.get_integration_cache(request(c.requested), {"u1"}, out);
    EXPECT_EQ("", out.signature()) << c.name;
  }
  EXPECT_EQ(1, entries(data));
}

// The signature identifies an entry: the second call replaces the first one's content and the
// third adds an entry, which makes two. The lookup for i2 then shows that the later content was
// the one kept.
TEST_F(IntegrationCache, SameSignatureReplacesTheEntry) {
  Account_Data data;
  data.set_integration_cache(response_list("sig", {{"i1", 2000}}), {"u1"});
  data.set_integration_cache(response_list("sig", {{"i2", 2000}}), {"u1"});
  data.set_integration_cache(response_list("other", {{"i3", 2000}}), {"u1"});
  EXPECT_EQ(2, entries(data));
  ip::IntegrationResponseList out;
  data.get_integration_cache(request({"i2"}), {"u1"}, out);
  EXPECT_EQ("sig", out.signature());
}

TEST_F(IntegrationCache, ForeignEntriesAreDroppedAndExpiredResponsesRemoved) {
  Account_Data data;
  data.set_integration_cache(response_list("foreign", {{"i1", 2000}}), {"u1", "gone"});
  data.set_integration_cache(response_list("expired", {{"i1", 999}}), {"u1"});
  ip::IntegrationResponseList out;
  // One lookup does both kinds of cleaning. The first entry needs "gone", which the user's list
  // lacks, so the whole entry goes. The second belongs to u1 but its response ended at 999, before
  // 1000, so the response goes and the entry stays with an empty list.
  data.get_integration_cache(request({"i1"}), {"u1"}, out);
  EXPECT_EQ("", out.signature());
  EXPECT_EQ(1, entries(data)) << "the entry of another user's integration is gone";
  com::corvelant::account::proto::Account_Data parsed;
  ASSERT_TRUE(parsed.ParseFromString(data.serialize_for_storage()));
  EXPECT_EQ(0, parsed.integration_cache(0).integration_cache().data().list_size()) << "expired response removed";
  // The remaining entry now has no responses while one integration is requested, so a second
  // lookup must miss as well.
  data.get_integration_cache(request({"i1"}), {"u1"}, out);
  EXPECT_EQ("", out.signature());
}

// Two writers and two readers share one record. Each write leaves the fields that completeness
// needs filled, so the final is_complete() holds in whatever order the threads finish, and each
// serialised copy a reader takes must parse.
TEST(AccountData, ReadersAndWritersOnSeveralThreads) {
  auto data = std::make_shared<Account_Data>();
  fill_complete(*data);
  const std::string good = data->serialize_for_storage();
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    // w is copied because the loop changes it while the threads run. The rest is captured by
    // reference, which holds because the threads are joined before data and good go out of scope.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        mp::MyCorvelantIdData id;
        id.set_my_corvelant_id("id" + std::to_string(i));
        // Odd rounds set the account-id message and even rounds remove it, so readers meet the
        // record both with and without it.
        data->set_mycorvelantid_data_message(i % 2 ? &id : nullptr);
        data->set_email("e" + std::to_string(w));
        EXPECT_EQ(Account_Error::no_error, data->load(good));
        Limits limits;
        all_limits(limits);
        data->set_limits(limits);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        mp::MyCorvelantIdData copy;
        data->get_mycorvelantid_data(copy);
        std::string s;
        data->get_email(s);
        (void)data->is_complete();
        com::corvelant::account::proto::Account_Data parsed;
        EXPECT_TRUE(parsed.ParseFromString(data->serialize_for_storage()));
        Limits limits;
        data->get_limits(limits);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(data->is_complete());
}

}  // namespace
