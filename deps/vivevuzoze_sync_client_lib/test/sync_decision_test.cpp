// The decision helper: its tables on a store, content equality, the request bounds with the pair
// that waits for the next part, the size report, the reading and pairing of a reply, the held
// flag changes (a failed upload loses nothing, an edit during the run is uploaded next), the
// fallback request and the overlimit move.
#include <boost/asio/io_context.hpp>

#include "account_data/account_data.h"
#include "item_test_util.h"
#include "sync/sync_decision_helper.h"
#include "synchronization_common.pb.h"

namespace {

using namespace item_test;
using cs::Collision_Options;
using cs::Sync_Decision_Helper;
using Reply = com::corvelant::mycorvelant::proto::synchronization::Sync_Reply_ItemClasses;
using Request = com::corvelant::mycorvelant::proto::synchronization::Sync_Request_ItemClasses;
using Detail = com::corvelant::mycorvelant::proto::synchronization::Sync_ItemClasses_Data_Detail;
using Item_Class = com::corvelant::mycorvelant::proto::synchronization::Item_Class;

constexpr const char* kL = "00000000-0000-0000-0000-00000000000a";  // local version
constexpr const char* kS = "00000000-0000-0000-0000-00000000000b";  // service version
constexpr const char* kOld = "00000000-0000-0000-0000-00000000000c";

// The wrapped key is created and then checked on the same object, in that order, because the
// second call needs the first one's result. The check uses EXPECT rather than ASSERT since gtest's
// fatal assertions only work in functions that return void.
std::shared_ptr<cs::encryption::Encryption> keyed_encryption() {
  auto enc = std::make_shared<cs::encryption::Encryption>();
  const std::string item_key(32, 'k');
  const std::string wrapped = enc->create_account_key("hash", item_key, "uuid");
  EXPECT_EQ(0, enc->check_encryption_version(wrapped, "hash", item_key, "uuid"));
  return enc;
}

// A record as the client holds it. With a null `known` the last known version stays unset, which
// is how the tests describe an item with no recorded service version behind it. `name` reaches
// bookmarks and hotkey profiles only; other types keep what record() gave them, which is why the
// whisper list row in Tables expects "whisper".
Record stored(Item_Type type, int n, const char* version, int flag, const char* known = nullptr,
              const std::string& name = "local") {
  Record r = record(type, id(n), version);
  r.set_manipulated(static_cast<Record::Manipulation_Flag>(flag));
  if (known) r.set_last_known_version(known);
  if (r.has_bookmark()) r.mutable_bookmark()->set_name(name);
  if (r.has_hotkeyprofile()) r.mutable_hotkeyprofile()->set_name(name);
  return r;
}

// A record as the service holds it. The manipulation flag is cleared, not set to 3, because it
// only describes changes made on the client.
Record service(Item_Type type, int n, const char* version, const std::string& name = "service") {
  Record r = record(type, id(n), version);
  r.clear_manipulated();
  if (r.has_bookmark()) r.mutable_bookmark()->set_name(name);
  if (r.has_hotkeyprofile()) r.mutable_hotkeyprofile()->set_name(name);
  return r;
}

// What one decide() produced, kept by value so that tests can inspect it after the run has been
// reset. `request` can be null and `read` is false when the reply could not be read, so check
// these before using the rest.
struct Outcome {
  std::shared_ptr<Request> request;
  std::vector<cs::Collision> collisions;
  std::vector<std::pair<UUID, Item_Type>> too_large;
  bool read = false;
};

// Runs the helper against a real store. Both use the store's encryption object, so the helper can
// open the blobs that reply() makes and the tests can open the blobs the helper puts in a request.
// The usual order is load(), decide(), then accept() for a successful upload, or discard_pending()
// with clear_working_set() for a failed one.
class Fixture {
 public:
  // Members are initialised in declaration order, so `store` must stay declared ahead of `helper`,
  // whose constructor argument is read from it.
  Fixture() : store(keyed_encryption()), helper(store.encryption), account(std::make_shared<com::corvelant::account::Account_Data>()) {}

  // The ASSERT leaves only this function on failure; the calling test goes on.
  void load(const std::vector<Record>& records) {
    std::vector<std::string> entries;
    for (const Record& r : records) entries.push_back(bytes(r));
    ASSERT_EQ(Item_Error::no_error, store.manager.load_items(In(entries), Str(std::string())));
  }

