/*
 * Checks the four property tables and the Variables sets built on them. A table fixes each
 * property's index, name, type and flag bits, and a set stores one value per property together
 * with a mark that says whether it was written. Typed setters and fillFromCommand put values in,
 * converting them to the table's type, and typed getters convert them back and report a code.
 * Masks over the flag bits then decide which properties a fill accepts, which ones update copies,
 * and which ones diff and diffToCommand write as command text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"

namespace {

// Both ends are included, so range(17, 22) holds six indexes.
std::set<size_t> range(size_t from, size_t to) {
    std::set<size_t> s;
    for (size_t i = from; i <= to; ++i) s.insert(i);
    return s;
}

// Lets a row mix ranges with single numbers, since a braced list such as {8, 15} becomes a set of
// its own.
std::set<size_t> unite(std::initializer_list<std::set<size_t>> parts) {
    std::set<size_t> s;
    for (const auto& p : parts) s.insert(p.begin(), p.end());
    return s;
}

// One shared bit is enough to select a property. Returning a set makes the comparisons independent
// of table order.
std::set<std::string> namesUnderMask(const VariableTable& table, uint32_t mask) {
    std::set<std::string> names;
    for (size_t i = 0; i < table.size(); ++i)
        if (table.entry(i).flags & mask) names.insert(table.entry(i).name);
    return names;
}

// Splits at white space only, so a token such as name=value stays in one piece.
std::set<std::string> splitNames(const std::string& list) {
    std::set<std::string> names;
    std::istringstream in(list);
    std::string name;
    while (in >> name) names.insert(name);
    return names;
}

// The value kinds that the page binding gives every property number; the tables must store
// each property in a type that reads back the kind's way.
struct KindRow {
    const VariableTable& table;
    VariableType type;
    std::set<size_t> indexes;
};

TEST(PropertyTables, SizesNamesAndPlaceholders) {
    EXPECT_EQ(channelVariableTable().size(), 35u);
    EXPECT_EQ(clientVariableTable().size(), 67u);
    EXPECT_EQ(connectionVariableTable().size(), 66u);
    EXPECT_EQ(virtualServerVariableTable().size(), 87u);
    for (const VariableTable* t : {&channelVariableTable(), &clientVariableTable(), &connectionVariableTable(),
                                   &virtualServerVariableTable()}) {
        // Looking up each entry's name must lead back to its own index. This also proves that
        // names are unique within a table, because a repeated name would return the same index for
        // both entries.
        for (size_t i = 0; i < t->size(); ++i) EXPECT_EQ(t->indexOf(t->entry(i).name), static_cast<int>(i)) << i;
        EXPECT_EQ(t->indexOf("no_such_property"), -1);
    }
    const struct {
        const VariableTable& table;
        size_t index;
        const char* name;
    } named[] = {
        {channelVariableTable(), 0, "channel_name"},          {channelVariableTable(), 8, "channel_order"},
        {channelVariableTable(), 17, "2"},                    {channelVariableTable(), 22, "7"},
        {channelVariableTable(), 34, "channel_permission_hints"},
        {clientVariableTable(), 0, "client_unique_identifier"}, {clientVariableTable(), 61, "client_mycorvelant_id"},
        {clientVariableTable(), 62, "client_integrations"},   {clientVariableTable(), 65, "client_signed_badges"},
        {clientVariableTable(), 66, "client_permission_hints"},
        {connectionVariableTable(), 27, "connection_packetloss_total"},
        {connectionVariableTable(), 52, "0"},                 {connectionVariableTable(), 61, "9"},
        {connectionVariableTable(), 65, "connection_filetransfer_bytes_sent_total"},
        {virtualServerVariableTable(), 4, "virtualserver_version"}, {virtualServerVariableTable(), 39, "virtualserver_id"},
        {virtualServerVariableTable(), 38, "virtualserver_priority_speaker_dimm_modificator"},
        {virtualServerVariableTable(), 86, "virtualserver_antiflood_points_needed_plugin_block"},
    };
    // Spot checks at the edges of the placeholder runs and at the table ends, where an inserted or
    // dropped entry would shift the numbers. Channel placeholders, for example, run from "2" at 17
    // to "7" at 22.
    for (const auto& row : named) EXPECT_STREQ(row.table.entry(row.index).name, row.name) << row.index;
    // Placeholders are ints that no mask selects (the connection table's carry its 1024).
    for (size_t i : range(17, 22)) EXPECT_EQ(channelVariableTable().entry(i).flags, 0u);
    // With flags of 0 the test "flags & mask" is 0 for every mask, so even allMask leaves these
    // entries out.
    for (size_t i : range(22, 27)) EXPECT_EQ(clientVariableTable().entry(i).flags, 0u);
    for (size_t i : range(13, 20)) EXPECT_EQ(virtualServerVariableTable().entry(i).flags, 0u);
    for (size_t i : range(52, 61)) EXPECT_EQ(connectionVariableTable().entry(i).flags, 1024u);
}

TEST(PropertyTables, TypesMatchThePageValueKinds) {
    const auto& ch = channelVariableTable();
    const auto& cl = clientVariableTable();
    const auto& co = connectionVariableTable();
    const auto& sv = virtualServerVariableTable();
    // The rows leave out just the placeholders: 17 to 22 for channels, 22 to 27 for clients, 52 to
    // 61 for connections and 13 to 20 for servers. Some properties that look numeric are stored as
    // text, such as channel index 8, channel_order.
    const KindRow rows[] = {
        {ch, VariableType::Int, {6, 7, 16, 28, 33, 34}},
        {ch, VariableType::UInt, {4, 5, 13}},
        {ch, VariableType::UInt64, {31}},
        {ch, VariableType::String, unite({range(0, 3), {8, 15, 27, 30, 32}})},
        {ch, VariableType::Bool, unite({range(9, 12), {14}, range(23, 26), {29}})},
        {cl, VariableType::Int, {16, 17, 42, 46, 54, 66}},
        {cl, VariableType::UInt, unite({range(4, 10), {37, 38, 40, 51, 52, 57}})},
        {cl, VariableType::UInt64, unite({{11, 28, 29, 35, 36, 43}, range(47, 50), {56}})},
        {cl, VariableType::String,
         unite({range(0, 3), range(12, 15), range(19, 21), range(30, 34), {39, 41, 44, 45, 53, 55}, range(58, 65)})},
        {cl, VariableType::Double, {18}},
        {co, VariableType::UInt, {5, 7}},
        {co, VariableType::UInt64, unite({{2, 3}, range(8, 23), range(36, 51), range(62, 65)})},
        {co, VariableType::String, {4, 6}},
        {co, VariableType::Double, unite({{0, 1}, range(24, 35)})},
        {sv, VariableType::Int, {11, 40, 41, 42, 55, 58, 78, 79, 86}},
        {sv, VariableType::UInt, unite({{5, 7, 8, 23}, range(33, 37), {48, 68}})},
        {sv, VariableType::UInt64, unite({{9, 10, 29, 30, 43, 44}, range(49, 54), {65, 67}, range(80, 82)})},
        {sv, VariableType::String,
         unite({range(0, 4), {6, 12, 21, 22}, range(24, 26), {28, 31, 32, 39}, range(45, 47), {57, 66, 74, 76},
                range(83, 85)})},
        {sv, VariableType::Bool, unite({{27, 56}, range(59, 64), {75, 77}})},
        {sv, VariableType::Double, unite({{38}, range(69, 73)})},
    };
    // The casts to int make a mismatch print as two readable numbers, and the table name with the
    // index tells which property is meant.
    for (const auto& row : rows)
        for (size_t i : row.indexes)
            EXPECT_EQ(static_cast<int>(row.table.entry(i).type), static_cast<int>(row.type))
                << row.table.tableName() << " " << i;
}

TEST(PropertyTables, MasksSelectTheFlushedAndInitialProperties) {
    // Compares the whole selection in both directions, so a property that gains a flag by mistake
    // fails just like one that loses it.
    EXPECT_EQ(namesUnderMask(channelVariableTable(), varflags::channelEditMask),
              splitNames("channel_name channel_topic channel_description channel_password channel_codec "
                         "channel_codec_quality channel_maxclients channel_maxfamilyclients channel_order "
                         "channel_flag_permanent channel_flag_semi_permanent channel_flag_default channel_flag_password "
                         "channel_codec_latency_factor channel_codec_is_unencrypted channel_security_salt "
                         "channel_delete_delay channel_flag_maxclients_unlimited "
                         "channel_flag_maxfamilyclients_unlimited channel_flag_maxfamilyclients_inherited "
                         "channel_needed_talk_power channel_forced_silence channel_name_phonetic channel_icon_id "
                         "channel_banner_gfx_url channel_banner_mode"));
    // This selection differs from the clientInit one below: client_version is in the initial list
    // but not here, and client_talk_request is here but not there.
    EXPECT_EQ(namesUnderMask(clientVariableTable(), varflags::ownClientEditMask),
              splitNames("client_unique_identifier client_nickname client_input_muted client_output_muted "
                         "client_outputonly_muted client_input_hardware client_output_hardware client_meta_data "
                         "client_is_recording client_version_sign client_security_hash client_database_id "
                         "client_channel_group_id client_servergroups client_away client_away_message client_type "
                         "client_flag_avatar client_talk_request client_talk_request_msg client_description "
                         "client_is_talker client_is_priority_speaker client_unread_messages "
                         "client_nickname_phonetic client_icon_id client_is_channel_commander client_country "
                         "client_channel_group_inherited_channel_id client_badges client_integrations "
                         "client_active_integrations_info"));
    EXPECT_EQ(namesUnderMask(clientVariableTable(), varflags::clientInit),
              splitNames("client_nickname client_version client_platform client_input_muted client_output_muted "
                         "client_outputonly_muted client_input_hardware client_output_hardware client_default_channel "
                         "client_default_channel_password client_server_password client_meta_data "
                         "client_version_sign client_security_hash client_key_offset client_away client_away_message "
                         "client_nickname_phonetic client_default_token client_badges client_mycorvelant_id "
                         "client_integrations client_active_integrations_info client_mycorvelant_avatar "
                         "client_signed_badges"));
    // Every property a server may send is accepted by the fill mask, placeholders aside.
    EXPECT_EQ(namesUnderMask(virtualServerVariableTable(), varflags::allMask).size(), 79u);
    // 66 is the whole connection table with its ten placeholders, unlike the server table, where
    // allMask picks 79 of 87 because eight placeholders have no flags.
    EXPECT_EQ(namesUnderMask(connectionVariableTable(), varflags::skipBadValue).size(), 66u);
    // Each value is 1024 plus the property's other bits: 1026 is 1024 + 2 and 1536 is 1024 + 512.
    // In the same way 1154 below is 1024 + 128 + 2, and 1032 is 1024 + 8.
    const uint32_t connectionFlags[] = {1026, 1026, 1024, 1024, 1536, 1536, 1536, 1536};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(connectionVariableTable().entry(i).flags, connectionFlags[i]) << i;
    EXPECT_EQ(connectionVariableTable().entry(11).flags, 1024u);
    EXPECT_EQ(connectionVariableTable().entry(31).flags, 1154u);
    EXPECT_EQ(connectionVariableTable().entry(35).flags, 1032u);
}

TEST(Variables, DefaultsAndMarks) {
    Variables conn(connectionVariableTable());
    // The address default is not an empty text. Either of two forms is accepted, and the server
    // address must have the same one.
    const std::string address = conn.getVariableAsString(prop::CONNECTION_CLIENT_IP);
    EXPECT_TRUE(address == "0.0.0.0" || address == "0.0.0.0, ::") << address;
    EXPECT_EQ(conn.getVariableAsString(prop::CONNECTION_SERVER_IP), address);
    EXPECT_EQ(conn.getVariableAsDouble(prop::CONNECTION_PING), 0.0);
    // A default can be read without being marked. Only the write below sets the mark, which is how
    // a default 0.0 differs from a stored 0.0.
    EXPECT_FALSE(conn.checkIsValidItem(prop::CONNECTION_PING));
    ASSERT_EQ(conn.setVariableAsDouble(prop::CONNECTION_PING, 12.5), 0);
    EXPECT_TRUE(conn.checkIsValidItem(prop::CONNECTION_PING));
    // Copying carries the marks as well as the values.
    Variables copy(conn);
    EXPECT_TRUE(copy.checkIsValidItem(prop::CONNECTION_PING));
    EXPECT_EQ(copy.getVariableAsDouble(prop::CONNECTION_PING), 12.5);
}

TEST(Variables, TypedWritesAndReadsConvert) {
    Variables ch(channelVariableTable());
    Variables cl(clientVariableTable());
    Variables sv(virtualServerVariableTable());
    uint16_t e = 0;

    // Text stored into numbers, numbers into text, flags from integers.
    ASSERT_EQ(ch.setVariableAsString(prop::CHANNEL_MAXCLIENTS, "-1"), 0);
    EXPECT_EQ(ch.getVariableAsInt(prop::CHANNEL_MAXCLIENTS), -1);
    EXPECT_EQ(ch.getVariableAsString(prop::CHANNEL_MAXCLIENTS), "-1");
    // CHANNEL_ORDER is stored as text, so the largest 64-bit number is kept as its 20 digits and
    // parsed again on reading, without loss.
    ASSERT_EQ(ch.setVariableAsUInt64(prop::CHANNEL_ORDER, 18446744073709551615ull), 0);
    EXPECT_EQ(ch.getVariableAsString(prop::CHANNEL_ORDER), "18446744073709551615");
    EXPECT_EQ(ch.getVariableAsUInt64(prop::CHANNEL_ORDER, &e), 18446744073709551615ull);
    EXPECT_EQ(e, 0);
    // A flag keeps only whether the number was zero, so 7 reads back as 1, also as text.
    ASSERT_EQ(ch.setVariableAsInt(prop::CHANNEL_FLAG_PERMANENT, 7), 0);
    EXPECT_EQ(ch.getVariableAsInt(prop::CHANNEL_FLAG_PERMANENT), 1);
    EXPECT_EQ(ch.getVariableAsString(prop::CHANNEL_FLAG_PERMANENT), "1");
    ASSERT_EQ(ch.setVariableAsString(prop::CHANNEL_FLAG_PASSWORD, "true"), 0);
    EXPECT_TRUE(ch.getVariableAsBool(prop::CHANNEL_FLAG_PASSWORD));
    ASSERT_EQ(ch.setVariableAsInt(prop::CHANNEL_NAME, 42), 0);
    EXPECT_EQ(ch.getVariableAsString(prop::CHANNEL_NAME), "42");
    ASSERT_EQ(ch.setVariableAsString(prop::CHANNEL_PLACEHOLDER_17, "5"), 0);  // a placeholder still stores
    EXPECT_EQ(ch.getVariableAsInt(prop::CHANNEL_PLACEHOLDER_17), 5);

    // A stored text that is no number of the asked type.
    ASSERT_EQ(ch.setVariableAsString(prop::CHANNEL_ORDER, "abc"), 0);
    EXPECT_EQ(ch.getVariableAsUInt64(prop::CHANNEL_ORDER, &e), 0u);
    EXPECT_EQ(e, cverr::convert_error);
    ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_DATABASE_ID, "-5"), 0);
    // The stored text "-5" converts or not depending on the getter: it fits a signed int, but an
    // unsigned read gives 0 and convert_error.
    EXPECT_EQ(cl.getVariableAsInt(prop::CLIENT_DATABASE_ID, &e), -5);
    // The code was convert_error after the read before, so a successful read must write 0 and not
    // leave the old code standing.
    EXPECT_EQ(e, 0);
    EXPECT_EQ(cl.getVariableAsUInt(prop::CLIENT_DATABASE_ID, &e), 0u);
    EXPECT_EQ(e, cverr::convert_error);

    // A text that does not convert is refused and changes nothing.
    ASSERT_EQ(cl.setVariableAsInt(prop::CLIENT_TALK_POWER, 20), 0);
    // The whole text has to be a number, so neither the leading 20 of "20x" nor an empty text
    // counts.
    EXPECT_EQ(cl.setVariableAsString(prop::CLIENT_TALK_POWER, "20x"), cverr::convert_error);
    EXPECT_EQ(cl.setVariableAsString(prop::CLIENT_TALK_POWER, ""), cverr::convert_error);
    // This is one more than the largest 64-bit value. Modulo 2^64 this text would become 0 and the
    // next one 4, so overflow has to be noticed and not wrapped.
    EXPECT_EQ(cl.setVariableAsString(prop::CLIENT_IDLE_TIME, "18446744073709551616"), cverr::convert_error);
    EXPECT_EQ(cl.setVariableAsString(prop::CLIENT_IDLE_TIME, "18446744073709551620"), cverr::convert_error);
    // A refused write does not mark the property either.
    EXPECT_FALSE(cl.checkIsValidItem(prop::CLIENT_IDLE_TIME));
    EXPECT_EQ(cl.getVariableAsInt(prop::CLIENT_TALK_POWER), 20);
    // The limit applies to the value and not to the number of digits: this text is longer than the
    // 20 digits of the largest value and is still 42.
    ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_CREATED, "0000000000000000000000042"), 0);  // leading zeros
    EXPECT_EQ(cl.getVariableAsUInt64(prop::CLIENT_CREATED), 42u);
    ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_TALK_POWER, "-2147483648"), 0);
    EXPECT_EQ(cl.getVariableAsInt(prop::CLIENT_TALK_POWER), INT32_MIN);
    // One past the largest signed 32-bit value, 2147483647, while the smallest value was accepted
    // just above.
    EXPECT_EQ(cl.setVariableAsString(prop::CLIENT_TALK_POWER, "2147483648"), cverr::convert_error);

    // Doubles: four decimals as text, saturating conversion to integers.
    ASSERT_EQ(sv.setVariableAsString(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, "-18"), 0);
    EXPECT_EQ(sv.getVariableAsString(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR), "-18.0000");
    EXPECT_EQ(sv.getVariableAsInt(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR), -18);
    // A negative double read as unsigned stops at 0 instead of wrapping to a huge number.
    EXPECT_EQ(sv.getVariableAsUInt(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR), 0u);
    ASSERT_EQ(sv.setVariableAsDouble(prop::VIRTUALSERVER_TOTAL_PING, 1e30), 0);
    EXPECT_EQ(sv.getVariableAsInt(prop::VIRTUALSERVER_TOTAL_PING), std::numeric_limits<int32_t>::max());
    // The typed setter stores a NaN, and the integer read turns it into 0. A fill from a command
    // refuses such a value instead, as a later test shows.
    ASSERT_EQ(sv.setVariableAsDouble(prop::VIRTUALSERVER_TOTAL_PING, std::nan("")), 0);
    EXPECT_EQ(sv.getVariableAsUInt64(prop::VIRTUALSERVER_TOTAL_PING), 0u);
    // The property is an unsigned integer, so the fraction is dropped on storing and 31.9 becomes
    // 31, not 32.
    ASSERT_EQ(sv.setVariableAsDouble(prop::VIRTUALSERVER_MAXCLIENTS, 31.9), 0);
    EXPECT_EQ(sv.getVariableAsUInt(prop::VIRTUALSERVER_MAXCLIENTS), 31u);
    // Integers wrap where doubles saturate: -1 stored in an unsigned 64-bit property becomes 2^64
    // - 1.
    ASSERT_EQ(sv.setVariableAsInt(prop::VIRTUALSERVER_ICON_ID, -1), 0);
    EXPECT_EQ(sv.getVariableAsUInt64(prop::VIRTUALSERVER_ICON_ID), 18446744073709551615ull);
}

TEST(Variables, TextsSurviveRewritesAndSelfReferences) {
    Variables cl(clientVariableTable());
    std::string expected;
    // The lengths jump as 0, 37, 74, 21, 58 and so on, and every length from 0 to 89 occurs, so
    // replacements are by turns longer and shorter than the text before.
    for (int round = 0; round < 200; ++round) {
        // Growing and shrinking texts, so old bytes pile up and get compacted.
        const std::string value(static_cast<size_t>((round * 37) % 90), static_cast<char>('a' + round % 26));
        ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_DESCRIPTION, value), 0);
        // Writing a second text in each round puts live bytes next to the outdated ones, and these
        // have to survive when the storage is tidied.
        ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_NICKNAME, "n" + std::to_string(round)), 0);
        expected = value;
    }
    // The last round is 199: 199 * 37 % 90 is 73 and 199 % 26 is 17, so 73 times the letter "r" is
    // expected.
    EXPECT_EQ(cl.getVariableAsString(prop::CLIENT_DESCRIPTION), expected);
    EXPECT_EQ(cl.getVariableText(prop::CLIENT_NICKNAME), "n199");
    // A set's own text written into another of its properties, and into itself.
    ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_AWAY_MESSAGE, cl.getVariableText(prop::CLIENT_DESCRIPTION)), 0);
    // The source is part of the very text being replaced: "n199" without its first letter. The
    // setter must not lose those bytes before it has stored the new text.
    ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_NICKNAME, cl.getVariableText(prop::CLIENT_NICKNAME).substr(1)), 0);
    EXPECT_EQ(cl.getVariableAsString(prop::CLIENT_AWAY_MESSAGE), expected);
    EXPECT_EQ(cl.getVariableAsString(prop::CLIENT_NICKNAME), "199");
    // The description becomes "199abc". The hundred letters after it need fresh room while the
    // command is still being read, and client_country comes last to show that reading went on
    // correctly afterwards.
    const std::string self = "x client_description=" + std::string(cl.getVariableText(prop::CLIENT_NICKNAME)) +
                             "abc client_away_message=" + std::string(100, 'm') + " client_country=DE";
    ASSERT_EQ(cl.setVariableAsString(prop::CLIENT_META_DATA, self), 0);
    // The command text is itself a property of the set being filled, so each stored value may
    // disturb the text that the fill is reading from.
    ASSERT_EQ(cl.fillFromCommand(cl.getVariableText(prop::CLIENT_META_DATA), varflags::allMask), 0);
    EXPECT_EQ(cl.getVariableAsString(prop::CLIENT_DESCRIPTION), "199abc");
    EXPECT_EQ(cl.getVariableAsString(prop::CLIENT_AWAY_MESSAGE), std::string(100, 'm'));
    EXPECT_EQ(cl.getVariableAsString(prop::CLIENT_COUNTRY), "DE");
    EXPECT_EQ(cl.getVariableText(prop::CLIENT_TALK_POWER), "");  // not a text property
}

TEST(Variables, IndexBeyondTheTableIsRefusedNotFatal) {
    Variables cl(clientVariableTable());
    uint16_t e = 0;
    // 67 is the first index past the client table, and the cast of -1 gives the largest size_t,
    // which would slip through a bounds check that adds to the index.
    for (size_t index : {size_t{67}, size_t{1000}, static_cast<size_t>(-1)}) {
        EXPECT_EQ(cl.getVariableAsInt(index, &e), 0);
        EXPECT_EQ(e, cverr::invalid_parameter);
        EXPECT_EQ(cl.getVariableAsString(index, &e), "");
        EXPECT_EQ(e, cverr::invalid_parameter);
        EXPECT_EQ(cl.setVariableAsString(index, "x"), cverr::invalid_parameter);
        EXPECT_EQ(cl.setVariableAsDouble(index, 1), cverr::invalid_parameter);
        EXPECT_FALSE(cl.checkIsValidItem(index));
        EXPECT_EQ(cl.nameOf(index), "");
    }
    // The last valid index is accepted and the code goes back to 0, so the bound is neither too
    // strict nor too loose.
    EXPECT_EQ(cl.getVariableAsUInt64(prop::CLIENT_ENDMARKER - 1, &e), 0u);
    EXPECT_EQ(e, 0);

    // A set that was moved away refuses every index, and copies from it change nothing.
    Variables target(clientVariableTable());
    // The new set takes over all 67 properties and leaves the old one with nothing to index. The
    // lines below depend on that state.
    Variables moved(std::move(cl));
    EXPECT_EQ(cl.getVariableAsString(prop::CLIENT_NICKNAME, &e), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(e, cverr::invalid_parameter);
    // Neither update nor diff may look up properties in the emptied set, and diff reports no
    // changes for it.
    target.update(cl, varflags::allMask);
    EXPECT_EQ(Variables::diff(cl, target, varflags::allMask), "");
    EXPECT_EQ(moved.size(), 67u);
}

TEST(Variables, FillFromCommand) {
    // Names such as cid or es do not stop a fill, but a known property outside the mask does. A
    // placeholder has no flags, so even allMask refuses it, and a bare channel_codec fails because
    // its empty value is no number. The connection table passes over the bad port and still
    // returns 0.
    const struct {
        const VariableTable& table;
        const char* text;
        uint32_t mask;
        uint16_t code;
    } rows[] = {
        {channelVariableTable(), "channellist cid=1 cpid=0 channel_name=A es=3", varflags::allMask, 0},
        {channelVariableTable(), "x channel_name=A", varflags::clientInit, cverr::invalid_parameter},
        {channelVariableTable(), "x 2=1", varflags::allMask, cverr::invalid_parameter},  // placeholder
        {channelVariableTable(), "x channel_codec=opus", varflags::allMask, cverr::convert_error},
        {channelVariableTable(), "x channel_codec", varflags::allMask, cverr::convert_error},
        {clientVariableTable(), "x =1", varflags::allMask, cverr::invalid_parameter},       // malformed
        {clientVariableTable(), "", varflags::allMask, cverr::invalid_parameter},
        {connectionVariableTable(), "x connection_client_port=x connection_ping=4", varflags::allMask, 0},
    };
    for (const auto& row : rows) {
        // Each row gets a fresh set, so no value or mark carries over from the row before.
        Variables v(row.table);
        EXPECT_EQ(v.fillFromCommand(std::string_view(row.text), row.mask), row.code) << row.text;
    }

    // Stored values are unescaped and marked; values before a failure stay, skipped ones are unmarked.
    Variables conn(connectionVariableTable());
    // The value a\sb arrives escaped and is stored as "a b". The unusable port in the middle must
    // not keep the ping behind it from being stored.
    ASSERT_EQ(conn.fillFromCommand(std::string_view("notifyconnectioninfo clid=7 connection_client_ip=a\\sb "
                                                    "connection_client_port=x connection_ping=40"),
                                   varflags::allMask),
              0);
    EXPECT_EQ(conn.getVariableAsString(prop::CONNECTION_CLIENT_IP), "a b");
    EXPECT_FALSE(conn.checkIsValidItem(prop::CONNECTION_CLIENT_PORT));
    EXPECT_EQ(conn.getVariableAsDouble(prop::CONNECTION_PING), 40.0);

    // A non-finite number is refused alone: the value before stays, the rest of the command applies.
    Variables sv(virtualServerVariableTable());
    // A value other than the default 0.0, so that the checks below can tell "kept" from "reset".
    ASSERT_EQ(sv.setVariableAsDouble(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, -10.0), 0);
    for (const char* bad : {"nan", "inf", "-inf", "NaN", "infinity", "-nan"}) {
        const std::string text = std::string("x virtualserver_priority_speaker_dimm_modificator=") + bad +
                                 " virtualserver_name=N" + bad;
        // The server name follows the bad number and changes in each round, so it proves that the
        // rest of this very command was applied.
        EXPECT_EQ(sv.fillFromCommand(std::string_view(text), varflags::allMask), 0) << bad;
        EXPECT_EQ(sv.getVariableAsDouble(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR), -10.0) << bad;
        EXPECT_EQ(sv.getVariableAsString(prop::VIRTUALSERVER_NAME), std::string("N") + bad);
    }
    // Never set before: the default (nothing) stays.
    Variables fresh(virtualServerVariableTable());
    ASSERT_EQ(fresh.fillFromCommand(std::string_view("x virtualserver_total_ping=inf"), varflags::allMask), 0);
    EXPECT_FALSE(fresh.checkIsValidItem(prop::VIRTUALSERVER_TOTAL_PING));
    EXPECT_EQ(fresh.getVariableAsDouble(prop::VIRTUALSERVER_TOTAL_PING), 0.0);

    Variables ch(channelVariableTable());
    // Values are stored in text order and the first failure ends the fill without undoing
    // anything: the name stays, the codec fails and the topic is never reached. A caller that gets
    // an error may therefore hold a partly changed set.
    EXPECT_EQ(ch.fillFromCommand(std::string_view("x channel_name=First channel_codec=z channel_topic=T"),
                                 varflags::allMask),
              cverr::convert_error);
    EXPECT_EQ(ch.getVariableAsString(prop::CHANNEL_NAME), "First");
    EXPECT_FALSE(ch.checkIsValidItem(prop::CHANNEL_TOPIC));

    // From one item of a parsed command.
    ParameterParser p("notifycliententerview ctid=1|clid=1 client_nickname=a|clid=2 client_nickname=b");
    ASSERT_TRUE(p.ok());
    Variables second(clientVariableTable());
    // Item 0 holds the command name with ctid and item 1 the first client, so item 2 is the second
    // client, whose nickname is "b".
    ASSERT_EQ(second.fillFromCommand(p.item(2), varflags::allMask), 0);
    EXPECT_EQ(second.getVariableAsString(prop::CLIENT_NICKNAME), "b");
}

// A server's texts are kept at most at their property's limit, cut on a character boundary;
// the fill counts every cut text and reserves no more than the limits allow.
TEST(Variables, FillCutsTextsToTheirLimit) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // The text is nameBytes + 2 bytes long. A cut at exactly nameBytes would keep one of the three
    // bytes of the euro sign, so the cut moves back and keeps nameBytes - 1 letters.
    const std::string longName = std::string(textlimits::nameBytes - 1, 'n') + euro;  // splits the euro sign
    struct Case {
        const char* what;
        const VariableTable& table;
        size_t index;
        std::string sent;
        std::string kept;
        size_t cuts;
    };
    // A text exactly at its limit is not a cut, while one byte more is. In the last case each
    // blank is sent as two characters, twice the limit on the wire, yet nothing is cut because
    // only unescaped bytes count.
    const Case cases[] = {
        {"a name at its limit", channelVariableTable(), prop::CHANNEL_NAME, std::string(textlimits::nameBytes, 'a'),
         std::string(textlimits::nameBytes, 'a'), 0},
        {"a name one past", channelVariableTable(), prop::CHANNEL_NAME, std::string(textlimits::nameBytes + 1, 'a'),
         std::string(textlimits::nameBytes, 'a'), 1},
        {"a nickname cut before a split character", clientVariableTable(), prop::CLIENT_NICKNAME, longName,
         std::string(textlimits::nameBytes - 1, 'n'), 1},
        {"a topic", channelVariableTable(), prop::CHANNEL_TOPIC, std::string(5000, 't'),
         std::string(textlimits::topicBytes, 't'), 1},
        {"a description of a mebibyte", channelVariableTable(), prop::CHANNEL_DESCRIPTION,
         std::string(1 << 20, 'd'), std::string(textlimits::longTextBytes, 'd'), 1},
        {"escapes count unescaped", clientVariableTable(), prop::CLIENT_DESCRIPTION,
         std::string(textlimits::longTextBytes, ' '), std::string(textlimits::longTextBytes, ' '), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variables v(c.table);
        // Escaping keeps blanks inside the value from ending the parameter early.
        const std::string text = "x " + std::string(c.table.entry(c.index).name) + "=" + CommandBuilder::escape(c.sent);
        // Starts at 0 for each case, so the number read afterwards belongs to this one fill.
        size_t cuts = 0;
        ASSERT_EQ(v.fillFromCommand(std::string_view(text), varflags::allMask, &cuts), 0);
        EXPECT_EQ(v.getVariableText(c.index), c.kept);
        EXPECT_EQ(cuts, c.cuts);
        // The bound follows from the limits and not from what was sent, so even the text of
        // 1048576 bytes must not make the set reserve that much.
        EXPECT_LE(v.textBytes(), 2 * textlimits::longTextBytes);
    }
    // The limit is found by property name and falls into three sizes: names, topics and long
    // texts. A phonetic nickname counts as a name too.
    EXPECT_EQ(textlimits::forName("virtualserver_name"), textlimits::nameBytes);
    EXPECT_EQ(textlimits::forName("client_nickname_phonetic"), textlimits::nameBytes);
    EXPECT_EQ(textlimits::forName("channel_topic"), textlimits::topicBytes);
    EXPECT_EQ(textlimits::forName("virtualserver_welcomemessage"), textlimits::longTextBytes);
}

TEST(Variables, UpdateCopiesMarkedPropertiesUnderTheMask) {
    Variables target(clientVariableTable());
    Variables source(clientVariableTable());
    ASSERT_EQ(source.setVariableAsString(prop::CLIENT_NICKNAME, "n"), 0);        // 0x103
    ASSERT_EQ(source.setVariableAsString(prop::CLIENT_VERSION, "v"), 0);         // 0x101
    ASSERT_EQ(source.setVariableAsInt(prop::CLIENT_TALK_POWER, 5), 0);           // 0x1
    // The flags noted above explain the result: 0x103 is selected while 0x101 and 0x1 are not, so
    // bit 0x2 is what lets the nickname through.
    target.update(source, varflags::ownClientEditMask);
    EXPECT_EQ(target.getVariableAsString(prop::CLIENT_NICKNAME), "n");
    EXPECT_TRUE(target.checkIsValidItem(prop::CLIENT_NICKNAME));
    // The version is marked in the source but not selected, so the target keeps its default and no
    // error is raised.
    EXPECT_EQ(target.getVariableAsString(prop::CLIENT_VERSION), "");
    EXPECT_FALSE(target.checkIsValidItem(prop::CLIENT_TALK_POWER));
    // The wider mask brings over the talk power that the first call left out, since the source
    // still has its mark.
    target.update(source, varflags::allMask);
    EXPECT_EQ(target.getVariableAsInt(prop::CLIENT_TALK_POWER), 5);
    // Sets of different tables are not mixed.
    Variables channel(channelVariableTable());
    channel.update(source, varflags::allMask);
    EXPECT_FALSE(channel.checkIsValidItem(0));
}

TEST(Variables, DiffTexts) {
    Variables current(channelVariableTable());
    ASSERT_EQ(current.setVariableAsString(prop::CHANNEL_NAME, "Lobby"), 0);
    ASSERT_EQ(current.setVariableAsInt(prop::CHANNEL_MAXCLIENTS, 10), 0);
    Variables edit(channelVariableTable());
    // The edit has no marks yet, so its empty default name does not count as a change from
    // "Lobby".
    EXPECT_EQ(Variables::diff(current, edit, varflags::channelEditMask), "");
    ASSERT_EQ(edit.setVariableAsString(prop::CHANNEL_NAME, "Lobby"), 0);                 // marked, unchanged
    ASSERT_EQ(edit.setVariableAsString(prop::CHANNEL_TOPIC, "a b|c\\d"), 0);
    ASSERT_EQ(edit.setVariableAsInt(prop::CHANNEL_MAXCLIENTS, -1), 0);
    // The mark and the new value are not enough, since the mask has to select the property as
    // well.
    ASSERT_EQ(edit.setVariableAsBool(prop::CHANNEL_FLAG_ARE_SUBSCRIBED, true), 0);       // not under 0x16
    // 4294967296 is 2^32, so it would come out as 0 if it passed through 32 bits on the way.
    ASSERT_EQ(edit.setVariableAsUInt64(prop::CHANNEL_ICON_ID, 4294967296ull), 0);
    // A property appears only if it is selected, marked in the edit and different in value. In the
    // topic the blank, the pipe and the backslash are escaped, which keeps the text one parameter.
    EXPECT_EQ(Variables::diff(current, edit, varflags::channelEditMask),
              "channel_topic=a\\sb\\pc\\\\d channel_maxclients=-1 channel_icon_id=4294967296");

    // An emptied text is sent as the bare name; doubles with four decimals.
    Variables own(clientVariableTable());
    ASSERT_EQ(own.setVariableAsString(prop::CLIENT_AWAY_MESSAGE, "brb"), 0);
    // The copy starts out equal to its origin, marks included, so the diff shows just the two
    // writes that follow.
    Variables changed(own);
    ASSERT_EQ(changed.setVariableAsString(prop::CLIENT_AWAY_MESSAGE, ""), 0);
    ASSERT_EQ(changed.setVariableAsInt(prop::CLIENT_AWAY, 1), 0);
    // client_away comes first although it was written second, so the order of the writes does not
    // decide the order of the text.
    EXPECT_EQ(Variables::diff(own, changed, varflags::ownClientEditMask), "client_away=1 client_away_message");

    Variables server(virtualServerVariableTable());
    Variables serverEdit(virtualServerVariableTable());
    // The value is set from a whole number but still leaves as "-18.0000".
    ASSERT_EQ(serverEdit.setVariableAsDouble(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, -18), 0);
    ASSERT_EQ(serverEdit.setVariableAsString(prop::VIRTUALSERVER_NAME, "My Server"), 0);
    EXPECT_EQ(Variables::diff(server, serverEdit, varflags::allMask),
              "virtualserver_name=My\\sServer virtualserver_priority_speaker_dimm_modificator=-18.0000");
    EXPECT_EQ(Variables::diff(current, serverEdit, varflags::allMask), "");  // different tables
}

TEST(Variables, DiffToCommandListsTheInitialProperties) {
    Variables own(clientVariableTable());
    ASSERT_EQ(own.setVariableAsString(prop::CLIENT_NICKNAME, "Me Too"), 0);
    ASSERT_EQ(own.setVariableAsString(prop::CLIENT_VERSION, "3.0"), 0);
    ASSERT_EQ(own.setVariableAsInt(prop::CLIENT_INPUT_HARDWARE, 1), 0);
    ASSERT_EQ(own.setVariableAsUInt64(prop::CLIENT_KEY_OFFSET, 99), 0);
    ASSERT_EQ(own.setVariableAsInt(prop::CLIENT_TALK_POWER, 5), 0);  // not sent in "clientinit"
    // Writing an empty text sets the mark too, so the property is listed below, as a bare name.
    ASSERT_EQ(own.setVariableAsString(prop::CLIENT_SIGNED_BADGES, ""), 0);
    // There is no second set to compare with here: the mask and the marks alone choose. Properties
    // of the mask that were never written, such as client_platform, are missing.
    EXPECT_EQ(own.diffToCommand(varflags::clientInit, /*onlyMarked=*/true),
              "client_nickname=Me\\sToo client_version=3.0 client_input_hardware=1 client_key_offset=99 "
              "client_signed_badges");
    // Without the mark condition every property under clientInit is listed, those still at their
    // default included.
    const std::string all = own.diffToCommand(varflags::clientInit, /*onlyMarked=*/false);
    // Blanks inside values are escaped, so "Me\sToo" stays one token and the 25 tokens stand for
    // the 25 properties of the mask.
    EXPECT_EQ(splitNames(all).size(), 25u);
    // rfind with position 0 can match only at the start, so this is a prefix check. An unset text
    // is listed as a bare name and an unset number as "=0".
    EXPECT_EQ(all.rfind("client_nickname=Me\\sToo client_version=3.0 client_platform client_input_muted=0", 0), 0u)
        << all;
}

}  // namespace
