// The Permissions family and the Server family's group, privilege-key and whisper functions on the
// fake library: the commands per kind and target, the answers through return codes, the lists the
// library's callbacks collect, the catalogue cache and the permission errors.
#include <gtest/gtest.h>

#include "binding_test_support.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/permission_cache.h"

namespace binding_test {
namespace {

using Events = ui::ClientLibEvents;

// Two connections to servers of the same build, 1500, with different identities, so that a test
// can tell what is kept per connection or per server from what goes by the build alone. The tests
// call the functions directly with a Callback and read the outcome from the frame's sent messages
// and the fake library's calls.
class PermissionFunctions : public BindingFixture {
protected:
    PermissionFunctions() {
        auto& v = fakes.voice;
        v.add_handler(1, 4);
        v.set_client_id(1, 7);
        v.add_handler(2, 4);
        v.set_client_id(2, 7);
        // Has to come before fire_status below, which makes the records with these identities.
        v.set_value(1, 's', 0, 0, std::string("server-one"));
        v.set_value(1, 's', 0, 4, std::string("3.0.0 [Build: 1500]"));
        v.set_value(2, 's', 0, 0, std::string("server-two"));
        v.set_value(2, 's', 0, 4, std::string("3.0.0 [Build: 1500]"));
        v.fire_status(1, 2, 0);  // the records, with the servers' identities
        v.fire_status(2, 2, 0);
    }
    template <class... R>
    ui::Callback<R...> reply(int id) {
        return ui::Callback<R...>(CefRefPtr<CefFrame>(frame), PID_RENDERER, id);
    }
    // The replies to callback `id`, each as its argument list (0 id, 1 flag, 2... values).
    std::vector<CefRefPtr<CefListValue>> replies(int id) const {
        std::vector<CefRefPtr<CefListValue>> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) out.push_back(sent.arguments);
        return out;
    }
    // The code of the one reply. Without exactly one the result is negative and matches no
    // expected code: no reply gives -1, two give -3. An answer that is missing or comes twice
    // therefore fails the comparison too.
    int error_of(int id) const {
        const auto all = replies(id);
        return all.size() == 1 ? all[0]->GetInt(2) : -static_cast<int>(all.size()) - 1;
    }
    std::vector<CefRefPtr<CefDictionaryValue>> events(const std::string& name) const {
        std::vector<CefRefPtr<CefDictionaryValue>> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" && sent.arguments->GetString(0).ToString() == name)
                out.push_back(sent.arguments->GetDictionary(1));
        return out;
    }
    // The fake's calls after `from`, without the reads.
    std::vector<std::string> requests(std::size_t from = 0) const {
        // Kept by the start of the name, request or set. A call such as
        // removeFromAllowedWhispersFrom is dropped here, so the whisper test looks at calls()
        // itself.
        std::vector<std::string> out;
        const auto all = fakes.voice.calls();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].rfind("request", 0) == 0 || all[i].rfind("set", 0) == 0) out.push_back(all[i]);
        return out;
    }
    std::size_t mark() const { return fakes.voice.calls().size(); }
    // The fake's last request with its return code replaced by "R".
    std::string last_request() const {
        const auto all = requests();
        if (all.empty()) return "";
        std::string call = all.back();
        // The code differs from request to request and would not fit in a table of expected calls.
        // It is replaced where it is the last argument, so that
        // requestServerGroupAdd(1,Admins,1,code) reads requestServerGroupAdd(1,Admins,1,R). A call
        // sent with a null code does not end in the last code and stays as it is.
        const std::string code = fakes.voice.last_return_code();
        if (!code.empty()) {
            const auto at = call.rfind("," + code + ")");
            if (at != std::string::npos) call = call.substr(0, at) + ",R)";
        }
        return call;
    }
    ui::CVBindingBrowserPermissions& perms() { return *binding; }
    ui::CVBindingBrowserServer& server() { return *binding; }
    ScopedSettings settings;
};

ui::PropertyMap permission(int value, bool negated, bool skip) {
    ui::PropertyMap entry;
    entry["value"] = ui::VariantType(value);
    entry["negated"] = ui::VariantType(negated);
    entry["skip"] = ui::VariantType(skip);
    return entry;
}

