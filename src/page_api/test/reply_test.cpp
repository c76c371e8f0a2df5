// Reply handles: the message each sends, through which frame, to which process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_api/reply_handles.h"
#include "recording_frame.h"

namespace ui = com::corvelant::client::ui;
using cv_testing::RecordingFrame;

namespace {

TEST(ReplyHandles, CallbackRepliesCarryIdFlagAndValues) {
    CefRefPtr<RecordingFrame> frame(new RecordingFrame("cvui://default/", true));
    ui::Callback<> none(frame, PID_RENDERER, 11);
    ui::Callback<ui::uint32, ui::string> status_text(frame, PID_RENDERER, 12);
    ui::Callback<ui::PropertyMap> map(frame, PID_RENDERER, 13);
    ui::Callback<ui::uint32, const ui::string&> login(frame, PID_RENDERER, 14);
    ui::Callback<ui::uint32, ui::vector<ui::uint64>> ids(frame, PID_RENDERER, 15);
    none();
    status_text.invoke(0, "");
    map.invoke({});
    login(7, std::string("who"));
    ids.invoke(3, {std::uint64_t{1} << 63});

    const auto sent = frame->sent();
    ASSERT_EQ(sent.size(), 5u);
    const std::vector<std::size_t> sizes = {2, 4, 3, 4, 4};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].name, "cvclient_callback");
        EXPECT_EQ(sent[i].target, PID_RENDERER);
        EXPECT_EQ(sent[i].arguments->GetSize(), sizes[i]);
        EXPECT_EQ(sent[i].arguments->GetInt(0), static_cast<int>(11 + i));
        EXPECT_EQ(sent[i].arguments->GetType(1), VTYPE_BOOL);
        EXPECT_FALSE(sent[i].arguments->GetBool(1));
    }
    EXPECT_EQ(sent[1].arguments->GetInt(2), 0);
    EXPECT_EQ(sent[1].arguments->GetType(3), VTYPE_STRING);
    EXPECT_EQ(sent[2].arguments->GetDictionary(2)->GetSize(), 0u);
    EXPECT_EQ(sent[3].arguments->GetString(3).ToString(), "who");
    EXPECT_EQ(sent[4].arguments->GetList(3)->GetDouble(0), 9223372036854775808.0);
}

TEST(ReplyHandles, CopiesMovesFlagAndPersistentRemove) {
    CefRefPtr<RecordingFrame> frame(new RecordingFrame("cvui://default/", true));
    ui::Callback<ui::uint32> handle(frame, PID_RENDERER, 5);
    ui::Callback<ui::uint32> copy = handle;
    copy.invoke(1);
    handle.invoke(2);  // the handle does not remember that it answered
    ui::Callback<ui::uint32> moved = std::move(handle);
    EXPECT_TRUE(handle.empty());
    handle.invoke(3);  // a moved-from handle sends nothing
    moved.set_flag(true);
    moved.invoke(4);

    ui::PersistentCallback<ui::vector<ui::PropertyMap>> persistent(frame, PID_RENDERER, 9);
    persistent.invoke({ui::PropertyMap{}});
    persistent.remove();
    persistent.remove();
    persistent.invoke({});

    const auto sent = frame->sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].arguments->GetInt(2), 1);
    EXPECT_EQ(sent[1].arguments->GetInt(0), 5);
    EXPECT_EQ(sent[1].arguments->GetInt(2), 2);
    EXPECT_TRUE(sent[2].arguments->GetBool(1));
    EXPECT_EQ(sent[3].name, "cvclient_persistent_callback");
    EXPECT_FALSE(sent[3].arguments->GetBool(1));
    EXPECT_EQ(sent[3].arguments->GetList(2)->GetSize(), 1u);
    EXPECT_EQ(sent[4].name, "cvclient_persistent_callback_remove");
    EXPECT_EQ(sent[4].arguments->GetSize(), 1u);
    EXPECT_EQ(sent[4].arguments->GetInt(0), 9);
}

}  // namespace
