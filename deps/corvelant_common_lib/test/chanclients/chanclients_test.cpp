/*
 * Tests the ChanClients tree of channels and clients through its public calls. Helpers build
 * property sets, and the addChannel() and addClient() helpers check that the returned id and the
 * error code agree. The tests apply operations and compare codes, sibling order, id lists or text
 * totals. Scripted empty-since steps run against PlainEmptySince, a simple model kept beside the
 * tree, and the random tests ask checkInvariants() after each step. The random generators have
 * fixed seeds, so a failing step comes back in the next run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chanclients/chanclients.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "chanclients/property_tables.h"

namespace {

// The lifetime a test gives to channelSet(). Both sets the two flags together, a combination the
// tree must refuse with 775.
enum : int { Temporary = 0, SemiPermanent = 1, Permanent = 2, Both = 3 };

// Builds the property set of a new channel. The order is passed as text so that a test can use one
// that is no number, such as "x": the setter accepts it and addChannel() is the one to refuse it.
// Temporary leaves both lifetime flags false. The checks are EXPECT because ASSERT needs a
// function returning void.
Variables channelSet(const std::string& name, int lifetime = Permanent, const std::string& order = "0",
                     bool isDefault = false) {
    Variables v(channelVariableTable());
    EXPECT_EQ(v.setVariableAsString(prop::CHANNEL_NAME, name), 0);
    EXPECT_EQ(v.setVariableAsString(prop::CHANNEL_ORDER, order), 0);
    EXPECT_EQ(v.setVariableAsBool(prop::CHANNEL_FLAG_PERMANENT, lifetime == Permanent || lifetime == Both), 0);
    EXPECT_EQ(v.setVariableAsBool(prop::CHANNEL_FLAG_SEMI_PERMANENT, lifetime == SemiPermanent || lifetime == Both), 0);
    EXPECT_EQ(v.setVariableAsBool(prop::CHANNEL_FLAG_DEFAULT, isDefault), 0);
    return v;
}

Variables clientSet(const std::string& nickname) {
    Variables v(clientVariableTable());
    EXPECT_EQ(v.setVariableAsString(prop::CLIENT_NICKNAME, nickname), 0);
    return v;
}

template <typename Setter>
Variables edit(const VariableTable& table, Setter set) {
    Variables v(table);
    set(v);
    return v;
}

std::vector<uint64_t> childIDs(const ChannelContainer& container) {
    std::vector<uint64_t> ids;
    for (const Channel* c : container.children()) ids.push_back(c->getChannelID());
    return ids;
}

// The tree reports success twice, as the returned id and as error 0; this checks that a refusal
// returns 0 and a success the requested id. The empty-since time is 0 here, so tests that need
// another call the tree directly.
uint16_t addChannel(ChanClients& tree, uint64_t id, uint64_t parent, Variables v) {
    uint16_t error = 0;
    const uint64_t result = tree.addChannel(id, parent, std::move(v), error, 0);
    EXPECT_EQ(result, error == 0 ? id : 0u);
    return error;
}

// Checks only that id 0 comes back exactly when there is an error, not which id was given.
uint16_t addClient(ChanClients& tree, uint16_t id, uint64_t channel, const std::string& nickname) {
    uint16_t error = 0;
    const uint16_t result = tree.addClient(id, channel, clientSet(nickname), error);
    EXPECT_EQ(result == 0, error != 0);
    return error;
}

// Lobby(1, default) | Music(2) > Sub(3) | Temp(4, temporary) | Other(5) > Sub(6), clients 10 and 11 in 5.
void buildTree(ChanClients& tree) {
    // Each order names the top-level channel just before: 1 has 0 for the front, 2 follows 1, 4
    // follows 2 and 5 follows 4. Both channels named Sub are accepted because they have different
    // parents. ASSERT leaves only this helper, so the calling test goes on with a partial tree if
    // a step fails.
    ASSERT_EQ(addChannel(tree, 1, 0, channelSet("Lobby", Permanent, "0", /*isDefault=*/true)), 0);
    ASSERT_EQ(addChannel(tree, 2, 0, channelSet("Music", Permanent, "1")), 0);
    ASSERT_EQ(addChannel(tree, 3, 2, channelSet("Sub")), 0);
    ASSERT_EQ(addChannel(tree, 4, 0, channelSet("Temp", Temporary, "2")), 0);
    ASSERT_EQ(addChannel(tree, 5, 0, channelSet("Other", Permanent, "4")), 0);
    ASSERT_EQ(addChannel(tree, 6, 5, channelSet("Sub")), 0);
    ASSERT_EQ(addClient(tree, 10, 5, "alice"), 0);
    ASSERT_EQ(addClient(tree, 11, 5, "bob"), 0);
}

