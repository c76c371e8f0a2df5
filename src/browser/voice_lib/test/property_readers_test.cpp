// The kind tables, the property readers and writer, the client list, build numbers and digests.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "fake_voice_lib.h"
#include "voice_lib/bind_helpers.h"
#include "voice_lib/property_kinds.h"

namespace {

namespace ui = com::corvelant::client::ui;
namespace bh = com::corvelant::client::ui::bind_helpers;
using cv_testing::FakeVoiceLib;

// Picks the property numbers whose kind code is in codes, so that a listing can be compared as a
// set, whatever the order of the table.
std::set<int> numbers_of(const ui::PropertyKindTable& table, std::set<int> codes) {
    std::set<int> out;
    for (const auto& [number, code] : table)
        if (codes.count(code)) out.insert(number);
    return out;
}

// Map keys are property numbers in decimal text. As integers they can be checked by range, and a
// key that does not start with a number makes std::stoi throw and fails the test.
std::set<int> keys_of(const ui::PropertyMap& map) {
    std::set<int> out;
    for (const auto& [key, value] : map) out.insert(std::stoi(key));
    return out;
}

// The readers' own listing of every property, by how it is read, checked against the one table set.
TEST(PropertyKinds, TheReadersListingsAgreeWithTheTables) {
    // One row is one kind of one table: the numbers listed must be exactly those with one of the
    // codes. The size belongs to the whole table and is repeated in each of its rows.
    struct Listing {
        const ui::PropertyKindTable& table;
        std::size_t size;
        std::set<int> codes;
        std::set<int> numbers;
    };
    // The rows of a table together cover it completely. For channels that is 9 + 3 + 6 + 10 + 1 =
    // 29, so a new property must be added to a row here and to the size in all rows of its table.
    const Listing listings[] = {
        {ui::channel_property_kinds(), 29, {3}, {0, 1, 2, 3, 8, 15, 27, 30, 32}},
        {ui::channel_property_kinds(), 29, {1}, {4, 5, 13}},
        {ui::channel_property_kinds(), 29, {0}, {6, 7, 16, 28, 33, 34}},
        {ui::channel_property_kinds(), 29, {4}, {9, 10, 11, 12, 14, 23, 24, 25, 26, 29}},
        {ui::channel_property_kinds(), 29, {2}, {31}},
        {ui::client_property_kinds(), 61, {3}, {0,  1,  2,  3,  12, 13, 14, 15, 19, 20, 21, 30, 31, 32, 33,
                                                34, 39, 41, 44, 45, 53, 55, 58, 59, 60, 61, 62, 63, 64, 65}},
        {ui::client_property_kinds(), 61, {1}, {4, 5, 6, 7, 8, 9, 10, 37, 38, 40, 51, 52, 57}},
        {ui::client_property_kinds(), 61, {0}, {16, 17, 42, 46, 54, 66}},
        {ui::client_property_kinds(), 61, {2}, {11, 28, 29, 35, 36, 43, 47, 48, 49, 50, 56}},
        {ui::client_property_kinds(), 61, {5}, {18}},
        {ui::connection_property_kinds(), 56, {5}, {0, 1, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}},
        {ui::connection_property_kinds(), 56, {2}, {2,  3,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                    22, 23, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
                                                    50, 51, 62, 63, 64, 65}},
        {ui::connection_property_kinds(), 56, {3}, {4, 6}},
        {ui::connection_property_kinds(), 56, {1}, {5, 7}},
        {ui::server_property_kinds(), 79, {3}, {0,  1,  2,  3,  4,  6,  12, 21, 22, 24, 25, 26, 28,
                                                31, 32, 39, 45, 46, 47, 57, 66, 74, 76, 83, 84, 85}},
        {ui::server_property_kinds(), 79, {1}, {5, 7, 8, 23, 33, 34, 35, 36, 37, 48, 68}},
        {ui::server_property_kinds(), 79, {0}, {11, 40, 41, 42, 55, 58, 78, 79, 86}},
        {ui::server_property_kinds(), 79, {2}, {9, 10, 29, 30, 43, 44, 49, 50, 51, 52, 53, 54, 65, 67, 80, 81, 82}},
        {ui::server_property_kinds(), 79, {4}, {27, 56, 59, 60, 61, 62, 63, 64, 75, 77}},
        {ui::server_property_kinds(), 79, {5}, {38, 69, 70, 71, 72, 73}},
    };
    for (const Listing& listing : listings) {
        // The size catches a property whose kind code appears in no row, which the set comparison
        // below would not see.
        EXPECT_EQ(listing.table.size(), listing.size);
        EXPECT_EQ(numbers_of(listing.table, listing.codes), listing.numbers);
    }
}

// Zero stands for a missing tag, a tag without digits, a negative number and a number out of range
// alike, so a caller cannot tell these apart.
TEST(BuildNumber, IsReadFromTheVersionTagOrZero) {
    // Reading stops at the first character that is no digit, so 42:7M and 42m both give 42. The
    // largest number taken is 5680277999, one more gives 0, and that limit is above 32 bits. With
    // two tags the first one counts.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"3.5.0 [Build: 42]", 42},
        {"3.5.0 [Build: 42:7M]", 42},
        {"3.5.0 [Build: 42m]", 42},
        {"3.5.0", 0},
        {"[Build: ]", 0},
        {"[Build: 5680278000]", 0},
        {"[Build: 5680277999]", 5680277999ULL},
        {"[Build: 99999999999999999999999]", 0},
        {"[Build: -4]", 0},
        {"x [Build: 7] y [Build: 8]", 7},
    };
    for (const auto& [text, build] : cases) EXPECT_EQ(bh::build_number_of_version(text), build) << text;
}

