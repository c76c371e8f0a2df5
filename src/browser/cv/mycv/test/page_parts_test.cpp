// The page functions through the account family's parts: each answers once, with the glue's values.
#include "cv/mycv/page_parts.h"
#include "mycv_fixture.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

// Makes the two page parts from the fixture's glue and default items and calls their functions in
// turn, each callback adding its code to one list. The calls share the facade's state, so their
// order matters: identities finds one entry only because ensure_default_items ran before it.
TEST_F(Mycv_Test, PageFunctionsThroughTheParts) {
    auto part = make_mycv_sync_part(*glue, *defaults);
    auto item_defaults = make_mycv_item_defaults_part(*defaults);
    int answers = 0;
    std::vector<std::uint32_t> codes;
    const auto code = [&](uint32 c) {
        ++answers;
        codes.push_back(c);
    };

    item_defaults->account_state(code);
    part->bookmarks([&](uint32 c, PropertyMap map) {
        code(c);
        EXPECT_TRUE(std::get<std::vector<PropertyMap>>(map.at("bookmarks").storage()).empty());
        EXPECT_TRUE(std::get<std::vector<PropertyMap>>(map.at("folders").storage()).empty());
    });
    part->apply_items({action(VariantType(1u), VariantType(9u), PropertyMap{})}, code);
    part->ensure_default_items("", code);
    item_defaults->account_state(code);
    part->identities([&](uint32 c, vector<PropertyMap> list) {
        code(c);
        EXPECT_EQ(list.size(), 1u);
    });
    // In call order: account state 0, bookmarks 0, the batch refused with 2, default items 0,
    // account state now 1, identities 0.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 0, 2, 0, 1, 0}));
    EXPECT_EQ(answers, 6);

    std::vector<bool> states;
    part->sync_enabled([&](bool on) { states.push_back(on); });
    part->set_sync_enabled(false);
    part->sync_enabled([&](bool on) { states.push_back(on); });
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