// Each row is one operation that breaks a rule of the tree, with the code expected for it. It runs
// on its own fresh tree, so a row may first change the tree to set up its case.
TEST(ChanClients, EveryRuleRefusesWithItsCode) {
    const auto& CH = channelVariableTable();
    const auto& CL = clientVariableTable();
    const struct {
        const char* what;
        std::function<uint16_t(ChanClients&)> op;
        uint16_t code;
    } rows[] = {
        {"channel id 0", [](ChanClients& t) { return addChannel(t, 0, 0, channelSet("N")); }, 768},
        {"channel id in use", [](ChanClients& t) { return addChannel(t, 2, 0, channelSet("N")); }, 768},
        {"unknown parent", [](ChanClients& t) { return addChannel(t, 9, 77, channelSet("N")); }, 768},
        {"order names no sibling", [](ChanClients& t) { return addChannel(t, 9, 0, channelSet("N", Permanent, "3")); }, 779},
        {"order is no number", [](ChanClients& t) { return addChannel(t, 9, 0, channelSet("N", Permanent, "x")); }, 1540},
        {"sibling name in use", [](ChanClients& t) { return addChannel(t, 9, 0, channelSet("Music")); }, 771},
        {"empty name", [](ChanClients& t) { return addChannel(t, 9, 0, channelSet("")); }, 1542},
        {"codec beyond 5",
         [](ChanClients& t) {
             // The setter takes 6 without complaint; the limit of 5 is checked when the channel is
             // added. The quality row below works the same way with 11 against a limit of 10.
             Variables v = channelSet("N");
             EXPECT_EQ(v.setVariableAsInt(prop::CHANNEL_CODEC, 6), 0);
             return addChannel(t, 9, 0, std::move(v));
         },
         1541},
        {"quality beyond 10",
         [](ChanClients& t) {
             Variables v = channelSet("N");
             EXPECT_EQ(v.setVariableAsInt(prop::CHANNEL_CODEC_QUALITY, 11), 0);
             return addChannel(t, 9, 0, std::move(v));
         },
         1541},
        {"default not permanent", [](ChanClients& t) { return addChannel(t, 9, 0, channelSet("N", SemiPermanent, "0", true)); }, 774},
        {"permanent and semi-permanent", [](ChanClients& t) { return addChannel(t, 9, 0, channelSet("N", Both)); }, 775},
        {"client set as channel",
         [](ChanClients& t) {
             uint16_t e = 0;
             (void)t.addChannel(9, 0, clientSet("x"), e, 0);
             return e;
         },
         1538},
        {"delete unknown", [](ChanClients& t) { return t.delChannel(77); }, 768},
        {"delete with sub-channel", [](ChanClients& t) { return t.delChannel(2); }, 772},
        {"delete with clients",
         [](ChanClients& t) {
             // Channel 4 has no sub-channel and is not the default, so after the move client 10 is
             // the one thing that stops the deletion.
             EXPECT_EQ(t.moveClient(10, 4), 0);
             return t.delChannel(4);
         },
         772},
        {"delete default", [](ChanClients& t) { return t.delChannel(1); }, 773},
        {"edit unknown", [&CH](ChanClients& t) { return t.editChannel(77, Variables(CH)); }, 768},
        {"rename to sibling name",
         [&CH](ChanClients& t) {
             return t.editChannel(2, edit(CH, [](Variables& v) { (void)v.setVariableAsString(prop::CHANNEL_NAME, "Lobby"); }));
         },
         771},
        {"edit to both lifetimes",
         [&CH](ChanClients& t) {
             // The edit sets only the semi-permanent flag. Channel 2 is permanent already, so the
             // rule must look at the flags as they would be after the edit.
             return t.editChannel(2, edit(CH, [](Variables& v) { (void)v.setVariableAsBool(prop::CHANNEL_FLAG_SEMI_PERMANENT, true); }));
         },
         775},
        {"edit order naming the channel itself",
         [&CH](ChanClients& t) {
             return t.editChannel(2, edit(CH, [](Variables& v) { (void)v.setVariableAsUInt64(prop::CHANNEL_ORDER, 2); }));
         },
         776},
        {"edit order is no number",
         [&CH](ChanClients& t) {
             // The same text that addChannel() refuses with 1540 gives 776 in an edit.
             return t.editChannel(2, edit(CH, [](Variables& v) { (void)v.setVariableAsString(prop::CHANNEL_ORDER, "x"); }));
         },
         776},
        {"edit order names no sibling",
         [&CH](ChanClients& t) {
             // Channel 3 exists but lies below channel 2, so it is no sibling to follow.
             return t.editChannel(2, edit(CH, [](Variables& v) { (void)v.setVariableAsUInt64(prop::CHANNEL_ORDER, 3); }));
         },
         779},
        {"move unknown", [](ChanClients& t) { return t.moveChannel(77, 0, 0); }, 768},
        {"move below unknown", [](ChanClients& t) { return t.moveChannel(3, 77, 0); }, 768},
        {"move below own child", [](ChanClients& t) { return t.moveChannel(2, 3, 0); }, 778},
        {"move below itself", [](ChanClients& t) { return t.moveChannel(2, 2, 0); }, 778},
        {"move to where it is", [](ChanClients& t) { return t.moveChannel(3, 2, 0); }, 770},
        {"move after its own predecessor", [](ChanClients& t) { return t.moveChannel(2, 0, 1); }, 770},
        {"move next to a same-named sibling", [](ChanClients& t) { return t.moveChannel(3, 5, 0); }, 771},
        {"move after a missing sibling", [](ChanClients& t) { return t.moveChannel(3, 0, 77); }, 779},
        {"move after itself", [](ChanClients& t) { return t.moveChannel(2, 0, 2); }, 776},
        {"client to unknown channel", [](ChanClients& t) { return addClient(t, 12, 77, "carol"); }, 768},
        {"client id in use", [](ChanClients& t) { return addClient(t, 10, 1, "carol"); }, 512},
        {"move unknown client", [](ChanClients& t) { return t.moveClient(77, 1); }, 512},
        {"move client to unknown channel", [](ChanClients& t) { return t.moveClient(10, 77); }, 768},
        {"move client where it is", [](ChanClients& t) { return t.moveClient(10, 5); }, 770},
        {"edit unknown client", [&CL](ChanClients& t) { return t.editClient(77, Variables(CL)); }, 512},
    };
    for (const auto& row : rows) {
        ChanClients tree(1);
        buildTree(tree);
        EXPECT_EQ(row.op(tree), row.code) << row.what;
    }

    // Properties that only the server sets are refused in client edits.
    for (size_t index : {prop::CLIENT_UNIQUE_IDENTIFIER, prop::CLIENT_DEFAULT_CHANNEL,
                         prop::CLIENT_DEFAULT_CHANNEL_PASSWORD, prop::CLIENT_KEY_OFFSET,
                         prop::CLIENT_LAST_VAR_REQUEST, prop::CLIENT_TYPE}) {
        ChanClients tree(1);
        buildTree(tree);
        Variables changed(CL);
        // The setter accepts each property, so the refusal comes from editClient(). The value "1"
        // reads as text and as a number, whichever type the property has.
        ASSERT_EQ(changed.setVariableAsString(index, "1"), 0);
        EXPECT_EQ(tree.editClient(10, changed), cverr::invalid_parameter) << index;
    }

    // Id 0 takes the lowest free id until none is left.
    ChanClients small(1, /*maxClientID=*/3);
    // With ids up to 3 and id 2 taken, the first request for id 0 gets 1, the next skips 2 and
    // gets 3, and the third finds none left and returns 0 with an error.
    ASSERT_EQ(addChannel(small, 1, 0, channelSet("L")), 0);
    ASSERT_EQ(addClient(small, 2, 1, "b"), 0);
    uint16_t error = 0;
    EXPECT_EQ(small.addClient(0, 1, clientSet("a"), error), 1);
    EXPECT_EQ(small.addClient(0, 1, clientSet("c"), error), 3);
    EXPECT_EQ(small.addClient(0, 1, clientSet("d"), error), 0);
    EXPECT_EQ(error, cverr::no_free_client_id);
}