// Empty input gives an empty text and not the MD5 of zero bytes, so no input never looks like a
// real digest.
TEST(Digest, Md5OfTextIsLowerCaseHexAndEmptyForNothing) {
    EXPECT_EQ(bh::md5_hex_of_string("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(bh::md5_hex_of_string(""), "");
}

// Googletest builds a new fixture for each test, so values and recorded calls do not carry over.
// The table holds bare function pointers without an instance, which is why the fake has to be
// alive while api is used.
class Readers : public ::testing::Test {
protected:
    // On connection 1 the own client is 7. The tests below use 8 as another client.
    Readers() {
        fake.set_initialised(true);
        fake.add_handler(1, 4);
        fake.set_client_id(1, 7);
    }
    FakeVoiceLib fake;
    ui::VoiceLibApi api = FakeVoiceLib::api();
};

// Each number gets a text value, whatever its kind, so that a key missing from a map was withheld
// by the reader and was not merely unset.
TEST_F(Readers, SecretsNeverReachTheMaps) {
    // The loops end at the highest number of each table: 66 for clients, 34 for channels and 86
    // for the server.
    for (std::size_t n = 0; n <= 66; ++n) fake.set_value(1, 'c', 8, n, std::string("secret"));
    for (std::size_t n = 0; n <= 34; ++n) fake.set_value(1, 'h', 3, n, std::string("secret"));
    for (std::size_t n = 0; n <= 86; ++n) fake.set_value(1, 's', 0, n, std::string("secret"));
    const auto client = keys_of(bh::get_client_properties(api, 1, 8));
    for (int n : {13, 14, 55}) EXPECT_FALSE(client.count(n)) << n;  // passwords and the default token
    // Of these, 19, 20, 21, 30 and 31 are texts by the client table and do have a value here, yet
    // the reader leaves them out.
    for (int n = 18; n <= 31; ++n) EXPECT_FALSE(client.count(n)) << n;
    // Without a check for keys that must be present, an empty map would pass all the checks above.
    EXPECT_TRUE(client.count(0) && client.count(1) && client.count(61));
    const auto channel = keys_of(bh::get_channel_properties(api, 1, 3));
    for (int n : {3, 15, 27}) EXPECT_FALSE(channel.count(n)) << n;
    EXPECT_TRUE(channel.count(0));
    const auto server = keys_of(bh::get_server_properties(api, 1));
    for (int n : {6, 12, 21, 24, 76, 84, 85}) EXPECT_FALSE(server.count(n)) << n;
    EXPECT_TRUE(server.count(0) && server.count(1));
    // Texts that were fetched for the maps have been given back to the library.
    EXPECT_EQ(fake.outstanding(), 0u);
}

// The two sources are given opposite values for the same property, so the result shows which one
// was read. Client 7 is the own client, and only for it does the self getter win.
TEST_F(Readers, ValuesKeepTheirKindAndTheOwnTalkMutesAndAwayComeFromTheSelfGetter) {
    fake.set_value(1, 'c', 7, 4, 0);           // what the client table says of the own client
    fake.set_value(1, 'o', 0, 4, 1);           // what the own-client getter says
    fake.set_value(1, 'c', 7, 16, -3);         // integer
    // Two to the power of 40 has only zeros in its low 32 bits, so a read through a 32-bit getter
    // would show up as 0.
    fake.set_value(1, 'c', 7, 11, std::uint64_t{1} << 40);
    fake.set_value(1, 'h', 3, 12, 5);          // flag
    fake.set_value(1, 'h', 3, 31, std::uint64_t{9});
    // The own mutes, sound hardware, input switch and away too, and the own nickname and away
    // message (a page loaded after a rename reads them): the server's echo of them may lag or
    // never come.
    for (int property : {5, 6, 8, 9, 10, 38}) {
        fake.set_value(1, 'c', 7, property, 0);
        fake.set_value(1, 'o', 0, property, 1);
    }
    for (int property : {1, 39}) {
        fake.set_value(1, 'c', 7, property, std::string("as connected"));
        fake.set_value(1, 'o', 0, property, std::string("as now"));
    }
    const auto own = bh::get_client_properties(api, 1, 7);
    // Property 4 has to arrive as a 32-bit integer, while the loop below accepts either true or
    // the integer 1.
    EXPECT_EQ(own.at("4"), ui::VariantType(std::int32_t{1}));
    for (const char* property : {"5", "6", "8", "9", "10", "38"})
        EXPECT_TRUE(own.at(property) == ui::VariantType(true) || own.at(property) == ui::VariantType(std::int32_t{1}))
            << property;
    for (const char* property : {"1", "39"}) EXPECT_EQ(own.at(property), ui::VariantType(std::string("as now"))) << property;
    // Another client's are its record's.
    fake.set_value(1, 'c', 8, 1, std::string("Other"));
    EXPECT_EQ(bh::get_client_properties(api, 1, 8).at("1"), ui::VariantType(std::string("Other")));
    EXPECT_EQ(own.at("16"), ui::VariantType(std::int32_t{-3}));
    EXPECT_EQ(own.at("11"), ui::VariantType(std::uint64_t{1} << 40));
    const auto channel = bh::get_channel_properties(api, 1, 3);
    // The stored 5 arrives as true: a flag is any value other than zero.
    EXPECT_EQ(channel.at("12"), ui::VariantType(true));
    EXPECT_EQ(channel.at("31"), ui::VariantType(std::uint64_t{9}));
    // Without an own client id nothing is read.
    fake.set_result("getClientID", 1794);
    // The values of client 7 are still in the fake, but the reader cannot tell whether 7 is the
    // own client and returns an empty map.
    EXPECT_TRUE(bh::get_client_properties(api, 1, 7).empty());
}

// In these rows the result is 3 whenever no setter was called. A flag is taken as an integer and
// reduced to 0 or 1, so 5 is written as 1, but a bool is refused. The password is refused although
// its value is a text.
TEST_F(Readers, ChannelWriterTakesOnlyEachKindsAlternative) {
    struct Case {
        const char* name;
        ui::PropertyMap values;
        std::uint32_t result;
        std::vector<std::string> sets;
    };
    const Case cases[] = {
        {"empty", {}, 3, {}},
        {"name", {{"0", ui::VariantType(std::string("Lobby"))}}, 0, {"setChannelVariableAsString(1,3,0,Lobby)"}},
        {"flag as bool", {{"9", ui::VariantType(true)}}, 3, {}},
        {"flag as integer", {{"9", ui::VariantType(std::int32_t{5})}}, 0, {"setChannelVariableAsInt(1,3,9,1)"}},
        {"password", {{"3", ui::VariantType(std::string("pw"))}}, 3, {}},
        {"icon", {{"31", ui::VariantType(std::uint64_t{4})}}, 0, {"setChannelVariableAsUInt64(1,3,31,4)"}},
    };
    for (const Case& c : cases) {
        // The fake's call record grows over all rows, so only the entries after this position
        // belong to the current row.
        const std::size_t before = fake.calls().size();
        EXPECT_EQ(bh::set_channel_variables(api, 1, 3, c.values), c.result) << c.name;
        std::vector<std::string> sets;
        const auto calls = fake.calls();
        for (std::size_t i = before; i < calls.size(); ++i) sets.push_back(calls[i]);
        EXPECT_EQ(sets, c.sets) << c.name;
    }
}

// The clients are added as 3, 7, 9 and come back as 7, 3, 9: the own client moves to the front.
TEST_F(Readers, ClientListPutsTheOwnClientFirstAndNamesWhatFailed) {
    fake.add_client(1, 3, 10, "a");
    fake.add_client(1, 7, 10, "me");
    fake.add_client(1, 9, 11, "b");
    // Channel 0 asks for the clients of all channels, and the entries then carry their channel_id.
    const auto all = bh::get_clients(api, 1, 0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].at("id"), ui::VariantType(std::uint16_t{7}));
    EXPECT_EQ(all[1].at("id"), ui::VariantType(std::uint16_t{3}));
    EXPECT_EQ(all[2].at("channel_id"), ui::VariantType(std::uint64_t{11}));
    const auto in_channel = bh::get_clients(api, 1, 10);
    ASSERT_EQ(in_channel.size(), 2u);
    EXPECT_EQ(in_channel[0].at("id"), ui::VariantType(std::uint16_t{7}));
    // When one channel is asked for, the caller knows it already and the key is left out.
    EXPECT_FALSE(in_channel[0].count("channel_id"));
    EXPECT_EQ(std::get<ui::PropertyMap>(in_channel[1].at("properties")).at("1"), ui::VariantType(std::string("a")));

    const std::pair<const char*, const char*> failures[] = {{"getChannelClientList", "Couldn't get channel client list"},
                                                            {"getClientID", "Couldn't get client id"}};
    for (const auto& [function, text] : failures) {
        fake.set_result(function, 1794);
        try {
            (void)bh::get_clients(api, 1, 10);
            // Reached only when the call did not throw.
            ADD_FAILURE() << function;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
    // The lists are released on the throwing paths too.
    EXPECT_EQ(fake.outstanding(), 0u);
}

}  // namespace
