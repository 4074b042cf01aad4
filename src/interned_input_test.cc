#include "interned_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "printers.h"

namespace fdpreserve {
namespace {

std::vector<attr_id> list(std::span<const attr_id> s) {
  return {s.begin(), s.end()};
}

TEST(InternedInput, ListsAreSortedWithoutRepeats) {
  // B=0, A=1, C=2.
  const interned_input in =
      intern({{"B", "A", "B"}, {}, {"C", "C"}},
             {{{"C", "A", "C"}, "B"}, {{"C", "A", "C"}, "A"}, {{}, "C"}});
  EXPECT_EQ(in.attribute_count, 3u);
  ASSERT_EQ(in.schemas.size(), 3u);
  EXPECT_EQ(list(in.schema(schema_id{0})), (std::vector<attr_id>{0, 1}));
  EXPECT_TRUE(in.schema(schema_id{1}).empty());
  EXPECT_EQ(list(in.schema(schema_id{2})), (std::vector<attr_id>{2}));
  ASSERT_EQ(in.dep_count(), 3u);
  EXPECT_EQ(list(in.lhs_of(0)), (std::vector<attr_id>{1, 2}));
  EXPECT_EQ(in.dep_rhs, (std::vector<attr_id>{0, 1, 2}));
  // Equal consecutive left sides are stored once.
  EXPECT_EQ(in.dep_lhs, (std::vector<side_id>{0, 0, 1}));
  EXPECT_EQ(in.left_sides.size(), 2u);
  EXPECT_TRUE(in.lhs_of(2).empty());
}

TEST(InternedInput, LeftSidesAreSharedWhenEqualAsWritten) {
  const interned_input in =
      intern({}, {{{"A", "B"}, "C"}, {{"B", "A"}, "C"}, {{"B", "A"}, "D"}});
  EXPECT_EQ(in.dep_lhs, (std::vector<side_id>{0, 1, 1}));
  EXPECT_EQ(list(in.lhs_of(0)), list(in.lhs_of(1)));
}

}  // namespace
}  // namespace fdpreserve