// A channel's order is the id of the sibling it follows, 0 meaning the front. Inserting 30 after
// 10 pushes 20 back, and inserting 40 with order 0 puts it first: 40, 10, 30, 20.
TEST(ChanClients, SiblingOrderFollowsChannelOrder) {
    ChanClients tree(1);
    ASSERT_EQ(addChannel(tree, 10, 0, channelSet("A")), 0);
    ASSERT_EQ(addChannel(tree, 20, 0, channelSet("B", Permanent, "10")), 0);
    ASSERT_EQ(addChannel(tree, 30, 0, channelSet("C", Permanent, "10")), 0);  // between 10 and 20
    ASSERT_EQ(addChannel(tree, 40, 0, channelSet("D")), 0);                   // first
    EXPECT_EQ(childIDs(tree.root()), (std::vector<uint64_t>{40, 10, 30, 20}));

    ASSERT_EQ(tree.moveChannel(40, 0, 20), 0);  // to the end, same parent
    EXPECT_EQ(childIDs(tree.root()), (std::vector<uint64_t>{10, 30, 20, 40}));
    ASSERT_EQ(tree.moveChannel(30, 20, 0), 0);  // below another channel
    EXPECT_EQ(childIDs(tree.root()), (std::vector<uint64_t>{10, 20, 40}));
    EXPECT_EQ(tree.findChannel(30)->getParent(), tree.findChannel(20));
    // A top-level channel reports a null parent although root() holds it as a child, so upward
    // walks end there.
    EXPECT_EQ(tree.findChannel(20)->getParent(), nullptr);
    ASSERT_EQ(addChannel(tree, 50, 0, channelSet("C")), 0);  // the moved channel's name is free again
    EXPECT_EQ(childIDs(tree.root()), (std::vector<uint64_t>{50, 10, 20, 40}));

    Variables reorder(channelVariableTable());
    ASSERT_EQ(reorder.setVariableAsUInt64(prop::CHANNEL_ORDER, 0), 0);
    ASSERT_EQ(tree.editChannel(40, reorder), 0);
    EXPECT_EQ(childIDs(tree.root()), (std::vector<uint64_t>{40, 50, 10, 20}));

    std::vector<uint64_t> ids;
    // The whole-tree list is sorted by id, not by position, and includes channel 30 below 20.
    tree.getChannelList(ids);
    EXPECT_EQ(ids, (std::vector<uint64_t>{10, 20, 30, 40, 50}));
}

