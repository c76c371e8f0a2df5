// A run's staging of the service's changes and their delivery: the refusals of bad service
// items, the events in staging order on the I/O thread after the store holds the changes, and
// the item events' batch adapter and equality.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "item_test_util.h"

namespace {

using namespace item_test;
using cs::Item_Event;
using cs::Sync_Event_Changes;

// A test loads records, calls refresh_working_set to fix what the service's changes are compared
// with, and then stages additions, changes and deletions. flush_item_events applies what was
// staged to the store and posts one batch of events to the io_context, where the handler runs. The
// tests check the result of each staging call, then the batch and the store after the flush. The
// last tests cover the version change of mark_all_for_upload and the event types on their own,
// without a store.
constexpr const char* kService = "00000000-0000-0000-0000-0000000000b2";

// The sync version makes the load place the record at remote, and the cleared mark gives it the
// state of an item with nothing left to upload.
Record synced(Item_Type type, int n) {
  Record r = record(type, id(n), kVersion);
  r.set_manipulated(Record::ITEM_NOT_MANIPULATED);
  return r;
}

// The assertion ends only this helper, not the calling test, which goes on after a failed load
// with the failure recorded.
void load(Store& s, const std::vector<Record>& records) {
  std::vector<std::string> entries;
  for (const Record& r : records) entries.push_back(bytes(r));
  ASSERT_EQ(Item_Error::no_error, s.manager.load_items(In(entries), Str(std::string())));
}

TEST(ItemStaging, RefusesBadServiceItems) {
  Store s;
  load(s, {synced(Item_Type::bookmark, 1), synced(Item_Type::config, 0)});
  // Has to follow the load: changes and deletions are looked up in the working set, and an item
  // missing from it is answered with no_data.
  s.manager.refresh_working_set();
  // The faulty additions carry a service version, apart from the one that tests its absence, so
  // each is refused for the fault its row names.
  Record no_uuid = record(Item_Type::bookmark, "", kService);
  Record no_type = record(Item_Type::bookmark, id(2), kService);
  no_type.clear_item_type();
  Record bad_type = record(Item_Type::bookmark, id(2), kService);
  bad_type.set_item_type(7);
  Record no_version = record(Item_Type::bookmark, id(2));
  // The load above stored a configuration item under another uuid. This one is refused because a
  // store holds one configuration item, not because its uuid is taken.
  Record config = record(Item_Type::config, cs::config_item_uuid_text, kService);
  struct Row {
    const char* name;
    std::string added;
    Item_Error result;
  } rows[] = {
      {"not a record", "\xff\xff", Item_Error::invalid_item_string},
      {"no uuid", bytes(no_uuid), Item_Error::invalid_uuid},
      {"no type", bytes(no_type), Item_Error::invalid_type},
      {"type outside 0 to 6", bytes(bad_type), Item_Error::invalid_type},
      {"no sync version", bytes(no_version), Item_Error::logical_item_data_error},
      {"second configuration item", bytes(config), Item_Error::logical_item_data_error},
      {"uuid indexed under the same class", bytes(record(Item_Type::bookmark, id(1), kService)),
       Item_Error::invalid_uuid},
  };
  for (const Row& row : rows) EXPECT_EQ(row.result, s.manager.stage_added(Str(row.added))) << row.name;
  // A uuid indexed under another class is staged; the same addition twice is not.
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_added(Str(bytes(record(Item_Type::identity, id(1), kService)))));
  // Item 3 is new to the store, so it is staged. Its repeat is refused although nothing has been
  // applied yet, which shows that staged additions are checked as well as stored items.
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_added(Str(bytes(record(Item_Type::bookmark, id(3), kService)))));
  EXPECT_EQ(Item_Error::invalid_uuid, s.manager.stage_added(Str(bytes(record(Item_Type::bookmark, id(3), kService)))));

  // Changes: the same checks, then the working set decides.
  EXPECT_EQ(Item_Error::logical_item_data_error, s.manager.stage_changed(Str(bytes(record(Item_Type::bookmark, id(1))))));
  Record changed_bad_type = record(Item_Type::bookmark, id(1), kService);
  changed_bad_type.set_item_type(12);
  EXPECT_EQ(Item_Error::invalid_type, s.manager.stage_changed(Str(bytes(changed_bad_type))));
  // The record itself is valid; it is refused only because the working set has no item 9.
  EXPECT_EQ(Item_Error::no_data, s.manager.stage_changed(Str(bytes(record(Item_Type::bookmark, id(9), kService)))));
  EXPECT_EQ(Item_Error::no_data, s.manager.stage_deleted(uuid(id(9))));

  // Nothing refused reached the store.
  boost::asio::io_context io;
  // Only the size of the batch is kept, as one empty string per event.
  std::vector<std::string> seen;
  s.manager.flush_item_events([&](const auto& batch) { seen.resize(batch.size()); }, io);
  // The flush has already posted the handler, so run executes it on this thread and returns once
  // nothing is left.
  io.run();
  // The two accepted additions, identity 1 and bookmark 3. With the loaded bookmark 1 that makes
  // two bookmarks and one identity, and the configuration item is still the loaded one.
  EXPECT_EQ(2u, seen.size());
  EXPECT_EQ(2, s.manager.get_item_count(Item_Type::bookmark));
  EXPECT_EQ(1, s.manager.get_item_count(Item_Type::identity));
  EXPECT_EQ(1, s.manager.get_item_count(Item_Type::config));
}

