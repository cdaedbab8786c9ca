/*
 * Checks the text forms and subset tests of key modifiers, the text of key states and its stop on
 * other values, and the data bytes and tag reference that the input hint op records.
 */
#include "qelui/io/key/key.h"

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::key {
namespace {

TEST(Modifiers, FormsTextAndContainsSubsets) {
  EXPECT_EQ((kModCtrl | kModShift).String(), "Ctrl-Shift");
  // The expected text puts ⌘ first and Super last, so the text follows a fixed order rather than
  // the order the flags were joined in.
  EXPECT_EQ((kModSuper | kModCommand | kModAlt).String(), "⌘-Alt-Super");
  EXPECT_EQ(Modifiers{}.String(), "");
  EXPECT_TRUE((kModCtrl | kModShift).Contain(kModCtrl));
  EXPECT_FALSE(kModCtrl.Contain(kModCtrl | kModShift));
  EXPECT_TRUE(Modifiers{}.Contain({}));
  EXPECT_EQ(kModShortcut, kModCtrl);
}

TEST(State, FormsText) {
  EXPECT_EQ(kPress.String(), "Press");
  EXPECT_EQ(kRelease.String(), "Release");
}

TEST(StateDeathTest, RejectsOtherValues) {
  EXPECT_DEATH((void)State{2}.String(), "invalid State");
}

TEST(InputHintOp, WritesHintAndTag) {
  op::Ops o;
  int widget = 0;
  InputHintOp{.Tag = &widget, .Hint = InputHint::kHintPassword}.Add(o);
  const auto played = ops::testing::Play(o.Internal);
  ASSERT_EQ(played.size(), 1u);
  // The op takes two bytes in the list, while the tag goes into the reference list, so it is read
  // back from Refs rather than from the bytes.
  EXPECT_EQ(played[0].Data, (std::vector<uint8_t>{214, 6}));
  ASSERT_NE(played[0].Refs[0].Get<event::Tag>(), nullptr);
  EXPECT_EQ(*played[0].Refs[0].Get<event::Tag>(), event::Tag(&widget));
}

}  // namespace
}  // namespace qelui::key
