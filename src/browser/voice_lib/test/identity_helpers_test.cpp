/*
 * Runs each identity text through two helpers, one that derives its unique identifier and one that
 * raises it to level 12. Both return a text with an error code, and a failure leaves the text
 * empty. The fake counts the blocks it hands out, so the end of the test proves that each was
 * released once.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_voice_lib.h"
#include "voice_lib/bind_helpers.h"

namespace {

namespace bh = com::corvelant::client::ui::bind_helpers;

TEST(IdentityHelpers, AnswerOwnedTextsOrTheLibrarysCode) {
    cv_testing::FakeVoiceLib lib;
    lib.set_initialised(true);
    const auto api = cv_testing::FakeVoiceLib::api();
    const struct {
        std::string identity;
        std::string unique_id;
        std::uint32_t unique_error;
        std::string raised;
        std::uint32_t raise_error;
    } cases[] = {
        {"key1", "uid-key1", 0, "key1@12", 0},
        {"key2@9", "uid-key2", 0, "key2@12", 0},
        {"", "", 519, "", 519},
        {"bad", "", 519, "", 519},
    };
    // In the fake the text after the @ is the level: key2@9 becomes key2@12, while its unique
    // identifier stays uid-key2.
    for (const auto& c : cases) {
        const auto unique = bh::identity_to_unique_id(api, c.identity);
        EXPECT_EQ(unique.text, c.unique_id) << c.identity;
        EXPECT_EQ(unique.error, c.unique_error) << c.identity;
        const auto raised = bh::raise_identity_security_level(api, c.identity, 12);
        EXPECT_EQ(raised.text, c.raised) << c.identity;
        EXPECT_EQ(raised.error, c.raise_error) << c.identity;
    }
    lib.set_initialised(false);  // a library that is not started answers 1801
    EXPECT_EQ(bh::raise_identity_security_level(api, "key1", 12).error, 1801u);
    EXPECT_EQ(lib.outstanding(), 0u);
    EXPECT_EQ(lib.bad_frees(), 0u);
}

}  // namespace