  // A reply listing every service record under its class, plus the extra (empty) classes.
  std::shared_ptr<Reply> reply(const std::vector<Record>& records, const std::vector<Item_Type>& extra = {},
                               const std::vector<Item_Type>& not_in_db = {}) {
    auto r = std::make_shared<Reply>();
    // Finds the entry of a class or creates it, so a class appears once however many records, or
    // `extra` and `not_in_db` mentions, name it. Each entry carries version kS. A class that is
    // named only in `extra` ends up listed with no details, which the helper must tell apart from
    // a class that is not listed at all.
    auto entry_for = [&](Item_Type t) {
      for (auto& c : *r->mutable_classes()) {
        if (c.itemclass() == static_cast<Item_Class>(t)) return &c;
      }
      auto* c = r->add_classes();
      c->set_itemclass(static_cast<Item_Class>(t));
      c->set_version(kS);
      return c;
    };
    for (const Record& rec : records) {
      auto* d = entry_for(static_cast<Item_Type>(rec.item_type()))->add_detail();
      d->set_item_uuid(rec.item_uuid());
      // Records of type 4 travel as plain serialized bytes, all others encrypted. The reader has
      // to make the same distinction.
      d->set_item_blob(rec.item_type() == 4 ? bytes(rec) : store.encryption->encrypt_item(bytes(rec)));
    }
    for (Item_Type t : extra) entry_for(t);
    for (Item_Type t : not_in_db) entry_for(t)->set_not_in_db(true);
    return r;
  }

  // One run up to the point where the request would be sent. Nothing is accepted here: the store
  // changes stay staged and the flag changes stay held until accept(), so a test can act in
  // between. If reading fails, the outcome returns early with a null request.
  Outcome decide(std::shared_ptr<Reply> r) {
    Outcome o;
    std::vector<cs::Item_Ptr> service_items;
    std::vector<Item_Type> not_in_db;
    o.read = helper.read_server_reply(r, service_items, nullptr, not_in_db);
    if (!o.read) return o;
    std::vector<cs::Item_Ptr> local;
    store.manager.get_remote_item_copies(local);
    std::vector<cs::Item_Pair> pairs;
    helper.pair_items(pairs, local, service_items, not_in_db);
    helper.decide(
        pairs, o.request, store.manager,
        [&](const cs::IConst_Collision& c) { o.collisions.push_back(*dynamic_cast<const cs::Collision*>(&c)); },
        [&](const UUID& u, Item_Type t) { o.too_large.emplace_back(u, t); }, account, not_in_db);
    // Resetting must leave the held flag changes and more_to_send() intact: accept() applies the
    // former afterwards, and the soft bound test reads the latter.
    helper.reset_run();
    return o;
  }

  // What the service's acceptance does: the staged changes applied, the held flags set.
  void accept() {
    // An edit may have arrived between decide() and this call, as in
    // EditDuringTheRunIsUploadedNextWithoutCollision. Such an item must still count as unsent
    // afterwards.
    store.manager.flush_item_events([](const auto&) {}, io);
    helper.apply_accepted(store.manager);
  }