// Negated is true and skip false, so they go out as 1 and 0 and a command that mixed them up would
// show in the expected text.
ui::PropertyMap one_permission() {
    ui::PropertyMap map;
    map["10"] = ui::VariantType(permission(75, true, false));
    return map;
}

// A number picks the command. For groups 0 is a server group and 1 a channel group; for
// permissions 0 to 4 are server group, channel group, channel, client and client in a channel.
// Other numbers, unreadable ids and lists of unequal length are refused with 1538 before the
// library is reached.
TEST_F(PermissionFunctions, CommandsPerKindAndTarget) {
    using F = std::function<void(ui::CVBindingBrowserPermissions&, ui::Callback<ui::uint32>)>;
    struct Case {
        const char* what;
        F call;
        const char* sent;  // empty: nothing is sent and the answer is 1538
    };
    // The permission commands take different parts of the same entry: a server group gets [1],[0]
    // for negated and skip, a client just [0] for skip, the others neither. The second id, 11,
    // goes out for a client in a channel, and the bool before the entries for the two kinds of
    // group. The number after the lists is their common length, which is why unequal lists cannot
    // be sent.
    const Case cases[] = {
        {"server group add", [](auto& b, auto r) { b.requestGroupAdd(1, 0, "Admins", 1, r); },
         "requestServerGroupAdd(1,Admins,1,R)"},
        {"channel group add", [](auto& b, auto r) { b.requestGroupAdd(1, 1, "Ops", 2, r); },
         "requestChannelGroupAdd(1,Ops,2,R)"},
        {"group kind 2", [](auto& b, auto r) { b.requestGroupAdd(1, 2, "x", 1, r); }, ""},
        {"server group copy", [](auto& b, auto r) { b.requestGroupCopy(1, 0, "n", 1, "5", "6", r); },
         "requestServerGroupCopy(1,n,1,5,6,R)"},
        {"channel group copy", [](auto& b, auto r) { b.requestGroupCopy(1, 1, "n", 1, "5", "6", r); },
         "requestChannelGroupCopy(1,n,1,5,6,R)"},
        {"copy of an unreadable id", [](auto& b, auto r) { b.requestGroupCopy(1, 0, "n", 1, "5", "six", r); }, ""},
        {"server group delete", [](auto& b, auto r) { b.requestGroupDel(1, 0, "9", true, r); },
         "requestServerGroupDel(1,9,1,R)"},
        {"delete of an id without digits", [](auto& b, auto r) { b.requestGroupDel(1, 1, "abc", false, r); }, ""},
        {"channel group rename", [](auto& b, auto r) { b.requestGroupRename(1, 1, "9", "new", r); },
         "requestChannelGroupRename(1,9,new,R)"},
        {"rename of kind 3", [](auto& b, auto r) { b.requestGroupRename(1, 3, "9", "new", r); }, ""},
        {"member add", [](auto& b, auto r) { b.requestServerGroupClientAction(1, true, "5", "11", r); },
         "requestServerGroupAddClient(1,5,11,R)"},
        {"member delete", [](auto& b, auto r) { b.requestServerGroupClientAction(1, false, "5", "11", r); },
         "requestServerGroupDelClient(1,5,11,R)"},
        {"groups of a client", [](auto& b, auto r) { b.requestServerGroupsByClientID(1, "11", r); },
         "requestServerGroupsByClientID(1,11,R)"},
        {"members without names", [](auto& b, auto r) { b.requestServerGroupClientList(1, "5", false, r); },
         "requestServerGroupClientList(1,5,0,R)"},
        {"channel group members", [](auto& b, auto r) { b.requestChannelGroupClientList(1, "3", "11", "x", r); }, ""},
        {"channel groups set",
         [](auto& b, auto r) { b.requestChannelGroupClientSet(1, {"5", "6"}, {"3", "4"}, {"11", "12"}, r); },
         "requestSetClientChannelGroup(1,[5 6],[3 4],[11 12],2,R)"},
        {"channel groups of unequal lists",
         [](auto& b, auto r) { b.requestChannelGroupClientSet(1, {"5", "6"}, {"3", "4"}, {"11"}, r); }, ""},
        {"channel groups with a text", [](auto& b, auto r) { b.requestChannelGroupClientSet(1, {"x"}, {"3"}, {"1"}, r); },
         ""},
        {"add to a server group", [](auto& b, auto r) { b.requestPermissionsAdd(0, 1, 4, 0, false, one_permission(), r); },
         "requestServerGroupAddPerm(1,4,0,[10],[75],[1],[0],1,R)"},
        {"add to a channel group", [](auto& b, auto r) { b.requestPermissionsAdd(1, 1, 4, 0, true, one_permission(), r); },
         "requestChannelGroupAddPerm(1,4,1,[10],[75],1,R)"},
        {"add to a channel", [](auto& b, auto r) { b.requestPermissionsAdd(2, 1, 4, 0, false, one_permission(), r); },
         "requestChannelAddPerm(1,4,[10],[75],1,R)"},
        {"add to a client", [](auto& b, auto r) { b.requestPermissionsAdd(3, 1, 4, 0, false, one_permission(), r); },
         "requestClientAddPerm(1,4,[10],[75],[0],1,R)"},
        {"add to a client in a channel",
         [](auto& b, auto r) { b.requestPermissionsAdd(4, 1, 4, 11, false, one_permission(), r); },
         "requestChannelClientAddPerm(1,4,11,[10],[75],1,R)"},
        {"add to type 5", [](auto& b, auto r) { b.requestPermissionsAdd(5, 1, 4, 0, false, one_permission(), r); }, ""},
        {"delete from a server group", [](auto& b, auto r) { b.requestPermissionsDel(0, 1, 4, 0, true, {10, 12}, r); },
         "requestServerGroupDelPerm(1,4,1,[10 12],2,R)"},
        {"delete from a channel", [](auto& b, auto r) { b.requestPermissionsDel(2, 1, 4, 0, false, {10}, r); },
         "requestChannelDelPerm(1,4,[10],1,R)"},
        {"delete from a client", [](auto& b, auto r) { b.requestPermissionsDel(3, 1, 4, 0, false, {10}, r); },
         "requestClientDelPerm(1,4,[10],1,R)"},
        {"delete from a client in a channel",
         [](auto& b, auto r) { b.requestPermissionsDel(4, 1, 4, 11, false, {10}, r); },
         "requestChannelClientDelPerm(1,4,11,[10],1,R)"},
        {"delete from type -1", [](auto& b, auto r) { b.requestPermissionsDel(-1, 1, 4, 0, false, {10}, r); }, ""},
        {"overview", [](auto& b, auto r) { b.requestPermissionOverview(1, "11", "3", r); },
         "requestPermOverview(1,11,3,R)"},
    };
    int id = 100;
    for (const Case& c : cases) {
        const std::size_t before = requests().size();
        c.call(perms(), reply<ui::uint32>(++id));
        if (std::string(c.sent).empty()) {
            // The count is compared because last_request would still return the command of an
            // earlier row.
            EXPECT_EQ(requests().size(), before) << c.what;
            EXPECT_EQ(error_of(id), 1538) << c.what;
        } else {
            EXPECT_EQ(last_request(), c.sent) << c.what;
            EXPECT_TRUE(replies(id).empty()) << c.what;  // the server's answer completes it
            fakes.voice.answer(1, 0, fakes.voice.last_return_code().c_str());
            EXPECT_EQ(error_of(id), 0) << c.what;
        }
        // Refused or answered, a row must leave no entry waiting that a later answer could find.
        EXPECT_EQ(binding->returnCodes.size(), 0u) << c.what;
    }
}