TEST(ItemStaging, EventsArriveInStagingOrderOnTheIoThreadAfterTheStoreChanged) {
  Store s;
  load(s, {synced(Item_Type::bookmark, 1), synced(Item_Type::bookmark, 2), synced(Item_Type::item_folder, 3)});
  s.manager.refresh_working_set();
  Record first_change = synced(Item_Type::bookmark, 1);
  first_change.set_sync_version_uuid(kService);
  first_change.mutable_bookmark()->set_name("service 1");
  // A copy of the first change, so the two differ in nothing but the name.
  Record second_change = first_change;
  second_change.mutable_bookmark()->set_name("service 2");
  const Record added = record(Item_Type::bookmark, id(4), kService);

  // Identical content stages nothing; two changes of one item stage two events, the second
  // compared with the first; an identical repeat of the second stages nothing.
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_changed(Str(bytes(synced(Item_Type::bookmark, 2)))));
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_changed(Str(bytes(first_change))));
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_added(Str(bytes(added))));
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_changed(Str(bytes(second_change))));
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_changed(Str(bytes(second_change))));
  EXPECT_EQ(Item_Error::no_error, s.manager.stage_deleted(uuid(id(3))));
  // No such item is stored. The entry is there only to show, at the end, that flushing empties
  // this list too.
  s.manager.add_uploaded_addition(uuid(id(8)));
  EXPECT_EQ(1u, s.manager.get_uploaded_additions().size());

  boost::asio::io_context io;
  // Without the guard, run would return at once when the thread starts before anything is posted,
  // and the handler would never be called.
  auto work = boost::asio::make_work_guard(io);
  std::promise<std::thread::id> io_id;
  std::thread io_thread([&] {
    io_id.set_value(std::this_thread::get_id());
    io.run();
  });
  // Blocks until the thread has started, so its id is known before a handler can compare with it.
  const auto io_thread_id = io_id.get_future().get();
  std::promise<void> done;
  std::vector<std::pair<Sync_Event_Changes, std::string>> events;
  bool on_io_thread = false;
  std::string stored_name_seen;
  bool folder_gone_seen = false;
  int calls = 0;
  s.manager.flush_item_events(
      [&](const ci::IConst_Vector<const cs::IItem_Event*>& batch) {
        ++calls;
        on_io_thread = std::this_thread::get_id() == io_thread_id;
        for (const cs::IItem_Event* e : batch) {
          Sync_Event_Changes change{};
          e->get_change(change);
          ci::Std_Wrapper_String<std::string> item;
          e->get_item(item);
          Item_Type type{};
          e->get_type(type);
          // Starts from a uuid that is not zero, so that the comparison below proves get_uuid
          // wrote an empty one. Events of changed items carry their uuid and type only inside the
          // serialized record.
          UUID u = uuid(id(0x55));
          e->get_uuid(u);
          EXPECT_EQ(Item_Type::unknown, type);
          EXPECT_EQ(UUID().bytes(), u.bytes());
          // The text is copied out, so the checks after the join do not depend on the batch still
          // existing.
          events.emplace_back(change, item.str());
        }
        // Read inside the handler on purpose: after the wait the store would hold the changes in
        // any case, and events delivered too early would go unnoticed.
        stored_name_seen = s.get(kRemote, id(1)).bookmark().name();
        folder_gone_seen = s.manager.get_item_count(Item_Type::item_folder) == 0;
        // Comes last, since the test thread continues from here. A second call of the handler
        // would make set_value throw.
        done.set_value();
      },
      io);
  done.get_future().wait();
  // No events, no call.
  s.manager.flush_item_events([&](const auto&) { ++calls; }, io);
  work.reset();
  io_thread.join();

  EXPECT_EQ(1, calls);
  EXPECT_TRUE(on_io_thread);
  EXPECT_EQ("service 2", stored_name_seen);
  EXPECT_TRUE(folder_gone_seen);
  // Six staging calls give four events: the unchanged bookmark 2 and the repeated second change
  // add none.
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ(Sync_Event_Changes::updated, events[0].first);
  EXPECT_EQ("service 1", parse(events[0].second).bookmark().name());
  EXPECT_EQ(Sync_Event_Changes::added, events[1].first);
  EXPECT_EQ(id(4), parse(events[1].second).item_uuid());
  EXPECT_EQ(Sync_Event_Changes::updated, events[2].first);
  EXPECT_EQ("service 2", parse(events[2].second).bookmark().name());
  EXPECT_EQ(Sync_Event_Changes::deleted, events[3].first);
  // A deletion event still carries the record of the removed item, from which the receiver learns
  // which item it was.
  EXPECT_EQ(id(3), parse(events[3].second).item_uuid());
  // Applied: service state, not manipulated, indexed at remote.
  const Record applied = s.get(kRemote, id(4));
  EXPECT_EQ(cs::manipulation::not_manipulated, applied.manipulated());
  EXPECT_EQ(cs::manipulation::not_manipulated, s.get(kRemote, id(1)).manipulated());
  EXPECT_TRUE(s.manager.get_uploaded_additions().empty());
  // Applying the service's changes does not call the class-changed callback; they are reported
  // through the events alone.
  EXPECT_TRUE(s.changed.empty());
}

