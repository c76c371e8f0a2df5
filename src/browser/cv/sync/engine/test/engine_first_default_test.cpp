// The first item added as default of its class keeps the mark: there is no default to move.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace com::corvelant::client::ui::sync::test {
namespace {

TEST_F(Engine_Test, FirstDefaultItemKeepsItsMark) {
    start(/*connected=*/false);
    Identity first;
    first.uuid = engine->new_uuid();
    first.id_name = "first";
    first.is_default = true;
    ASSERT_TRUE(engine->add_identity(first));
    Identity second = first;
    second.uuid = engine->new_uuid();
    second.id_name = "second";
    ASSERT_TRUE(engine->add_identity(second));
    const auto identities = engine->get_identities();
    ASSERT_EQ(identities.size(), 2u);
    // Exactly one default: the newest.
    EXPECT_FALSE(identities[0].is_default);
    EXPECT_TRUE(identities[1].is_default);

    HotKeyProfile profile;
    profile.Item::uuid = engine->new_uuid();
    profile.uuid = engine->new_uuid();
    profile.name = "Default";
    profile.is_default = true;
    ASSERT_TRUE(engine->add_hotkey_profile(profile));
    EXPECT_TRUE(engine->has_default_hotkey_profile());
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync::test