// Of the five entries 10 and 14 are good; 11 lacks skip, "twelve" is not a number and 13 has a
// value with a fraction. The bool before the map decides: false refuses the whole request, true
// sends the good entries and goes on to the library as 1.
TEST_F(PermissionFunctions, AnAddWithABadEntryIsRefusedOrLeftOut) {
    ui::PropertyMap map = one_permission();
    ui::PropertyMap no_skip = permission(1, false, false);
    no_skip.erase("skip");
    map["11"] = ui::VariantType(no_skip);
    map["twelve"] = ui::VariantType(permission(1, false, false));
    ui::PropertyMap fraction = permission(1, false, false);
    fraction["value"] = ui::VariantType(2.5);
    map["13"] = ui::VariantType(fraction);
    ui::PropertyMap whole = permission(1, false, true);
    whole["value"] = ui::VariantType(-5.0);  // the page's objects carry numbers as doubles
    map["14"] = ui::VariantType(whole);
    const std::size_t before = requests().size();
    perms().requestPermissionsAdd(0, 1, 4, 0, false, map, reply<ui::uint32>(1));
    EXPECT_EQ(error_of(1), 1538);
    EXPECT_EQ(requests().size(), before);
    EXPECT_EQ(binding->returnCodes.size(), 0u);  // the refusal completes its entry

    perms().requestPermissionsAdd(0, 1, 4, 0, true, map, reply<ui::uint32>(2));
    const std::string sent = last_request();
    // Either order of the entries is accepted. What must hold is that the four lists stay in step:
    // 10 goes with 75, 1, 0 and 14 with -5, 0, 1, the -5.0 of the map having become an integer.
    EXPECT_TRUE(sent == "requestServerGroupAddPerm(1,4,1,[10 14],[75 -5],[1 0],[0 1],2,R)" ||
                sent == "requestServerGroupAddPerm(1,4,1,[14 10],[-5 75],[0 1],[1 0],2,R)")
        << sent;
}