// The default mark moves when another channel gets it: adding channel 7 takes it from channel 1,
// and editing channel 2 takes it from channel 7. Each time the former default can then be deleted.
TEST(ChanClients, DefaultMarkMovesAndNamesFollowEdits) {
    ChanClients tree(1);
    buildTree(tree);
    ASSERT_EQ(addChannel(tree, 7, 0, channelSet("New", Permanent, "0", /*isDefault=*/true)), 0);
    EXPECT_FALSE(tree.findChannel(1)->variables().getVariableAsBool(prop::CHANNEL_FLAG_DEFAULT));
    EXPECT_EQ(tree.delChannel(1), 0);  // no longer the default channel
    EXPECT_EQ(tree.delChannel(7), cverr::cannot_delete_default);

    Variables rename(channelVariableTable());
    ASSERT_EQ(rename.setVariableAsString(prop::CHANNEL_NAME, "Renamed"), 0);
    ASSERT_EQ(tree.editChannel(2, rename), 0);
    EXPECT_EQ(tree.findChannel(2)->variables().getVariableAsString(prop::CHANNEL_NAME), "Renamed");
    EXPECT_EQ(addChannel(tree, 8, 0, channelSet("Music")), 0);      // old name free
    EXPECT_EQ(addChannel(tree, 9, 0, channelSet("Renamed")), 771);  // new name taken
    EXPECT_EQ(addChannel(tree, 9, 2, channelSet("Renamed")), 0);    // names count per parent

    Variables makeDefault(channelVariableTable());
    ASSERT_EQ(makeDefault.setVariableAsBool(prop::CHANNEL_FLAG_DEFAULT, true), 0);
    ASSERT_EQ(tree.editChannel(2, makeDefault), 0);
    EXPECT_FALSE(tree.findChannel(7)->variables().getVariableAsBool(prop::CHANNEL_FLAG_DEFAULT));
    EXPECT_EQ(tree.delChannel(7), 0);
}

TEST(ChanClients, ClientsNicknamesAndLists) {
    ChanClients tree(1);
    buildTree(tree);
    ASSERT_EQ(addClient(tree, 3, 2, "carol"), 0);
    std::vector<uint16_t> ids;
    tree.getClientList(ids);
    // Client 3 was added last but is listed first: the list goes by id, not by arrival.
    EXPECT_EQ(ids, (std::vector<uint16_t>{3, 10, 11}));
    ids.clear();
    tree.findChannel(5)->getClientList(ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{10, 11}));

    ASSERT_EQ(tree.moveClient(11, 2), 0);
    ids = {99};
    tree.findChannel(2)->getClientList(ids);  // appends, ascending
    EXPECT_EQ(ids, (std::vector<uint16_t>{99, 3, 11}));
    EXPECT_EQ(tree.findClient(11)->getChannel(), tree.findChannel(2));

    Variables nick(clientVariableTable());
    ASSERT_EQ(nick.setVariableAsString(prop::CLIENT_NICKNAME, "bobby"), 0);
    ASSERT_EQ(nick.setVariableAsInt(prop::CLIENT_TALK_POWER, 50), 0);
    ASSERT_EQ(tree.editClient(11, nick), 0);
    EXPECT_EQ(tree.findClient(11)->variables().getVariableAsInt(prop::CLIENT_TALK_POWER), 50);
    EXPECT_EQ(addClient(tree, 12, 1, "bob"), 0);    // the old nickname is free
    // Nicknames are no keys: a server may show two clients of one name (a user back before her
    // old connection timed out). Both stay, by id.
    ASSERT_EQ(addClient(tree, 13, 1, "bobby"), 0);
    EXPECT_EQ(tree.findClient(13)->variables().getVariableText(prop::CLIENT_NICKNAME), "bobby");
    EXPECT_EQ(tree.findClient(11)->variables().getVariableText(prop::CLIENT_NICKNAME), "bobby");
    ASSERT_EQ(tree.editClient(12, nick), 0);  // a rename onto a name in use is taken too
    EXPECT_TRUE(tree.checkInvariants());
    // At this point 11, 12 and 13 are all named bobby; deleting one must leave the bookkeeping of
    // the other two whole.
    tree.delClient(13);
    EXPECT_TRUE(tree.checkInvariants());

    tree.delClient(10);
    tree.delClient(10);  // unknown: logged only
    EXPECT_EQ(tree.findClient(10), nullptr);
    EXPECT_EQ(addClient(tree, 14, 1, "alice"), 0);
    ids.clear();
    tree.findChannel(1)->getClientList(ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{12, 14}));
}

