// The identity list the page reads, and identities added by the identity family.
#include "Sync_Serializing.pb.h"
#include "mycv_fixture.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

namespace pb = ::com::corvelant::sync::proto;

std::string identity_with_key(const std::string& name, const std::string& key) {
    pb::Item_Data d;
    d.ParseFromString(us::test::identity_record("", name, false));
    d.mutable_identity()->set_unique_identity(key);
    return d.SerializeAsString();
}

std::vector<PropertyMap> identity_list(MyCorvelant::Sync& glue) {
    std::vector<PropertyMap> out;
    int answers = 0;
    glue.identity_to_map([&](std::uint32_t code, const std::vector<PropertyMap>& list) {
        EXPECT_EQ(code, 0u);
        out = list;
        ++answers;
    });
    EXPECT_EQ(answers, 1);
    return out;
}

TEST_F(Mycv_Test, UnreadableStoredKeysStayListedWithoutIdAndQuality) {
    lib->put(0, identity_with_key("good", "key@23"));
    lib->put(0, identity_with_key("empty", ""));
    lib->put(0, identity_with_key("bad", "bad-key"));
    const auto list = identity_list(*glue);
    ASSERT_EQ(list.size(), 3u);
    const std::tuple<std::string, std::string, std::int32_t> expected[] = {
        {"good", "uid-key", 23}, {"empty", "", 0}, {"bad", "", 0}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(std::get<std::string>(list[i].at("name").storage()), std::get<0>(expected[i]));
        EXPECT_EQ(std::get<std::string>(list[i].at("unique_id").storage()), std::get<1>(expected[i]));
        EXPECT_EQ(std::get<std::int32_t>(list[i].at("quality").storage()), std::get<2>(expected[i]));
        EXPECT_EQ(std::get<bool>(list[i].at("is_remote").storage()), false);
    }
    EXPECT_TRUE(app_log.contains("Couldn't get unique identity: 519"));
    EXPECT_TRUE(app_log.contains("Couldn't get identity quality: 519"));
}

// A page that deletes or renames an identity keeps the others' order only if it knows the place.
TEST_F(Mycv_Test, EachListedIdentityNamesItsPlace) {
    pb::Item_Data second;
    second.ParseFromString(identity_with_key("second", "key@8"));
    second.set_sort_order("the-first-uuid");
    lib->put(0, identity_with_key("first", "key@9"));
    lib->put(0, second.SerializeAsString());
    const auto list = identity_list(*glue);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& identity : list)
        EXPECT_EQ(std::get<std::string>(identity.at("sort_order").storage()),
                  std::get<std::string>(identity.at("name").storage()) == "second" ? "the-first-uuid" : "");
}

TEST_F(Mycv_Test, AddIdentitiesRefusesKeysAlreadyStored) {
    lib->put(0, identity_with_key("stored", "key-a@8"));
    us::Identity same_text, same_key, fresh, unreadable;
    same_text.unique_identity = "key-a@8";
    same_key.unique_identity = "key-a@20";  // another level of the same key: the same identifier
    fresh.unique_identity = "key-b";
    fresh.id_name = "fresh";
    unreadable.unique_identity = "bad";
    const auto [added, refused] = glue->add_identities({same_text, same_key, fresh, unreadable});
    // An unreadable key matches nothing stored, so it is added (the import checks keys before).
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].id_name, "fresh");
    EXPECT_EQ(refused.size(), 2u);
    EXPECT_EQ(sync->get_identities().size(), 3u);
    EXPECT_EQ(page.seen(), std::vector<std::string>{"identitiesChangedEvent"});
    EXPECT_TRUE(app_log.contains("Error getting public key of identity."));
    // Balanced pauses: a batch right after is not refused.
    EXPECT_EQ(apply({action(VariantType(1u), VariantType(0u), PropertyMap{{"name", "b"}})}), 0u);
}

TEST_F(Mycv_Test, CollisionLackingOneSideIsLeftForTheUser) {
    using Str = ::com::corvelant::interfaces::Std_Wrapper_Const_String<const std::string>;
    const std::string id = "0c000000-0000-4000-8000-000000000042";
    cs::Collision c;
    // An undecodable local side: the entry has no local item to compare.
    c.set(Str(us::test::identity_record(id, "theirs", false)), Str(std::string("\xff\xff", 2)),
          cs::Collision_Options::use_local_item, cs::Collision_Options::use_remote_item);
    lib->deliver_collision(c);
    ASSERT_TRUE(pump.drain());
    lib->deliver_status(cs::Sync_Status::idle);
    ASSERT_TRUE(pump.drain());
    EXPECT_TRUE(lib->solved_options.empty());
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