// The return code of a permission list is made from its arguments: connection, type and the two
// ids. The first request sends the command, the second has the same code and joins it, and one
// answer completes both. The entries come in through events meanwhile and are collected until that
// answer.
TEST_F(PermissionFunctions, IdenticalPermissionRequestsShareOneAnswer) {
    perms().requestPermissions(0, 1, 4, 0, reply<ui::uint32, ui::PropertyMap>(1));
    perms().requestPermissions(0, 1, 4, 0, reply<ui::uint32, ui::PropertyMap>(2));
    EXPECT_EQ(fakes.voice.count("requestServerGroupPermList"), 1u);
    const std::string key = "requestPermissions:1:0:4:0";
    EXPECT_EQ(fakes.voice.last_return_code(), key);
    Events::onServerGroupPermListEvent(*binding, 1, 4, 10, 75, 0, 0);
    Events::onServerGroupPermListEvent(*binding, 1, 4, 10, 20, 0, 0);
    Events::onServerGroupPermListEvent(*binding, 1, 4, 11, -1, 1, 1);
    Events::onServerGroupPermListFinishedEvent(*binding, 1, 4);

    fakes.voice.answer(2, 0, key.c_str());  // another connection's answer completes nothing
    EXPECT_TRUE(replies(1).empty());
    fakes.voice.answer(1, 0, key.c_str());
    for (const int id : {1, 2}) {
        // Both callbacks get the full map, unlike the privilege keys further down, where the
        // second one gets an empty list.
        const auto all = replies(id);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]->GetInt(2), 0);
        const auto map = all[0]->GetDictionary(3);
        ASSERT_EQ(map->GetSize(), 2u);
        EXPECT_EQ(map->GetDictionary("10")->GetInt("value"), 75);  // the first entry of an id wins
        EXPECT_TRUE(map->GetDictionary("11")->GetBool("negated"));
        EXPECT_TRUE(map->GetDictionary("11")->GetBool("skip"));
    }
    // Answered: the next identical request asks again and finds an empty list.
    perms().requestPermissions(0, 1, 4, 0, reply<ui::uint32, ui::PropertyMap>(3));
    EXPECT_EQ(fakes.voice.count("requestServerGroupPermList"), 2u);
    fakes.voice.answer(1, 0, key.c_str());
    EXPECT_EQ(replies(3).at(0)->GetDictionary(3)->GetSize(), 0u);

    // A client in a channel: the values of another client of that channel stay apart.
    Events::onChannelClientPermListEvent(*binding, 1, 5, 7, 30, 1, 0, 0);
    // Here the entries come before the request: they are collected whether or not a callback is
    // waiting, under channel 5 and their client, 7 with permission 30 and 8 with 31. The request
    // for client 8 must find just its own.
    Events::onChannelClientPermListEvent(*binding, 1, 5, 8, 31, 1, 0, 0);
    perms().requestPermissions(4, 1, 5, 8, reply<ui::uint32, ui::PropertyMap>(4));
    EXPECT_EQ(last_request(), "requestChannelClientPermList(1,5,8,R)");
    fakes.voice.answer(1, 0, "requestPermissions:1:4:5:8");
    EXPECT_TRUE(replies(4).at(0)->GetDictionary(3)->HasKey("31"));
    EXPECT_FALSE(replies(4).at(0)->GetDictionary(3)->HasKey("30"));

    // There is no type 5. The reply still carries both values, the code and an empty map, so the
    // page finds them at the same positions as after a success.
    perms().requestPermissions(5, 1, 4, 0, reply<ui::uint32, ui::PropertyMap>(5));
    EXPECT_EQ(replies(5).at(0)->GetInt(2), 1538);
    EXPECT_EQ(replies(5).at(0)->GetDictionary(3)->GetSize(), 0u);
    EXPECT_EQ(binding->returnCodes.size(), 0u);
}