// The view's budget: channels, clients and text bytes past their limits are refused with 1541
// (the connection then ends); a deletion gives its share back, and a refused edit changes nothing.
TEST(ChanClients, ViewLimitsRefuseWhatExceedsThem) {
    ViewLimits limits;
    limits.max_channels = 3;
    limits.max_clients = 2;
    limits.max_text_bytes = 4096;
    ChanClients tree(1, 0xffff, limits);
    ASSERT_EQ(addChannel(tree, 1, 0, channelSet("a")), 0);
    ASSERT_EQ(addChannel(tree, 2, 0, channelSet("b", Permanent, "1")), 0);
    ASSERT_EQ(addChannel(tree, 3, 0, channelSet("c", Permanent, "2")), 0);
    EXPECT_EQ(addChannel(tree, 4, 0, channelSet("d", Permanent, "3")), 1541);
    ASSERT_EQ(tree.delChannel(3), 0);
    // The order is 2 this time: channel 3 is gone, and an order naming a missing sibling would be
    // refused with 779, which would hide the limit under test.
    EXPECT_EQ(addChannel(tree, 4, 0, channelSet("d", Permanent, "2")), 0);

    ASSERT_EQ(addClient(tree, 10, 1, "x"), 0);
    ASSERT_EQ(addClient(tree, 11, 1, "y"), 0);
    EXPECT_EQ(addClient(tree, 12, 1, "z"), 1541);
    EXPECT_EQ(tree.clientCount(), 2u);

    const size_t before = tree.textBytes();
    Variables big(clientVariableTable());
    // The description alone is as long as the whole budget, so with the text already stored it
    // goes over.
    ASSERT_EQ(big.setVariableAsString(prop::CLIENT_DESCRIPTION, std::string(limits.max_text_bytes, 'd')), 0);
    EXPECT_EQ(tree.editClient(10, big), 1541);
    EXPECT_EQ(tree.findClient(10)->variables().getVariableText(prop::CLIENT_DESCRIPTION), "");
    EXPECT_EQ(tree.textBytes(), before);
    Variables topic(channelVariableTable());
    ASSERT_EQ(topic.setVariableAsString(prop::CHANNEL_DESCRIPTION, std::string(limits.max_text_bytes, 'd')), 0);
    EXPECT_EQ(tree.editChannel(2, topic), 1541);
    tree.delClient(11);
    EXPECT_LT(tree.textBytes(), before);
    EXPECT_TRUE(tree.checkInvariants());
}

// A server's flood of 300 channels and 200 clients, each with a mebibyte of description (about
// a kibibyte on the wire once compressed): the view keeps each at its limit.
TEST(ChanClients, AFloodOfLongDescriptionsStaysAtTheLimits) {
    ChanClients tree(1);
    const std::string huge = std::string(1 << 20, 'd');
    size_t cuts = 0;
    for (uint64_t id = 1; id <= 300; ++id) {
        Variables set(channelVariableTable());
        const std::string text = "x channel_name=c" + std::to_string(id) + " channel_order=" + std::to_string(id - 1) +
                                 " channel_flag_permanent=1 channel_description=" + huge;
        // A text past its limit is cut, not refused, so the fill still returns 0. cuts adds up
        // over all calls to 300 + 200 = 500, one per item.
        ASSERT_EQ(set.fillFromCommand(std::string_view(text), varflags::allMask, &cuts), 0);
        ASSERT_EQ(addChannel(tree, id, 0, std::move(set)), 0);
    }
    for (uint16_t id = 1; id <= 200; ++id) {
        Variables set(clientVariableTable());
        const std::string text = "x client_nickname=u" + std::to_string(id) + " client_description=" + huge;
        ASSERT_EQ(set.fillFromCommand(std::string_view(text), varflags::allMask, &cuts), 0);
        uint16_t error = 0;
        ASSERT_EQ(tree.addClient(id, 1, std::move(set), error), id);
    }
    EXPECT_EQ(cuts, 500u);
    // Each of the 500 items may keep one description at its limit plus 64 bytes for the rest, such
    // as a name like c300.
    EXPECT_LE(tree.textBytes(), 500 * (textlimits::longTextBytes + 64));
}

// Works on a chain of three channels. Time 0 is a state of its own: raising from below skips a
// channel at 0, and a client entering puts its channel and all parents to 0.
TEST(ChanClients, EmptySinceTimes) {
    ChanClients tree(1);
    ASSERT_EQ(addChannel(tree, 1, 0, channelSet("Top")), 0);
    ASSERT_EQ(addChannel(tree, 2, 1, channelSet("Mid")), 0);
    uint16_t error = 0;
    ASSERT_EQ(tree.addChannel(3, 2, channelSet("Leaf"), error, 70000), 3u);
    Channel* top = tree.findChannel(1);
    Channel* mid = tree.findChannel(2);
    Channel* leaf = tree.findChannel(3);
    EXPECT_EQ(leaf->getEmptySince(), 70000u);

    // With raiseParents false only the channel itself changes. That gives top 1000 and mid 0, so
    // the leaf's 5000 must pass over mid to reach top.
    top->setEmptySince(1000, false);
    mid->setEmptySince(0, false);
    leaf->setEmptySince(5000, /*raiseParents=*/true);  // raises the top, not the mid channel at 0
    EXPECT_EQ(top->getEmptySince(), 5000u);
    EXPECT_EQ(mid->getEmptySince(), 0u);
    leaf->setEmptySince(2000, true);                   // never lowers a parent
    EXPECT_EQ(top->getEmptySince(), 5000u);

    mid->setEmptySince(9000, false);
    ASSERT_EQ(addClient(tree, 5, 3, "x"), 0);         // a client clears its channel and the parents
    EXPECT_EQ(leaf->getEmptySince(), 0u);
    EXPECT_EQ(mid->getEmptySince(), 0u);
    EXPECT_EQ(top->getEmptySince(), 0u);
    leaf->setEmptySince(8000, true);                   // ignored while the channel has clients
    EXPECT_EQ(leaf->getEmptySince(), 0u);
}

