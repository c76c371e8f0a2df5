/*
 * Maps property numbers to kind codes through four hash maps, each expanded once from rows of
 * number ranges. The maps are function-local statics, and a namespace-scope constant calls all
 * four functions during static initialisation, so the public accessors just hand out references to
 * finished maps.
 */
#include "voice_lib/property_kinds.h"

#include <initializer_list>
#include <utility>

namespace com::corvelant::client::ui {

namespace {

// One row: a kind and its property numbers, with {first, last} ranges written as pairs.
struct Row {
    int kind;
    std::initializer_list<std::pair<int, int>> ranges;
};

// Expands every range with both ends included: {4, 5} under kind 1 gives entries 4 and 5, and a
// single number is written {6, 6}. emplace keeps an entry that is already there, so a number
// written in two rows would take the kind of the earlier one.
PropertyKindTable build(std::initializer_list<Row> rows) {
    PropertyKindTable table;
    for (const Row& row : rows)
        for (const auto& [first, last] : row.ranges)
            for (int number = first; number <= last; ++number) table.emplace(number, row.kind);
    return table;
}

const PropertyKindTable& channel_table() {
    // The braces' lists only need to live until build returns, since the map holds integers of its
    // own.
    static const PropertyKindTable table = build({
        {0, {{6, 6}, {7, 7}, {16, 16}, {28, 28}, {33, 33}, {34, 34}}},
        {1, {{4, 5}, {13, 13}}},
        {2, {{31, 31}}},
        {3, {{0, 3}, {8, 8}, {15, 15}, {27, 27}, {30, 30}, {32, 32}}},
        {4, {{9, 12}, {14, 14}, {23, 26}, {29, 29}}},
    });
    return table;
}

const PropertyKindTable& client_table() {
    static const PropertyKindTable table = build({
        {0, {{16, 17}, {42, 42}, {46, 46}, {54, 54}, {66, 66}}},
        {1, {{4, 10}, {37, 38}, {40, 40}, {51, 52}, {57, 57}}},
        {2, {{11, 11}, {28, 29}, {35, 36}, {43, 43}, {47, 50}, {56, 56}}},
        {3, {{0, 3}, {12, 15}, {19, 21}, {30, 34}, {39, 39}, {41, 41}, {44, 45}, {53, 53}, {55, 55}, {58, 65}}},
        {5, {{18, 18}}},
    });
    return table;
}

const PropertyKindTable& connection_table() {
    // Numbers 52 to 61 stand in no row, so a lookup finds no kind for them.
    static const PropertyKindTable table = build({
        {1, {{5, 5}, {7, 7}}},
        {2, {{2, 3}, {8, 23}, {36, 51}, {62, 65}}},
        {3, {{4, 4}, {6, 6}}},
        {5, {{0, 1}, {24, 35}}},
    });
    return table;
}

const PropertyKindTable& server_table() {
    static const PropertyKindTable table = build({
        {0, {{11, 11}, {40, 42}, {55, 55}, {58, 58}, {78, 79}, {86, 86}}},
        {1, {{5, 5}, {7, 8}, {23, 23}, {33, 37}, {48, 48}, {68, 68}}},
        {2, {{9, 10}, {29, 30}, {43, 44}, {49, 54}, {65, 65}, {67, 67}, {80, 82}}},
        {3, {{0, 4}, {6, 6}, {12, 12}, {21, 22}, {24, 26}, {28, 28}, {31, 32}, {39, 39}, {45, 47}, {57, 57}, {66, 66},
             {74, 74}, {76, 76}, {83, 85}}},
        {4, {{27, 27}, {56, 56}, {59, 64}, {75, 75}, {77, 77}}},
        {5, {{38, 38}, {69, 73}}},
    });
    return table;
}

// Filled before the program's entry runs, so no reader meets them half-built.
[[maybe_unused]] const bool g_built = (channel_table(), client_table(), connection_table(), server_table(), true);

}  // namespace

const PropertyKindTable& channel_property_kinds() { return channel_table(); }
const PropertyKindTable& client_property_kinds() { return client_table(); }
const PropertyKindTable& connection_property_kinds() { return connection_table(); }
const PropertyKindTable& server_property_kinds() { return server_table(); }

}  // namespace com::corvelant::client::ui