// Groups are collected per connection as they are listed, and the finished event publishes them in
// one message. Server and channel groups are kept apart: group 9 is listed before the server
// groups finish, yet it is not among their two.
TEST_F(PermissionFunctions, GroupListsArePublishedWhenFinished) {
    Events::onServerGroupListEvent(*binding, 1, 6, "Admin: \\ x", 1, 100, 1, 0, 0, 75, 50, 50);
    // The same id again replaces the group listed before, so 6 ends up as Admin. With permission
    // entries it is the other way round and the first one stays.
    Events::onServerGroupListEvent(*binding, 1, 6, "Admin", 1, 100, 1, 0, 0, 75, 50, 50);
    Events::onServerGroupListEvent(*binding, 1, 8, "Guest", 1, 0, 0, 30, 0, 0, 0, 0);
    Events::onChannelGroupListEvent(*binding, 1, 9, "Op", 1, 0, 1, 0, 0, 0, 0, 0);
    Events::onServerGroupListFinishedEvent(*binding, 1);
    auto heard = events("groupInfoEvent");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]->GetInt("group_type"), 0);
    auto data = heard[0]->GetList("data");
    ASSERT_EQ(data->GetSize(), 2u);
    std::map<std::string, CefRefPtr<CefDictionaryValue>> by_id;
    for (std::size_t i = 0; i < data->GetSize(); ++i)
        by_id[data->GetDictionary(i)->GetString("id").ToString()] = data->GetDictionary(i);
    EXPECT_EQ(by_id.at("6")->GetString("name").ToString(), "Admin");
    EXPECT_EQ(by_id.at("6")->GetString("sort_id").ToString(), "6");  // sort id 0: the group id
    EXPECT_EQ(by_id.at("8")->GetString("sort_id").ToString(), "30");
    EXPECT_TRUE(by_id.at("6")->GetBool("save_db"));

    Events::onChannelGroupListFinishedEvent(*binding, 1);
    heard = events("groupInfoEvent");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1]->GetInt("group_type"), 1);
    EXPECT_EQ(heard[1]->GetList("data")->GetSize(), 1u);

    // Lists for a connection without a record: one error line each, no event.
    Events::onServerGroupListEvent(*binding, 9, 6, "x", 1, 0, 0, 0, 0, 0, 0, 0);
    Events::onServerGroupListFinishedEvent(*binding, 9);
    Events::onChannelPermListEvent(*binding, 9, 1, 2, 3, 0, 0);
    Events::onServerGroupClientList(*binding, 1, 6, 11, "name", "uid");  // ignored, no failure
    EXPECT_EQ(events("groupInfoEvent").size(), 2u);
    EXPECT_TRUE(log.contains("[error] onServerGroupListEvent: 9, invalid unordered_map<K, T> key"));
    EXPECT_TRUE(log.contains("[error] onServerGroupListFinishedEvent: 9, invalid unordered_map<K, T> key"));
    EXPECT_TRUE(log.contains("[error] onChannelPermListEvent: 9, invalid unordered_map<K, T> key"));
}