// The empty-since times as the plain walks to the root give them, kept beside a tree and
// following the tree's own parents and clients.
class PlainEmptySince {
public:
    // Reads parents and clients from the tree but keeps the times in its own map, so a wrong time
    // in the tree cannot leak into the model. The caller reports each accepted change; a move
    // needs no report, since times stay with the channel and the parents are looked up anew.
    explicit PlainEmptySince(ChanClients& tree) : m_tree(tree) {}

    void added(uint64_t id, uint64_t ms) { m_times[id] = ms; }
    void deleted(uint64_t id) { m_times.erase(id); }
    void entered(uint64_t id) {
        // Walks to the root without stopping early, even at a parent already 0; this is the result
        // the tree's shorter walk has to match.
        for (const Channel* c = m_tree.findChannel(id); c; c = c->getParent()) m_times[c->getChannelID()] = 0;
    }
    void subscribed(uint64_t id, uint64_t ms) {
        const Channel* channel = m_tree.findChannel(id);
        if (channel->hasClients()) return;
        m_times[id] = ms;
        for (const Channel* p = channel->getParent(); p; p = p->getParent()) {
            // A parent at 0 stays 0 and the walk goes on past it; any other is only ever raised.
            // With 3 below 2 below 1, where 2 holds 0 and 1 holds 100, time 500 on 3 leaves 2 at 0
            // and lifts 1 to 500.
            uint64_t& t = m_times[p->getChannelID()];
            if (t != 0 && t < ms) t = ms;
        }
    }
    // The first channel whose time differs, as text; empty when all agree.
    std::string difference() const {
        std::vector<uint64_t> ids;
        m_tree.getChannelList(ids);
        if (ids.size() != m_times.size()) return "channel count";
        for (uint64_t id : ids) {
            const auto it = m_times.find(id);
            const uint64_t got = m_tree.findChannel(id)->getEmptySince();
            if (it == m_times.end() || it->second != got)
                return "channel " + std::to_string(id) + " holds " + std::to_string(got);
        }
        return {};
    }

private:
    ChanClients& m_tree;
    std::map<uint64_t, uint64_t> m_times;
};

// One step of a script: "c5/3" channel 5 below 3 (0 the top), "c5/3=700" with empty-since 700;
// "u1>5" client 1 enters or moves to channel 5, "x1" client 1 leaves; "s5=900" a subscription
// of channel 5 with that time, "s5" one without; "d5" channel 5 deleted; "m5/2" channel 5 moved
// below 2. Returns the tree's code.
uint16_t runStep(ChanClients& tree, PlainEmptySince& plain, const std::string& step) {
    const char kind = step[0];
    // For "c2/1=300" the first separator is the slash at index 2, which gives a = 2; the equals
    // sign at 4 ends b = 1, and value is 300. In "s5=900" the first separator is itself the equals
    // sign, so b stays 0 and value is 900. In "d5" there is none, and a takes the rest of the
    // step.
    const size_t sep = step.find_first_of("/>=", 1);
    const uint64_t a = std::stoull(step.substr(1, sep - 1));
    uint64_t b = 0, value = 0;
    if (sep != std::string::npos) {
        const size_t eq = step.find('=', sep + 1);
        if (step[sep] == '=') value = std::stoull(step.substr(sep + 1));
        else b = std::stoull(step.substr(sep + 1, eq == std::string::npos ? eq : eq - sep - 1));
        if (eq != std::string::npos && step[sep] != '=') value = std::stoull(step.substr(eq + 1));
    }
    uint16_t code = 0;
    switch (kind) {
        case 'c':
            (void)tree.addChannel(a, b, channelSet("c" + std::to_string(a)), code, value);
            // The model learns of a step only when the tree accepted it, so a refused one must
            // leave both unchanged.
            if (code == 0) plain.added(a, value);
            return code;
        case 'u': {
            const auto id = static_cast<uint16_t>(a);
            if (tree.findClient(id)) code = tree.moveClient(id, b);
            else (void)tree.addClient(id, b, clientSet("n"), code);
            if (code == 0) plain.entered(b);
            return code;
        }
        // Leaving changes no time: the channel keeps its 0 until a subscription sets one.
        case 'x': tree.delClient(static_cast<uint16_t>(a)); return 0;
        case 's':
            if (!tree.findChannel(a)) return 768;
            plain.subscribed(a, value);
            tree.findChannel(a)->setEmptySince(value, /*raiseParents=*/true);
            return 0;
        case 'd':
            code = tree.delChannel(a);
            if (code == 0) plain.deleted(a);
            return code;
        case 'm': return tree.moveChannel(a, b, 0);
    }
    ADD_FAILURE() << "unknown step " << step;
    return 0;
}

