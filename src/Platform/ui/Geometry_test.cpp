/*
 * Checks the rectangle arithmetic, first with a table of pairs run through IntersectRect and
 * UnionRect, then with one rectangle that is shrunk, moved and probed.
 */
#include "ui/Geometry.h"

#include <gtest/gtest.h>

namespace {

TEST(GeometryTest, RectangleArithmetic) {
  struct Row {
    const char* name;
    RECT a;
    RECT b;
    BOOL meets;
    RECT overlap;
    RECT bounds;
  } rows[] = {
      {"overlapping", {0, 0, 10, 10}, {5, 5, 20, 20}, TRUE, {5, 5, 10, 10}, {0, 0, 20, 20}},
      {"touching edges do not meet", {0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, {0, 0, 0, 0}, {0, 0, 20, 10}},
      {"inside", {0, 0, 10, 10}, {2, 2, 4, 4}, TRUE, {2, 2, 4, 4}, {0, 0, 10, 10}},
      {"empty adds nothing", {0, 0, 10, 10}, {50, 50, 50, 60}, FALSE, {0, 0, 0, 0}, {0, 0, 10, 10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One result rectangle serves both calls, so each must overwrite it fully, even when it
    // answers FALSE.
    RECT out;
    EXPECT_EQ(IntersectRect(&out, &row.a, &row.b), row.meets);
    EXPECT_TRUE(EqualRect(&out, &row.overlap));
    UnionRect(&out, &row.a, &row.b);
    EXPECT_TRUE(EqualRect(&out, &row.bounds));
  }
  RECT rect{0, 0, 10, 10};
  // Shrinking by 2 gives {2, 2, 8, 8}; moving by 5 and 1 then gives {7, 3, 13, 9}.
  InflateRect(&rect, -2, -2);
  OffsetRect(&rect, 5, 1);
  const RECT expected{7, 3, 13, 9};
  EXPECT_TRUE(EqualRect(&rect, &expected));
  EXPECT_TRUE(PtInRect(&rect, POINT{7, 3}));
  EXPECT_FALSE(PtInRect(&rect, POINT{13, 3}));  // right edge excluded
  EXPECT_TRUE(IsRectEmpty(nullptr));
}

}  // namespace