// A finished listing is published and stored under the build and the server's identity.
// load_permission_list looks there first and asks the library when it finds nothing.
TEST_F(PermissionFunctions, TheCatalogueIsCachedPerServerAndServedFromTheCache) {
    Events::onPermissionListGroupEndIDEvent(*binding, 1, 10);
    Events::onPermissionListGroupEndIDEvent(*binding, 1, 20);
    Events::onPermissionListEvent(*binding, 1, 1, "a", "x");
    Events::onPermissionListEvent(*binding, 1, 2, "b:c", "");
    Events::onPermissionListFinishedEvent(*binding, 1);
    auto heard = events("permissionListEvent");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]->GetList("data")->GetSize(), 2u);
    EXPECT_EQ(heard[0]->GetList("permissionListGroupEndIDs")->GetSize(), 2u);
    const std::string key = ui::permission_cache::key_of(1500, "server-one");
    // Id, name and description follow one another with ":" between them. The ":" inside b:c is
    // escaped, or it would end the name early and shift what follows; the last ":" stands before
    // the empty description of 2.
    EXPECT_EQ(settings.database.get_value("permissionLists", key), "1:a:x:2:b\\:c:");
    EXPECT_EQ(settings.database.get_value("groupEndIDs", key), "10:20");

    // The same server again: from the cache, not asked.
    perms().load_permission_list(1500, 1);
    EXPECT_EQ(fakes.voice.count("requestPermissionList"), 0u);
    heard = events("permissionListEvent");
    ASSERT_EQ(heard.size(), 2u);
    const auto second = heard[1]->GetList("data")->GetDictionary(1);
    EXPECT_EQ(second->GetString("name").ToString(), "b:c");
    EXPECT_EQ(second->GetString("description").ToString(), "");

    // Another server of the same build is asked, without a return code.
    perms().load_permission_list(1500, 2);
    // No callback waits for a catalogue, so the command carries a null return code. The listing
    // will come in through events, and until it has finished the page hears nothing.
    EXPECT_EQ(last_request(), "requestPermissionList(2,<null>)");
    EXPECT_EQ(events("permissionListEvent").size(), 2u);

    // A listing without definitions sends nothing and stores nothing.
    Events::onPermissionListGroupEndIDEvent(*binding, 2, 10);
    // Were the empty listing stored, this server would later be served from the cache with no
    // definitions instead of being asked.
    Events::onPermissionListFinishedEvent(*binding, 2);
    EXPECT_EQ(events("permissionListEvent").size(), 2u);
    EXPECT_FALSE(settings.database.get_value("groupEndIDs", ui::permission_cache::key_of(1500, "server-two")));

    // A version without a build: the event goes out, nothing is stored.
    fakes.voice.set_value(2, 's', 0, 4, std::string("3.0.0 [Build: 1600000000"));
    // The version set above lacks its closing bracket, so no build is read from it. The change
    // takes hold without another fire_status: the version is not fixed when the connection's
    // record is made.
    Events::onPermissionListEvent(*binding, 2, 1, "a", "x");
    Events::onPermissionListFinishedEvent(*binding, 2);
    EXPECT_EQ(events("permissionListEvent").size(), 3u);
    EXPECT_EQ(settings.database.find_keys_by_value("permissionLists", "").size(), 1u);
}