// Whatever the order of entries, subscriptions, new channels and moves, every channel's empty-since
// time is the one the plain walks give, after every step. Zero channels below non-zero ones and
// channels taking another parent are where a shortened walk could go wrong.
TEST(ChanClients, EmptySinceWalksMatchThePlainWalks) {
    // The scripts set up states where a walk could end too early. In the first, after s1=400 and
    // s2, channel 1 holds 400 while 2 and 3 hold 0 and client 1 sits in 3. When client 2 enters 3,
    // a walk that stopped at the first 0 would leave 400 on channel 1; the plain walk gives 0.
    const struct {
        const char* what;
        const char* steps;
    } scripts[] = {
        {"a zero channel below a non-zero one", "c1/0 c2/1 c3/2 s1=100 s2 u1>3 s1=400 s2 u2>3"},
        {"a new channel with a time below cleared ones", "c1/0 c2/1 u1>2 c3/2=400 u1>3 s1=50 u1>2 u2>3"},
        {"a channel moved below a non-zero one", "c1/0 c2/0 s2=100 c3/1 u1>3 m3/2 u2>3"},
        {"a cleared subtree moved and entered again", "c1/0 c2/1 c3/0 s3=500 u1>2 m1/3 x1 u1>2"},
        {"raising stops at cleared parents", "c1/0 c2/1 c3/2 c4/2 u1>3 s4=700 x1 s3=900 s4=950"},
        {"raising passes a zero parent", "c1/0 c2/1 c3/2 s1=100 s2 s3=500 u1>2 s3=600 s1=50 s3=700"},
        {"a subscription of a channel with sub-channels",
         "c1/0 c2/1 c3/2 c4/3 u1>4 s2=300 u1>3 x1 s4=350 u1>4 s3=10"},
        {"a channel deleted and made again with a time", "c1/0 c2/1 u1>2 x1 d2 c2/1=300 u1>2 x1 d2 c2/1=5 s1=9 u1>2"},
        {"a leaf turning non-zero keeps the marks above", "c1/0 c2/1 c3/1 u1>2 s3=20 u1>3 s2=30 u1>2 u1>3"},
    };
    for (const auto& script : scripts) {
        ChanClients tree(1);
        PlainEmptySince plain(tree);
        std::istringstream steps(script.steps);
        std::string step;
        while (steps >> step) {
            ASSERT_EQ(runStep(tree, plain, step), 0) << script.what << ", step " << step;
            ASSERT_EQ(plain.difference(), "") << script.what << ", after step " << step;
            ASSERT_TRUE(tree.checkInvariants()) << script.what << ", after step " << step;
        }
    }

    // Random scripts over a small forest, refused steps included.
    std::mt19937 rng(77);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    ChanClients tree(1);
    PlainEmptySince plain(tree);
    for (int i = 0; i < 6000; ++i) {
        // The first id runs from 1 to 10 and the second from 0 to 10, where 0 is the top; about
        // two times in three a time from 1 to 1000 is drawn as well.
        const std::string a = std::to_string(1 + pick(10));
        const std::string b = std::to_string(pick(11));
        const std::string time = pick(3) ? "=" + std::to_string(1 + pick(1000)) : "";
        std::string step;
        switch (pick(7)) {
            case 0: step = "c" + a + "/" + b + (pick(2) ? time : ""); break;
            case 1: step = "u" + std::to_string(1 + pick(4)) + ">" + a; break;
            case 2: step = "x" + std::to_string(1 + pick(4)); break;
            case 3:
            case 4: step = "s" + a + time; break;
            case 5: step = "d" + a; break;
            case 6: step = "m" + a + "/" + b; break;
        }
        (void)runStep(tree, plain, step);
        ASSERT_EQ(plain.difference(), "") << "after random step " << i << ", " << step;
        ASSERT_TRUE(tree.checkInvariants()) << "after random step " << i << ", " << step;
    }
}

// Along a chain of 20,000 channels, a client going back and forth between two channels at its
// foot walks the whole chain once; each later move visits a few channels only.
TEST(ChanClients, MovesAtTheFootOfADeepChainVisitFewChannels) {
    constexpr uint64_t kDepth = 20000;
    ChanClients tree(1);
    for (uint64_t id = 1; id <= kDepth; ++id) {
        uint16_t error = 0;
        // Each channel is the child of the one before, with channel 1 at the top; the same name
        // fits because no two share a parent. The non-zero times give the first client a full
        // chain to clear.
        ASSERT_EQ(tree.addChannel(id, id - 1, channelSet("c"), error, /*emptySince=*/1000 + id), id);
    }
    const uint64_t left = kDepth + 1, right = kDepth + 2;
    ASSERT_EQ(addChannel(tree, left, kDepth, channelSet("left")), 0);
    ASSERT_EQ(addChannel(tree, right, kDepth, channelSet("right")), 0);
    ASSERT_EQ(addClient(tree, 1, left, "walker"), 0);
    EXPECT_EQ(tree.findChannel(1)->getEmptySince(), 0u);
    EXPECT_EQ(tree.findChannel(kDepth)->getEmptySince(), 0u);

    const uint64_t before = tree.emptySinceVisits();
    constexpr int kMoves = 1000;
    // The client starts in left and even steps go right, so no move targets its present channel,
    // which would be refused with 770. The last step, 999, is odd, so it ends in left.
    for (int i = 0; i < kMoves; ++i) ASSERT_EQ(tree.moveClient(1, i % 2 ? left : right), 0);
    // Three visits per move allow 3000 in all; walking the chain of 20,000 on each of the 1000
    // moves would make about 20 million.
    EXPECT_LE(tree.emptySinceVisits() - before, 3u * kMoves);

    // A time on the empty foot channel leaves the marks of the chain above it.
    ASSERT_EQ(tree.findClient(1)->getChannel(), tree.findChannel(left));
    // The right channel is empty now, so it takes the time; the parents hold 0 and are not raised.
    // Setting the time and clearing it on the next move may cost a few more visits, hence the
    // extra 6.
    tree.findChannel(right)->setEmptySince(5000, /*raiseParents=*/true);
    EXPECT_EQ(tree.findChannel(right)->getEmptySince(), 5000u);
    ASSERT_EQ(tree.moveClient(1, right), 0);
    EXPECT_LE(tree.emptySinceVisits() - before, 3u * kMoves + 6);
    EXPECT_EQ(tree.findChannel(right)->getEmptySince(), 0u);
}