  boost::asio::io_context io;
  Store store;
  Sync_Decision_Helper helper;
  std::shared_ptr<com::corvelant::account::Account_Data> account;
};

struct Sent {
  int details = 0;
  int deletions = 0;
};

// Deletions are counted in `details` too, so 1 and 1 means a single deletion, while 1 and 0 means
// a single upload. A null request counts as nothing sent, so a test expecting nothing does not
// care whether the request is null or empty.
Sent sent(const std::shared_ptr<Request>& request) {
  Sent s;
  if (!request) return s;
  for (const auto& c : request->classes()) {
    for (const Detail& d : c.detail()) {
      ++s.details;
      if (d.item_delte_on_server()) ++s.deletions;
    }
  }
  return s;
}

// Every row concerns item 1. The last known version decides most of them. Take an item changed
// here while the service holds kS: with kS as its last known version the edit builds on the
// service's copy, so one detail is sent, there is no collision and the flag ends at N. With kOld
// both sides have moved on, so nothing is sent, one collision is raised and the flag stays C.
TEST(SyncDecision, Tables) {
  // Names for the manipulation flags: added, changed, deleted, and none for an item with no unsent
  // change. The other tests write the numbers directly.
  constexpr int A = 0, C = 1, D = 2, N = 3;
  const auto B = Item_Type::bookmark;
  struct Row {
    const char* name;
    std::vector<Record> local;
    std::vector<Record> service;
    // A listed class without the item means the service no longer has it, so an unchanged local
    // item goes. A class that is not listed says nothing about its items, so the same item stays.
    std::vector<Item_Type> listed;  // classes the reply lists without items
    // The service has no data for these classes, so even an unchanged item is uploaded again
    // rather than taken as removed. This is the difference from `listed`, where the same item
    // would be dropped.
    std::vector<Item_Type> not_in_db;
    // expected
    int details;
    int deletions;
    const char* after;  // stored item id(1) after acceptance: its name, "gone", or "flag:N"
    int flag_after;     // -1: not checked
    int collisions;
  } rows[] = {
      {"in step", {stored(B, 1, kL, N)}, {service(B, 1, kL)}, {}, {}, 0, 0, "local", N, 0},
      {"same version, deleted here", {stored(B, 1, kL, D)}, {service(B, 1, kL)}, {}, {}, 1, 1, "gone", -1, 0},
      {"known base, changed here", {stored(B, 1, kL, C, kS)}, {service(B, 1, kS)}, {}, {}, 1, 0, "local", N, 0},
      {"known base, unchanged here", {stored(B, 1, kL, N, kS)}, {service(B, 1, kS)}, {}, {}, 1, 0, "service", N, 0},
      {"known base, deleted here", {stored(B, 1, kL, D, kS)}, {service(B, 1, kS)}, {}, {}, 1, 1, "gone", -1, 0},
      {"diverged, changed here", {stored(B, 1, kL, C, kOld)}, {service(B, 1, kS)}, {}, {}, 0, 0, "local", C, 1},
      {"diverged, added here", {stored(B, 1, kL, A)}, {service(B, 1, kS)}, {}, {}, 0, 0, "local", A, 1},
      {"diverged, deleted here", {stored(B, 1, kL, D, kOld)}, {service(B, 1, kS)}, {}, {}, 1, 1, "gone", -1, 0},
      {"diverged, unchanged here", {stored(B, 1, kL, N, kOld)}, {service(B, 1, kS)}, {}, {}, 0, 0, "service", N, 0},
      {"diverged whisper list, added here", {stored(Item_Type::whisper_list, 1, kL, A)},
       {service(Item_Type::whisper_list, 1, kS)}, {}, {}, 1, 0, "whisper", N, 0},
      {"diverged equal hotkey profiles", {stored(Item_Type::hotkey_profile, 1, kL, C, kOld, "same")},
       {service(Item_Type::hotkey_profile, 1, kS, "same")}, {}, {}, 0, 0, "same", C, 1},
      {"added here, class not listed", {stored(B, 1, kL, A)}, {}, {}, {}, 1, 0, "local", N, 0},
      {"added here, class listed", {stored(B, 1, kL, A)}, {}, {B}, {}, 1, 0, "local", N, 0},
      {"changed here, class listed", {stored(B, 1, kL, C)}, {}, {B}, {}, 0, 0, "local", C, 1},
      {"changed here, class not listed", {stored(B, 1, kL, C)}, {}, {}, {}, 0, 0, "local", C, 0},
      {"unchanged, class listed", {stored(B, 1, kL, N)}, {}, {B}, {}, 0, 0, "gone", -1, 0},
      {"unchanged, class not listed", {stored(B, 1, kL, N)}, {}, {}, {}, 0, 0, "local", N, 0},
      {"deleted here, class not listed", {stored(B, 1, kL, D)}, {}, {}, {}, 1, 1, "gone", -1, 0},
      {"deleted here, class listed", {stored(B, 1, kL, D)}, {}, {B}, {}, 0, 0, "gone", -1, 0},
      {"synced before, class not in the database", {stored(B, 1, kL, N)}, {}, {}, {B}, 1, 0, "local", N, 0},
      {"new on the service", {}, {service(B, 1, kS)}, {}, {}, 0, 0, "service", N, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store and helper for each row, so no staged change, held flag or class version leaks
    // into the next one.
    Fixture f;
    f.load(row.local);
    const Outcome o = f.decide(f.reply(row.service, row.listed, row.not_in_db));
    ASSERT_TRUE(o.read);
    EXPECT_EQ(row.details, sent(o.request).details);
    EXPECT_EQ(row.deletions, sent(o.request).deletions);
    EXPECT_EQ(row.collisions, static_cast<int>(o.collisions.size()));
    // Collision rows go through acceptance as well, which checks that an undecided item keeps its
    // content and its flag.
    f.accept();
    const Record after = f.store.get(kRemote, id(1));
    // A missing item reads back as a record without a uuid. There is no flag to check then, so
    // these rows carry -1.
    if (std::string(row.after) == "gone") {
      EXPECT_FALSE(after.has_item_uuid());
      continue;
    }
    ASSERT_TRUE(after.has_item_uuid());
    const std::string name = after.has_bookmark()        ? after.bookmark().name()
                             : after.has_hotkeyprofile() ? after.hotkeyprofile().name()
                                                         : after.whisperlist().name();
    EXPECT_EQ(row.after, name);
    if (row.flag_after >= 0) {
      EXPECT_EQ(row.flag_after, static_cast<int>(after.manipulated()));
    }
  }
}

TEST(SyncDecision, CollisionCarriesBothSidesAndOptions) {
  Fixture f;
  // Item 2 is in the reply, so the bookmark class is listed and the absence of item 1 counts as
  // removal on the service. Without item 2, item 1 would match the row "changed here, class not
  // listed" and raise no collision.
  f.load({stored(Item_Type::bookmark, 1, kL, 1), stored(Item_Type::bookmark, 2, kL, 1, kOld)});
  const Outcome o = f.decide(f.reply({service(Item_Type::bookmark, 2, kS)}));
  ASSERT_EQ(2u, o.collisions.size());
  ci::Std_Wrapper_String<std::string> remote, local;
  Collision_Options first{}, second{};
  o.collisions[0].get_remote(remote);
  o.collisions[0].get_local(local);
  o.collisions[0].get_options(first, second);
  EXPECT_EQ("local", parse(local.str()).bookmark().name());
  EXPECT_TRUE(remote.str().empty());  // the service no longer holds item 1
  // The options depend on the kind of collision. With no remote copy the choice is to delete here
  // or keep the local item; with two copies it is local or remote, in that order.
  EXPECT_EQ(Collision_Options::delete_item_locally, first);
  EXPECT_EQ(Collision_Options::use_local_item, second);
  o.collisions[1].get_options(first, second);
  EXPECT_EQ(Collision_Options::use_local_item, first);
  EXPECT_EQ(Collision_Options::use_remote_item, second);
}

// Equality is judged on chosen fields of the payload, not on the bytes: a bookmark's identity and
// server uid and a folder's type are ignored, while a port or an identity's default flag counts.
// Hotkey profiles never compare equal, even to themselves, which agrees with the collision in the
// row "diverged equal hotkey profiles" of Tables. Input that does not parse, or two records that
// both lack a payload, also give false, so a false result does not prove a difference.
TEST(SyncDecision, SameContent) {
  auto with = [](Item_Type t, auto edit) {
    Record r = record(t, id(1), kL);
    edit(r);
    return bytes(r);
  };
  auto none = [](Record&) {};
  const auto B = Item_Type::bookmark;
  struct Row {
    const char* name;
    Item_Type type;
    std::string a, b;
    bool equal;
  } rows[] = {
      {"bookmarks equal", B, with(B, none), with(B, none), true},
      {"bookmarks differing in identity and server uid", B, with(B, none),
       with(B, [](Record& r) { r.mutable_bookmark()->set_identity("x"); r.mutable_bookmark()->set_server_uid("u"); }), true},
      {"bookmarks differing in port", B, with(B, none), with(B, [](Record& r) { r.mutable_bookmark()->set_port(1); }), false},
      {"identities differing in the default flag", Item_Type::identity, with(Item_Type::identity, none),
       with(Item_Type::identity, [](Record& r) { r.mutable_identity()->set_is_default(true); }), false},
      {"folders differing in type only", Item_Type::item_folder, with(Item_Type::item_folder, none),
       with(Item_Type::item_folder, [](Record& r) { r.mutable_item_folder()->set_folder_type(Item_Class::BOOKMARK); }), true},
      {"hotkey profiles never equal", Item_Type::hotkey_profile, with(Item_Type::hotkey_profile, none),
       with(Item_Type::hotkey_profile, none), false},
      {"not a record", B, "\xff", with(B, none), false},
      {"no payload", B, with(B, [](Record& r) { r.clear_bookmark(); }), with(B, [](Record& r) { r.clear_bookmark(); }), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.equal, Sync_Decision_Helper::same_content(row.type, row.a, row.b)) << row.name;
}

// Items of about 3000 bytes, all added here: the request stops at the soft bound and the rest
// keep their flags for the next part.
TEST(SyncDecision, SoftBoundStopsAndLeavesTheRestForTheNextPart) {
  Fixture f;
  std::vector<Record> records;
  // Twenty names of 3000 bytes make at least 60000 bytes, meant to be more than one request takes.
  for (int n = 1; n <= 20; ++n) records.push_back(stored(Item_Type::bookmark, n, kL, 0, nullptr, std::string(3000, 'x')));
  f.load(records);
  Outcome o = f.decide(f.reply({}));
  ASSERT_TRUE(o.request);
  EXPECT_TRUE(f.helper.more_to_send());
  EXPECT_GE(o.request->ByteSizeLong(), cs::request_soft_bound_bytes);
  // The item that reaches the soft bound is still included, so the request may pass it, but by
  // less than one item: 3000 bytes of name and up to 200 for the rest of the record and its
  // wrapping.
  EXPECT_LT(o.request->ByteSizeLong(), cs::request_soft_bound_bytes + 3200);
  const int first = sent(o.request).details;
  f.accept();
  int still_added = 0;
  // Flag 0 is "added". Items that went up have lost it, so exactly the unsent ones are counted.
  for (int n = 1; n <= 20; ++n) still_added += f.store.get(kRemote, id(n)).manipulated() == 0;
  EXPECT_EQ(20 - first, still_added);
  // Each later part takes up where the last stopped, until every item went up once.
  int total = first;
  // The limit of 20 parts makes a helper that never clears more_to_send() fail the test instead of
  // looping forever.
  for (int part = 0; part < 20 && f.helper.more_to_send(); ++part) {
    // The empty reply lists no class, so items already accepted are unchanged ones in an unlisted
    // class and are left alone. The total of 20 would come out higher if any were sent twice.
    o = f.decide(f.reply({}));
    total += sent(o.request).details;
    f.accept();
  }
  EXPECT_EQ(20, total);
  EXPECT_FALSE(f.helper.more_to_send());
}

TEST(SyncDecision, PairPassingTheHardBoundWaitsThenGoesAlone) {
  Fixture f;
  // Item 1 is a small upload; item 2 is deleted here while the service holds a 47000-byte copy,
  // whose deletion carries that copy.
  f.load({stored(Item_Type::bookmark, 1, kL, 0), stored(Item_Type::bookmark, 2, kL, 2, kS)});
  Record big = service(Item_Type::bookmark, 2, kS, std::string(47000, 'y'));
  Outcome o = f.decide(f.reply({big}));
  EXPECT_EQ(1, sent(o.request).details);
  EXPECT_EQ(0, sent(o.request).deletions);
  EXPECT_TRUE(f.helper.more_to_send());
  f.accept();
  // Item 1 has to be in this reply. Since item 2 makes the class listed, leaving item 1 out would
  // mean it was removed on the service.
  o = f.decide(f.reply({big, service(Item_Type::bookmark, 1, kL)}));
  ASSERT_TRUE(o.request);
  EXPECT_EQ(1, sent(o.request).deletions);
  // A pair that is larger than the hard bound by itself still goes out once nothing else is in the
  // request. Making it wait again would hold it back for good.
  EXPECT_GE(o.request->ByteSizeLong(), cs::request_hard_bound_bytes);
}

TEST(SyncDecision, ItemSizeLimit) {
  // A bookmark name of this length gives a record of exactly `size` bytes.
  auto sized = [](int n, size_t size, int flag) {
    Record r = stored(Item_Type::bookmark, n, kL, flag, nullptr, "");
    const size_t base = r.ByteSizeLong();
    // At about 20000 bytes the length prefixes of the name and of the bookmark around it take
    // three bytes each instead of one, so up to 4 bytes are set aside. The estimate must not come
    // out too long, because the loop that follows can only add.
    r.mutable_bookmark()->set_name(std::string(size - base - 4, 'z'));
    while (r.ByteSizeLong() < size) r.mutable_bookmark()->mutable_name()->push_back('z');
    EXPECT_EQ(size, r.ByteSizeLong());
    return r;
  };
  Fixture f;
  // One byte apart, items 1 and 2 show that the limit is inclusive: 20000 bytes go up, 20001 are
  // reported. Item 3 is as large as item 2 but deleted here, and the limit does not hold a
  // deletion back.
  f.load({sized(1, 20000, 0), sized(2, 20001, 0), sized(3, 20001, 2)});
  const Outcome o = f.decide(f.reply({}));
  ASSERT_EQ(1u, o.too_large.size());
  EXPECT_EQ(uuid(id(2)).bytes(), o.too_large[0].first.bytes());
  EXPECT_EQ(Item_Type::bookmark, o.too_large[0].second);
  EXPECT_EQ(2, sent(o.request).details);  // item 1 uploaded, item 3's deletion sent
  EXPECT_EQ(1, sent(o.request).deletions);
}

// In the expected lines the last number is a size: 36 is the length of a uuid string and 60 that
// of the name. The middle number is 1 for the record's own fields and 2 for the name inside the
// bookmark. The name comes before the bookmark that contains it, whose line gives its whole size,
// name included.
TEST(SyncDecision, SizeReport) {
  Record r = record(Item_Type::bookmark, id(1), kL);
  r.mutable_bookmark()->set_name(std::string(60, 'n'));
  auto item = std::make_shared<Record>(r);
  const auto lines = Sync_Decision_Helper::max_size_item_lines(item, Item_Type::bookmark);
  // Computed rather than written out, so that other fields filled in by record() do not break the
  // test.
  const std::string bookmark_size = std::to_string(r.bookmark().ByteSizeLong());
  EXPECT_EQ((std::vector<std::string>{"--------- max size item (bookmark) ---------",
                                      "Size: " + std::to_string(r.ByteSizeLong()), "2 - 1 - 36", "3 - 1 - 36",
                                      "1 - 2 - 60", "16 - 1 - " + bookmark_size, "--------- max size item ---------"}),
            lines);
}

TEST(SyncDecision, ReadingABadReply) {
  Fixture f;
  auto reply = f.reply({service(Item_Type::bookmark, 1, kS)});
  // One blob that cannot be decrypted fails the whole read, is reported as a wrong password and
  // leaves `out` empty.
  reply->mutable_classes(0)->mutable_detail(0)->set_item_blob("not a blob");
  std::vector<cs::Item_Ptr> out;
  std::vector<Item_Type> not_in_db;
  std::vector<cs::Sync_Status> statuses;
  EXPECT_FALSE(f.helper.read_server_reply(reply, out, [&](cs::Sync_Status s) { statuses.push_back(s); }, not_in_db));
  EXPECT_EQ(std::vector<cs::Sync_Status>{cs::Sync_Status::invalid_password}, statuses);
  EXPECT_TRUE(out.empty());

  auto add_on = f.reply({service(Item_Type::add_on, 1, kS)});
  // Bad bytes in an add-on fail the read too, but without a status. Callers must therefore go by
  // the return value and not wait for a callback.
  add_on->mutable_classes(0)->mutable_detail(0)->set_item_blob("\xff\xff");
  statuses.clear();
  EXPECT_FALSE(f.helper.read_server_reply(add_on, out, [&](cs::Sync_Status s) { statuses.push_back(s); }, not_in_db));
  EXPECT_TRUE(statuses.empty());
}

TEST(SyncDecision, PairingKeepsTheOrderOfALinearSearch) {
  Sync_Decision_Helper helper(std::make_shared<cs::encryption::Encryption>());
  auto item = [](int n) { return std::make_shared<Record>(record(Item_Type::bookmark, id(n), kL)); };
  auto no_uuid = std::make_shared<Record>(record(Item_Type::bookmark, "", kL));
  // Service [B, X, A, B2(same uuid as B), Y]: A takes position 2 (Y moves there), B takes 0 (B2 moves there).
  std::vector<cs::Item_Ptr> service{item(2), item(8), item(1), item(2), item(9)};
  // B and B2 share a uuid, so only their pointers tell them apart in the checks below.
  const cs::Item_Ptr b2 = service[3], x = service[1], y = service[4], b = service[0];
  std::vector<cs::Item_Ptr> local{item(1), no_uuid, item(2)};
  std::vector<cs::Item_Pair> pairs;
  helper.pair_items(pairs, local, service, {});
  // Taking A leaves [B, X, Y, B2]; taking B then leaves [B2, X, Y]. That gives two matches
  // followed by three service items without a local side. The local item without a uuid gets no
  // pair at all.
  ASSERT_EQ(5u, pairs.size());
  EXPECT_EQ(local[0], pairs[0].local);
  EXPECT_EQ(id(1), pairs[0].service->item_uuid());
  EXPECT_EQ(b, pairs[1].service);
  EXPECT_EQ(b2, pairs[2].service);
  EXPECT_EQ(x, pairs[3].service);
  EXPECT_EQ(y, pairs[4].service);
  EXPECT_FALSE(pairs[2].local);
}

// A failed upload leaves the items as they were; the next run uploads them again rather than
// take the service's copy over the local edit.
TEST(SyncDecision, FailedUploadLosesNoEdit) {
  Fixture f;
  f.load({stored(Item_Type::bookmark, 1, kL, 1, kS, "edited")});
  Outcome o = f.decide(f.reply({service(Item_Type::bookmark, 1, kS)}));
  EXPECT_EQ(1, sent(o.request).details);
  // The failure path, in place of accept(): the held flag changes and the staged store changes are
  // both dropped.
  f.helper.discard_pending();
  f.store.manager.clear_working_set();
  // The flag must still say "changed". Had it become 3 when the request was built, the next run
  // would match the row "known base, unchanged here" and replace the edit with the service's copy.
  EXPECT_EQ(1, static_cast<int>(f.store.get(kRemote, id(1)).manipulated()));
  o = f.decide(f.reply({service(Item_Type::bookmark, 1, kS)}));
  EXPECT_EQ(1, sent(o.request).details);
  f.accept();
  EXPECT_EQ("edited", f.store.get(kRemote, id(1)).bookmark().name());
}

// An edit made while the run decided is uploaded by the next run, on top of what this run sent.
TEST(SyncDecision, EditDuringTheRunIsUploadedNextWithoutCollision) {
  Fixture f;
  f.load({stored(Item_Type::bookmark, 1, kL, 1, kS, "first")});
  Outcome o = f.decide(f.reply({service(Item_Type::bookmark, 1, kS)}));
  ASSERT_EQ(1, sent(o.request).details);
  const std::string blob = o.request->classes(0).detail(0).item_blob();
  // Read back from the request so that the next reply offers exactly the content and version that
  // were sent.
  Record uploaded = parse(f.store.encryption->decrypt_item(blob));
  Record edit = f.store.get(kRemote, id(1));
  edit.mutable_bookmark()->set_name("second");
  // The edit has to fall between decide() and accept(); after accept() it would be an ordinary
  // later change.
  ASSERT_EQ(Item_Error::no_error, f.store.update(kRemote, edit));
  f.accept();
  // The service now holds what this run uploaded.
  uploaded.clear_manipulated();
  o = f.decide(f.reply({uploaded}));
  // The second edit must count as built on the copy just uploaded, not as diverged from it, or the
  // user would be asked about their own change.
  EXPECT_TRUE(o.collisions.empty());
  ASSERT_EQ(1, sent(o.request).details);
  EXPECT_EQ("second", parse(f.store.encryption->decrypt_item(o.request->classes(0).detail(0).item_blob())).bookmark().name());
}

TEST(SyncDecision, ClassesReceivingDetailsGetNewVersions) {
  Fixture f;
  // The identity is unchanged and its class is not listed, so it adds no detail. Its class then
  // stays out of the request and gets no version in the account data.
  f.load({stored(Item_Type::bookmark, 1, kL, 0), stored(Item_Type::identity, 2, kL, 3)});
  const Outcome o = f.decide(f.reply({}));
  ASSERT_EQ(1, o.request->classes_size());
  UUID stored_version;
  ASSERT_EQ(com::corvelant::account::Account_Error::no_error,
            f.account->get_class_version_uuid(Item_Type::bookmark, stored_version));
  // The request and the account data must hold the same version for the class.
  EXPECT_EQ(o.request->classes(0).version(), stored_version.to_string());
  EXPECT_NE(com::corvelant::account::Account_Error::no_error,
            f.account->get_class_version_uuid(Item_Type::identity, stored_version));
}

// The fallback works from the reply's list alone and ignores flags: item 1 is unchanged here and
// is still sent in full. An item the reply names but the store lacks is sent as a deletion.
TEST(SyncFallback, RequestOverwritesOrDeletesEachListedItem) {
  Fixture f;
  f.load({stored(Item_Type::bookmark, 1, kL, 3), stored(Item_Type::config, 0, nullptr, 3)});
  f.store.manager.get_config_item();
  Reply reply;
  auto* bookmarks = reply.add_classes();
  bookmarks->set_itemclass(Item_Class::BOOKMARK);
  bookmarks->add_detail()->set_item_uuid(id(1));
  bookmarks->add_detail()->set_item_uuid(id(7));  // not here
  bookmarks->add_detail();                        // no uuid: nothing to say about it
  auto* unknown = reply.add_classes();
  unknown->set_itemclass(static_cast<Item_Class>(9));
  // Item 1 does exist in the store, so only the unknown class keeps this entry out of the request.
  unknown->add_detail()->set_item_uuid(id(1));
  std::shared_ptr<Request> request;
  f.helper.build_fallback_request(request, f.store.manager, reply);
  ASSERT_EQ(1, request->classes_size());
  const auto& c = request->classes(0);
  ASSERT_EQ(2, c.detail_size());
  EXPECT_EQ(id(1), c.detail(0).item_uuid());
  EXPECT_FALSE(c.detail(0).item_delte_on_server());
  EXPECT_EQ("local", parse(f.store.encryption->decrypt_item(c.detail(0).item_blob())).bookmark().name());
  EXPECT_EQ(id(7), c.detail(1).item_uuid());
  EXPECT_TRUE(c.detail(1).item_delte_on_server());

  // `request` still holds the previous result. An empty reply must replace it with an empty
  // request, neither adding to it nor leaving it null.
  f.helper.build_fallback_request(request, f.store.manager, Reply());
  EXPECT_EQ(0, request->classes_size());
}

TEST(SyncFallback, OverlimitMovesNewItemsToLocal) {
  Fixture f;
  f.load({});
  // With no uploaded additions there is nothing to move, and the result is false.
  EXPECT_FALSE(f.helper.handle_overlimit(f.store.manager));
  ASSERT_EQ(Item_Error::no_error, f.store.add(kRemote, defaulted(record(Item_Type::identity, id(1), kL))));
  ASSERT_EQ(Item_Error::no_error, f.store.add(kRemote, record(Item_Type::bookmark, id(2), kL)));
  const Outcome o = f.decide(f.reply({}));
  EXPECT_EQ(2, sent(o.request).details);
  // Called without accept(), since an upload over the limit was not taken by the service.
  EXPECT_TRUE(f.helper.handle_overlimit(f.store.manager));
  EXPECT_TRUE(f.store.all(kRemote).empty());
  const auto local = f.store.all(kLocal);
  ASSERT_EQ(2u, local.size());
  for (const Record& r : local) {
    // The moved items get new uuids, so neither old one may appear among the local items.
    EXPECT_NE(id(1), r.item_uuid());
    EXPECT_NE(id(2), r.item_uuid());
    if (r.has_identity()) {
      // The default flag of an identity has to survive the move.
      EXPECT_TRUE(r.identity().is_default());
    }
  }
  // The list of uploaded additions is emptied, so the same items are not up for moving a second
  // time.
  EXPECT_TRUE(f.store.manager.get_uploaded_additions().empty());
}

}  // namespace