// Needed permissions are merged over the rounds, not replaced: after a round with 5 as 10 and 6 as
// 20, a round with just 5 as 30 publishes both, 5 as 30 and 6 still as 20. A round without entries
// is published too, with an empty map.
TEST_F(PermissionFunctions, NeededPermissionsCarryEveryIdSeen) {
    Events::onClientNeededPermissionsFinishedEvent(*binding, 1);
    ASSERT_EQ(events("neededPermissionsEvent").size(), 1u);
    EXPECT_EQ(events("neededPermissionsEvent")[0]->GetDictionary("data")->GetSize(), 0u);
    Events::onClientNeededPermissionsEvent(*binding, 1, 5, 10);
    Events::onClientNeededPermissionsEvent(*binding, 1, 6, 20);
    Events::onClientNeededPermissionsFinishedEvent(*binding, 1);
    Events::onClientNeededPermissionsEvent(*binding, 1, 5, 30);
    Events::onClientNeededPermissionsFinishedEvent(*binding, 1);
    auto data = events("neededPermissionsEvent").back()->GetDictionary("data");
    EXPECT_EQ(data->GetSize(), 2u);
    EXPECT_EQ(data->GetInt("5"), 30);
    EXPECT_EQ(data->GetInt("6"), 20);

    // retrievePermissions: the needed permissions first, then the catalogue step (asked here).
    const auto before = frame->sent_count();
    // This test has stored no catalogue for the server, so the catalogue step goes to the library
    // and adds no message of its own: the one new message is the needed permissions.
    perms().retrievePermissions(1);
    const auto sent = frame->sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().arguments->GetString(0).ToString(), "neededPermissionsEvent");
    EXPECT_EQ(last_request(), "requestPermissionList(1,<null>)");
    perms().retrievePermissions(9);
    EXPECT_TRUE(log.contains("[error] retrievePermissions: 9, invalid unordered_map<K, T> key"));
    EXPECT_EQ(frame->sent_count(), before + 1);
}

// The return code is made from the connection alone, so a request made while another waits adds
// its callback without a second command. The collected keys go to the callback that came first;
// the other gets code 0 with an empty list.
TEST_F(PermissionFunctions, OverlappingPrivilegeKeyRequestsShareOneList) {
    using Keys = ui::Callback<ui::uint32, ui::vector<ui::PropertyMap>>;
    server().requestPrivilegeKeys(1, Keys(frame, PID_RENDERER, 1));
    server().requestPrivilegeKeys(1, Keys(frame, PID_RENDERER, 2));
    EXPECT_EQ(fakes.voice.count("requestTokenList"), 1u);
    EXPECT_EQ(last_request(), "requestTokenList(1,R)");
    Events::onPrivilegeKeyListEvent(*binding, 1, "key-1", 0, 6, 0, 100, "first");
    Events::onPrivilegeKeyListEvent(*binding, 1, "key-2", 1, 9, 3, 200, "second");
    fakes.voice.answer(1, 0, "privilege_keys:1");
    ASSERT_EQ(replies(1).size(), 1u);
    const auto keys = replies(1)[0]->GetList(3);
    ASSERT_EQ(keys->GetSize(), 2u);
    EXPECT_EQ(keys->GetDictionary(0)->GetString("key").ToString(), "key-1");
    EXPECT_EQ(keys->GetDictionary(1)->GetString("description").ToString(), "second");
    EXPECT_EQ(replies(2).at(0)->GetInt(2), 0);
    EXPECT_EQ(replies(2).at(0)->GetList(3)->GetSize(), 0u);

    // The connection went before its answer: 1794 and no keys.
    server().requestPrivilegeKeys(2, Keys(frame, PID_RENDERER, 3));
    Events::onPrivilegeKeyListEvent(*binding, 2, "key-3", 0, 6, 0, 100, "");
    // The collected key goes with the record, but the callback stays waiting for its return code.
    // When the answer comes, its code 0 is not passed on: with no record left, the page gets 1794.
    ASSERT_TRUE(binding->eraseConnection(2));
    fakes.voice.answer(2, 0, "privilege_keys:2");
    EXPECT_EQ(replies(3).at(0)->GetInt(2), 1794);
    EXPECT_EQ(replies(3).at(0)->GetList(3)->GetSize(), 0u);

    fakes.voice.set_result("requestTokenList", 1799);
    server().requestPrivilegeKeys(1, Keys(frame, PID_RENDERER, 4));
    EXPECT_EQ(replies(4).at(0)->GetInt(2), 1799);
    EXPECT_EQ(binding->returnCodes.size(), 0u);
}