TEST(ItemStaging, MarkAllForUploadMovesVersions) {
  Store s;
  Record with_version = synced(Item_Type::bookmark, 1);
  load(s, {with_version});
  // The old sync version becomes the last known version, and a new uuid takes its place as the
  // sync version.
  s.manager.mark_all_for_upload();
  const Record a = s.get(kRemote, id(1));
  EXPECT_EQ(cs::manipulation::added, a.manipulated());
  EXPECT_EQ(kVersion, a.last_known_version());
  EXPECT_NE(kVersion, a.sync_version_uuid());
  std::vector<cs::Item_Ptr> remote;
  s.manager.get_remote_items(remote);
  ASSERT_EQ(1u, remote.size());
  // An item without a readable version gets the same new uuid as both.
  remote[0]->set_sync_version_uuid("unreadable");
  s.manager.mark_all_for_upload();
  EXPECT_EQ(remote[0]->last_known_version(), remote[0]->sync_version_uuid());
  // Parsing the text and printing it again gives the same text, which proves that "unreadable" was
  // replaced by a proper uuid.
  EXPECT_TRUE(uuid(remote[0]->sync_version_uuid()).to_string() == remote[0]->sync_version_uuid());
}

TEST(ItemEvent, AdapterAndEquality) {
  const UUID item_uuid = uuid(id(0x42));
  const Item_Event size_report(std::string(), item_uuid, Item_Type::hotkey_profile, Sync_Event_Changes::max_size_reached);
  // Filled beforehand to show that an event without an item overwrites the caller's text with an
  // empty one.
  ci::Std_Wrapper_String<std::string> text("left over");
  size_report.get_item(text);
  EXPECT_EQ("", text.str());
  UUID out;
  size_report.get_uuid(out);
  EXPECT_EQ(item_uuid.bytes(), out.bytes());
  Item_Type type{};
  size_report.get_type(type);
  EXPECT_EQ(Item_Type::hotkey_profile, type);

  const Item_Event copy = size_report;
  EXPECT_TRUE(size_report.equals(copy));
  auto bytes_of = item_uuid.bytes();
  // Flips a single bit in the last byte, so a comparison that stops before the end of the uuid
  // would call the events equal. The comparisons that follow change the item text, the type and
  // the kind of change, one at a time.
  bytes_of[15] ^= 1;
  UUID off;
  off.set_bytes(bytes_of.data());
  const Item_Event one_byte_off(std::string(), off, Item_Type::hotkey_profile, Sync_Event_Changes::max_size_reached);
  EXPECT_FALSE(size_report.equals(one_byte_off));
  EXPECT_FALSE(size_report.equals(Item_Event(std::string("x"), item_uuid, Item_Type::hotkey_profile,
                                             Sync_Event_Changes::max_size_reached)));
  EXPECT_FALSE(size_report.equals(
      Item_Event(std::string(), item_uuid, Item_Type::identity, Sync_Event_Changes::max_size_reached)));
  EXPECT_FALSE(size_report.equals(
      Item_Event(std::string(), item_uuid, Item_Type::hotkey_profile, Sync_Event_Changes::updated)));
  // "\0" and "" differ by length.
  EXPECT_FALSE(Item_Event(std::string(1, '\0'), UUID(), Item_Type::unknown, Sync_Event_Changes::added)
                   .equals(Item_Event(std::string(), UUID(), Item_Type::unknown, Sync_Event_Changes::added)));

  // A copied batch points into its own elements, in order.
  std::vector<Item_Event> events{size_report, Item_Event("a", UUID(), Item_Type::unknown, Sync_Event_Changes::added)};
  // On the heap so that the original can be destroyed while its copy is still in use.
  auto batch = std::make_unique<cs::Item_Event_Batch>(events);
  const cs::Item_Event_Batch copied(*batch);
  const cs::IItem_Event* second = batch->at(1);
  // Done before the copy is read: pointers copied along from the original would now point at freed
  // elements.
  batch.reset();
  ASSERT_EQ(2u, copied.size());
  // The saved address is only compared, never followed.
  EXPECT_NE(second, copied.at(1));
  EXPECT_TRUE(copied.at(0)->equals(size_report));
  EXPECT_TRUE(copied.at(1)->equals(events[1]));
}

}  // namespace
