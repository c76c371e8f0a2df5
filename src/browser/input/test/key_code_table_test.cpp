#include <gtest/gtest.h>

#include <set>

#include "input/key_code_table.h"

namespace com::corvelant::client::ui::input {
namespace {

struct Row {
    const char* key;
    uint32_t windows, x11, mac, result;
};

// The telling rows every table must carry.
const Row kKnownRows[] = {
    {"A", 65, 38, 0, 65},
    {"Enter", 13, 36, 36, 13},
    {"Escape", 27, 9, 53, 27},
    {"Left Control", 162, 37, 59, 162},
    {"Left Shift", 160, 50, 56, 160},
    {"Left Alt", 164, 64, 58, 164},
    {"Left Windows/Command", 91, 133, 55, 91},
    {"Caps Lock", 20, 66, 57, 20},
    {"System Sleep", 95, 150, kNoMacCode, 95},
};

TEST(KeyCodeTable, CarriesTheKnownRowsAndConvertsFromEachColumn) {
    for (const Row& row : kKnownRows) {
        SCOPED_TRACE(row.key);
        bool found = false;
        for (std::size_t i = 0; i < key_code_table_size; ++i) {
            const KeyCodeRow& r = key_code_table[i];
            if (r.win_vk == row.windows && r.x11 == row.x11 && r.mac == row.mac &&
                r.result == row.result)
                found = true;
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(convertKeyCode(row.windows, KeyColumn::Windows), row.result);
        EXPECT_EQ(convertKeyCode(row.x11, KeyColumn::X11), row.result);
        if (row.mac != kNoMacCode) {
            EXPECT_EQ(convertKeyCode(row.mac, KeyColumn::Mac), row.result);
        }
    }
}

TEST(KeyCodeTable, ShapeAndEdges) {
    EXPECT_EQ(key_code_table_size, 241u);
    std::set<uint32_t> usages;
    for (std::size_t i = 0; i < key_code_table_size; ++i) {
        EXPECT_TRUE(usages.insert(key_code_table[i].usb_usage).second) << "row " << i;
        EXPECT_LE(key_code_table[i].x11, 255u) << "row " << i;
    }
    // The keypad Enter is its own key; the keypad 8 and arrow up differ.
    EXPECT_EQ(convertKeyCode(104, KeyColumn::X11), kKeypadEnter);
    EXPECT_EQ(kKeypadEnter, 1048589u);
    EXPECT_EQ(convertKeyCode(36, KeyColumn::X11), 13u);
    EXPECT_EQ(convertKeyCode(80, KeyColumn::X11), 104u);
    EXPECT_EQ(convertKeyCode(111, KeyColumn::X11), 38u);
    // Unknown codes and the missing-code markers convert to 0.
    EXPECT_EQ(convertKeyCode(250, KeyColumn::X11), 0u);
    EXPECT_EQ(convertKeyCode(kNoX11Code, KeyColumn::X11), 0u);
    EXPECT_EQ(convertKeyCode(kNoMacCode, KeyColumn::Mac), 0u);
    EXPECT_EQ(convertKeyCode(9999, KeyColumn::Mac), 0u);
}

}  // namespace
}  // namespace com::corvelant::client::ui::input
