/*
 * Checks that Tag equality uses both address and type, that Event gives type-checked access
 * through copies, and that event::Op writes the expected op byte and reference.
 */
#include "qelui/io/event/event.h"

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::event {
namespace {

struct Ping {
  int n = 0;
  void ImplementsEvent() const {}
};
struct Pong {
  void ImplementsEvent() const {}
};

TEST(Tag, ComparesTypeAndAddress) {
  struct Widget {
    int a = 0;
  } w;
  EXPECT_EQ(Tag(&w), Tag(&w));
  EXPECT_NE(Tag(&w), Tag(&w.a)) << "same address, other type";
  EXPECT_TRUE(Tag().empty());
  // A null pointer of any type keeps no type, so it is empty and equal to the default tag.
  EXPECT_TRUE(Tag(static_cast<Widget*>(nullptr)).empty());
  EXPECT_EQ(Tag(), Tag(static_cast<Widget*>(nullptr)));
}

TEST(Event, HoldsAnyEventByValue) {
  const Event e = Ping{7};
  const Event copy = e;
  ASSERT_NE(copy.As<Ping>(), nullptr);
  EXPECT_EQ(copy.As<Ping>()->n, 7);
  EXPECT_EQ(copy.As<Pong>(), nullptr);
  EXPECT_TRUE(Event().empty());
}

TEST(Op, WritesAnInputOpWithTheTag) {
  op::Ops o;
  int widget = 0;
  Op(o, &widget);
  const auto played = ops::testing::Play(o.Internal);
  ASSERT_EQ(played.size(), 1u);
  // 213 is the Input op type, and the tag comes back from the op's first reference.
  EXPECT_EQ(played[0].Data, std::vector<uint8_t>{213});
  EXPECT_EQ(*played[0].Refs[0].Get<Tag>(), Tag(&widget));
}

}  // namespace
}  // namespace qelui::event