TEST(ChanClients, PositionAndVoiceTrailer) {
    ChanClients tree(1);
    ASSERT_EQ(addChannel(tree, 1, 0, channelSet("L")), 0);
    ASSERT_EQ(addClient(tree, 4, 1, "p"), 0);
    Client* c = tree.findClient(4);
    EXPECT_EQ(c->getPosition3D().x, 0.0f);
    EXPECT_EQ(c->getLastVoiceTrailer(), 255);
    const Vector3D where{1.5f, -2.0f, 3.25f};
    c->setPosition3D(&where);
    // A null pointer leaves the last position in place, which the two checks below show.
    c->setPosition3D(nullptr);
    EXPECT_EQ(c->getPosition3D().y, -2.0f);
    EXPECT_EQ(c->getPosition3D().z, 3.25f);
    c->setLastVoiceTrailer(6);
    EXPECT_EQ(c->getLastVoiceTrailer(), 6);
}

}  // namespace

namespace {

// Random operations, valid and invalid alike, never leave the tree's bookkeeping out of step.
TEST(ChanClients, RandomOperationsKeepTheBookkeeping) {
    std::mt19937 rng(2024);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Client ids are drawn from 0 to 44 against a maximum of 40, so the run includes requests for
    // a free id (0) and ids above the range.
    ChanClients tree(1, /*maxClientID=*/40);
    ASSERT_EQ(addChannel(tree, 1, 0, channelSet("root", Permanent, "0", /*isDefault=*/true)), 0);
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    const char* nicknames[] = {"n1", "n2", "n3", "n4", "n5", ""};
    int succeeded[8] = {};
    for (int step = 0; step < 4000; ++step) {
        const uint64_t channel = 1 + pick(12);
        // Half the draws are 0, the top level, and the rest lie in 0 to 11, so the parent may not
        // exist and the operation is then refused. The order below is drawn the same way, with 0
        // for the front.
        const uint64_t other = pick(2) ? 0 : pick(12);
        const uint64_t order = pick(2) ? 0 : pick(12);
        const int kind = pick(8);
        uint16_t code = 0;
        switch (kind) {
            // Permanent - pick(3) / 2 is 2 - 0 for draws 0 and 1 and 2 - 1 for draw 2: about two
            // channels in three are permanent, the rest semi-permanent.
            case 0:
                (void)tree.addChannel(channel, other,
                                      channelSet(names[pick(6)], Permanent - pick(3) / 2, std::to_string(order),
                                                 pick(8) == 0),
                                      code, static_cast<uint64_t>(pick(1000)));
                break;
            case 1: code = tree.delChannel(channel); break;
            case 2: code = tree.moveChannel(channel, other, order); break;
            case 3: {
                // Each property is set only on some draws, so edits range from an empty set to all
                // four properties.
                Variables changed(channelVariableTable());
                if (pick(2)) (void)changed.setVariableAsString(prop::CHANNEL_NAME, names[pick(6)]);
                if (pick(2)) (void)changed.setVariableAsUInt64(prop::CHANNEL_ORDER, order);
                if (pick(4) == 0) (void)changed.setVariableAsBool(prop::CHANNEL_FLAG_DEFAULT, pick(2) == 0);
                if (pick(4) == 0) (void)changed.setVariableAsBool(prop::CHANNEL_FLAG_PERMANENT, pick(2) == 0);
                code = tree.editChannel(channel, changed);
                break;
            }
            case 4:
                (void)tree.addClient(static_cast<uint16_t>(pick(45)), channel, clientSet(nicknames[pick(6)]), code);
                break;
            case 5: code = tree.moveClient(static_cast<uint16_t>(pick(45)), channel); break;
            // The result of delClient() is not read, so code stays 0 and each of these steps
            // counts as a success, known id or not.
            case 6: tree.delClient(static_cast<uint16_t>(pick(45))); break;
            case 7: {
                Variables changed(clientVariableTable());
                (void)changed.setVariableAsString(prop::CLIENT_NICKNAME, nicknames[pick(6)]);
                code = tree.editClient(static_cast<uint16_t>(pick(45)), changed);
                break;
            }
        }
        if (code == 0) ++succeeded[kind];
        ASSERT_TRUE(tree.checkInvariants()) << "after step " << step << ", operation " << kind;
    }
    // Guards against a run that passes because nearly all steps were refused: with about 500 tries
    // of each kind, more than 10 must have been accepted.
    for (int kind = 0; kind < 8; ++kind) EXPECT_GT(succeeded[kind], 10) << "operation " << kind;
}

}  // namespace
