// The installation's id parts: drawn once and kept; a part stored is never drawn anew because the
// settings file was busy when it was read.
#include <gtest/gtest.h>

#include <string>

#include "machine_id/machine_id.h"
#include "settings_db/settings_database.h"
#include "settings_db/test/held_settings.h"
#include "tempdir/temp_dir.h"

namespace {

namespace ui = com::corvelant::client::ui;

class MachineIdTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.open(folder.path())); }
    cvtest::TempDir folder;
    SettingsDatabase db;
};

TEST_F(MachineIdTest, PartsAreDrawnOnceAndAPartThatIsNoIdIsDrawnAnew) {
    const ui::MachineId first = ui::get_machine_id(&db);
    EXPECT_EQ(first.product_id.size(), 32u);
    EXPECT_EQ(first.adapter.size(), 32u);
    EXPECT_NE(first.product_id, first.adapter);
    const ui::MachineId again = ui::get_machine_id(&db);
    EXPECT_EQ(again.product_id, first.product_id);
    EXPECT_EQ(again.adapter, first.adapter);

    db.set_value("MachineId", "adapter", SettingsValue::text("not an id"));
    const ui::MachineId redrawn = ui::get_machine_id(&db);
    EXPECT_EQ(redrawn.product_id, first.product_id);
    EXPECT_EQ(redrawn.adapter.size(), 32u);
    EXPECT_EQ(db.get_value("MachineId", "adapter"), redrawn.adapter);
    EXPECT_EQ(ui::get_machine_id(nullptr).product_id, "");
}

TEST_F(MachineIdTest, APartStoredIsKeptWhenTheFileWasBusyAtTheRead) {
    const ui::MachineId stored = ui::get_machine_id(&db);
    {
        // The product part's read gives up; the adapter part's read, behind the same stall, gives
        // up at once; the holder lets go after the first.
        settings_test::HeldSettings held(db, /*let_go_when_a_reader_gives_up=*/true);
        const ui::MachineId read = ui::get_machine_id(&db);
        EXPECT_GE(held.gave_up(), 1);
        EXPECT_EQ(read.product_id, "") << "a part it could not read is not this installation's";
        EXPECT_TRUE(read.adapter.empty() || read.adapter == stored.adapter) << read.adapter;
    }
    // Nothing it could not read was drawn anew over what is stored; the next ask reads both.
    EXPECT_EQ(db.get_value("MachineId", "product"), stored.product_id);
    EXPECT_EQ(db.get_value("MachineId", "adapter"), stored.adapter);
    const ui::MachineId again = ui::get_machine_id(&db);
    EXPECT_EQ(again.product_id, stored.product_id);
    EXPECT_EQ(again.adapter, stored.adapter);
}

}  // namespace
