// Placement of coverage for ops under several clips, and of opacity layers.
#include <gtest/gtest.h>

#include "qelui/gpu/renderer.h"

namespace qelui::gpu {
namespace {

// Each packer gets a 1024x1024 limit, which is the figure the last test's error message reports.
struct Fixture {
  Renderer r;
  Fixture() { r.packer.max_dims = r.intersections.max_dims = r.layers.max_dims = {1024, 1024}; }
};

// A single path in the op's clip chain needs no intersection region. The op reads that path's mask
// directly, offset by where its clip sits inside the path's clip: (5,7) + ((20,25) - (10,10)) =
// (15,22) on page 2.
TEST(PackIntersections, OnePathSamplesItsMaskAtTheOpsCorner) {
  Fixture f;
  PathOp rect_outer;
  PathOp path;
  path.path = true;
  path.parent = &rect_outer;
  path.clip = {{10, 10}, {50, 50}};
  path.place = {2, {5, 7}};
  PathOp rect_inner;
  rect_inner.parent = &path;
  std::vector<ImageOp> ops(1);
  ops[0].path = &rect_inner;
  ops[0].clip = {{20, 25}, {30, 30}};
  f.r.PackIntersections(ops);
  EXPECT_EQ(ops[0].clip_type, ClipType::kStencil);
  EXPECT_EQ(ops[0].place, (Placement{2, {15, 22}}));
  EXPECT_TRUE(f.r.intersections.sizes.empty());
}

// With two paths, the intersection gets a region of its own, sized to the op's clip: 30x20 at the
// origin of page 0. An op with no path stays unclipped.
TEST(PackIntersections, TwoPathsGetARegionOfTheirOwn) {
  Fixture f;
  PathOp outer, inner;
  outer.path = inner.path = true;
  inner.parent = &outer;
  std::vector<ImageOp> ops(2);
  ops[0].path = &inner;
  ops[0].clip = {{0, 0}, {30, 20}};
  ops[1].clip = {{0, 0}, {5, 5}};
  f.r.PackIntersections(ops);
  EXPECT_EQ(ops[0].clip_type, ClipType::kIntersected);
  EXPECT_EQ(ops[0].place, (Placement{0, {0, 0}}));
  EXPECT_EQ(f.r.intersections.sizes, (std::vector<image::Point>{{30, 20}}));
  EXPECT_EQ(ops[1].clip_type, ClipType::kNone);
}

// Layer 2 has an empty clip and is dropped, leaving three layers. The nested layer 1 opens page 1
// at its origin, and the former layer 3 is placed on that same page.
TEST(PackLayers, EmptyLayersTakeNoPageAndNestedOnesStartTheirOwn) {
  Fixture f;
  std::vector<OpacityLayer> ls(4);
  ls[0] = {0.5f, -1, 0, 0, 2, {{0, 0}, {10, 10}}, {}};
  ls[1] = {0.5f, 0, 1, 1, 2, {{20, 20}, {40, 30}}, {}};  // nested in 0
  ls[2] = {0.5f, -1, 0, 2, 2, {}, {}};                   // nothing painted
  ls[3] = {0.5f, -1, 0, 2, 3, {{0, 0}, {8, 8}}, {}};
  ASSERT_TRUE(f.r.PackLayers(ls));
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0].clip, (image::Rectangle{{0, 0}, {40, 30}})) << "widened by its child";
  EXPECT_EQ(ls[0].place.Idx, 0);
  EXPECT_EQ(ls[1].place, (Placement{1, {0, 0}}));
  EXPECT_EQ(ls[2].place.Idx, 1) << "a top-level layer shares the current page";
}

// A width of 2000 is over the 1024 limit, so packing fails with this message instead of placing
// the layer.
TEST(PackLayers, ALayerLargerThanAPageFailsTheFrame) {
  Fixture f;
  std::vector<OpacityLayer> ls(1);
  ls[0] = {0.5f, -1, 0, 0, 1, {{0, 0}, {2000, 10}}, {}};
  Status s = f.r.PackLayers(ls);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "layer size (2000,10) is larger than maximum texture size (1024,1024)");
}

}  // namespace
}  // namespace qelui::gpu