TEST_F(PermissionFunctions, WhisperTargetsAndReceiveModes) {
    struct Case {
        int type, mode;
        int error;
    };
    // Types 0 to 3 and modes 0 to 6 are taken. The first four rows lie just outside one end of a
    // range, and the last sits on the upper edge of both.
    const Case targets[] = {{4, 0, 1538}, {0, -1, 1538}, {-1, 0, 1538}, {0, 7, 1538}, {3, 6, 0}};
    int id = 10;
    for (const Case& c : targets) {
        server().setGroupWhisperTarget(1, c.type, c.mode, 5, reply<ui::uint32>(++id));
        EXPECT_EQ(error_of(id), c.error) << c.type << "," << c.mode;
    }
    EXPECT_EQ(fakes.voice.count("setGroupWhisperTarget"), 1u);

    // A list of 65 entries is refused for its length with 1541, a code of its own next to the 1538
    // for values out of range.
    std::vector<ui::uint64> many(65, 3);
    server().setWhisperList(1, many, {4}, reply<ui::uint32>(20));
    EXPECT_EQ(error_of(20), 1541);
    // The 7 in the sent command is the own client id set by the fixture, which the function looks
    // up itself; it is not an argument of the page.
    server().setWhisperList(1, {3}, {4, 5}, reply<ui::uint32>(21));
    EXPECT_EQ(last_request(), "requestClientSetWhisperList(1,7,[3],[4 5],R)");
    EXPECT_EQ(error_of(21), 0);  // answered at once: the own list sends no command
    server().setWhisperList(3, {3}, {4}, reply<ui::uint32>(22));
    EXPECT_EQ(error_of(22), 1799);  // no own client id
    EXPECT_EQ(binding->returnCodes.size(), 0u);

    server().setWhisperReceiveMode(1, 1, reply<ui::uint32>(30));
    EXPECT_EQ(error_of(30), 0);
    // The mode is kept in the connection's record. Connection 3 has none, so the answer below is 1
    // with a log line, not the 1799 that setWhisperList gives there.
    EXPECT_EQ(binding->connection(1)->whisper_receive.mode(), 1);
    EXPECT_EQ(fakes.voice.calls().back(), "removeFromAllowedWhispersFrom(1,0)");
    server().setWhisperReceiveMode(3, 0, reply<ui::uint32>(31));
    EXPECT_EQ(error_of(31), 1);
    EXPECT_TRUE(log.contains("[error] setWhisperReceiveMode: 3, invalid unordered_map<K, T> key"));
}

// A permission error can stand in for the server's answer: its code completes the request that the
// return code belongs to, provided the connection matches. The page hears of the error in either
// case, so the three errors here give three events although just the second completes a callback.
// A null return code reaches the page as an empty string.
TEST_F(PermissionFunctions, APermissionErrorCompletesTheRequestThenTellsThePage) {
    perms().requestGroupAdd(1, 0, "x", 1, reply<ui::uint32>(1));
    const std::string code = fakes.voice.last_return_code();
    Events::onServerPermissionErrorEvent(*binding, 2, "", 2568, code.c_str(), 7);  // another connection
    EXPECT_TRUE(replies(1).empty());
    Events::onServerPermissionErrorEvent(*binding, 1, "no", 2568, code.c_str(), 7);
    EXPECT_EQ(error_of(1), 2568);
    Events::onServerPermissionErrorEvent(*binding, 1, "no", 2568, nullptr, 8);
    const auto heard = events("serverPermissionErrorEvent");
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[1]->GetString("return_code").ToString(), code);
    EXPECT_EQ(heard[1]->GetInt("failed_permission_id"), 7);
    EXPECT_EQ(heard[1]->GetInt("error"), 2568);
    EXPECT_EQ(heard[2]->GetString("return_code").ToString(), "");
    EXPECT_EQ(binding->returnCodes.size(), 0u);
}

}  // namespace
}  // namespace binding_test
